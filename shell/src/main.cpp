#include "lib.h"

int main() { glowhalo::run(); }
