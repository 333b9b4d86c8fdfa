// What the transfer room's libvips users share: the library started once,
// and a holder of one GObject reference (an image or a source).
//
// Only for builds with libvips (VANTOR_ENGINE_VIPS). Thread-safe: vips is
// started under a once flag; a Ref belongs to one thread at a time.
#pragma once

#include <vips/vips.h>

#include <mutex>

namespace vantor::engine::vips {

// Starts libvips the first time; false when it cannot start.
inline bool ready() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = vips_init("vantor") == 0; });
  return ok;
}

template <typename T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p) g_object_unref(p);
  }
};
using Image = Ref<VipsImage>;

}  // namespace vantor::engine::vips
