// The trace path: the lock-free byte ring.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/sync/byte_ring.h"

namespace {
std::vector<uint8_t> popAll(ByteRing<8>& ring) {
    // Twice the ring's capacity, so a single pop can take everything queued; the resize then cuts
    // the buffer to the number of bytes returned.
    std::vector<uint8_t> out(16);
    out.resize(ring.pop(out.data(), out.size()));
    return out;
}

TEST(ByteRing, KeepsOrderAcrossTheWrapAround) {
    static ByteRing<8> ring;
    ring.reset();
    // Fifty rounds of five make 250 bytes, so neither counter wraps.
    uint8_t next = 0, expected = 0;
    for (int round = 0; round < 50; ++round) {  // 5 in, 5 out: the slots shift every round
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(ring.push(next++));
        uint8_t out[3];
        ASSERT_EQ(ring.pop(out, 3), 3u);  // a pop never takes more than it has room for
        for (uint8_t value : out) EXPECT_EQ(value, expected++);
        for (uint8_t value : popAll(ring)) EXPECT_EQ(value, expected++);
    }
    EXPECT_EQ(expected, next);
    EXPECT_EQ(ring.dropped(), 0u);
}

TEST(ByteRing, AFullRingDropsAndCountsTheNewBytes) {
    static ByteRing<8> ring;
    ring.reset();
    for (uint8_t i = 0; i < 11; ++i) EXPECT_EQ(ring.push(i), i < 8) << int(i);
    EXPECT_EQ(ring.dropped(), 3u);
    EXPECT_EQ(ring.size(), 8u);
    EXPECT_EQ(popAll(ring), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(ring.push(42));  // room again once the consumer caught up
    EXPECT_EQ(popAll(ring), (std::vector<uint8_t>{42}));
    // The count of dropped bytes is a running total: draining the ring does not clear it.
    EXPECT_EQ(ring.dropped(), 3u);
}

TEST(ByteRing, TwoThreadsPassEveryByteInOrder) {
    // Static storage lets the producer's lambda use the ring without a capture.
    static ByteRing<256> ring;
    ring.reset();
    constexpr uint32_t total = 2000000;
    std::thread producer([] {
        // A refused push is tried again with the same byte, so a full ring delays the producer but
        // loses nothing. That is why dropped() is not checked here.
        for (uint32_t i = 0; i < total; ++i)
            while (!ring.push(static_cast<uint8_t>(i * 7))) std::this_thread::yield();
    });
    uint32_t received = 0, mismatches = 0;
    uint8_t chunk[64];
    while (received < total) {
        size_t count = ring.pop(chunk, sizeof chunk);
        if (count == 0) std::this_thread::yield();
        // received is also the index of the byte expected next, so one lost or doubled byte puts
        // the following ones out of step.
        for (size_t i = 0; i < count; ++i, ++received)
            if (chunk[i] != static_cast<uint8_t>(received * 7)) ++mismatches;
    }
    producer.join();
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(ring.size(), 0u);
}

}  // namespace
