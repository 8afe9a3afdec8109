/*
 * Asks KWin over D-Bus to keep the ring out of screen capture, by loading a small script into it,
 * and tells the user in one line how that went. start does the work in a fixed order: find KWin
 * and its version, register the object KWin reports to, fill in the script and hand it over as a
 * private file, run it, and check that it stayed loaded. Later reports arrive through the main
 * loop at on_method_call, which checks the sender and passes them to State::on_report. State owns
 * the connection and the loaded script, and unloads the script when it is destroyed or when the
 * process exits without destructors.
 */
#include "gtk/kwin_capture.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/assets.h"
#include "core/json.h"
#include "core/say.h"
#include "glib/dbus_interfaces.h"
#include "glib/holders.h"
#include "glib/session_bus.h"

// The script, embedded at build time from shell/data/.
std::span<const appshell::EmbeddedAsset> glowhalo_kwin_scripts();

namespace appshell {
namespace {

constexpr const char* kKWin = "org.kde.KWin";
// Limits each blocking call on its own, not start as a whole: its five calls to the bus and KWin
// could together wait 5 x 3 = 15 seconds.
constexpr gint kCallTimeoutMs = 3000;
constexpr gint kUnloadTimeoutMs = 1000;  // at the end: KWin may be gone with the session
// No window reported this long after loading: the user hears that KWin
// has not said.
constexpr guint kReportLimitMs = 10000;

using VariantPtr = glib::Variant;

// A method call to `destination`, waited for; the reply, or nullptr with
// `why` filled in.
VariantPtr call(GDBusConnection* connection, const char* destination, const char* path, const char* interface,
                const char* method, GVariant* parameters, const char* reply_type, std::string& why,
                gint timeout = kCallTimeoutMs) {
  // Blocks the calling thread until the answer or the timeout. A floating `parameters` is consumed
  // by the call. A reply of another type than `reply_type` counts as an error, so callers may
  // unpack what they get without checking its type again.
  glib::Error error;
  VariantPtr reply(g_dbus_connection_call_sync(connection, destination, path, interface, method, parameters,
                                               reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                               G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout, nullptr, error.out()));
  if (!reply) {
    // Takes the "GDBus.Error:name:" prefix off, as the text ends up in a line for the user.
    if (error) g_dbus_error_strip_remote_error(error.get());
    why = std::string(method) + ": " + error.message("no answer");
  }
  return reply;
}

std::string random_tag() {
  // Eight hexadecimal digits and the terminating zero; %08x pads small numbers, so the length is
  // fixed.
  char tag[9];
  std::snprintf(tag, sizeof tag, "%08x", g_random_int());
  return tag;
}

// The name the user's desktop goes by, for the line saying it offers no way.
std::string desktop_name() {
  const char* desktop = g_getenv("XDG_CURRENT_DESKTOP");
  // A variable that is set but empty counts as unset; start then says "this desktop" instead.
  return desktop && *desktop ? std::string(desktop) : std::string();
}

}  // namespace

// ---- the parts that need no KWin ------------------------------------------------

std::string KWinVersion::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

// Takes the version from the first line that begins with the label. "KWin version: 6.6.4" gives 6,
// 6, 4, and "6.6" gives patch 0, while "6" alone gives nothing.
std::optional<KWinVersion> parse_kwin_version(std::string_view info) {
  constexpr std::string_view kLabel = "KWin version: ";
  std::size_t at = 0;
  while ((at = info.find(kLabel, at)) != std::string_view::npos) {
    // The label counts only at the start of the text or of a line; a match in the middle of a line
    // is passed over and the search goes on behind it.
    if (at == 0 || info[at - 1] == '\n') break;
    at += kLabel.size();
  }
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = info.substr(at + kLabel.size());
  int parts[3] = {0, 0, 0};
  int count = 0;
  std::size_t i = 0;
  while (count < 3) {
    // Also ends the parsing after a trailing dot: "6." leaves one part, which is too few.
    if (i >= rest.size() || rest[i] < '0' || rest[i] > '9') break;
    // The bound in the loop below keeps a long run of digits from overflowing: no digit is added
    // once the value has reached 100000, so a part is at most 999999.
    long value = 0;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && value < 100000) value = value * 10 + (rest[i++] - '0');
    parts[count++] = int(value);
    if (i < rest.size() && rest[i] == '.') ++i;
    else break;
  }
  if (count < 2) return std::nullopt;  // a major and a minor version at least
  return KWinVersion{parts[0], parts[1], parts[2]};
}

