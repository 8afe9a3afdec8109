// Sends one method call whose only argument is a string of a given length,
// over the session bus, and prints its answer as one JSON line:
//   {"event":"reply","error":"org.freedesktop.DBus.Error.InvalidArgs","ms":812}
// ("error" is null for a plain reply). For the end-to-end tests of a large
// call to the command-line interface.
//
// Usage: large_call DESTINATION OBJECT_PATH INTERFACE METHOD BYTES
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: %s DESTINATION OBJECT_PATH INTERFACE METHOD BYTES\n", argv[0]);
    return 2;
  }
  const gsize bytes = g_ascii_strtoull(argv[5], NULL, 10);
  GError* error = NULL;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
  if (!bus) {
    fprintf(stderr, "large_call: cannot connect to the session bus: %s\n", error->message);
    return 1;
  }
  char* text = g_malloc(bytes + 1);
  memset(text, 'x', bytes);
  text[bytes] = '\0';
  GVariant* args = g_variant_new_take_string(text);
  const gint64 start = g_get_monotonic_time();
  GVariant* reply = g_dbus_connection_call_sync(bus, argv[1], argv[2], argv[3], argv[4], g_variant_new_tuple(&args, 1),
                                                NULL, G_DBUS_CALL_FLAGS_NONE, 60000, NULL, &error);
  const long ms = (long)((g_get_monotonic_time() - start) / 1000);
  char* name = error ? g_dbus_error_get_remote_error(error) : NULL;
  if (error && !name) name = g_strdup(error->message);
  if (name) printf("{\"event\":\"reply\",\"error\":\"%s\",\"ms\":%ld}\n", name, ms);
  else printf("{\"event\":\"reply\",\"error\":null,\"ms\":%ld}\n", ms);
  fflush(stdout);
  g_free(name);
  if (reply) g_variant_unref(reply);
  g_clear_error(&error);
  g_object_unref(bus);
  return 0;
}
