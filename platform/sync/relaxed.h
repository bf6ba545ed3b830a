// Shared bytes and words of the PC model.
//
// On the PC a byte or a 16-bit word is written with one store, so the tick handler and the
// foreground can share such fields without a lock: at worst one reads the old value. Relaxed<T>
// gives C++ the same guarantee: every load and store is a relaxed atomic, so the races the design
// allows stay benign and ThreadSanitizer sees no data race.
#pragma once

#include <atomic>
#include <cstdint>

template <typename T>
class Relaxed {
  public:
    constexpr Relaxed() : value_(T{}) {}
    constexpr Relaxed(T v) : value_(v) {}  // NOLINT: implicit on purpose, reads like the field
    Relaxed(const Relaxed&) = delete;

    operator T() const { return value_.load(std::memory_order_relaxed); }
    Relaxed& operator=(T v) {
        value_.store(v, std::memory_order_relaxed);
        return *this;
    }
    Relaxed& operator=(const Relaxed& other) { return *this = static_cast<T>(other); }

  private:
    std::atomic<T> value_;
};
