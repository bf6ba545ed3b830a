// The lock-free word stack between the foreground and the tick: last put, first taken; full and
// empty refuse; what is dropped is never taken; and across two threads each word is taken once.
#include "platform/sync/word_stack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(WordStack, TakesTheLastPutAndRefusesWhenFullOrEmpty) {
    WordStack<3> stack;
    uint16_t word = 0;
    EXPECT_FALSE(stack.take(word));
    EXPECT_TRUE(stack.put(1));
    EXPECT_TRUE(stack.put(2));
    EXPECT_TRUE(stack.put(3));
    EXPECT_FALSE(stack.put(4)) << "full";
    EXPECT_EQ(stack.ready(), 3);
    ASSERT_TRUE(stack.take(word));
    EXPECT_EQ(word, 3);
    stack.keep(1);  // 2 is dropped
    EXPECT_EQ(stack.ready(), 1);
    stack.keep(5);  // keeping more than there is changes nothing
    EXPECT_EQ(stack.ready(), 1);
    ASSERT_TRUE(stack.take(word));
    EXPECT_EQ(word, 1);
    EXPECT_FALSE(stack.take(word));
}

// One thread puts 0 .. 19999 (waiting while the stack is full) and after every 97th word drops
// all but one; the other takes. No word is taken twice, none that was not put, and the last word
// (no drop follows it) is taken.
TEST(WordStack, TwoThreadsTakeEachWordAtMostOnce) {
    constexpr int words = 20000;
    static WordStack<16> stack;
    std::vector<std::atomic<int>> taken(words);
    std::atomic<bool> done{false};
    std::thread putter([&] {
        for (int i = 0; i < words; ++i) {
            while (!stack.put(static_cast<uint16_t>(i))) std::this_thread::yield();
            if (i % 97 == 0) stack.keep(1);
        }
        done = true;
    });
    int takenCount = 0;
    uint16_t word = 0;
    while (!done.load() || stack.ready() > 0) {
        if (!stack.take(word)) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_LT(word, words);
        EXPECT_EQ(taken[word].fetch_add(1), 0) << word << " taken twice";
        ++takenCount;
    }
    putter.join();
    EXPECT_EQ(taken[words - 1].load(), 1);
    EXPECT_GT(takenCount, words / 2);
}
