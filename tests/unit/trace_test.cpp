// The trace path: the lock-free byte ring and the recorder that drains it into a file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/device/trace.h"
#include "platform/sync/byte_ring.h"
#include "test_support.h"

namespace {
std::vector<uint8_t> popAll(ByteRing<8>& ring) {
    std::vector<uint8_t> out(16);
    out.resize(ring.pop(out.data(), out.size()));
    return out;
}

std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ByteRing, KeepsOrderAcrossTheWrapAround) {
    static ByteRing<8> ring;
    ring.reset();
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
    EXPECT_EQ(ring.dropped(), 3u);
}

TEST(ByteRing, TwoThreadsPassEveryByteInOrder) {
    static ByteRing<256> ring;
    ring.reset();
    constexpr uint32_t total = 2000000;
    std::thread producer([] {
        for (uint32_t i = 0; i < total; ++i)
            while (!ring.push(static_cast<uint8_t>(i * 7))) std::this_thread::yield();
    });
    uint32_t received = 0, mismatches = 0;
    uint8_t chunk[64];
    while (received < total) {
        size_t count = ring.pop(chunk, sizeof chunk);
        if (count == 0) std::this_thread::yield();
        for (size_t i = 0; i < count; ++i, ++received)
            if (chunk[i] != static_cast<uint8_t>(received * 7)) ++mismatches;
    }
    producer.join();
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(ring.size(), 0u);
}

class Trace : public ::testing::Test {
  protected:
    void TearDown() override { closeTrace(); }
    ScratchDirectory directory;
};

TEST_F(Trace, RecordsEveryByteInOrderAndReplacesAnOldFile) {
    std::string path = directory.path() + "/run.trace";
    std::ofstream(path) << "an older, longer file that must not survive";
    std::string reason;
    ASSERT_TRUE(openTrace(path, &reason)) << reason;
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < 300000; ++i) bytes.push_back(static_cast<uint8_t>(i % 4 ^ i / 5));
    for (uint8_t byte : bytes) traceByte(byte);
    TraceResult result = closeTrace();
    EXPECT_EQ(result.written, bytes.size());
    EXPECT_EQ(result.dropped, 0u);  // the ring holds more than was written
    EXPECT_EQ(result.error, 0);
    EXPECT_EQ(fileBytes(path), bytes);
    EXPECT_FALSE(traceOpen());
}

TEST_F(Trace, EveryByteIsWrittenOrCountedAsDropped) {
    std::string path = directory.path() + "/flood.trace";
    ASSERT_TRUE(openTrace(path, nullptr));
    constexpr uint64_t total = 3 * traceRingBytes;  // more than the ring, as fast as possible
    for (uint64_t i = 0; i < total; ++i) traceByte(static_cast<uint8_t>(i));
    TraceResult result = closeTrace();
    EXPECT_EQ(result.written + result.dropped, total);
    EXPECT_EQ(fileBytes(path).size(), result.written);
}

TEST_F(Trace, AFileThatCannotBeCreatedIsRefusedWithTheReason) {
    std::string reason;
    EXPECT_FALSE(openTrace(directory.path() + "/no/such/dir/x.trace", &reason));
    EXPECT_EQ(reason, std::strerror(ENOENT));
    EXPECT_FALSE(traceOpen());
}

TEST_F(Trace, AFailingWriteIsReportedAtClose) {
    ASSERT_TRUE(openTrace("/dev/full", nullptr));
    for (int i = 0; i < 10; ++i) traceByte(3);
    TraceResult result = closeTrace();
    EXPECT_EQ(result.error, ENOSPC);
    EXPECT_EQ(result.written, 0u);
    EXPECT_EQ(result.lost, 10u);
}
}  // namespace
