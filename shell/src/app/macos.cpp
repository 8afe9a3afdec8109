#include "app/macos.h"

#include "app/objc.h"
#include "core/exit_status.h"
#include "core/say.h"

namespace glowhalo::macos {
namespace {

// AppKit's geometry as the runtime hands it over: CGFloat is a double on
// every 64-bit Mac.
struct NSPoint {
    double x;
    double y;
};
struct NSSize {
    double width;
    double height;
};
struct NSRect {
    NSPoint origin;
    NSSize size;
};
static_assert(sizeof(NSPoint) == 16 && !objc::returned_in_memory<NSPoint>, "NSPoint comes back in registers");
static_assert(sizeof(NSRect) == 32 && objc::returned_in_memory<NSRect>, "NSRect comes back through memory on x86-64");

constexpr objc::NSUInteger window_sharing_none = 0;  // NSWindowSharingNone

constexpr std::string_view no_screen_error = "no screen attached: the list of screens is empty";

// Lookup slots, one per class and selector, zero until the first use stores the
// runtime's answer. Only the main thread touches them, so they take no lock.
id ns_event_class = nullptr;
id ns_screen_class = nullptr;
SEL sel_mouse_location = nullptr;
SEL sel_screens = nullptr;
SEL sel_count = nullptr;
SEL sel_object_at_index = nullptr;
SEL sel_frame = nullptr;
SEL sel_set_sharing_type = nullptr;
SEL sel_set_has_shadow = nullptr;

[[noreturn]] void fatal_missing_class(const char* name) {
    appshell::say_fixed("Class with name %s could not be found", name);
    appshell::end_process(appshell::exit_status::kStartFailed, appshell::Ending::at_once);
}

id class_from(id& slot, const char* name) {
    if (slot == nullptr) {
        const id found = objc_getClass(name);
        if (found == nullptr) fatal_missing_class(name);
        slot = found;
    }
    return slot;
}

SEL selector_from(SEL& slot, const char* name) {
    if (slot == nullptr) slot = sel_registerName(name);
    return slot;
}

}  // namespace

MousePosition get_global_mouse_position() {
    // The pointer first: AppKit's global coordinates, origin at the bottom-left
    // corner of the primary screen, y upward, in points.
    const id event_class = class_from(ns_event_class, "NSEvent");
    const NSPoint mouse = objc::send<NSPoint>(event_class, selector_from(sel_mouse_location, "mouseLocation"));

    const SEL screens_selector = selector_from(sel_screens, "screens");
    const id screen_class = class_from(ns_screen_class, "NSScreen");
    const id screens = objc::send<id>(screen_class, screens_selector);

    // objectAtIndex: raises on an empty list (no display attached); a nil list
    // answers a count of zero as well.
    if (objc::send<objc::NSUInteger>(screens, selector_from(sel_count, "count")) == 0) {
        return {std::nullopt, no_screen_error};
    }
    const id primary = objc::send<id>(screens, selector_from(sel_object_at_index, "objectAtIndex:"), objc::NSUInteger{0});
    const NSRect frame = objc::send_stret<NSRect>(primary, selector_from(sel_frame, "frame"));

    // The primary screen's origin is (0, 0), so flipping y needs only its height.
    return {ScreenPoint{mouse.x, frame.size.height - mouse.y}, {}};
}

void exclude_from_capture(void* ns_window) {
    objc::send<void>(static_cast<id>(ns_window), selector_from(sel_set_sharing_type, "setSharingType:"),
                     window_sharing_none);
}

void disable_window_shadow(void* ns_window) {
    objc::send<void>(static_cast<id>(ns_window), selector_from(sel_set_has_shadow, "setHasShadow:"), objc::no);
}

}  // namespace glowhalo::macos
