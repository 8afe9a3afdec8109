// Whether a camera is in use: a video capture device node (video* in /dev)
// held open by any process of the user's but this one.
//
// Nothing polls. inotify reports each node's opens and closes and the
// nodes that come and go; after each, a look at which of the user's
// processes hold one open (their /proc/<pid>/fd links) decides. What the
// look finds must hold for a while before it counts: a camera in use for
// `in_use_ms`, so that a program listing the cameras (an open and a close
// within a moment) counts for nothing; none in use for `idle_ms`, so that a
// call application closing and opening its camera again (changing its
// resolution) does not flicker the ring.
//
// What it cannot see: a camera reached without its node (a network camera,
// a process of another user's), and it cannot tell a camera held open by a
// background service all the time from one in a call.
//
// GLib alone: this names no toolkit.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/result.h"

namespace appshell {

struct CameraTiming {
  unsigned in_use_ms = 700;  // in use for this long before it counts
  unsigned idle_ms = 4000;   // none in use for this long before it counts
  unsigned look_ms = 100;    // a burst of events gets one look
};

class CameraWatch {
 public:
  using Timing = CameraTiming;
  using Changed = std::function<void(bool in_use)>;

  // Starts watching `folder` (the device nodes' folder) and looks at once,
  // so that in_use() is right from the start; `changed` is called from the
  // main loop each time in_use() changes. The error says why when the
  // folder cannot be watched.
  static Result<std::unique_ptr<CameraWatch>> start(const std::string& folder, Changed changed, Timing timing = {});
  // GLOWHALO_CAMERA_DIR (for tests) or /dev.
  static std::string default_folder();

  ~CameraWatch();
  CameraWatch(const CameraWatch&) = delete;
  CameraWatch& operator=(const CameraWatch&) = delete;

  // Whether a camera is in use, as it has held for the times above.
  bool in_use() const;

  struct State;

 private:
  explicit CameraWatch(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Whether a process of the user's other than `self` holds open a file of
// `folder` (absolute, without symbolic links) named video*.
bool camera_held_open(const std::string& folder, int self);

}  // namespace appshell
