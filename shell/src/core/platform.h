// What a platform back end receives from the core to run one application.
#pragma once

#include "core/shell.h"

namespace appshell::platform {

struct Hooks {
  CommandHandler command_handler;
  SetupHook setup;
  bool process_control = false;
  CompanionStart companion;
};

// Opens the display, creates the configured window with its web view once
// the event loop is ready, runs the setup hook and then the loop. Ends the
// process when the loop ends; returns only the error that kept it from
// running at all.
Error run(const Context& context, Hooks hooks);

}  // namespace appshell::platform
