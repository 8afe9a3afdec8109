/* bareview: the floor of a web view for the benchmarks. One WebKitWebView
 * showing GlowHalo's page files, in the same kind of window as the app's
 * (transparent and undecorated, above the others, over the whole primary
 * monitor: a layer surface on the overlay layer on Wayland, an always-on-top
 * window on X11), with WebKit's defaults but for the rendering path, which
 * is the one GlowHalo chooses on this machine (painting with the CPU where
 * there is no GPU render node). No shell: the page's calls of the window
 * are answered in script and do nothing, so the window takes the pointer
 * everywhere and nothing is polled.
 *
 * bareview PAGE_DIR
 *   Serves PAGE_DIR's files at bare://page/ and shows index.html. Says the
 *   rendering path on standard error. Runs until it is ended.
 *
 * Built by bench/run.sh into bench/out/bareview. */
#include "floor_window.h"
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char *page_dir;

/* The page's interface to the shell, answered in script: every call of the
 * window resolves and does nothing; there are no monitors to list. */
static const char STUB[] =
    "window.glowhalo = (() => {\n"
    "  const done = () => Promise.resolve(null);\n"
    "  const handle = Object.freeze({ label: 'main', setSize: done, setPosition: done,\n"
    "    setIgnorePointerEvents: done, setInputRegion: done });\n"
    "  return Object.freeze({\n"
    "    currentWindow: () => handle,\n"
    "    invoke: (name) => Promise.reject(new Error(\"command '\" + name + \"' not found\")),\n"
    "    exitProcess: done,\n"
    "  });\n"
    "})();\n";

static void on_request(WebKitURISchemeRequest *request, gpointer data) {
  (void)data;
  const char *path = webkit_uri_scheme_request_get_path(request);
  const char *name = path && *path == '/' ? path + 1 : path;
  char *contents = NULL;
  gsize length = 0;
  GError *error = NULL;
  if (!name || !*name || strchr(name, '/') || strstr(name, "..")) {
    error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : "");
  } else {
    char *file = g_build_filename(page_dir, name, NULL);
    g_file_get_contents(file, &contents, &length, &error);
    g_free(file);
  }
  if (error) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char *type = g_str_has_suffix(name, ".html") ? "text/html"
                     : g_str_has_suffix(name, ".js") ? "text/javascript"
                     : g_str_has_suffix(name, ".css") ? "text/css"
                                                      : "application/octet-stream";
  GInputStream *stream = g_memory_input_stream_new_from_data(contents, (gssize)length, g_free);
  WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(stream, (gint64)length);
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_response_set_status(response, 200, NULL);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

/* The rendering path GlowHalo chooses: the CPU paints where there is no
 * GPU render node. */
static const char *choose_rendering_path(void) {
  if (g_getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING")) return "as set in the environment";
  GDir *dri = g_dir_open("/dev/dri", 0, NULL);
  if (dri) {
    gboolean render_node = FALSE;
    const char *name;
    while ((name = g_dir_read_name(dri)))
      if (g_str_has_prefix(name, "renderD")) render_node = TRUE;
    g_dir_close(dri);
    if (render_node) return "WebKit's own (a GPU render node is there)";
  }
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  return "painting with the CPU (no GPU render node)";
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: bareview PAGE_DIR\n");
    return 2;
  }
  page_dir = argv[1];
  const char *path = choose_rendering_path();
  gtk_init(&argc, &argv);
  fprintf(stderr, "bareview: %s\n", path);

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  floor_window_setup(window, "bareview");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  WebKitWebContext *context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bare", on_request, NULL, NULL);
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  WebKitUserScript *script = webkit_user_script_new(STUB, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  GtkWidget *view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, NULL));
  GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://page/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
