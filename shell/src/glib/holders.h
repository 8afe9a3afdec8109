// Holders for what GLib hands out and must be given back: a string, a
// GObject reference, a GVariant (core/owned.h holds any other value with
// its own free function), an error, a source (a timeout or
// an idle callback), a signal connection, a weak pointer. Each gives it
// back when reset, replaced or destroyed, so that GLib never calls an
// object that is gone and no release has to be paired by hand. Move-only;
// main thread only. GLib alone: this names no toolkit.
#pragma once

#include <glib-object.h>

#include <functional>
#include <string>
#include <utility>

#include "core/owned.h"

namespace appshell::glib {

// A string GLib allocated (g_free).
using String = Owned<gchar, g_free>;

// A GObject with one reference held.
template <class T>
using Object = Owned<T, g_object_unref>;

// A GVariant with one reference held (take a floating one with
// g_variant_ref_sink first).
using Variant = Owned<GVariant, g_variant_unref>;

// The one error type of GLib's fallible calls: pass out() where a call
// takes a GError**; freed when reset, filled anew or destroyed.
class Error {
 public:
  Error() = default;
  explicit Error(GError* error) : error_(error) {}
  ~Error() { reset(); }
  Error(Error&& other) noexcept : error_(std::exchange(other.error_, nullptr)) {}
  Error& operator=(Error&& other) noexcept {
    if (this != &other) {
      reset();
      error_ = std::exchange(other.error_, nullptr);
    }
    return *this;
  }
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;

  GError** out() {
    reset();
    return &error_;
  }
  void reset() {
    if (error_) g_error_free(std::exchange(error_, nullptr));
  }

  explicit operator bool() const { return error_ != nullptr; }
  GError* get() const { return error_; }
  bool matches(GQuark domain, gint code) const { return g_error_matches(error_, domain, code); }
  // Its message, or `otherwise` when there is no error.
  std::string message(const char* otherwise = "unknown error") const {
    return error_ ? error_->message : otherwise;
  }

 private:
  GError* error_ = nullptr;
};

// A pointer to a GObject that becomes nullptr when the object is finalized.
template <class T>
class Weak {
 public:
  Weak() = default;
  explicit Weak(T* object) { set(object); }
  ~Weak() { set(nullptr); }
  Weak(Weak&& other) noexcept { set(other.take()); }
  Weak& operator=(Weak&& other) noexcept {
    if (this != &other) set(other.take());
    return *this;
  }
  Weak& operator=(T* object) {
    set(object);
    return *this;
  }
  Weak(const Weak&) = delete;
  Weak& operator=(const Weak&) = delete;

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* take() {
    T* object = object_;
    set(nullptr);
    return object;
  }
  void set(T* object) {
    if (object == object_) return;
    if (object_) g_object_remove_weak_pointer(G_OBJECT(object_), slot());
    object_ = object;
    if (object_) g_object_add_weak_pointer(G_OBJECT(object_), slot());
  }
  gpointer* slot() { return reinterpret_cast<gpointer*>(&object_); }

  T* object_ = nullptr;
};

// A handler connected to a signal of an object: disconnected on reset,
// unless the object is gone already (its handlers went with it).
class Signal {
 public:
  Signal() = default;
  Signal(gpointer instance, gulong id) : instance_(G_OBJECT(instance)), id_(id) {}
  ~Signal() { reset(); }
  Signal(Signal&& other) noexcept : instance_(std::move(other.instance_)), id_(std::exchange(other.id_, 0)) {}
  Signal& operator=(Signal&& other) noexcept {
    if (this != &other) {
      reset();
      instance_ = std::move(other.instance_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  explicit operator bool() const { return id_ != 0 && instance_; }

  void reset() {
    const gulong id = std::exchange(id_, 0);
    GObject* instance = instance_.get();
    instance_ = nullptr;
    if (id && instance && g_signal_handler_is_connected(instance, id)) g_signal_handler_disconnect(instance, id);
  }

 private:
  Weak<GObject> instance_;
  gulong id_ = 0;
};

// g_signal_connect, with the connection held.
inline Signal connect(gpointer instance, const char* signal, GCallback handler, gpointer data) {
  return Signal(instance, g_signal_connect(instance, signal, handler, data));
}

// A callback the main loop runs once, when idle or after a time: removed
// on reset, on destruction and when another takes its place. The holder is
// empty again by the time the callback runs, which may set it anew.
class Source {
 public:
  Source() = default;
  ~Source() { reset(); }
  Source(Source&& other) noexcept : id_(std::exchange(other.id_, 0)), call_(std::exchange(other.call_, nullptr)) {
    if (call_) call_->holder = this;
  }
  Source& operator=(Source&& other) noexcept {
    if (this != &other) {
      reset();
      id_ = std::exchange(other.id_, 0);
      call_ = std::exchange(other.call_, nullptr);
      if (call_) call_->holder = this;
    }
    return *this;
  }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // Whether the callback is still to run.
  explicit operator bool() const { return id_ != 0; }

  void idle(std::function<void()> fire, int priority = G_PRIORITY_DEFAULT_IDLE) {
    reset();
    call_ = new Call{this, std::move(fire)};
    id_ = g_idle_add_full(priority, run, call_, drop);
  }
  void timeout(guint ms, std::function<void()> fire) {
    reset();
    call_ = new Call{this, std::move(fire)};
    id_ = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, run, call_, drop);
  }

  void reset() {
    call_ = nullptr;
    if (const guint id = std::exchange(id_, 0)) g_source_remove(id);  // drops the call
  }

 private:
  struct Call {
    Source* holder;
    std::function<void()> fire;
  };
  static gboolean run(gpointer data) {
    auto* call = static_cast<Call*>(data);
    call->holder->id_ = 0;
    call->holder->call_ = nullptr;
    call->fire();
    return G_SOURCE_REMOVE;  // then GLib drops the call
  }
  static void drop(gpointer data) { delete static_cast<Call*>(data); }

  guint id_ = 0;
  Call* call_ = nullptr;  // told where the holder moved to
};

}  // namespace appshell::glib
