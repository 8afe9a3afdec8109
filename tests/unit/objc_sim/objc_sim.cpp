/*
 * Stands in for the Objective-C runtime with one process-wide world of fake objects, a fixed table
 * of methods and a log. Callers get classes and selectors from the two C functions at the end,
 * then send messages through deliver, which zeroes the result, logs the message, checks selector
 * and receiver, and hands on to answer. That function compares the message with the method table
 * before it reads or changes the world. Misuse is added to a list of violations instead of being
 * thrown, so the caller carries on with zeros. Run reset before setting anything up: the
 * constructor makes no screens, and reset clears earlier settings. The world has no lock, so keep
 * its use to one thread.
 */
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "objc_sim.h"
#include "objc_sim_control.h"

namespace objc_sim {
enum class Role { event_class, screen_class, window_class, screen_list, screen, window };
}

struct objc_selector {
    std::string name;
};

// What an id points at. A screen's or window's data lives in the world's vectors and is found by
// role and index.
struct objc_object {
    objc_sim::Role role;
    std::size_t index;  // into the world's screens or windows
    std::string label;
    // Cleared instead of erasing the object, so a stale id can still be recognised and named, as
    // in "screen#0 (dead)".
    bool alive;
};

namespace objc_sim {
namespace {

// A method the fake AppKit knows, with its signature under the x86-64 rules.
struct Method {
    Role role;
    std::string_view selector;
    Entry entry;
    Type result;
    // The arguments after receiver and selector; a message must match them in number, order, kind
    // and size.
    std::vector<Type> args;
};

constexpr Type none_type{Kind::none, 0};
constexpr Type id_type{Kind::pointer, 8};
constexpr Type ns_uinteger_type{Kind::unsigned_integer, 8};
// A C++ bool argument becomes Kind::boolean, so it does not match this type and setHasShadow:
// reports it as a violation.
constexpr Type bool_type{Kind::signed_char, 1};  // BOOL on an x86-64 Mac
constexpr Type ns_point_type{Kind::structure, 16};
// Four doubles, over the 16-byte limit, hence the stret entry for frame; the 16-byte point still
// fits the plain one.
constexpr Type ns_rect_type{Kind::structure, 32};
constexpr Type cg_float_type{Kind::floating, 8};

// Role and selector together form the key, so "count" sent to a screen is unrecognized. A new row
// also needs a branch in answer, or its result stays zero.
const std::vector<Method>& methods() {
    static const std::vector<Method> table = {
        {Role::event_class, "mouseLocation", Entry::msg_send, ns_point_type, {}},
        {Role::screen_class, "screens", Entry::msg_send, id_type, {}},
        {Role::screen_list, "count", Entry::msg_send, ns_uinteger_type, {}},
        {Role::screen_list, "objectAtIndex:", Entry::msg_send, id_type, {ns_uinteger_type}},
        {Role::screen, "frame", Entry::msg_send_stret, ns_rect_type, {}},
        {Role::screen, "backingScaleFactor", Entry::msg_send, cg_float_type, {}},
        {Role::window, "setSharingType:", Entry::msg_send, none_type, {ns_uinteger_type}},
        {Role::window, "setHasShadow:", Entry::msg_send, none_type, {bool_type}},
    };
    return table;
}

struct World {
    std::deque<objc_object> objects;  // every object ever made, so addresses stay valid
    // Kept across resets; each selector has its own allocation, so a SEL held by the caller stays
    // valid.
    std::map<std::string, std::unique_ptr<objc_selector>, std::less<>> selectors;
    std::map<std::string, objc_object*, std::less<>> classes;

    // Hides a class without removing it, so after a reset the same name gives the same address
    // again.
    std::set<std::string, std::less<>> missing_classes;
    std::map<std::string, int, std::less<>> class_lookups;
    std::map<std::string, int, std::less<>> selector_lookups;

    double mouse_x = 0;
    double mouse_y = 0;
    std::vector<Screen> screens;
    // Runs parallel to screens: the object at position i carries index i. Change both together.
    std::vector<objc_object*> screen_objects;
    objc_object* screen_list = nullptr;
    bool screens_nil = false;
    std::vector<WindowState> windows;
    std::vector<objc_object*> window_objects;

    std::vector<Message> log;
    std::vector<std::string> violations;

