/* remote_input [COMMAND ARGS...]
 *
 * Drives the pointer and keyboard of mutter through its remote desktop
 * D-Bus interface (org.gnome.Mutter.RemoteDesktop on the session bus): one
 * session, created and started on one connection and kept for the whole
 * run, as mutter ends a session when the connection that made it goes.
 * With a command on the command line it runs that one and exits; without,
 * it reads one command a line from stdin. Commands, coordinates in
 * logical pixels of the screen:
 *   move X Y              absolute motion
 *   press [BUTTON]        BUTTON: left (default), right, middle
 *   release [BUTTON]
 *   click X Y [BUTTON]    move, press, release
 *   drag X1 Y1 X2 Y2 STEPS
 *   wheel X Y N           move, then N wheel steps (N < 0: up, N > 0: down)
 *   key KEYSYM            press and release a key by its name (plus, Escape, Left)
 *   sleep MS
 * Absolute motion in mutter needs a screen-cast stream (PipeWire), so a
 * move goes by (-5000, -5000) first, which the screen's edge stops at
 * (0, 0), and then by (X, Y).
 * Output, one JSON line each: {"event":"ready","session":"..."} once the
 * session runs; {"event":"ok","command":"..."} once mutter answered a
 * command's calls; {"event":"error",...} for a command that failed. */
#define _POSIX_C_SOURCE 200809L
#include <gio/gio.h>
#include <linux/input-event-codes.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xkbcommon/xkbcommon.h>

#include "command_protocol.h"

static GDBusConnection *bus;
static char *session;

static const char *kService = "org.gnome.Mutter.RemoteDesktop";
static const char *kSessionInterface = "org.gnome.Mutter.RemoteDesktop.Session";

/* Calls a method; returns its result or NULL with *error set. */
static GVariant *call(const char *path, const char *iface, const char *method, GVariant *args, GError **error) {
  return g_dbus_connection_call_sync(bus, kService, path, iface, method, args, NULL, G_DBUS_CALL_FLAGS_NONE, 5000,
                                     NULL, error);
}

static bool session_call(const char *method, GVariant *args, char **message) {
  GError *error = NULL;
  GVariant *result = call(session, kSessionInterface, method, args, &error);
  if (!result) {
    *message = g_strdup_printf("%s failed: %s", method, error->message);
    g_error_free(error);
    return false;
  }
  g_variant_unref(result);
  return true;
}

static bool move_to(long x, long y, char **message) {
  return session_call("NotifyPointerMotionRelative", g_variant_new("(dd)", -5000.0, -5000.0), message) &&
         session_call("NotifyPointerMotionRelative", g_variant_new("(dd)", (double)x, (double)y), message);
}

static bool button(uint32_t code, bool pressed, char **message) {
  return session_call("NotifyPointerButton", g_variant_new("(ib)", (gint32)code, pressed), message);
}

