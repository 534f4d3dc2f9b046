// Windows handles that are closed exactly once. Only the platform's
// *_windows.cc files include this.
#pragma once

#include <windows.h>

#include <utility>

namespace orv::win {

// Owns a handle of type H, given back with `Close`. Both null and
// INVALID_HANDLE_VALUE mean "no handle", as the system's functions return
// either for a failure depending on the function.
template <class H, auto Close>
class Unique {
 public:
  Unique() = default;
  // Takes ownership.
  explicit Unique(H h) : h_(none(h) ? H{} : h) {}
  ~Unique() { reset(); }
  Unique(Unique&& o) noexcept : h_(std::exchange(o.h_, H{})) {}
  Unique& operator=(Unique&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, H{});
    }
    return *this;
  }
  Unique(const Unique&) = delete;
  Unique& operator=(const Unique&) = delete;

  H get() const { return h_; }
  explicit operator bool() const { return h_ != H{}; }
  H release() { return std::exchange(h_, H{}); }
  void reset(H h = H{}) {
    if (h_ != H{}) Close(h_);
    h_ = none(h) ? H{} : h;
  }

 private:
  static bool none(H h) { return h == H{} || reinterpret_cast<HANDLE>(h) == INVALID_HANDLE_VALUE; }

  H h_{};
};

// A kernel handle (file, pipe, process, thread, token, event).
using UniqueHandle = Unique<HANDLE, &::CloseHandle>;
// A registry key opened by the program.
using UniqueKey = Unique<HKEY, &::RegCloseKey>;

}  // namespace orv::win