    // A deque's push_back leaves existing elements where they are; a vector could move them and
    // break the ids already handed out.
    objc_object* make(Role role, std::size_t index, std::string label) {
        objects.push_back(objc_object{role, index, std::move(label), true});
        return &objects.back();
    }

    // Only the classes are made here. Until reset or set_screens runs, the screen list is null and
    // [NSScreen screens] answers nil.
    World() {
        classes["NSEvent"] = make(Role::event_class, 0, "NSEvent");
        classes["NSScreen"] = make(Role::screen_class, 0, "NSScreen");
        classes["NSWindow"] = make(Role::window_class, 0, "NSWindow");
    }
};

World& world() {
    static World instance;
    return instance;
}

// Compares addresses and never reads through the given pointer, so a wild pointer gives false
// instead of a crash.
bool is_live(const World& w, const objc_object* object) {
    return std::any_of(w.objects.begin(), w.objects.end(),
                       [object](const objc_object& o) { return &o == object && o.alive; });
}

// Number sizes are shown in bits and structure sizes in bytes: 8 bytes unsigned gives "u64", a
// 32-byte structure "struct32".
std::string type_name(Type type) {
    switch (type.kind) {
    case Kind::none: return "void";
    case Kind::unsigned_integer: return "u" + std::to_string(type.size * 8);
    case Kind::signed_integer: return "i" + std::to_string(type.size * 8);
    case Kind::signed_char: return "schar";
    case Kind::boolean: return "bool";
    case Kind::floating: return "f" + std::to_string(type.size * 8);
    case Kind::pointer: return "ptr";
    case Kind::structure: return "struct" + std::to_string(type.size);
    case Kind::other: return "other" + std::to_string(type.size);
    }
    return "?";
}

// Also works by address alone, since deliver calls it before it knows whether the receiver exists;
// an unknown pointer is printed as its address.
std::string label_of(const World& w, const void* pointer) {
    if (pointer == nullptr) return "nil";
    for (const objc_object& o : w.objects) {
        if (&o == pointer) return o.alive ? o.label : o.label + " (dead)";
    }
    std::ostringstream out;
    out << pointer;
    return out.str();
}

std::string value_text(const World& w, const Value& value) {
    std::ostringstream out;
    out << '(' << type_name(value.type) << ')';
    switch (value.type.kind) {
    case Kind::signed_integer:
    // value_of sign-extended the number into 64 bits, so the cast brings the sign back: a BOOL of
    // -1 prints as (schar)-1.
    case Kind::signed_char: out << static_cast<std::int64_t>(value.bits); break;
    case Kind::boolean: out << (value.bits != 0 ? "true" : "false"); break;
    // Seventeen significant digits tell any two doubles apart; 0.1 therefore prints as
    // 0.10000000000000001.
    case Kind::floating: out.precision(17); out << value.real; break;
    case Kind::pointer: out << label_of(w, reinterpret_cast<const void*>(value.bits)); break;
    default: out << value.bits; break;
    }
    return out.str();
}

std::string describe(const World& w, const Message& m) {
    std::string text = "[" + m.receiver + " ";
    if (m.args.empty()) {
        text += m.selector;
    } else {
        // Interleave the selector's parts with the arguments: "objectAtIndex:(u64)0".
        std::string_view rest = m.selector;
        for (std::size_t i = 0; i < m.args.size(); ++i) {
            if (i > 0) text += ' ';
            const std::size_t colon = rest.find(':');
            // With more arguments than colons, the rest of the selector is used up and later
            // values stand alone: "count" sent with 3 gives "count(u64)3".
            const std::string_view part = colon == std::string_view::npos ? rest : rest.substr(0, colon + 1);
            text += part;
            rest.remove_prefix(part.size());
            text += value_text(w, m.args[i]);
        }
    }
    text += "]";
    if (m.entry == Entry::msg_send_stret) text += " stret";
    return text;
}

std::string signature_text(Entry entry, Type result, const std::vector<Type>& args) {
    std::string text = entry == Entry::msg_send_stret ? "objc_msgSend_stret" : "objc_msgSend";
    text += " returning " + type_name(result) + " taking (";
    for (std::size_t i = 0; i < args.size(); ++i) text += (i ? ", " : "") + type_name(args[i]);
    return text + ")";
}

void violate(World& w, std::string what) { w.violations.push_back(std::move(what)); }

// Leaves the screens vector and the nil flag alone; both callers set what they need after it.
void kill_screens(World& w) {
    for (objc_object* o : w.screen_objects) o->alive = false;
    w.screen_objects.clear();
    if (w.screen_list != nullptr) w.screen_list->alive = false;
    w.screen_list = nullptr;
}

// Expects a live receiver and a result already zeroed, so each early return leaves zeros as the
// answer.
void answer(World& w, objc_object& receiver, const Message& m, void* result) {
    const auto& table = methods();
    const auto method = std::find_if(table.begin(), table.end(), [&](const Method& candidate) {
        return candidate.role == receiver.role && candidate.selector == m.selector;
    });
    if (method == table.end()) {
        violate(w, "unrecognized selector: " + describe(w, m));
        return;
    }
    std::vector<Type> arg_types;
    for (const Value& v : m.args) arg_types.push_back(v.type);
    // This check must come before any memcpy: it establishes that the declared result type has the
    // size written below, and that m.args[0] exists where it is read.
    if (method->entry != m.entry || !(method->result == m.result) || method->args != arg_types) {
        violate(w, describe(w, m) + " was sent as " + signature_text(m.entry, m.result, arg_types) +
                       ", but the method needs " + signature_text(method->entry, method->result, method->args));
        return;
    }

    const std::string_view selector = m.selector;
    if (selector == "mouseLocation") {
        const double point[2] = {w.mouse_x, w.mouse_y};
        std::memcpy(result, point, sizeof point);
    } else if (selector == "screens") {
        objc_object* list = w.screens_nil ? nullptr : w.screen_list;
        std::memcpy(result, &list, sizeof list);
    } else if (selector == "count") {
        const std::uint64_t count = w.screens.size();
        std::memcpy(result, &count, sizeof count);
    } else if (selector == "objectAtIndex:") {
        const std::uint64_t index = m.args[0].bits;
        // With one screen, index 1 is recorded as a violation and the caller gets nil.
        if (index >= w.screens.size()) {
            violate(w, "NSRangeException raised by " + describe(w, m) + ": index " + std::to_string(index) +
                           " beyond bounds of a list of " + std::to_string(w.screens.size()));
            return;
        }
        objc_object* screen = w.screen_objects[index];
        std::memcpy(result, &screen, sizeof screen);
    } else if (selector == "frame") {
        // The index is in range because replacing the screens marks the old screen objects dead,
        // and dead receivers never get this far.
        const Rect& f = w.screens[receiver.index].frame;
        const double rect[4] = {f.x, f.y, f.width, f.height};
        std::memcpy(result, rect, sizeof rect);
    } else if (selector == "backingScaleFactor") {
        const double scale = w.screens[receiver.index].backing_scale_factor;
        std::memcpy(result, &scale, sizeof scale);
    } else if (selector == "setSharingType:") {
        WindowState& window = w.windows[receiver.index];
        window.sharing_type = m.args[0].bits;
        ++window.sharing_type_sets;
    } else if (selector == "setHasShadow:") {
        WindowState& window = w.windows[receiver.index];
        // Narrowed to BOOL's own type before it is stored as int, so a value other than 0 or 1
        // stays visible to the test.
        window.has_shadow = static_cast<signed char>(m.args[0].bits);
        ++window.has_shadow_sets;
    }
}

}  // namespace

void deliver(Entry entry, id receiver, SEL selector, const Value* args, std::size_t arg_count, Type result_type,
             void* result) {
    World& w = world();
    // Done before every check, so a message to nil or a refused one still yields zeros. A void
    // message passes null here.
    if (result != nullptr) std::memset(result, 0, result_type.size);
    // The receiver's label is fixed at sending time, so the log still says "screen#0" after that
    // screen has been replaced.
    Message m{label_of(w, receiver), selector != nullptr ? selector->name : "(null selector)", entry,
              std::vector<Value>(args, args + arg_count), result_type};
    // Logged before the checks, so messages to nil and refused ones show up in the log too.
    w.log.push_back(m);
    // Comes before the nil test, so a null selector is a violation even when the receiver is nil.
    if (selector == nullptr) {
        violate(w, "message without a selector: " + describe(w, m));
        return;
    }
    if (receiver == nullptr) return;  // nil takes every message and answers zero
    if (!is_live(w, receiver)) {
        violate(w, "message to an object that is gone or never was: " + describe(w, m));
        return;
    }
    answer(w, *receiver, m, result);
}

void reset() {
    World& w = world();
    for (objc_object& o : w.objects) {
        // Classes stay alive because callers may keep their pointers across resets; screens, lists
        // and windows from before become dead.
        const bool is_class = o.role == Role::event_class || o.role == Role::screen_class || o.role == Role::window_class;
        if (!is_class) o.alive = false;
    }
    w.missing_classes.clear();
    w.class_lookups.clear();
    // Only the counts go; the selectors themselves stay registered.
    w.selector_lookups.clear();
    w.mouse_x = 0;
    w.mouse_y = 0;
    w.screen_objects.clear();
    w.screen_list = nullptr;
    w.screens_nil = false;
    w.windows.clear();
    w.window_objects.clear();
    w.log.clear();
    w.violations.clear();
    set_screens({Screen{{0, 0, 1440, 900}, 2.0}});
}

void set_mouse_location(double x, double y) {
    world().mouse_x = x;
    world().mouse_y = y;
}

// Every call makes new objects, so a list or screen fetched earlier is dead afterwards. An empty
// vector gives a list with count 0, which is not the same as nil.
void set_screens(const std::vector<Screen>& screens) {
    World& w = world();
    kill_screens(w);
    w.screens = screens;
    w.screen_list = w.make(Role::screen_list, 0, "screens");
    for (std::size_t i = 0; i < screens.size(); ++i) {
        w.screen_objects.push_back(w.make(Role::screen, i, "screen#" + std::to_string(i)));
    }
}

void set_screens_nil() {
    World& w = world();
    kill_screens(w);
    w.screens.clear();
    w.screens_nil = true;
}

void set_class_missing(const char* name) { world().missing_classes.insert(name); }

void* make_window() {
    World& w = world();
    // Taken before the push, so it is the new state's position: 0 for the first window after a
    // reset.
    const std::size_t index = w.windows.size();
    w.windows.push_back(WindowState{1, 1, 0, 0});
    objc_object* window = w.make(Role::window, index, "window#" + std::to_string(index));
    w.window_objects.push_back(window);
    return window;
}

// Returns a copy, so ask again after further messages. A window from before the last reset adds a
// violation and gives all zeros, unlike a new window's 1 and 1.
WindowState window_state(void* window) {
    World& w = world();
    for (const objc_object* o : w.window_objects) {
        if (o == window) return w.windows[o->index];
    }
    violate(w, "window_state asked for " + label_of(w, window) + ", which is no window of this world");
    return {};
}

// Refers to the live log, which later messages extend and reset empties; copy it to keep a
// snapshot.
const std::vector<Message>& messages() { return world().log; }

std::vector<std::string> message_log() {
    const World& w = world();
    std::vector<std::string> lines;
    for (const Message& m : w.log) lines.push_back(describe(w, m));
    return lines;
}

std::vector<std::string> violations() { return world().violations; }

std::string lookups() {
    const World& w = world();
    std::string text = "objc_getClass";
    // The map keeps names sorted, so the text does not depend on call order: NSScreen twice, then
    // NSEvent once, gives "NSEvent=1 NSScreen=2".
    for (const auto& [name, count] : w.class_lookups) text += " " + name + "=" + std::to_string(count);
    text += "; sel_registerName";
    for (const auto& [name, count] : w.selector_lookups) text += " " + name + "=" + std::to_string(count);
    return text;
}

}  // namespace objc_sim

extern "C" {

id objc_getClass(const char* name) {
    objc_sim::World& w = objc_sim::world();
    if (name == nullptr) return nullptr;
    // Counted before the lookup, so asking for a missing or unknown class counts as well; a null
    // name does not.
    ++w.class_lookups[name];
    if (w.missing_classes.count(std::string_view(name)) != 0) return nullptr;
    const auto found = w.classes.find(std::string_view(name));
    return found == w.classes.end() ? nullptr : found->second;
}

SEL sel_registerName(const char* name) {
    objc_sim::World& w = objc_sim::world();
    if (name == nullptr) return nullptr;
    ++w.selector_lookups[name];
    // The first use of a name creates an empty slot, filled just below; later calls return the
    // same pointer, so equal names give equal SELs.
    auto& slot = w.selectors[name];
    if (!slot) slot = std::make_unique<objc_selector>(objc_selector{name});
    return slot.get();
}

}  // extern "C"
