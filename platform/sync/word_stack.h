// A lock-free stack of 16-bit words between one thread that puts words on (and drops them) and
// one thread that takes them off.
//
// The count moves by compare-and-swap, and a word is written before the count that makes it
// ready. The taker only ever lowers the count, so the entry at the count is never being read
// while the other thread writes it. Nobody waits: a full stack refuses a word, an empty one gives
// none.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/sync/relaxed.h"

template <int Size>
class WordStack {
    static_assert(Size > 0 && Size < 256, "the count is one byte");

  public:
    // The putting thread. False when the stack is full and the word was not put.
    bool put(uint16_t word) {
        uint8_t count = count_.load(std::memory_order_acquire);
        for (;;) {
            if (count >= Size) return false;
            words_[count] = word;
            if (count_.compare_exchange_weak(count, static_cast<uint8_t>(count + 1),
                                             std::memory_order_acq_rel))
                return true;
        }
    }

    // The putting thread: drops the words beyond the first `most`.
    void keep(int most) {
        uint8_t count = count_.load(std::memory_order_acquire);
        while (count > most && !count_.compare_exchange_weak(count, static_cast<uint8_t>(most),
                                                             std::memory_order_acq_rel)) {
        }
    }

    // Any thread: how many words are ready now.
    int ready() const { return count_.load(std::memory_order_acquire); }

    // The taking thread: the word put last, false when there is none.
    bool take(uint16_t& word) {
        uint8_t count = count_.load(std::memory_order_acquire);
        while (count > 0) {
            uint16_t top = words_[count - 1];
            if (count_.compare_exchange_weak(count, static_cast<uint8_t>(count - 1),
                                             std::memory_order_acq_rel)) {
                word = top;
                return true;
            }
        }
        return false;
    }

  private:
    std::atomic<uint8_t> count_{0};  // words_[0 .. count_ - 1] are ready
    Relaxed<uint16_t> words_[Size];
};
