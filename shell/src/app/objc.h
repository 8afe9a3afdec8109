#pragma once

// Typed Objective-C messaging.
//
// objc_msgSend is a trampoline without a prototype of its own: it jumps to the
// method's implementation with the caller's registers untouched, so every call
// must go through a pointer of the method's exact C type, return and argument
// types included. `send` and `send_stret` are the only places that do this cast.
//
// Built with GLOWHALO_OBJC_SIM, the messages go to the simulated runtime that
// the unit tests use instead; the code that sends them is the same either way.

#include <type_traits>

#if defined(GLOWHALO_OBJC_SIM)
#include "objc_sim.h"
#elif defined(__APPLE__)
#include <objc/message.h>
#include <objc/runtime.h>
#if !defined(__x86_64__) && !defined(__arm64__) && !defined(__aarch64__)
#error "objc.h knows the message-sending rules of x86-64 and arm64 Macs only"
#endif
#else
#error "objc.h needs the Objective-C runtime of macOS; elsewhere build with GLOWHALO_OBJC_SIM and the simulated runtime"
#endif

namespace glowhalo::objc {

// NSUInteger: an unsigned machine word on every 64-bit Mac.
using NSUInteger = unsigned long;
static_assert(sizeof(NSUInteger) == sizeof(void*), "NSUInteger is one machine word");

// BOOL is signed char on x86-64 Macs and bool on arm64 Macs. A method that
// takes a BOOL must be called with that exact type. The simulated runtime
// models an x86-64 Mac.
#if !defined(GLOWHALO_OBJC_SIM) && (defined(__arm64__) || defined(__aarch64__))
using Bool = bool;
#else
using Bool = signed char;
#endif
#if !defined(GLOWHALO_OBJC_SIM)
static_assert(std::is_same_v<Bool, BOOL>, "objc::Bool must be the runtime's own BOOL");
#endif
inline constexpr Bool no = 0;
inline constexpr Bool yes = 1;

// On x86-64 a struct larger than 16 bytes is returned through a buffer whose
// address the caller passes as a hidden first argument, and such a message
// must go through objc_msgSend_stret. `send` refuses these types and
// `send_stret` takes only these, so the choice is made at compile time.
template <class R>
constexpr bool is_returned_in_memory() {
    if constexpr (std::is_class_v<R>) {
        return sizeof(R) > 16;
    } else {
        return false;
    }
}
template <class R>
inline constexpr bool returned_in_memory = is_returned_in_memory<R>();

namespace detail {

template <class R, class... A>
using PlainFn = R (*)(id, SEL, A...);
template <class R, class... A>
using StretFn = void (*)(R*, id, SEL, A...);

#if defined(GLOWHALO_OBJC_SIM)
template <class R, class... A>
PlainFn<R, A...> plain_entry() {
    return &objc_sim::msg_send<R, A...>;
}
template <class R, class... A>
StretFn<R, A...> stret_entry() {
    return &objc_sim::msg_send_stret<R, A...>;
}
#else
template <class R, class... A>
PlainFn<R, A...> plain_entry() {
    return reinterpret_cast<PlainFn<R, A...>>(&objc_msgSend);
}
#if defined(__x86_64__)
template <class R, class... A>
StretFn<R, A...> stret_entry() {
    return reinterpret_cast<StretFn<R, A...>>(&objc_msgSend_stret);
}
#endif
#endif

}  // namespace detail

// Sends `selector` to `receiver` as a method of type R(A...). Pass every
// argument with the method's exact parameter type (NSUInteger, objc::Bool,
// double, id...), never a bare literal that deduces to int.
template <class R, class... A>
R send(id receiver, SEL selector, A... args) {
    static_assert(!returned_in_memory<R>, "a struct larger than 16 bytes must be sent with send_stret");
    return detail::plain_entry<R, A...>()(receiver, selector, args...);
}

// Sends a message whose result is a struct larger than 16 bytes (an NSRect,
// for one): through objc_msgSend_stret on x86-64, through objc_msgSend on
// arm64, where the runtime has no separate entry.
template <class R, class... A>
R send_stret(id receiver, SEL selector, A... args) {
    static_assert(returned_in_memory<R>, "send_stret is only for structs larger than 16 bytes");
    static_assert(std::is_trivially_copyable_v<R>, "a struct returned by a message is plain data");
#if !defined(GLOWHALO_OBJC_SIM) && (defined(__arm64__) || defined(__aarch64__))
    return detail::plain_entry<R, A...>()(receiver, selector, args...);
#else
    R result{};
    detail::stret_entry<R, A...>()(&result, receiver, selector, args...);
    return result;
#endif
}

}  // namespace glowhalo::objc
