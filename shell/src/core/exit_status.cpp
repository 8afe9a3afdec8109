#include "core/exit_status.h"

#include <cstdio>
#include <cstdlib>

namespace appshell {

void end_process(int status, Ending ending) {
  if (ending == Ending::at_once) {
    std::fflush(stderr);
    std::quick_exit(status);  // only the handlers registered for it
  }
  std::fflush(nullptr);
  std::exit(status);
}

}  // namespace appshell
