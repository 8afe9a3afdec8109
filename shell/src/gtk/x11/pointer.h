// The pointer's position on the screen, for the page's pass-through poll.
#pragma once

#include <optional>
#include <string_view>

#include "core/screen_point.h"

namespace glowhalo {

struct PointerReading {
  std::optional<ScreenPoint> point;  // logical units from the primary monitor's top-left, y down
  std::string_view error;            // why there is no point (static text)
};

// Reads the pointer now. Main thread only; allocates nothing.
PointerReading read_pointer();

}  // namespace glowhalo
