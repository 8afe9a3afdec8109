/*
 * Turns the process arguments into an Outcome, which either carries the status to end with or,
 * when that is empty, tells the caller to start the application. handle_command_line drives it:
 * parse_command_line first reduces the arguments to one CommandLine, then the action is either
 * dealt with in this process (help, version, usage errors, the login entry) or sent to the
 * instances already running. Parsing has no side effects, so nothing is printed, written or sent
 * until the whole line has been accepted.
 */
#include "app/command_line.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "app/config.h"
#include "core/exit_status.h"
#include "core/say.h"
#include "desktop/autostart.h"
#include "desktop/choices.h"
#include "desktop/remote_control.h"

namespace glowhalo {

CommandLine parse_command_line(std::span<const std::string_view> args) {
  struct Option {
    std::string_view name;
    Action action;
  };
  static constexpr Option kOptions[] = {
      {"--show", Action::show},       {"--hide", Action::hide},       {"--toggle", Action::toggle},
      {"--quit", Action::quit},       {"--version", Action::version}, {"--help", Action::help},
      {"-h", Action::help},
  };
  constexpr std::string_view kAutostart = "--autostart";
  std::optional<CommandLine> result;
  for (std::string_view arg : args) {
    // A fresh value for each argument, so that no field set by an earlier one leaks into the
    // comparison at the end of the loop.
    CommandLine one;
    if (arg == "--when-camera") {
      // The action stays Action::start: this option varies a plain start and is never sent to a
      // running instance.
      one.when_camera = true;
    } else if (arg.starts_with(kAutostart) && (arg.size() == kAutostart.size() || arg[kAutostart.size()] == '=')) {
      // Skips the name and the '='. "--autostart=on" gives substr(12), "on"; a bare "--autostart"
      // has only 11 characters, so min keeps the position at 11 and the value comes out empty,
      // where substr(12) would throw. The empty value is then refused like any other that is not
      // on or off.
      const std::string_view value = arg.substr(std::min(arg.size(), kAutostart.size() + 1));
      if (value != "on" && value != "off")
        return {Action::usage_error, "--autostart takes on or off (--autostart=on, --autostart=off)"};
      one.action = Action::autostart;
      one.autostart = value == "on";
    } else {
      const Option* found = nullptr;
      // Names must match whole: "--sho", "--show=1" and an empty argument find nothing and are
      // refused.
      for (const Option& option : kOptions)
        if (arg == option.name) found = &option;
      if (!found) return {Action::usage_error, "unknown option '" + std::string(arg) + "'"};
      one.action = found->action;
    }
    // Compares whole CommandLines, not spellings, so a repeat is harmless: "-h --help" passes as
    // one request. "--show --hide", "--when-camera --show" and "--autostart=on --autostart=off"
    // differ in some field and are refused.
    if (result && *result != one) return {Action::usage_error, "give one option at a time"};
    result = one;
  }
  // No arguments at all leave the result empty, which means a plain start.
  return result.value_or(CommandLine{});
}

std::string usage_text(std::string_view program) {
  const std::string name(program.empty() ? "glowhalo" : program);
  return "Usage: " + name + " [OPTION]\n"
         "Puts a ring light on top of every window. With an option, acts on every\n"
         "GlowHalo running in this session instead.\n"
         "\n"
         "  --show      show the ring; starts GlowHalo if none is running\n"
         "  --hide      hide the ring, keeping GlowHalo running\n"
         "  --toggle    hide the ring if it shows, else show it; starts GlowHalo if\n"
         "              none is running (bind this to a keyboard shortcut)\n"
         "  --quit      end every running GlowHalo\n"
         "  --version   print the version and exit\n"
         "  -h, --help  print this help and exit\n"
         "\n"
         "  --when-camera       start a GlowHalo whose ring lights only while a camera\n"
         "                      is in use; the choice is kept for the next starts\n"
         "                      (the tray menu turns it off)\n"
         "  --autostart=on|off  start GlowHalo at login, or no longer, and exit\n"
         "\n"
         "Exit status: 0 when done; 2 for an option that is not one of these;\n"
         "104 when --hide or --quit finds no GlowHalo running; 105 when there is no\n"
         "D-Bus session bus to reach one; 106 when --autostart cannot write or\n"
         "remove the login entry; 107 when the GlowHalo running refused the command\n"
         "(it takes commands from its own user only).\n";
}

namespace {

namespace status = appshell::exit_status;

// The word that completes the "refused to" and "nothing to" messages. The switch has no default,
// so a compiler can warn when an enumerator is missing; the last return covers a value outside the
// enumeration.
const char* verb(appshell::RemoteCommand command) {
  switch (command) {
    case appshell::RemoteCommand::show: return "show";
    case appshell::RemoteCommand::hide: return "hide";
    case appshell::RemoteCommand::toggle: return "toggle";
    case appshell::RemoteCommand::quit: return "quit";
  }
  return "act";
}

// --autostart=on|off: writes the login entry, starting this program with
// the camera choice kept, or removes it; the exit status.
int set_autostart(bool on) {
  const appshell::Identity& identity = app_config().identity;
  // Holds an error after a failure and is empty after success, so a true value below means that
  // something went wrong.
  appshell::Result<> failed;
  if (on) {
    const appshell::ChoiceStore choices(appshell::choices_path());
    // The camera mode comes from the stored choices, as the parser accepts no --when-camera beside
    // --autostart.
    failed = appshell::write_autostart(appshell::AutostartEntry{.identifier = identity.identifier,
                                                               .name = identity.product_name,
                                                               .description = identity.description,
                                                               .program = appshell::running_program(),
                                                               .when_camera = choices.choices().camera_mode});
    // Only a failed write gets the entry's path put in front; the message of a failed removal is
    // passed on as it came.
    if (failed)
      failed->message = "cannot write " + appshell::autostart_path(identity.identifier) + " (" + failed->message + ")";
  } else {
    failed = appshell::remove_autostart(identity.identifier);
  }
  if (!failed) return status::kDone;
  appshell::say("%s: the login start is as it was", failed->message.c_str());
  return status::kAutostart;
}

}  // namespace

Outcome handle_command_line(int argc, char** argv) {
  // Skips the program's name. With argc 0 there is none to skip, and the range is empty instead of
  // running backwards.
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::string_view program = argc > 0 ? argv[0] : "glowhalo";
  // The arguments are views into argv, while the error text is a string of its own.
  const CommandLine line = parse_command_line(args);
  const appshell::Identity& identity = app_config().identity;
  switch (line.action) {
    case Action::start:
      // The camera mode, kept for the next starts once the application
      // runs (desktop/presence.h).
      return {std::nullopt, line.when_camera};
    case Action::autostart:
      return {set_autostart(line.autostart)};
    case Action::help:
      std::fputs(usage_text(program).c_str(), stdout);
      return {status::kDone};
    case Action::version:
      // The lengths are passed along, so printing does not rely on a terminating null.
      std::printf("%.*s %.*s\n", int(identity.product_name.size()), identity.product_name.data(),
                  int(identity.version.size()), identity.version.data());
      return {status::kDone};
    case Action::usage_error:
      appshell::say("%s", line.error.c_str());
      std::fputs(usage_text(program).c_str(), stderr);
      return {status::kUsage};
    // Show, hide, toggle and quit leave the switch here and share the path below.
    default:
      break;
  }
  // Toggle is the fallback arm: a further action that reaches this point without an arm of its own
  // would be sent as a toggle.
  const appshell::RemoteCommand command = line.action == Action::show   ? appshell::RemoteCommand::show
                                          : line.action == Action::hide ? appshell::RemoteCommand::hide
                                          : line.action == Action::quit ? appshell::RemoteCommand::quit
                                                                        : appshell::RemoteCommand::toggle;
  const appshell::Result<appshell::RemoteOutcome> sent = appshell::send_remote_command(identity.identifier, command);
  // This comes before the start-one case below, so without a session bus even --show and --toggle
  // end with a status and start nothing.
  if (const appshell::Error* error = appshell::error_of(sent)) {
    appshell::say("%s", error->message.c_str());
    return {status::kNoSessionBus};
  }
  const appshell::RemoteOutcome& outcome = std::get<appshell::RemoteOutcome>(sent);
  // One answer is enough: with one instance answering and another refusing, the command counts as
  // done and the refusal is not mentioned.
  if (outcome.answered > 0) return {status::kDone};
  if (outcome.refused > 0) {
    // A GlowHalo runs, and said no: none is started beside it.
    appshell::say("the GlowHalo running in this session refused to %s (%s)", verb(command), outcome.why_refused.c_str());
    return {status::kRefused};
  }
  // Reached only when nobody answered or refused. The empty Outcome has no status and when_camera
  // false, so the caller makes a plain start.
  if (command == appshell::RemoteCommand::show || command == appshell::RemoteCommand::toggle) return {};  // start one
  appshell::say("no GlowHalo is running in this session; nothing to %s", verb(command));
  return {status::kNoneRunning};
}

}  // namespace glowhalo
