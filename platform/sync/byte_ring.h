// A lock-free ring of bytes between exactly one producer thread and one consumer thread.
//
// The producer never waits: when the ring is full the byte is dropped and counted, so a
// producer on the tick path keeps its timing whatever the consumer does. Positions are 64-bit
// counts that never wrap in practice; the slot of a position is its low bits.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

template <size_t Capacity>
class ByteRing {
    static_assert(Capacity > 0 && (Capacity & (Capacity - 1)) == 0, "a power of two");

  public:
    // Producer side. False when the ring was full and the byte was dropped.
    bool push(uint8_t value) {
        uint64_t head = head_.load(std::memory_order_relaxed);
        if (head - tailSeen_ == Capacity) {
            // Only now look at the consumer's position: it costs a cache miss.
            tailSeen_ = tail_.load(std::memory_order_acquire);
            if (head - tailSeen_ == Capacity) {
                dropped_.fetch_add(1, std::memory_order_relaxed);
                return false;
            }
        }
        data_[head & mask] = value;
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

    // Consumer side: moves up to `room` bytes, oldest first, into `out`; returns how many.
    size_t pop(uint8_t* out, size_t room) {
        uint64_t tail = tail_.load(std::memory_order_relaxed);
        uint64_t head = head_.load(std::memory_order_acquire);
        size_t count = static_cast<size_t>(std::min<uint64_t>(head - tail, room));
        size_t first = tail & mask;
        size_t before = std::min(count, Capacity - first);  // up to the end of the storage
        std::memcpy(out, data_ + first, before);
        std::memcpy(out + before, data_, count - before);
        tail_.store(tail + count, std::memory_order_release);
        return count;
    }

    size_t size() const {
        return static_cast<size_t>(head_.load(std::memory_order_acquire) -
                                   tail_.load(std::memory_order_acquire));
    }
    uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
    static constexpr size_t capacity() { return Capacity; }

    // Only while neither side is running.
    void reset() {
        head_.store(0, std::memory_order_relaxed);
        tail_.store(0, std::memory_order_relaxed);
        dropped_.store(0, std::memory_order_relaxed);
        tailSeen_ = 0;
    }

  private:
    static constexpr uint64_t mask = Capacity - 1;

    // Each side's position on its own cache line, so the two threads do not share one.
    alignas(64) std::atomic<uint64_t> head_{0};  // written by the producer
    uint64_t tailSeen_ = 0;                      // the producer's last look at tail_
    std::atomic<uint64_t> dropped_{0};           // written by the producer
    alignas(64) std::atomic<uint64_t> tail_{0};  // written by the consumer
    alignas(64) uint8_t data_[Capacity];
};
