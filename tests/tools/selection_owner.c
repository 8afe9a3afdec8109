/* selection_owner SELECTION
 *
 * Prints the window that owns an X selection (0x-hex) and exits 0, or exits
 * 1 when nobody owns it. Scripts use it to wait for a compositing manager
 * (_NET_WM_CM_S0), which is what makes GTK offer windows with an alpha
 * channel. */
#include "xtool.h"

const char *xtool_name = "selection_owner";

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: selection_owner SELECTION\n");
    return 2;
  }
  Display *dpy = xtool_open_display();
  Window owner = XGetSelectionOwner(dpy, XInternAtom(dpy, argv[1], False));
  if (owner == None) return 1;
  printf("0x%lx\n", owner);
  return 0;
}
