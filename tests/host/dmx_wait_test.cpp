// The DMX sender's waits for the lamp state: a new state or a stop request ends them, and no
// wake is lost between reading the ticket and starting to wait.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/device/chain.h"
#include "platform/device/dmx.h"
#include "platform/host/output/dmx_wait.h"

namespace {
class Dmx : public ::testing::Test {
  protected:
    void SetUp() override { resetLampState(chain); }
    LampChain chain{};
};

TEST_F(Dmx, AWaitEndsOnANewStateEvenOneThatCameBeforeIt) {
    Relaxed<uint8_t> units[dmxUnitCount];
    // Published between reading the ticket and starting to wait: the wait must not sleep.
    uint32_t ticket = lampStateTicket();
    publishLampState(units);
    EXPECT_TRUE(waitForLampState(ticket, 60'000'000'000));

    // Published from the tick thread while the sender sleeps.
    ticket = lampStateTicket();
    std::atomic<bool> woken{false};
    std::thread sender([&] { woken = waitForLampState(ticket, 60'000'000'000); });
    publishLampState(units);
    sender.join();
    EXPECT_TRUE(woken.load());
    EXPECT_EQ(readLampState().sequence, 4u);
}

TEST_F(Dmx, AWaitWithNothingNewTimesOut) {
    EXPECT_FALSE(waitForLampState(lampStateTicket(), 1'000'000));
}

TEST_F(Dmx, AStopRequestEndsBothKindsOfWait) {
    uint32_t ticket = lampStateTicket();
    std::thread sleeper([&] { sleepUnlessWoken(ticket, 60'000'000'000); });
    std::thread waiter([&] { waitForLampState(ticket, 60'000'000'000); });
    wakeLampStateWaiters();
    sleeper.join();
    waiter.join();
    EXPECT_NE(lampStateTicket(), ticket);
}
}  // namespace
