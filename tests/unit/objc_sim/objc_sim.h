#pragma once

// A simulated Objective-C runtime, for building and testing the macOS module
// on other systems. It offers the runtime's C face that the module uses (id,
// SEL, Class, objc_getClass, sel_registerName) and, in place of objc_msgSend
// and objc_msgSend_stret, one typed entry per method signature: a plain C
// function cannot stand in for every signature without assembly, while an
// instance of `msg_send<R, A...>` has exactly the type that the caller would
// cast objc_msgSend to. Every message reaches one dispatcher, which records it
// (receiver, selector, argument types and values, the entry it came through)
// and answers as a small fake AppKit (objc_sim_control.h).
//
// The simulator follows the calling rules of an x86-64 Mac: BOOL is signed char
// and a struct larger than 16 bytes must come through the _stret entry.

#include <cstddef>
#include <cstdint>
#include <type_traits>

extern "C" {
typedef struct objc_object* id;
typedef struct objc_selector* SEL;
typedef struct objc_class* Class;

id objc_getClass(const char* name);
SEL sel_registerName(const char* name);
}

namespace objc_sim {

// The runtime entry that a message came through.
enum class Entry { msg_send, msg_send_stret };

// A C type as far as the calling convention tells types apart.
enum class Kind { none, unsigned_integer, signed_integer, signed_char, boolean, floating, pointer, structure, other };

struct Type {
    Kind kind;
    std::size_t size;
    friend bool operator==(const Type&, const Type&) = default;
};

// One argument as the caller passed it.
struct Value {
    Type type;
    std::uint64_t bits;  // integers (sign-extended), BOOL, bool and pointers
    double real;         // floating-point numbers
};

template <class T>
constexpr Type type_of() {
    if constexpr (std::is_void_v<T>) {
        return {Kind::none, 0};
    } else if constexpr (std::is_same_v<T, bool>) {
        return {Kind::boolean, sizeof(T)};
    } else if constexpr (std::is_same_v<T, signed char>) {
        return {Kind::signed_char, sizeof(T)};
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
        return {Kind::unsigned_integer, sizeof(T)};
    } else if constexpr (std::is_integral_v<T>) {
        return {Kind::signed_integer, sizeof(T)};
    } else if constexpr (std::is_floating_point_v<T>) {
        return {Kind::floating, sizeof(T)};
    } else if constexpr (std::is_pointer_v<T>) {
        return {Kind::pointer, sizeof(T)};
    } else if constexpr (std::is_class_v<T>) {
        return {Kind::structure, sizeof(T)};
    } else {
        return {Kind::other, sizeof(T)};
    }
}

template <class>
inline constexpr bool unsupported = false;

template <class T>
Value value_of(T value) {
    Value out{type_of<T>(), 0, 0.0};
    if constexpr (std::is_pointer_v<T>) {
        out.bits = reinterpret_cast<std::uintptr_t>(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        out.real = value;
    } else if constexpr (std::is_integral_v<T>) {
        out.bits = static_cast<std::uint64_t>(value);
    } else {
        static_assert(unsupported<T>, "the simulated runtime takes scalar arguments only");
    }
    return out;
}

// Records the message and answers it into `result` (result_type.size bytes,
// zeroed first; null when the method returns nothing).
void deliver(Entry entry, id receiver, SEL selector, const Value* args, std::size_t arg_count, Type result_type,
             void* result);

template <class R, class... A>
R msg_send(id receiver, SEL selector, A... args) {
    const Value values[sizeof...(A) + 1] = {value_of(args)...};  // one spare keeps the array non-empty
    if constexpr (std::is_void_v<R>) {
        deliver(Entry::msg_send, receiver, selector, values, sizeof...(A), type_of<void>(), nullptr);
    } else {
        static_assert(std::is_trivially_copyable_v<R>, "a message result is plain data");
        R result;
        deliver(Entry::msg_send, receiver, selector, values, sizeof...(A), type_of<R>(), &result);
        return result;
    }
}

template <class R, class... A>
void msg_send_stret(R* result, id receiver, SEL selector, A... args) {
    static_assert(std::is_trivially_copyable_v<R>, "a message result is plain data");
    const Value values[sizeof...(A) + 1] = {value_of(args)...};
    deliver(Entry::msg_send_stret, receiver, selector, values, sizeof...(A), type_of<R>(), result);
}

}  // namespace objc_sim
