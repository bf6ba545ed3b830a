// The remote command queue: codes from other threads reach the keyboard buffer whole and in order.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/fake/fake.h"
#include "platform/keyboard.h"
#include "platform/remote/remote.h"

namespace {
std::vector<uint8_t> drainKeyBuffer() {
    std::vector<uint8_t> codes;
    while (!keyBufferEmpty()) codes.push_back(popKeyCode());
    return codes;
}

class RemoteKeys : public ::testing::Test {
  protected:
    void SetUp() override {
        resetFakeMachine();
        clearKeyBuffer();
    }
};

TEST_F(RemoteKeys, ComeAfterTypedKeysAndKeepExtendedPairsTogether) {
    typeKey('x');
    ASSERT_TRUE(postRemoteExtendedKey(59));
    ASSERT_TRUE(postRemoteKey(13));
    takeRemoteKeys();
    EXPECT_EQ(drainKeyBuffer(), (std::vector<uint8_t>{'x', 0, 59, 13}));
    EXPECT_FALSE(remoteKeysWaiting());
}

TEST_F(RemoteKeys, AnExtendedKeyWaitsRatherThanSplitWhenTheBufferIsAlmostFull) {
    while (keyBufferRoom() > 1) pushKeyCode('a');
    ASSERT_TRUE(postRemoteExtendedKey(60));
    takeRemoteKeys();
    EXPECT_EQ(keyBufferRoom(), 1);
    EXPECT_TRUE(remoteKeysWaiting());
    clearKeyBuffer();
    takeRemoteKeys();
    EXPECT_EQ(drainKeyBuffer(), (std::vector<uint8_t>{0, 60}));
}

// The buffer never holds a 0 without its scan code: with one code free an extended key does not
// go in (nor its scan code pushed after it), and a plain key still does.
TEST_F(RemoteKeys, TheKeyBufferTakesAnExtendedKeyWholeOrNotAtAll) {
    while (keyBufferRoom() > 1) pushKeyCode('a');
    pushExtendedKey(72);
    pushKeyCode(0);
    pushKeyCode(72);
    EXPECT_EQ(keyBufferRoom(), 1);
    pushKeyCode('H');
    EXPECT_EQ(keyBufferRoom(), 0);
    while (keysWaiting() > 1) popKeyCode();
    EXPECT_EQ(drainKeyBuffer(), (std::vector<uint8_t>{'H'})) << "never Up";
    // A remote's extended keys go in as pairs too.
    ASSERT_TRUE(postRemoteExtendedKey(59));
    takeRemoteKeys();
    EXPECT_EQ(drainKeyBuffer(), (std::vector<uint8_t>{0, 59}));
}

// A remote that posts keys as fast as the queue takes them, against a foreground that reads one
// code a pass: the remote's keys fill the buffer only up to the room kept for typed keys, so a
// key typed at any pass (Alt+Q and a burst of typing) goes in whole and is read in its turn.
TEST_F(RemoteKeys, KeysTypedDuringARemoteFloodAlwaysFindRoom) {
    const uint8_t down[] = {0, 80};
    auto flood = [&] {
        while (postRemoteKeys(down, 2)) {
        }
    };
    int typedRead = 0;
    for (int pass = 0; pass < 2000; ++pass) {
        flood();
        takeRemoteKeys();
        if (pass == 700) {
            pushExtendedKey(16);  // Alt+Q
            for (int i = 0; i < 30; ++i) pushKeyCode('t');
        }
        // A pair that would cut into the room waits: one code more may stay free.
        ASSERT_LE(keyBufferRoom(), 33) << "the remote filled the rest, pass " << pass;
        uint8_t first = popKeyCode();
        if (first == 0) {
            uint8_t second = popKeyCode();
            ASSERT_TRUE(second == 80 || second == 16) << int{second};
            typedRead += second == 16;
        } else {
            ASSERT_EQ(first, 't');
            ++typedRead;
        }
    }
    EXPECT_EQ(typedRead, 31) << "Alt+Q and all thirty typed keys";
}

TEST_F(RemoteKeys, AFullQueueRefusesAllOrNothing) {
    std::vector<uint8_t> many(remoteQueueCapacity - 1, 'k');
    ASSERT_TRUE(postRemoteKeys(many.data(), static_cast<int>(many.size())));
    EXPECT_FALSE(postRemoteExtendedKey(61));
    EXPECT_TRUE(postRemoteKey('z'));
    EXPECT_FALSE(postRemoteKey('y'));
}

TEST_F(RemoteKeys, PostsFromManyThreadsArriveWhole) {
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([] {
            for (int i = 0; i < 20; ++i) postRemoteExtendedKey(62);
        });
    for (auto& poster : posters) poster.join();
    int keys = 0;
    while (remoteKeysWaiting() || !keyBufferEmpty()) {
        takeRemoteKeys();
        while (!keyBufferEmpty()) {
            ASSERT_EQ(popKeyCode(), 0);
            ASSERT_EQ(popKeyCode(), 62);
            ++keys;
        }
    }
    EXPECT_EQ(keys, 80);
}

// A command reaches the keyboard buffer only in the main loop, alone and behind nothing, so the
// loop's pass reads it whole; met anywhere else it is refused and dropped, never kept for later.
TEST_F(RemoteKeys, ACommandIsTakenAloneInTheLoopAndRefusedElsewhere) {
    const uint8_t slot3[] = {0, 0xC3}, rate5[] = {0, 31, '5'};
    setRemoteCommandsWelcome(true);
    ASSERT_TRUE(postRemoteCommand(slot3, 2));
    ASSERT_TRUE(postRemoteCommand(rate5, 3));
    ASSERT_TRUE(postRemoteKey('k'));
    typeKey('x');
    takeRemoteKeys();
    EXPECT_EQ(drainKeyBuffer(), (std::vector<uint8_t>{'x'})) << "behind a typed key it waits";
    takeRemoteKeys();
    EXPECT_EQ(drainKeyBuffer(), (std::vector<uint8_t>{0, 0xC3})) << "one command a take";
    // The loop left for a prompt before it took the next: refused, and the key behind it comes.
    setRemoteCommandsWelcome(false);
    takeRemoteKeys();
    EXPECT_EQ(drainKeyBuffer(), (std::vector<uint8_t>{'k'}));
    EXPECT_EQ(remoteCommandsRefused(), 1u);
    EXPECT_FALSE(remoteKeysWaiting());
    setRemoteCommandsWelcome(true);
    takeRemoteKeys();
    EXPECT_TRUE(keyBufferEmpty()) << "nothing came back later";
}
}  // namespace
