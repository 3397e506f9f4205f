#pragma once

#include <new>
#include <utility>

namespace reportsdk {
namespace platform {

// An object built in static storage and never destroyed. Process-wide
// services use it so that they stay valid while other threads still run
// during static teardown at exit, and so that unloading the library leaves
// no heap block behind.
template <typename T>
class Immortal {
 public:
  template <typename... Args>
  explicit Immortal(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  Immortal(const Immortal&) = delete;
  Immortal& operator=(const Immortal&) = delete;

  T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace platform
}  // namespace reportsdk
