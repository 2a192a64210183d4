// A bounded queue between two threads, guarded by one mutex: the
// simulation thread and the view's server thread hand each other messages
// through it and neither ever waits on the other. A put into a full queue
// is refused (the caller decides what that means: the page resends, or the
// publisher sends a whole snapshot later); take_all() empties it at once.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace sim::view {

template <typename T>
class Mailbox {
 public:
  explicit Mailbox(std::size_t capacity) : capacity_(capacity) {}

  // False when the queue already holds `capacity` items (nothing is put).
  bool put(T item) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (items_.size() >= capacity_) return false;
    items_.push_back(std::move(item));
    return true;
  }

  std::vector<T> take_all() {
    std::vector<T> out;
    std::lock_guard<std::mutex> lock(mutex_);
    out.reserve(items_.size());
    for (T& item : items_) out.push_back(std::move(item));
    items_.clear();
    return out;
  }

  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
  }

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<T> items_;
};

}  // namespace sim::view
