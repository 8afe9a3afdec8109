#include "app/command_line.h"
#include "app/lib.h"

int main(int argc, char** argv) {
  glowhalo::handle_command_line(argc, argv);
  glowhalo::run();
}
