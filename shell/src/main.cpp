/*
 * Handles the command line first, because run() keeps the main thread and never returns.
 */
#include "command_line.h"
#include "lib.h"

int main(int argc, char** argv) {
  glowhalo::handle_command_line(argc, argv);
  glowhalo::run();
}