/* Runs one command; returns NULL or an error message to free. */
static char *run_command(int argc, char **argv) {
  long v[5];
  uint32_t code;
  char *message = NULL;
  const char *cmd = argv[0];
  if (strcmp(cmd, "move") == 0) {
    if (argc != 3 || !parse_long(argv[1], &v[0]) || !parse_long(argv[2], &v[1])) return g_strdup("usage: move X Y");
    move_to(v[0], v[1], &message);
  } else if (strcmp(cmd, "press") == 0 || strcmp(cmd, "release") == 0) {
    if (argc > 2 || !parse_button(argc == 2 ? argv[1] : NULL, &code))
      return g_strdup("usage: press|release [left|right|middle]");
    button(code, cmd[0] == 'p', &message);
  } else if (strcmp(cmd, "click") == 0) {
    if ((argc != 3 && argc != 4) || !parse_long(argv[1], &v[0]) || !parse_long(argv[2], &v[1]) ||
        !parse_button(argc == 4 ? argv[3] : NULL, &code))
      return g_strdup("usage: click X Y [left|right|middle]");
    if (move_to(v[0], v[1], &message) && button(code, true, &message)) {
      sleep_ms(20);
      button(code, false, &message);
    }
  } else if (strcmp(cmd, "drag") == 0) {
    bool ok = argc == 6;
    for (int i = 0; ok && i < 5; i++) ok = parse_long(argv[i + 1], &v[i]);
    if (!ok || v[4] < 1) return g_strdup("usage: drag X1 Y1 X2 Y2 STEPS (STEPS >= 1)");
    ok = move_to(v[0], v[1], &message) && button(BTN_LEFT, true, &message);
    long px = v[0], py = v[1];
    for (long i = 1; ok && i <= v[4]; i++) {
      sleep_ms(20);
      long nx = v[0] + (v[2] - v[0]) * i / v[4], ny = v[1] + (v[3] - v[1]) * i / v[4];
      ok = session_call("NotifyPointerMotionRelative", g_variant_new("(dd)", (double)(nx - px), (double)(ny - py)),
                        &message);
      px = nx, py = ny;
    }
    sleep_ms(20);
    if (ok) button(BTN_LEFT, false, &message);
  } else if (strcmp(cmd, "wheel") == 0) {
    if (argc != 4 || !parse_long(argv[1], &v[0]) || !parse_long(argv[2], &v[1]) || !parse_long(argv[3], &v[2]))
      return g_strdup("usage: wheel X Y N");
    bool ok = move_to(v[0], v[1], &message);
    for (long i = 0; ok && i < labs(v[2]); i++) {
      ok = session_call("NotifyPointerAxisDiscrete", g_variant_new("(ui)", 0u /* vertical */, v[2] < 0 ? -1 : 1),
                        &message);
      sleep_ms(20);
    }
  } else if (strcmp(cmd, "key") == 0) {
    if (argc != 2) return g_strdup("usage: key KEYSYM");
    xkb_keysym_t sym = xkb_keysym_from_name(argv[1], XKB_KEYSYM_NO_FLAGS);
    if (sym == XKB_KEY_NoSymbol) return g_strdup_printf("no key is named '%s'", argv[1]);
    if (session_call("NotifyKeyboardKeysym", g_variant_new("(ub)", (guint32)sym, TRUE), &message)) {
      sleep_ms(20);
      session_call("NotifyKeyboardKeysym", g_variant_new("(ub)", (guint32)sym, FALSE), &message);
    }
  } else if (strcmp(cmd, "sleep") == 0) {
    if (argc != 2 || !parse_long(argv[1], &v[0]) || v[0] < 0) return g_strdup("usage: sleep MS");
    sleep_ms(v[0]);
  } else {
    return g_strdup("unknown command (move, press, release, click, drag, wheel, key, sleep)");
  }
  return message;
}

int main(int argc, char **argv) {
  GError *error = NULL;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
  if (!bus) {
    fprintf(stderr, "remote_input: cannot reach the session bus: %s\n", error->message);
    return 1;
  }
  GVariant *created = call("/org/gnome/Mutter/RemoteDesktop", kService, "CreateSession", NULL, &error);
  if (!created) {
    fprintf(stderr, "remote_input: %s.CreateSession failed (is mutter running on this bus?): %s\n", kService,
            error->message);
    return 1;
  }
  g_variant_get(created, "(o)", &session);
  g_variant_unref(created);
  char *message = NULL;
  if (!session_call("Start", NULL, &message)) {
    fprintf(stderr, "remote_input: starting the remote desktop session %s: %s\n", session, message);
    return 1;
  }
  /* The same for the pointer: a first motion brings it (to the top-left
   * corner), so that the first click is not lost. */
  if (!session_call("NotifyPointerMotionRelative", g_variant_new("(dd)", -5000.0, -5000.0), &message)) {
    fprintf(stderr, "remote_input: %s\n", message);
    return 1;
  }
  /* mutter gives the seat a keyboard only with the first key a virtual
   * device sends, and the key that brings it is lost: a lone Shift brings
   * it here. */
  if (!session_call("NotifyKeyboardKeysym", g_variant_new("(ub)", (guint32)XKB_KEY_Shift_L, TRUE), &message) ||
      !session_call("NotifyKeyboardKeysym", g_variant_new("(ub)", (guint32)XKB_KEY_Shift_L, FALSE), &message)) {
    fprintf(stderr, "remote_input: %s\n", message);
    return 1;
  }
  printf("{\"event\":\"ready\",\"session\":\"%s\"}\n", session);
  fflush(stdout);

  int status = 0;
  if (argc > 1) {
    char *joined = g_strjoinv(" ", argv + 1);
    char *failed = run_command(argc - 1, argv + 1);
    report(failed ? "error" : "ok", joined, failed);
    status = failed ? 1 : 0;
    g_free(failed);
    g_free(joined);
  } else {
    char line[512];
    while (fgets(line, sizeof line, stdin)) {
      line[strcspn(line, "\r\n")] = '\0';
      char **words = g_strsplit_set(line, " \t", -1);
      char *kept[16];
      int n = 0;
      for (char **w = words; *w && n < 16; w++)
        if (**w) kept[n++] = *w;
      if (n > 0) {
        char *failed = run_command(n, kept);
        report(failed ? "error" : "ok", line, failed);
        g_free(failed);
      }
      g_strfreev(words);
    }
  }
  session_call("Stop", NULL, &message);
  g_free(message);
  g_object_unref(bus);
  return status;
}
