// GlowHalo's native library: start-up, the command handler and the
// start-up hook.
#pragma once

#include "core/shell.h"

namespace glowhalo {

// Puts the application together and runs it on the calling (main) thread;
// `when_camera`: the ring lights only while a camera is on (--when-camera).
// Never returns: the process ends inside the event loop, or with status 101
// and a message on standard error when start-up fails.
[[noreturn]] void run(bool when_camera = false);

// The application context: the fixed configuration, the page's files and
// the window's icons, and whether the ring lights only while a camera is on.
appshell::Context build_context(bool when_camera = false);

// Answers the page's commands; false for a name that is not one of them.
bool handle_command(appshell::CommandRequest&& request);

// The start-up hook: called once, after window "main" exists.
appshell::Result<> on_setup(appshell::Application& app);

// Keeps window "main" out of screen capture and removes its shadow where
// the platform allows it; silently does nothing where it does not (X11).
void setup_capture_exclusion(appshell::Application& app);

}  // namespace glowhalo
