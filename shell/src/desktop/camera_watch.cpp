/*
 * Tells when a camera node starts or stops being held open by another process of the user's.
 * Inotify events only prompt a look; the answer itself comes from walking the fd links in /proc.
 * The data runs from read_events() through handle() and look_later() to look(), which starts a
 * waiting time when the finding differs from the reported state, and then to confirm(), which
 * looks again and calls back. All of it works on one State, driven by GLib sources.
 */
#include "desktop/camera_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>

#include "glib/holders.h"

namespace appshell {
namespace {

constexpr std::string_view kNodePrefix = "video";
constexpr uint32_t kNodeEvents = IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE;
// IN_ONLYDIR makes adding the watch fail when the path is not a folder, so start() reports an
// error instead of watching a plain file.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ONLYDIR;

bool is_node_name(std::string_view name) { return name.starts_with(kNodePrefix); }

bool all_digits(const char* text) {
  if (!*text) return false;
  for (; *text; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

// Whether one of the process's open files is a video* node of `folder`
// (given with a slash at its end).
bool holds_node(int proc, const char* pid, std::string_view folder) {
  const std::string fds = std::string(pid) + "/fd";
  const int fd_dir = openat(proc, fds.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_dir < 0) return false;  // gone, or not ours to read
  DIR* dir = fdopendir(fd_dir);
  if (!dir) {
    close(fd_dir);
    return false;
  }
  bool found = false;
  char target[PATH_MAX];
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    // readlinkat writes no terminating zero, so the length it returns is what bounds the view
    // below.
    const ssize_t n = readlinkat(fd_dir, entry->d_name, target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string_view link(target, std::size_t(n));
    if (!link.starts_with(folder)) continue;
    const std::string_view name = link.substr(folder.size());
    // With the folder `/dev/`, the link `/dev/video0` leaves `video0` and counts. `/dev/video/x`
    // is refused for its slash, and the suffix that the kernel puts on the link of an unlinked
    // file rules out nodes that are gone.
    if (is_node_name(name) && name.find('/') == std::string_view::npos && !name.ends_with(" (deleted)")) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace

bool camera_held_open(const std::string& folder, int self) {
  const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return false;
  // closedir() closes the descriptor its stream was given, so the stream gets a duplicate and
  // `proc` stays usable for the fstatat and openat calls, with its own close at the end.
  DIR* dir = fdopendir(dup(proc));
  if (!dir) {
    close(proc);
    return false;
  }
  // The slash makes what is left of a link after the prefix start at the file name.
  const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
  const uid_t me = getuid();
  const std::string own = std::to_string(self);
  bool held = false;
  while (const dirent* entry = readdir(dir)) {
    if (!all_digits(entry->d_name) || own == entry->d_name) continue;
    struct stat info;
    // A process may end between readdir and here; the failed fstatat just skips it. Other users'
    // processes are skipped before their fd folder is tried.
    if (fstatat(proc, entry->d_name, &info, 0) != 0 || info.st_uid != me) continue;
    if (holds_node(proc, entry->d_name, prefix)) {
      held = true;
      break;
    }
  }
  closedir(dir);
  close(proc);
  return held;
}

struct CameraWatch::State {
  std::string folder;  // without symbolic links, so that it compares with the fd links
  Changed changed;
  Timing timing;
  int fd = -1;
  int folder_watch = -1;
  guint source = 0;
  std::map<int, std::string> nodes;  // watch descriptor → name
  // `held` may differ from `in_use` while a waiting time runs; only `in_use` is told to the
  // outside.
  bool held = false;    // what the last look found
  bool in_use = false;  // what has held long enough
  glib::Source look_soon, hold;

  ~State() {
    // The source goes before the descriptor it polls is closed, so the main loop does not poll a
    // number that may by then belong to another file.
    if (source) g_source_remove(source);
    if (fd >= 0) close(fd);
  }

  void watch_node(const std::string& name) {
    const std::string path = folder + "/" + name;
    const int wd = inotify_add_watch(fd, path.c_str(), kNodeEvents);
    if (wd < 0) {
      g_debug("cameras: cannot watch %s (%s)", path.c_str(), std::strerror(errno));
      return;
    }
    // inotify gives the same descriptor again for a node that is already watched, so the emplace
    // changes nothing then. That lets watch_present_nodes() run a second time after an overflow
    // without doubling entries.
    if (nodes.emplace(wd, name).second) g_debug("cameras: watching %s", path.c_str());
  }

  void watch_present_nodes() {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = readdir(dir))
      if (is_node_name(entry->d_name)) watch_node(entry->d_name);
    closedir(dir);
  }

  bool look_now() { return camera_held_open(folder, int(getpid())); }

  // After events: one look for the burst.
  void look_later() {
    // Events that come while a look is pending add no second one. The first event of a burst sets
    // the time, so a steady stream of events cannot put the look off.
    if (!look_soon) look_soon.timeout(timing.look_ms, [this] { look(); });
  }

  // Compares the finding with the reported state. With the default times, a camera opened at 0 ms
  // is seen at about 100 ms and counts at about 800 ms. If a look in between finds it closed, the
  // waiting time is dropped and nothing is reported.
  void look() {
    held = look_now();
    if (held == in_use) {
      if (hold) g_debug("cameras: %s again before it counted", in_use ? "in use" : "none in use");
      hold.reset();
      return;
    }
    // A waiting time under way is not started over, or a camera application that keeps causing
    // events could delay the change without end.
    if (hold) return;  // already waiting to see it hold
    g_debug("cameras: %s; counts if it holds", held ? "in use" : "none in use");
    hold.timeout(held ? timing.in_use_ms : timing.idle_ms, [this] { confirm(); });
  }

  void confirm() {
    // Looks afresh instead of using the last finding, since a node may have been opened or closed
    // while the look for that event is still pending.
    held = look_now();
    if (held == in_use) return;
    // Set before the callback runs, so that a callback asking in_use() gets the new answer.
    in_use = held;
    g_debug("cameras: %s", in_use ? "in use" : "none in use");
    changed(in_use);
  }

  static gboolean on_events(gint, GIOCondition, gpointer data) {
    static_cast<State*>(data)->read_events();
    return G_SOURCE_CONTINUE;
  }

  void read_events() {
    // Room for 16 events with the longest names. At least one must fit, because read() fails when
    // the next event is larger than the buffer.
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;  // EAGAIN: all read
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // Events vary in length: `len` counts the name's bytes with their padding, and is 0 for an
        // event without a name.
        at += ssize_t(sizeof(inotify_event) + event->len);
        handle(*event);
      }
    }
  }

  void handle(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      // Events were lost: watch what is there now and look again.
      g_debug("cameras: inotify's queue overflowed");
      // A node created during the overflow may have lost its create event and would otherwise stay
      // unwatched.
      watch_present_nodes();
      return look_later();
    }
    if (event.mask & IN_IGNORED) {
      // The kernel has already dropped this watch, so only the map entry is left to remove.
      nodes.erase(event.wd);  // a node removed (or its watch gone with the folder)
      return;
    }
    if (event.wd == folder_watch) {
      if (!event.len || !is_node_name(event.name)) return;
      // A node that is deleted or moved away needs no new watch, but it still leads to a look.
      if (event.mask & (IN_CREATE | IN_MOVED_TO)) watch_node(event.name);
      return look_later();
    }
    if (event.mask & kNodeEvents) look_later();
  }
};

Result<std::unique_ptr<CameraWatch>> CameraWatch::start(const std::string& folder, Changed changed,
                                                        Timing timing) {
  auto state = std::make_unique<State>();
  state->changed = std::move(changed);
  state->timing = timing;
  char* real = realpath(folder.c_str(), nullptr);
  if (!real) return Error{folder + ": " + std::strerror(errno)};
  state->folder = real;
  // realpath() allocates its result with malloc, so it is freed here once it has been copied.
  std::free(real);
  state->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state->fd < 0) return Error{std::string("inotify: ") + std::strerror(errno)};
  state->folder_watch = inotify_add_watch(state->fd, state->folder.c_str(), kFolderEvents);
  if (state->folder_watch < 0) return Error{state->folder + ": " + std::strerror(errno)};
  // The folder's watch is in place before its nodes are listed, so a node that appears in between
  // is reported as an event and not missed.
  state->watch_present_nodes();
  // The source keeps a bare pointer to the State. It stays valid when the unique_ptr moves into
  // the CameraWatch, because the State itself does not move.
  state->source = g_unix_fd_add(state->fd, G_IO_IN, State::on_events, state.get());
  // What is open now counts at once: a camera already in use at start.
  state->held = state->in_use = state->look_now();
  g_debug("cameras: watching %s, %zu node(s); %s", state->folder.c_str(), state->nodes.size(),
          state->in_use ? "one is in use" : "none in use");
  return std::unique_ptr<CameraWatch>(new CameraWatch(std::move(state)));
}

std::string CameraWatch::default_folder() {
  const char* folder = g_getenv("GLOWHALO_CAMERA_DIR");
  return folder && *folder ? folder : "/dev";
}

CameraWatch::CameraWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here and not in the header, because State is complete only in this file and the
// unique_ptr needs that to delete it.
CameraWatch::~CameraWatch() = default;

bool CameraWatch::in_use() const { return state_->in_use; }

}  // namespace appshell
