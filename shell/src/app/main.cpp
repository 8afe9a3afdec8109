/*
 * Runs the application unless the command line yields an exit status.
 */
#include "app/command_line.h"
#include "app/lib.h"
#include "core/exit_status.h"

int main(int argc, char** argv) {
  const glowhalo::Outcome outcome = glowhalo::handle_command_line(argc, argv);
  // Presence decides, so a status of 0 ends here too.
  if (outcome.exit_status) appshell::end_process(*outcome.exit_status);
  glowhalo::run(outcome.when_camera);
}
