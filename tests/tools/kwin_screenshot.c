/* kwin_screenshot [X Y WIDTH HEIGHT]
 *
 * Writes a screenshot of KWin's screen as a binary PPM (P6) to standard
 * output, as `grim -t ppm -` does on sway: the area given, by default the
 * whole workspace. It asks org.kde.KWin.ScreenShot2 on the session bus,
 * which answers any client when KWin runs with
 * KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 (as scripts/with-kwin.sh starts
 * it); KWin writes the raw image into a pipe and describes it in the
 * call's results (width, height, stride, QImage format). Exit status 1,
 * with a line on standard error, when that fails.
 *
 * Where KWin offers no screenshots (KWin 6 painting without OpenGL),
 * scripts/with-kwin.sh runs it in a window filling an Xvfb of its own and
 * names that in GLOWHALO_KWIN_X11_DISPLAY: then the tool reads that
 * screen instead, through ImageMagick's import (the whole screen only). */
#define _POSIX_C_SOURCE 200809L
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* QImage formats KWin sends (Format_RGB32, _ARGB32, _ARGB32_Premultiplied:
 * 32-bit words 0xAARRGGBB in native order; Format_RGBA8888*: bytes R G B A). */
enum { kRgb32 = 4, kArgb32 = 5, kArgb32Premultiplied = 6, kRgbx8888 = 16, kRgba8888 = 17, kRgba8888Premultiplied = 18 };

static gpointer read_all(gpointer data) {
  int fd = GPOINTER_TO_INT(data);
  GByteArray *bytes = g_byte_array_new();
  guint8 chunk[65536];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) g_byte_array_append(bytes, chunk, (guint)n);
  close(fd);
  return bytes;
}

static guint32 lookup_u(GVariant *results, const char *key) {
  guint32 value = 0;
  g_variant_lookup(results, key, "u", &value);
  return value;
}

int main(int argc, char **argv) {
  if (argc != 1 && argc != 5) {
    fprintf(stderr, "usage: kwin_screenshot [X Y WIDTH HEIGHT]\n");
    return 2;
  }
  const char *x11 = getenv("GLOWHALO_KWIN_X11_DISPLAY");
  if (x11 && *x11) {
    if (argc != 1) {
      fprintf(stderr, "kwin_screenshot: KWin in a window on %s: the whole screen only\n", x11);
      return 2;
    }
    setenv("DISPLAY", x11, 1);
    execlp("import", "import", "-window", "root", "-depth", "8", "ppm:-", (char *)NULL);
    perror("kwin_screenshot: import (ImageMagick)");
    return 1;
  }
  GError *error = NULL;
  GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
  if (!bus) {
    fprintf(stderr, "kwin_screenshot: cannot reach the session bus: %s\n", error->message);
    return 1;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    perror("kwin_screenshot: pipe");
    return 1;
  }
  /* KWin writes from a thread of its own: read while the call runs. */
  GThread *reader = g_thread_new("read", read_all, GINT_TO_POINTER(fds[0]));
  GUnixFDList *fd_list = g_unix_fd_list_new_from_array(&fds[1], 1);  // takes the write end
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "include-cursor", g_variant_new_boolean(FALSE));
  g_variant_builder_add(&options, "{sv}", "native-resolution", g_variant_new_boolean(TRUE));
  GVariant *args;
  const char *method;
  if (argc == 5) {
    method = "CaptureArea";
    args = g_variant_new("(iiuua{sv}h)", atoi(argv[1]), atoi(argv[2]), (guint32)atoi(argv[3]), (guint32)atoi(argv[4]),
                         &options, 0);
  } else {
    method = "CaptureWorkspace";
    args = g_variant_new("(a{sv}h)", &options, 0);
  }
  GVariant *reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", method, args,
      G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, 10000, fd_list, NULL, NULL, &error);
  g_object_unref(fd_list);  // closes our copy of the write end: the reader sees the end once KWin is done
  GByteArray *bytes = g_thread_join(reader);
  if (!reply) {
    fprintf(stderr, "kwin_screenshot: %s failed (is KWin running with KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1?): %s\n",
            method, error->message);
    return 1;
  }
  GVariant *results = g_variant_get_child_value(reply, 0);
  guint32 width = lookup_u(results, "width"), height = lookup_u(results, "height");
  guint32 stride = lookup_u(results, "stride"), format = lookup_u(results, "format");
  if (!width || !height || stride < width * 4 || bytes->len < (gsize)stride * height) {
    fprintf(stderr, "kwin_screenshot: KWin sent %u bytes for a %ux%u image with stride %u\n", bytes->len, width,
            height, stride);
    return 1;
  }
  const gboolean words = format == kRgb32 || format == kArgb32 || format == kArgb32Premultiplied;
  if (!words && format != kRgbx8888 && format != kRgba8888 && format != kRgba8888Premultiplied) {
    fprintf(stderr, "kwin_screenshot: KWin sent an image in QImage format %u, which this tool does not read\n", format);
    return 1;
  }
  printf("P6\n%u %u\n255\n", width, height);
  guint8 *row = g_malloc(width * 3);
  for (guint32 y = 0; y < height; y++) {
    const guint8 *src = bytes->data + (gsize)y * stride;
    for (guint32 x = 0; x < width; x++) {
      if (words) {
        guint32 pixel;
        memcpy(&pixel, src + x * 4, 4);
        row[x * 3] = (pixel >> 16) & 0xff, row[x * 3 + 1] = (pixel >> 8) & 0xff, row[x * 3 + 2] = pixel & 0xff;
      } else {
        memcpy(row + x * 3, src + x * 4, 3);
      }
    }
    fwrite(row, 3, width, stdout);
  }
  g_free(row);
  g_byte_array_unref(bytes);
  g_variant_unref(results);
  g_variant_unref(reply);
  g_object_unref(bus);
  return fflush(stdout) == 0 ? 0 : 1;
}