// Major versions above 6 pass whatever their minor: 6.5 is refused, 6.6 and 7.0 are accepted.
bool kwin_can_exclude(const KWinVersion& v) { return v.major > 6 || (v.major == 6 && v.minor >= 6); }
bool kwin_screenshots_exclude(const KWinVersion& v) { return v.major > 6 || (v.major == 6 && v.minor >= 7); }

// Replaces the placeholders in one pass from left to right. Inserted values go straight to the
// output and are never scanned again, so a value that contains a placeholder's name stays as it
// is. The pid goes in as a bare number, the strings as quoted JSON, which the script can use as
// literals.
std::string fill_kwin_script(std::string_view script, const KWinScriptValues& values) {
  const std::pair<std::string_view, std::string> fills[] = {
      {"GLOWHALO_PID", std::to_string(values.pid)},
      {"GLOWHALO_SERVICE", json::quote(values.service)},
      {"GLOWHALO_PATH", json::quote(values.path)},
      {"GLOWHALO_INTERFACE", json::quote(values.interface)},
  };
  const auto in_word = [&](std::size_t at) {
    // A position past the end is not in a word, so a placeholder may be the last thing in the
    // script.
    return at < script.size() && (std::isalnum(static_cast<unsigned char>(script[at])) || script[at] == '_');
  };
  std::string out;
  out.reserve(script.size() + 128);
  std::size_t i = 0;
  while (i < script.size()) {
    bool filled = false;
    for (const auto& [name, value] : fills) {
      // A whole word only: GLOWHALO_PIDS is not GLOWHALO_PID.
      if (script.substr(i, name.size()) != name || (i > 0 && in_word(i - 1)) || in_word(i + name.size())) continue;
      const std::size_t end = i + name.size();
      out += value;
      i = end;
      filled = true;
      break;
    }
    // No placeholder starts here: copy one character and try again at the next.
    if (!filled) out += script[i++];
  }
  return out;
}

std::string capture_report_path(std::string_view identifier) {
  std::string path = "/";
  // Object paths allow only letters, digits and underscores between slashes, so dots become
  // slashes and hyphens underscores: "org.example.my-app" gives
  // "/org/example/my_app/CaptureExclusion".
  for (char c : identifier) path += c == '.' ? '/' : (c == '-' ? '_' : c);
  return path + "/CaptureExclusion";
}

std::string capture_report_interface(std::string_view identifier) {
  return std::string(identifier) + ".CaptureExclusion";
}

// Returns why a report is refused, or an empty string when it may be used. The sender is compared
// with KWin's unique name, which the bus assigns and a client cannot pick. A KWin that restarts
// gets another name, so its reports are refused from then on.
std::string check_capture_report(std::string_view sender, std::string_view kwin_owner, GVariant* parameters) {
  // Without the first test, an unknown owner would match a call that carries no sender, which
  // on_method_call passes as "".
  if (kwin_owner.empty() || sender != kwin_owner)
    return "only KWin reports whether GlowHalo's windows are kept out of capture";
  // The type must be settled here, because on_method_call unpacks the parameters with a fixed
  // format.
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sb)")))
    return "WindowFlagged takes a window id and a flag (sb)";
  return "";
}

std::string capture_kept_out_line(const KWinVersion& version) {
  if (kwin_screenshots_exclude(version))
    return "the ring is kept out of screen capture (KWin " + version.text() +
           "): screen sharing, recordings and screenshots of the screen leave the ring out";
  return "the ring is kept out of screen capture (KWin " + version.text() +
         "): screen sharing and recordings of the screen leave the ring out; KWin's screenshots still show it "
         "(KWin 6.7 leaves it out of those too)";
}

std::string capture_rule_keeps_in_line() {
  return "the ring shows in screen capture: a KWin window rule keeps GlowHalo's window in it (its \"exclude from "
         "screen capture\" setting)";
}

std::string capture_no_way_line(std::string_view why) { return "the ring shows in screen capture: " + std::string(why); }

