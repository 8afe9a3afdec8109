/* Turns one of KWin's outputs off or on, as the display settings would:
 * through KWin's output management protocol (kde-output-management-v2,
 * from Debian's plasma-wayland-protocols), open to any client of a KWin
 * started with KWIN_WAYLAND_NO_PERMISSION_CHECKS.
 *
 *   kwin_output NAME off|on
 *
 * KWin 6.7 and later announce the outputs through one registry global
 * (kde_output_device_registry_v2), the ones before as a global each; both
 * are followed where the protocol files have the registry.
 *
 * Exits 0 once KWin has applied it; 1 with a message when the output is not
 * there or KWin refused. The events are read through dispatchers, so only
 * the two that matter (the output's name, the outcome) need handling. */
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wayland-client.h>

#include "kde-output-device-v2-client-protocol.h"
#include "kde-output-management-v2-client-protocol.h"

#define MAX_DEVICES 16

static struct wl_display *display;
static struct kde_output_management_v2 *management;
static struct kde_output_device_v2 *devices[MAX_DEVICES];
static char names[MAX_DEVICES][64];
static int device_count;
static int outcome;  // 0 while waiting, 1 applied, -1 failed

static void die(const char *what, const char *arg) {
  fprintf(stderr, "kwin_output: %s%s\n", what, arg);
  exit(1);
}

static int on_device_event(const void *data, void *target, uint32_t opcode, const struct wl_message *message,
                           union wl_argument *args) {
  (void)target, (void)opcode;
  const int index = (int)(intptr_t)data;
  if (strcmp(message->name, "name") == 0 && args[0].s) snprintf(names[index], sizeof names[index], "%s", args[0].s);
  return 0;
}

static int on_configuration_event(const void *data, void *target, uint32_t opcode, const struct wl_message *message,
                                  union wl_argument *args) {
  (void)data, (void)target, (void)opcode, (void)args;
  if (strcmp(message->name, "applied") == 0) outcome = 1;
  if (strcmp(message->name, "failed") == 0) outcome = -1;
  return 0;
}

static void add_device(struct kde_output_device_v2 *device) {
  if (device_count >= MAX_DEVICES) return;
  devices[device_count] = device;
  wl_proxy_add_dispatcher((struct wl_proxy *)device, on_device_event, (const void *)(intptr_t)device_count, NULL);
  device_count++;
}

#ifdef HAVE_OUTPUT_DEVICE_REGISTRY
static int on_registry_event(const void *data, void *target, uint32_t opcode, const struct wl_message *message,
                             union wl_argument *args) {
  (void)data, (void)target, (void)opcode;
  if (strcmp(message->name, "output") == 0) add_device((struct kde_output_device_v2 *)args[0].o);
  return 0;
}
#endif

static void global_add(void *d, struct wl_registry *r, uint32_t name, const char *iface, uint32_t version) {
  (void)d;
  if (strcmp(iface, kde_output_management_v2_interface.name) == 0) {
    management = wl_registry_bind(r, name, &kde_output_management_v2_interface, 1);
  } else if (strcmp(iface, kde_output_device_v2_interface.name) == 0 && version >= 2) {
    add_device(wl_registry_bind(r, name, &kde_output_device_v2_interface, 2));
  }
#ifdef HAVE_OUTPUT_DEVICE_REGISTRY
  else if (strcmp(iface, kde_output_device_registry_v2_interface.name) == 0 && version >= 21) {
    struct kde_output_device_registry_v2 *registry =
        wl_registry_bind(r, name, &kde_output_device_registry_v2_interface, 21);
    wl_proxy_add_dispatcher((struct wl_proxy *)registry, on_registry_event, NULL, NULL);
  }
#endif
}
static void global_remove(void *d, struct wl_registry *r, uint32_t name) { (void)d, (void)r, (void)name; }

int main(int argc, char **argv) {
  if (argc != 3 || (strcmp(argv[2], "off") != 0 && strcmp(argv[2], "on") != 0)) die("usage: kwin_output NAME off|on", "");
  display = wl_display_connect(NULL);
  if (!display) die("cannot connect to the Wayland display", "");
  static const struct wl_registry_listener listener = {global_add, global_remove};
  wl_registry_add_listener(wl_display_get_registry(display), &listener, NULL);
  for (int i = 0; i < 3; i++)  // the globals, the devices, their names
    if (wl_display_roundtrip(display) < 0) die("lost the compositor", "");
  if (!management) die("KWin offers no output management here", "");
  int found = -1;
  for (int i = 0; i < device_count; i++)
    if (strcmp(names[i], argv[1]) == 0) found = i;
  if (found < 0) {
    fprintf(stderr, "kwin_output: no output named %s; KWin has:", argv[1]);
    for (int i = 0; i < device_count; i++) fprintf(stderr, " '%s'", names[i]);
    fprintf(stderr, "\n");
    return 1;
  }
  struct kde_output_configuration_v2 *configuration = kde_output_management_v2_create_configuration(management);
  wl_proxy_add_dispatcher((struct wl_proxy *)configuration, on_configuration_event, NULL, NULL);
  kde_output_configuration_v2_enable(configuration, devices[found], strcmp(argv[2], "on") == 0);
  kde_output_configuration_v2_apply(configuration);
  while (outcome == 0)
    if (wl_display_dispatch(display) < 0) die("lost the compositor", "");
  if (outcome < 0) die("KWin refused to turn the output ", argv[2]);
  return 0;
}
