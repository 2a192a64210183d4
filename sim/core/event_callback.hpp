// What the scheduler calls when an event falls due.
//
// Nearly every event is a member function's lambda capturing `this` and a
// word or two: such a capture (trivially copyable, at most kInline bytes)
// is kept in the callback itself and moved as bytes, so scheduling one
// allocates nothing. Any other callable (one capturing a string, say) is
// kept on the heap.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace sim {

class EventCallback {
 public:
  static constexpr std::size_t kInline = 3 * sizeof(void*);

  EventCallback() = default;

  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, EventCallback> &&
                                              std::is_invocable_v<std::decay_t<F>&>>>
  EventCallback(F&& f) {  // NOLINT(google-explicit-constructor): a lambda converts
    using T = std::decay_t<F>;
    if constexpr (sizeof(T) <= kInline && alignof(T) <= alignof(void*) &&
                  std::is_trivially_copyable_v<T>) {
      ::new (static_cast<void*>(bytes_)) T(std::forward<F>(f));
      call_ = [](void* p) { (*static_cast<T*>(p))(); };
    } else {
      T* held = new T(std::forward<F>(f));
      std::memcpy(bytes_, &held, sizeof held);
      call_ = [](void* p) { (*pointer<T>(p))(); };
      drop_ = [](void* p) { delete pointer<T>(p); };
    }
  }

  EventCallback(EventCallback&& other) noexcept { take(other); }
  EventCallback& operator=(EventCallback&& other) noexcept {
    if (this != &other) {
      reset();
      take(other);
    }
    return *this;
  }
  EventCallback(const EventCallback&) = delete;
  EventCallback& operator=(const EventCallback&) = delete;
  ~EventCallback() { reset(); }

  explicit operator bool() const { return call_ != nullptr; }
  void operator()() { call_(bytes_); }

  void reset() {
    if (drop_) drop_(bytes_);
    call_ = nullptr;
    drop_ = nullptr;
  }

 private:
  template <class T>
  static T* pointer(void* p) {
    T* held;
    std::memcpy(&held, p, sizeof held);
    return held;
  }
  // Both forms move as bytes: an inline capture is trivially copyable, a
  // held one is a pointer.
  void take(EventCallback& other) {
    std::memcpy(bytes_, other.bytes_, kInline);
    call_ = other.call_;
    drop_ = other.drop_;
    other.call_ = nullptr;
    other.drop_ = nullptr;
  }

  alignas(void*) unsigned char bytes_[kInline] = {};
  void (*call_)(void*) = nullptr;
  void (*drop_)(void*) = nullptr;
};

}  // namespace sim
