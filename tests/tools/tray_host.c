/* A stand-in tray host for the end-to-end tests: owns
 * org.kde.StatusNotifierWatcher on the session bus (DBUS_SESSION_BUS_ADDRESS)
 * and records the items that register with it. Prints one JSON line per
 * event on stdout:
 *   {"event":"ready"}                                  the name is its own
 *   {"event":"registered","service":S,"sender":B}      an item registered
 *   {"event":"lost"}                                   the name was taken
 * Ends on SIGTERM or SIGINT. The menu is read and clicked by the tests with
 * gdbus, as a host would call it. */
#include <gio/gio.h>
#include <glib-unix.h>
#include <stdio.h>

/* Exports one D-Bus object, described by this XML, and keeps a list of what registers with it.
   main registers the object, asks for the bus name and runs a main loop, which dispatches all the
   callbacks on one thread, so items needs no lock. on_call appends to items and announces the
   newcomer by a signal; on_get serves the list as a property. GDBus checks calls against the XML
   before it passes them on, so a method or property added here also needs its branch in on_call or
   on_get. */
static const char *xml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg name='service' type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "</interface></node>";

/* Owns copies of the service strings, freed with g_free. Nothing looks for duplicates: an item
   that registers twice is listed twice. */
static GPtrArray *items;

/* A NULL service selects the short form, and sender is then not read. */
static void print_json(const char *event, const char *service, const char *sender) {
  if (!service) {
    printf("{\"event\":\"%s\"}\n", event);
  } else {
    /* Bus names and object paths need no escaping. */
    printf("{\"event\":\"%s\",\"service\":\"%s\",\"sender\":\"%s\"}\n", event, service, sender);
  }
  fflush(stdout);
}

static void on_call(GDBusConnection *connection, const char *sender, const char *path, const char *interface,
                    const char *method, GVariant *args, GDBusMethodInvocation *invocation, gpointer data) {
  (void)path, (void)data;
  const char *service = NULL;
  /* Both methods take a single string, so it can be unpacked before the method is known. The &
     borrows the text from args, which is why the list gets its own copy. */
  g_variant_get(args, "(&s)", &service);
  if (g_str_equal(method, "RegisterStatusNotifierItem")) {
    g_ptr_array_add(items, g_strdup(service));
    print_json("registered", service, sender);
    /* The NULL destination makes this a broadcast to whoever subscribed. */
    g_dbus_connection_emit_signal(connection, NULL, "/StatusNotifierWatcher", interface,
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", service), NULL);
  }
  /* RegisterStatusNotifierHost does nothing but reach this empty reply. Without a reply the caller
     would wait until its call times out. */
  g_dbus_method_invocation_return_value(invocation, NULL);
}

static GVariant *on_get(GDBusConnection *connection, const char *sender, const char *path, const char *interface,
                        const char *property, GError **error, gpointer data) {
  (void)connection, (void)sender, (void)path, (void)interface, (void)data;
  /* The length is passed explicitly, so the count bounds the array: with no items yet, the result
     is an empty list. */
  if (g_str_equal(property, "RegisteredStatusNotifierItems"))
    return g_variant_new_strv((const gchar *const *)items->pdata, items->len);
  /* Constantly true, so an item that looks for a host before registering finds one. */
  if (g_str_equal(property, "IsStatusNotifierHostRegistered")) return g_variant_new_boolean(TRUE);
  if (g_str_equal(property, "ProtocolVersion")) return g_variant_new_int32(0);
  /* GDBus requires the error to be set whenever a getter returns NULL. */
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return NULL;
}

static void on_acquired(GDBusConnection *connection, const char *name, gpointer data) {
  (void)connection, (void)name, (void)data;
  print_json("ready", NULL, NULL);
}

/* Also runs when the name could not be had in the first place, so "lost" may come without a
   "ready" before it. The loop goes on running either way. */
static void on_lost(GDBusConnection *connection, const char *name, gpointer data) {
  (void)connection, (void)name, (void)data;
  print_json("lost", NULL, NULL);
}

/* GLib calls this from the main loop and not in signal context, so quitting the loop here is
   allowed. */
static gboolean on_signal(gpointer loop) {
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

int main(void) {
  GError *error = NULL;
  GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
  if (!bus) {
    fprintf(stderr, "tray_host: %s\n", error->message);
    return 1;
  }
  items = g_ptr_array_new_with_free_func(g_free);
  g_ptr_array_add(items, NULL); /* kept NULL-terminated for the strv */
  g_ptr_array_remove_index(items, 0);
  GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(xml, &error);
  /* There is no setter, as the XML declares its properties read-only. */
  static const GDBusInterfaceVTable vtable = {on_call, on_get, NULL, {0}};
  /* The object is registered before the name is requested, so a client that sees the name appear
     can call it at once. */
  if (!g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, NULL, NULL,
                                         &error)) {
    fprintf(stderr, "tray_host: %s\n", error->message);
    return 1;
  }
  /* With DO_NOT_QUEUE a name that already has an owner leads to on_lost right away instead of a
     wait in the queue. */
  g_bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                               on_acquired, on_lost, NULL, NULL);
  GMainLoop *loop = g_main_loop_new(NULL, FALSE);
  g_unix_signal_add(SIGTERM, on_signal, loop);
  g_unix_signal_add(SIGINT, on_signal, loop);
  g_main_loop_run(loop);
  /* Signals and replies are only queued when sent; this blocks until they are written out, so that
     exiting does not drop them. */
  g_dbus_connection_flush_sync(bus, NULL, NULL);
  return 0;
}
