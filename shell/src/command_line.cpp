/*
 * Settles the command line before the program goes on to start. handle_command_line parses the
 * arguments, then either ends the process with a status or returns, which leaves the caller to
 * carry on. Help, version and usage errors are dealt with locally, while show, hide, toggle and
 * quit are first sent to running instances. parse_command_line and usage_text only compute
 * results; the printing and exiting happen in handle_command_line.
 */
#include "command_line.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "appshell/remote_control.h"
#include "config.h"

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
  CommandLine result;
  for (std::string_view arg : args) {
    const Option* found = nullptr;
    for (const Option& option : kOptions)
      if (arg == option.name) found = &option;
    if (!found) return {Action::usage_error, "unknown option '" + std::string(arg) + "'"};
    // Actions are compared, not spellings, so "--help -h" passes as help while "--show --hide" is
    // an error.
    if (result.action != Action::start && result.action != found->action)
      return {Action::usage_error, "give one option at a time"};
    result.action = found->action;
  }
  return result;
}

std::string usage_text(std::string_view program) {
  const std::string name(program.empty() ? "glowhalo" : program);
  // The option names and exit statuses are plain text here, so a change to kOptions or to a kExit
  // constant has to be repeated by hand.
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
         "Exit status: 0 when done; 2 for an option that is not one of these;\n"
         "104 when --hide or --quit finds no GlowHalo running; 105 when there is no\n"
         "D-Bus session bus to reach one.\n";
}

void handle_command_line(int argc, char** argv) {
  // With argc 0 there is no program name to skip, and argv + 1 would lie past the end of the
  // range.
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::string_view program = argc > 0 ? argv[0] : "glowhalo";
  const CommandLine line = parse_command_line(args);
  const appshell::Identity& identity = app_config().identity;
  switch (line.action) {
    case Action::start:
      return;
    case Action::help:
      std::fputs(usage_text(program).c_str(), stdout);
      std::exit(0);
    case Action::version:
      // A string_view need not end in a NUL, so the precision tells printf the length.
      std::printf("%.*s %.*s\n", int(identity.product_name.size()), identity.product_name.data(),
                  int(identity.version.size()), identity.version.data());
      std::exit(0);
    case Action::usage_error:
      std::fprintf(stderr, "GlowHalo: %s\n%s", line.error.c_str(), usage_text(program).c_str());
      std::exit(kExitUsage);
    default:
      break;
  }
  // Toggle is the fallback branch: another action that reached the default case above would be
  // sent as toggle.
  const appshell::RemoteCommand command = line.action == Action::show   ? appshell::RemoteCommand::show
                                          : line.action == Action::hide ? appshell::RemoteCommand::hide
                                          : line.action == Action::quit ? appshell::RemoteCommand::quit
                                                                        : appshell::RemoteCommand::toggle;
  const appshell::RemoteOutcome outcome = appshell::send_remote_command(identity.identifier, command);
  // Tested before the count, so a failed send is not mistaken for no instance running. Even show
  // and toggle stop here instead of starting one.
  if (!outcome.error.empty()) {
    std::fprintf(stderr, "GlowHalo: %s\n", outcome.error.c_str());
    std::exit(kExitNoSessionBus);
  }
  if (outcome.answered > 0) std::exit(0);
  if (command == appshell::RemoteCommand::show || command == appshell::RemoteCommand::toggle) return;  // start one
  std::fprintf(stderr, "GlowHalo: no GlowHalo is running in this session; nothing to %s\n",
               command == appshell::RemoteCommand::hide ? "hide" : "quit");
  std::exit(kExitNoneRunning);
}

}  // namespace glowhalo