// ---- the script in KWin ---------------------------------------------------------

struct KWinCaptureExclusion::State {
  GDBusConnection* connection = nullptr;
  std::string kwin_owner;  // KWin's unique name on the bus
  KWinVersion version;
  std::string script_name;
  glib::DBusInterface info;
  guint registration = 0;
  bool loaded = false;
  std::optional<bool> told;  // what the user was told: kept out, or not
  glib::Source report_limit;  // no report yet: the user hears so when it fires

  // The order matters: unloading needs the connection, the timer holds a bare pointer to this
  // state, and the object must be unregistered while the connection still exists.
  ~State() {
    unload();
    report_limit.reset();
    if (registration) g_dbus_connection_unregister_object(connection, registration);
    if (connection) g_object_unref(connection);
  }

  void unload() {
    if (!loaded) return;
    // Cleared before the call, so that the script is unloaded at most once, although start, the
    // destructor and the exit handlers can each get here.
    loaded = false;
    std::string why;
    VariantPtr reply = call(connection, kwin_owner.c_str(), "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                            g_variant_new("(s)", script_name.c_str()), "(b)", why, kUnloadTimeoutMs);
    gboolean unloaded = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &unloaded);
    g_debug("capture exclusion: KWin script %s %s", script_name.c_str(),
            reply ? (unloaded ? "unloaded" : "was not loaded any more") : ("not unloaded: " + why).c_str());
    // Pushes out whatever is still queued, since the process may end right after this.
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
  }

  void on_report(const char* window, bool held) {
    g_debug("capture exclusion: KWin %s window %s", held ? "keeps out of capture" : "would not keep out of capture",
            window);
    // KWin has spoken, so the line saying that it has not must no longer come.
    report_limit.reset();
    // An empty `told` equals neither true nor false, so the first report is always announced.
    // Reports of true, true, false give two lines: one for the first, one for the last.
    if (told == held) return;
    // The first report, and a window after it that fares otherwise.
    told = held;
    say("%s", (held ? capture_kept_out_line(version) : capture_rule_keeps_in_line()).c_str());
  }
};

namespace {

// The live script, unloaded by the exit handlers where the process ends
// without its destructors (std::exit, std::quick_exit).
KWinCaptureExclusion::State* live = nullptr;

void unload_live() {
  // Null once the owner has been destroyed, so a normal end does nothing here.
  if (live) live->unload();
}

// Answers every call exactly once: an error for another sender, a wrong signature or an unknown
// method, otherwise an empty reply before the report is acted on.
void on_method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<KWinCaptureExclusion::State*>(data);
  const std::string why = check_capture_report(sender ? sender : "", state->kwin_owner, parameters);
  if (!why.empty() || std::string_view(method) != "WindowFlagged") {
    g_debug("capture exclusion: refused %s from %s: %s", method, sender ? sender : "(unknown)", why.c_str());
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                               why.empty() ? "unknown method" : why.c_str());
    return;
  }
  const gchar* window = nullptr;
  gboolean held = FALSE;
  // "&s" borrows the string from the parameters, so it is not freed here.
  g_variant_get(parameters, "(&sb)", &window, &held);
  g_dbus_method_invocation_return_value(invocation, nullptr);
  state->on_report(window, held);
}

// Writes `text` to a new file, mode 0600, in a new folder, mode 0700, in
// $XDG_RUNTIME_DIR (else the temporary folder); returns its path, or ""
// with `why` filled in. The caller removes both.
std::string write_private_file(const std::string& text, std::string& why) {
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  const std::string base = runtime && *runtime ? runtime : g_get_tmp_dir();
  std::string folder = base + "/glowhalo-kwin-XXXXXX";
  // Replaces the XXXXXX in `folder` itself, so the string holds the real path afterwards.
  if (!g_mkdtemp_full(folder.data(), 0700)) {
    why = "cannot make a folder in " + base + ": " + g_strerror(errno);
    return "";
  }
  const std::string path = folder + "/capture.js";
  // O_EXCL and O_NOFOLLOW make the open fail on anything already at that path, a symbolic link
  // included, so the script is only ever written to a file made here.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  // write may take only part of the text; `done` moves on by what was taken until all of it is
  // out.
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) ok = false;
    else done += std::size_t(n);
  }
  // A write error can show up only at close, so a failing close counts as a failed write.
  if (fd >= 0 && close(fd) != 0) ok = false;
  if (!ok) {
    why = "cannot write " + path + ": " + g_strerror(errno);
    g_unlink(path.c_str());
    g_rmdir(folder.c_str());
    return "";
  }
  return path;
}

