/*
 * Refuses a context without configuration or page files before any display is opened, then moves
 * the builder's hooks into the platform back end.
 */
#include "core/shell.h"

#include "core/platform.h"

namespace appshell {

Error Builder::run(Context context) && {
  if (!context.config) return Error{"no application context was given to the shell"};
  if (context.assets.empty()) return Error{"the application context carries no page files"};
  return platform::run(context, platform::Hooks{std::move(handler_), std::move(setup_), process_control_, std::move(companion_)});
}

}  // namespace appshell
