#include "core/exit_status.h"

#include <cstdio>
#include <cstdlib>

namespace appshell {

void end_process(int status, Ending ending) {
  if (ending == Ending::at_once) {
    std::fflush(stderr);
    std::_Exit(status);
  }
  std::fflush(nullptr);
  std::exit(status);
}

}  // namespace appshell
