#pragma once

// The simulated runtime's fake AppKit, as the tests set it up and read it back.
//
// Classes NSEvent, NSScreen and NSWindow exist until one is made missing. The
// fake answers:
//   [NSEvent mouseLocation]          NSPoint, settable
//   [NSScreen screens]               the list of screens (or nil, settable)
//   [list count], [list objectAtIndex:]   (an index past the end raises, recorded as a violation)
//   [screen frame]                   NSRect, through the _stret entry only
//   [screen backingScaleFactor]      double; nothing should need it
//   [window setSharingType:], [window setHasShadow:]   recorded on the fake window
// Anything else (an unknown selector, a wrong signature, the wrong entry, a
// message to an object from before the last reset) is recorded as a violation
// and answered with zeros, where a real Mac would raise or read garbage.
//
// Classes and selectors live for the whole process, as in the real runtime, so
// what the module keeps in its lookup slots stays valid across resets.

#include <cstdint>
#include <string>
#include <vector>

#include "objc_sim.h"

namespace objc_sim {

struct Rect {
    double x;
    double y;
    double width;
    double height;
};

struct Screen {
    Rect frame;                         // AppKit's global coordinates: points, y upward
    double backing_scale_factor = 1.0;  // device pixels per point
};

struct Message {
    std::string receiver;  // "NSEvent", "screens", "screen#0", "window#0", "nil"...
    std::string selector;
    Entry entry;
    std::vector<Value> args;
    Type result;
};

struct WindowState {
    std::uint64_t sharing_type;  // NSWindowSharingType; a new window has 1 (read-only)
    int has_shadow;              // BOOL; a new window has YES
    int sharing_type_sets;       // how often setSharingType: arrived
    int has_shadow_sets;         // how often setHasShadow: arrived
};

// A fresh world: every class present, one 1440x900 primary screen at 2x, the
// pointer at (0, 0), no windows, and empty logs and lookup counts.
void reset();

void set_mouse_location(double x, double y);
// The first screen is the primary one, with origin (0, 0).
void set_screens(const std::vector<Screen>& screens);
// [NSScreen screens] answers nil, as it can without a window server.
void set_screens_nil();
// objc_getClass answers nil for this name from now until the next reset.
void set_class_missing(const char* name);

// A fake NSWindow, as the shell hands its native window over.
void* make_window();
WindowState window_state(void* window);

const std::vector<Message>& messages();
// Each message as "[receiver selector:(type)value]", followed by " stret" when
// it came through objc_msgSend_stret.
std::vector<std::string> message_log();
std::vector<std::string> violations();
// Every objc_getClass and sel_registerName call since the reset, counted by
// name: "objc_getClass NSEvent=1 ...; sel_registerName count=1 ...".
std::string lookups();

}  // namespace objc_sim
