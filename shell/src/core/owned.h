// The one way to hold a C library's value that is given back with a
// function of its own (GLib's, Wayland's, cairo's, GTK's):
//   Owned<wl_region, wl_region_destroy> region(wl_compositor_create_region(compositor));
// It is given back when the holder is reset or destroyed.
#pragma once

#include <memory>

namespace appshell {

template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* value) const {
    if (value) Free(value);
  }
};

template <class T, auto Free>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace appshell
