// The program's voice: every message of its own to the user goes to
// standard error through say(), which puts "GlowHalo: " before it and ends
// the line. The few texts that are fixed word for word (the start-up
// failures "Failed to setup app: ...", "Failed to get main window",
// "unable to create thread with 8MiB stack: ..." and the macOS module's
// "Class with name ... could not be found") go out as they are through
// say_fixed(). Diagnostics are not messages: they go through GLib's
// logging (g_debug, in the "GlowHalo" domain).
#pragma once

namespace appshell {

// "GlowHalo: <text>\n" on standard error, `format` as printf's.
[[gnu::format(printf, 1, 2)]] void say(const char* format, ...);

// "<text>\n" on standard error, word for word.
[[gnu::format(printf, 1, 2)]] void say_fixed(const char* format, ...);

}  // namespace appshell
