// A bounded queue between two threads: one produces values, the other
// consumes them, in batches so that the two meet rarely.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "base/error.h"

namespace dovrel {

// The producer blocks while `capacity` batches wait, the consumer while
// none does, so no more than capacity + 1 batches are ever held. Either
// side can end the exchange: the producer with Close (giving its outcome),
// the consumer with Abandon (the producer's next Push then fails).
template <typename T>
class Handoff {
 public:
  explicit Handoff(size_t batch = 64, size_t capacity = 8) : batch_(batch), capacity_(capacity) {}
  Handoff(const Handoff&) = delete;
  Handoff& operator=(const Handoff&) = delete;

  // Producer: queues `value`; false once the consumer has abandoned the
  // exchange (the value is dropped).
  bool Push(T value) {
    filling_.push_back(std::move(value));
    // An abandonment is seen at the next batch: the values before it are
    // dropped with it.
    if (filling_.size() < batch_) return true;
    std::unique_lock lock(mu_);
    has_room_.wait(lock, [this] { return ready_.size() < capacity_ || abandoned_; });
    if (abandoned_) return false;
    ready_.push_back(std::exchange(filling_, {}));
    has_batch_.notify_one();
    return true;
  }

  // Producer: there will be no more values; `outcome` is the producer's
  // result, read by the consumer once it has taken every batch.
  void Close(Status outcome) {
    std::lock_guard lock(mu_);
    if (!filling_.empty()) ready_.push_back(std::exchange(filling_, {}));
    closed_ = true;
    outcome_ = std::move(outcome);
    has_batch_.notify_one();
  }

  // Consumer: the next batch in order; empty once the producer has closed
  // and every batch has been taken (then outcome() says how it ended).
  std::vector<T> Pop() {
    std::unique_lock lock(mu_);
    has_batch_.wait(lock, [this] { return !ready_.empty() || closed_; });
    if (ready_.empty()) return {};
    std::vector<T> batch = std::move(ready_.front());
    ready_.pop_front();
    has_room_.notify_one();
    return batch;
  }

  // The producer's outcome; valid once Pop has returned an empty batch.
  Status outcome() const {
    std::lock_guard lock(mu_);
    return outcome_;
  }

  // Consumer: takes nothing more; the producer's waiting or next Push
  // returns false.
  void Abandon() {
    std::lock_guard lock(mu_);
    abandoned_ = true;
    ready_.clear();
    has_room_.notify_all();
  }

 private:
  const size_t batch_;
  const size_t capacity_;
  std::vector<T> filling_;  // the producer's batch being filled (its own)
  mutable std::mutex mu_;
  std::condition_variable has_room_;
  std::condition_variable has_batch_;
  std::deque<std::vector<T>> ready_;
  bool closed_ = false;
  bool abandoned_ = false;
  Status outcome_ = Ok();
};

}  // namespace dovrel