// The folder can only be removed once it is empty, so the file goes first.
void remove_private_file(const std::string& path) {
  g_unlink(path.c_str());
  gchar* folder = g_path_get_dirname(path.c_str());
  g_rmdir(folder);
  g_free(folder);
}

}  // namespace

KWinCaptureExclusion::KWinCaptureExclusion(std::unique_ptr<State> state) : state_(std::move(state)) {
  // A static initializer runs once, so the exit handlers are registered a single time however many
  // objects are made.
  static const bool handlers = [] {
    std::atexit(unload_live);
    std::at_quick_exit(unload_live);
    return true;
  }();
  (void)handlers;
  // One script is tracked for the exit handlers: a second object would take the place of the
  // first.
  live = state_.get();
}

KWinCaptureExclusion::~KWinCaptureExclusion() {
  // Runs before state_ is destroyed, so the exit handlers never see a dangling pointer; State's
  // destructor then unloads the script.
  if (live == state_.get()) live = nullptr;
}

// Returns null after saying why in one line, or an object that keeps the exclusion going for as
// long as it lives. A return on the way destroys `state`, which undoes what was done so far.
std::unique_ptr<KWinCaptureExclusion> KWinCaptureExclusion::start(std::string_view identifier) {
  const gint64 began = g_get_monotonic_time();
  const auto no_way = [](const std::string& why) {
    say("%s", capture_no_way_line(why).c_str());
    return nullptr;
  };
  const std::string only_kwin = "KDE Plasma 6.6 and later do";
  const std::optional<std::string> address = glib::session_bus_address();
  if (!address) return no_way("there is no session bus to find KDE Plasma's compositor on (" + only_kwin + ")");
  auto state = std::make_unique<State>();
  glib::Error error;
  // A connection of its own. The message bus flag has it say Hello and get the unique name that
  // the script later reports to.
  state->connection = g_dbus_connection_new_for_address_sync(
      address->c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out());
  if (!state->connection)
    return no_way("cannot reach the session bus (" + error.message() + ") to find KDE Plasma's compositor on");
  // Losing the bus must not end the process.
  g_dbus_connection_set_exit_on_close(state->connection, FALSE);

  std::string why;
  // Asks for the owner's unique name, and later calls go to that name: they reach this very
  // process, not one that takes over the well-known name afterwards.
  VariantPtr owner = call(state->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "GetNameOwner", g_variant_new("(s)", kKWin), "(s)", why);
  if (!owner) {
    g_debug("capture exclusion: no %s on the session bus (%s), found out in %.1f ms", kKWin, why.c_str(),
            double(g_get_monotonic_time() - began) / 1000.0);
    const std::string desktop = desktop_name();
    return no_way((desktop.empty() ? std::string("this desktop") : desktop) + " offers no way to keep a window out of it (" +
                  only_kwin + ")");
  }
  const gchar* owner_name = nullptr;
  g_variant_get(owner.get(), "(&s)", &owner_name);
  state->kwin_owner = owner_name;

  VariantPtr info = call(state->connection, state->kwin_owner.c_str(), "/KWin", "org.kde.KWin", "supportInformation",
                         nullptr, "(s)", why);
  if (!info) return no_way("KWin did not say its version (" + why + ")");
  const gchar* text = nullptr;
  g_variant_get(info.get(), "(&s)", &text);
  const std::optional<KWinVersion> version = parse_kwin_version(text);
  if (!version) return no_way("KWin did not say its version in its support information");
  state->version = *version;
  g_debug("capture exclusion: KWin %s is %s on the session bus", version->text().c_str(), state->kwin_owner.c_str());
  if (!kwin_can_exclude(*version))
    return no_way("KWin " + version->text() + " is older than 6.6, the first that keeps a window out of it");

  // Where KWin reports to, before the script can.
  const std::string path = capture_report_path(identifier);
  const std::string interface = capture_report_interface(identifier);
  // The interface as its file has it, named after this identifier.
  state->info = glib::dbus_interface("app.zeb.glowhalo.CaptureExclusion.xml", interface);
  static const GDBusInterfaceVTable vtable{on_method_call, nullptr, nullptr, {}};
  // The state is handed over as a bare pointer. It stays valid when the unique_ptr is moved at the
  // end, as the State itself does not move.
  state->registration = g_dbus_connection_register_object(state->connection, path.c_str(), state->info.get(),
                                                          &vtable, state.get(), nullptr, error.out());
  if (!state->registration) return no_way("cannot serve KWin's reports at " + path + " (" + error.message() + ")");
  g_debug("capture exclusion: KWin reports to %s at %s", g_dbus_connection_get_unique_name(state->connection),
          path.c_str());

  const EmbeddedAsset* asset = find_asset(glowhalo_kwin_scripts(), "/kwin-capture.js");
  const std::optional<std::string> script = asset ? inflate(*asset) : std::nullopt;
  if (!script) return no_way("GlowHalo's KWin script is missing or damaged in the executable");
  const std::string file = write_private_file(
      fill_kwin_script(*script, KWinScriptValues{.pid = getpid(),
                                                 .service = g_dbus_connection_get_unique_name(state->connection),
                                                 .path = path,
                                                 .interface = interface}),
      why);
  if (file.empty()) return no_way(why + ": GlowHalo's KWin script could not be handed to KWin");

  // The process id and the random tag keep two running instances, or a script left behind under a
  // reused id, from sharing a name.
  state->script_name = "glowhalo-capture-" + std::to_string(getpid()) + "-" + random_tag();
  VariantPtr id = call(state->connection, state->kwin_owner.c_str(), "/Scripting", "org.kde.kwin.Scripting",
                       "loadScript", g_variant_new("(ss)", file.c_str(), state->script_name.c_str()), "(i)", why);
  // Stays at -1 without a reply, so a failed call and a negative answer from KWin are handled by
  // the same test.
  gint32 number = -1;
  if (id) g_variant_get(id.get(), "(i)", &number);
  if (number < 0) {
    remove_private_file(file);
    return no_way("KWin refused GlowHalo's script (" + (id ? std::string("loadScript said no") : why) + ")");
  }
  state->loaded = true;  // unloaded from here on, whatever follows
  const std::string object = "/Scripting/Script" + std::to_string(number);
  VariantPtr ran = call(state->connection, state->kwin_owner.c_str(), object.c_str(), "org.kde.kwin.Script", "run",
                        nullptr, nullptr, why);
  // Goes once run has been answered, whether it failed or not; from here on the file is not
  // needed.
  remove_private_file(file);
  // KWin answers run() once it has evaluated the script, without an error
  // where that failed: it then drops the script.
  VariantPtr still = ran ? call(state->connection, state->kwin_owner.c_str(), "/Scripting", "org.kde.kwin.Scripting",
                                "isScriptLoaded", g_variant_new("(s)", state->script_name.c_str()), "(b)", why)
                         : nullptr;
  gboolean running = FALSE;
  if (still) g_variant_get(still.get(), "(b)", &running);
  // False when run failed, when isScriptLoaded gave no answer, and when KWin has dropped the
  // script.
  if (!running) {
    // unload has a `why` of its own, so the reason used in the next line is not overwritten.
    state->unload();
    return no_way("KWin refused GlowHalo's script (" + (still ? std::string("it did not run") : why) + ")");
  }
  g_debug("capture exclusion: KWin script %s loaded as %s and running, %.1f ms after the first look for KWin",
          state->script_name.c_str(), object.c_str(), double(g_get_monotonic_time() - began) / 1000.0);

  // Reports are dispatched by the main loop, which cannot run while start blocks, so none is
  // missed by setting the timer last. The bare pointer holds because State's destructor stops the
  // timer.
  state->report_limit.timeout(kReportLimitMs, [s = state.get()] {
    if (!s->told) say("KWin has not said whether it keeps the ring out of screen capture: it may show in screen sharing");
  });
  return std::make_unique<KWinCaptureExclusion>(std::move(state));
}

}  // namespace appshell
