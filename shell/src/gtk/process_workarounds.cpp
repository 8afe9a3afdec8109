// The process-wide workarounds. Each is one function under a comment of the
// form workarounds.h gives; apply_process_workarounds runs them in order.
#include "gtk/process_workarounds.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/exit_status.h"
#include "core/say.h"
#include "core/workarounds.h"
#include "gtk/monitors.h"

namespace appshell::platform {
namespace {

int page_gave_up = 1;

void applied(Workaround which, const char* what) {
  g_debug("workaround %s: %s", std::string(workaround_name(which)).c_str(), what);
}

// Whether the machine has a GPU to paint with (a DRM render node).
bool has_gpu_render_node() {
  bool render_node = false;
  if (GDir* dri = g_dir_open("/dev/dri", 0, nullptr)) {
    while (const char* name = g_dir_read_name(dri))
      if (g_str_has_prefix(name, "renderD")) render_node = true;
    g_dir_close(dri);
  }
  return render_node;
}

// Workaround `cpu-painting` (WebKitGTK 2.50 on Debian 12, Mesa's software
// OpenGL)
//   Without a GPU render node, WebKit's GPU painting runs on a software
//   OpenGL, and compiling its shaders there keeps the first frame (the ring
//   appearing) back by about two seconds. Painting with the CPU shows it in
//   a fraction of that. A machine with a render node is left as it is.
//   Painting without compositing at all (hardware-acceleration-policy
//   NEVER, or WEBKIT_DISABLE_COMPOSITING_MODE=1) would start sooner still
//   and take some 30 MiB less, but in that mode the transparent window
//   keeps the pixels of earlier frames (see `composited-page`): it is not
//   a choice.
//   Shown by: bench `start` (start-up to the first frame, against a bare
//   web view on the same path).
//   Off for one run: GLOWHALO_WORKAROUNDS=-cpu-painting, or set
//   WEBKIT_SKIA_ENABLE_CPU_RENDERING yourself.
void prefer_cpu_painting_without_gpu() {
  if (g_getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING") || has_gpu_render_node()) return;
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  applied(Workaround::cpu_painting, "no GPU render node: WEBKIT_SKIA_ENABLE_CPU_RENDERING=1");
}

// Workaround `composited-page` (WebKitGTK 2.50)
//   Without compositing (WEBKIT_DISABLE_COMPOSITING_MODE=1, or
//   WEBKIT_DISABLE_DMABUF_RENDERER=1, which leaves WebKitGTK no composited
//   way to show a page), WebKit lays each update of a transparent page over
//   what it showed before instead of in its place: the ring's first layout
//   stays on the screen as a second, still ring, a moved ring leaves a trail
//   and the glow builds up with each colour change. Clearing the window
//   before each paint does not help: the old pixels are in WebKit's own copy
//   of the page. Users set these variables to keep a GPU that misbehaves out
//   of WebKit's way; painting with the CPU into shared memory does that too
//   and keeps the page composited, so those two are set instead, and the
//   user is told.
//   Shown by: tests/e2e/frames.test.mjs (one ring with either variable set).
//   Off for one run: GLOWHALO_WORKAROUNDS=-composited-page
void keep_page_composited() {
  std::string replaced;
  for (const char* name : {"WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_DISABLE_DMABUF_RENDERER"}) {
    const char* value = g_getenv(name);
    if (!value || std::strcmp(value, "0") == 0) continue;
    replaced += (replaced.empty() ? "" : " and ") + std::string(name) + "=" + value;
    g_unsetenv(name);
  }
  if (replaced.empty()) return;
  g_setenv("WEBKIT_DMABUF_RENDERER_FORCE_SHM", "1", FALSE);
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  say("%s would have WebKitGTK leave old pictures of the ring on the screen; the page is painted by the CPU "
      "into shared memory instead, without the GPU all the same (GLOWHALO_WORKAROUNDS=-composited-page keeps %s)",
      replaced.c_str(), replaced.find(" and ") == std::string::npos ? "it" : "them");
  applied(Workaround::composited_page, ("in place of " + replaced +
                                        ": WEBKIT_DMABUF_RENDERER_FORCE_SHM=1 WEBKIT_SKIA_ENABLE_CPU_RENDERING=1")
                                           .c_str());
}

// Workaround `software-gl-threads` (Mesa's llvmpipe, with WebKitGTK 2.50)
//   Without a GPU render node, the OpenGL WebKit composites with is Mesa's
//   software one, which starts a rasterizer thread per core in each
//   process that opens it: the app's own (which does not paint with it)
//   and the web process, 15 each on a 15-core machine, 90 threads in all
//   at rest. The window's layers are a few tiles the CPU has already
//   painted; one rasterizer thread each composites them as fast. Measured
//   without a GPU (15 cores, X11 and sway, December 2026): 34 threads
//   instead of 90, the same picture (screenshots compared pixel for
//   pixel: the ring, the glow, the dimming and the colour), and a drag
//   takes less CPU, not more (median of three 10 s rounds: 222 % of a core
//   against 291 % on X11, 206 % against 322 % on sway), with as many input
//   shape changes a second (55 against 50 for 60 pointer steps). A machine
//   with a render node is left as it is.
//   Shown by: bench `footprint` (threads per process).
//   Off for one run: GLOWHALO_WORKAROUNDS=-software-gl-threads, or set
//   LP_NUM_THREADS yourself.
void one_software_gl_thread_without_gpu() {
  if (g_getenv("LP_NUM_THREADS") || has_gpu_render_node()) return;
  g_setenv("LP_NUM_THREADS", "1", FALSE);
  applied(Workaround::software_gl_threads, "no GPU render node: LP_NUM_THREADS=1");
}

// Workaround `interpreted-javascript` (JavaScriptCore of WebKitGTK 2.50)
//   JavaScriptCore compiles a function to machine code once it has run
//   often. Resizing the ring runs the same few functions thousands of times;
//   with the compilers on, WebKit's allocator in the web process kept memory
//   beside the compiled code that it rarely gave back. The page runs a few
//   short functions per input event, which the interpreter does at no cost
//   that shows. Set for the web processes (and this one, which has not
//   started JavaScriptCore yet).
//   Shown by: bench `resize-mem` (and `cpu`, `drag` for its price).
//   Off for one run: GLOWHALO_WORKAROUNDS=-interpreted-javascript, or set
//   JSC_useJIT yourself.
void interpreted_javascript() {
  if (g_getenv("JSC_useJIT")) return;
  g_setenv("JSC_useJIT", "false", FALSE);
  applied(Workaround::interpreted_javascript, "JSC_useJIT=false for WebKit's processes");
}

// Workaround `web-process-launch-log` (WebKitGTK 2.50)
//   WebKitGTK ends the whole program with a fatal log (a breakpoint trap,
//   "readPIDFromPeer ...") when a web process it is starting dies before it
//   is up. The user would see a crash, and a core dump where they are kept.
//   It is the page ending while being started: said like the other page
//   crashes, and ended with the same status instead of the trap.
//   Shown by: tests/e2e/webprocess.test.mjs.
//   Off for one run: GLOWHALO_WORKAROUNDS=-web-process-launch-log
GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer data) {
  if (level & G_LOG_LEVEL_ERROR) {
    for (gsize i = 0; i < n; ++i) {
      if (std::string_view(fields[i].key) != "MESSAGE" || fields[i].length != -1) continue;
      if (std::string_view(static_cast<const char*>(fields[i].value)).starts_with("readPIDFromPeer")) {
        say("the page's web process ended while it was being started (WebKitGTK: %s); "
            "giving up",
            static_cast<const char*>(fields[i].value));
        end_process(page_gave_up, Ending::at_once);
      }
    }
  }
  return g_log_writer_default(level, fields, n, data);
}

}  // namespace

void apply_process_workarounds(int page_gave_up_status) {
  const char* text = g_getenv("GLOWHALO_WORKAROUNDS");
  const WorkaroundSwitches switches = parse_workaround_switches(text ? text : "");
  set_workaround_switches(switches);
  if (!switches.unknown.empty()) {
    std::string names, known;
    for (const std::string& item : switches.unknown) names += (names.empty() ? "" : ", ") + item;
    for (const WorkaroundInfo& info : kWorkarounds) known += (known.empty() ? "-" : ", -") + std::string(info.name);
    say("GLOWHALO_WORKAROUNDS: %s named no workaround and was ignored (known: %s)", names.c_str(), known.c_str());
  }
  for (const WorkaroundInfo& info : kWorkarounds)
    if (!workaround_on(info.id)) g_debug("workaround %s: off for this run", std::string(info.name).c_str());

  if (workaround_on(Workaround::web_process_launch_log)) {
    page_gave_up = page_gave_up_status;
    g_log_set_writer_func(write_log, nullptr, nullptr);
  }
  if (workaround_on(Workaround::composited_page)) keep_page_composited();
  if (workaround_on(Workaround::cpu_painting)) prefer_cpu_painting_without_gpu();
  if (workaround_on(Workaround::software_gl_threads)) one_software_gl_thread_without_gpu();
  if (workaround_on(Workaround::interpreted_javascript)) interpreted_javascript();
}

// Workaround `memory-pressure` (WebKitGTK 2.50)
//   Resizing the ring leaves garbage and caches in the page's web process
//   that WebKit releases only under memory pressure, and WebKit's default
//   limit (the machine's memory, up to 3 GiB) is never neared: the memory
//   would stay for good. The limit here sits just above what a fresh page
//   takes: once the page has grown some MiB past that, WebKit frees caches
//   (conservative) and then collects garbage and returns freed heap
//   (strict), every few seconds until it is back under; an idle page is left
//   alone. A fresh page takes about 48 MiB plus 12 bytes per device pixel of
//   a window as large as the primary monitor (its painted buffers), as
//   WebKit counts it (private anonymous memory). WebKit looks once a
//   minute: each look costs the web process some 20 ms of CPU, which at
//   WebKit's own 5 s was the whole of the ring's idle cost above a bare
//   web view (0.52 % of a core against 0.08 % without the workaround, on
//   a 15-core machine without a GPU, December 2026). Garbage left by a
//   resize or a session of use is freed within the minute after, while
//   the ring rests (bench `resize-mem` and `soak` rest that long).
//   Shown by: bench `resize-mem`, `soak`; its cost: `footprint`.
//   Off for one run: GLOWHALO_WORKAROUNDS=-memory-pressure
WebKitMemoryPressureSettings* page_memory_pressure_settings() {
  if (!workaround_on(Workaround::memory_pressure)) return nullptr;
  constexpr double kMiB = 1024.0 * 1024.0;
  constexpr double kFreshPageMiB = 48, kBytesPerPixel = 12;
  constexpr double kConservativeAboveMiB = 12, kStrictAboveMiB = 20;
  constexpr double kPollSeconds = 60;
  double pixels = 0;
  if (GdkMonitor* monitor = primary_monitor(gdk_display_get_default())) {
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const double scale = gdk_monitor_get_scale_factor(monitor);
    pixels = double(area.width) * area.height * scale * scale;
  }
  const double fresh = kFreshPageMiB + kBytesPerPixel * pixels / kMiB;
  const double strict = fresh + kStrictAboveMiB;
  const double limit = std::ceil(2 * strict);
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, guint(limit));
  webkit_memory_pressure_settings_set_strict_threshold(settings, strict / limit);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, (fresh + kConservativeAboveMiB) / limit);
  webkit_memory_pressure_settings_set_poll_interval(settings, kPollSeconds);
  applied(Workaround::memory_pressure, ("web process memory limit " + std::to_string(guint(limit)) + " MiB").c_str());
  return settings;
}

}  // namespace appshell::platform
