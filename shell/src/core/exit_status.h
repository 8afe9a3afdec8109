// How the process ends: every exit status it has, named once, and the one
// function that ends it.
//
//   0    done: the page quit (or asked for 0), a command-line word was carried out
//   2    the command line has an option GlowHalo does not know
//   101  start-up failed (a message on standard error says why)
//   102  the connection to the display was lost
//   103  the page's web process kept ending (3 times within a minute)
//   104  --hide, --quit: no GlowHalo runs in this session
//   105  --show, --hide, --toggle, --quit: no D-Bus session bus to reach one
//   106  --autostart: the login entry cannot be written or removed
//   107  --show, --hide, --toggle, --quit: the GlowHalo running refused it
//        (another user's, on a bus that lets this user in)
// The page may end the process with any other code (exitProcess).
#pragma once

namespace appshell {

namespace exit_status {
inline constexpr int kDone = 0;
inline constexpr int kUsage = 2;
inline constexpr int kStartFailed = 101;
inline constexpr int kDisplayLost = 102;
inline constexpr int kPageCrashes = 103;
inline constexpr int kNoneRunning = 104;
inline constexpr int kNoSessionBus = 105;
inline constexpr int kAutostart = 106;
inline constexpr int kRefused = 107;
}  // namespace exit_status

// How end_process ends it.
enum class Ending {
  // Standard output and error flushed, the atexit handlers run.
  orderly,
  // From inside a library's callback that must not return (a lost display,
  // a fatal log): standard error flushed, nothing else run but the
  // std::at_quick_exit handlers (the KWin script's unloading).
  at_once,
};

// Ends the process with `status`. The one place the process ends.
[[noreturn]] void end_process(int status, Ending ending = Ending::orderly);

}  // namespace appshell
