// Whom the OSC server talks to, with the time handed in: leases and their renewal, the feedback
// budget, the secret's pacing per address and admissions that end when idle.
#include "platform/remote/osc_peers.h"

#include <gtest/gtest.h>

namespace {
constexpr uint32_t tablet = 0x0A000002, laptop = 0x0A000003;

bool subscribed(const OscPeers& peers, uint32_t address, uint16_t port) {
    return findOscSubscriber(peers, address, port) >= 0;
}
}  // namespace

TEST(OscPeers, ASubscriptionEndsUnlessRenewed) {
    OscPeers peers;
    EXPECT_EQ(subscribeOsc(peers, tablet, 9001, 0), OscSubscribed::added);
    EXPECT_EQ(subscribeOsc(peers, laptop, 9001, 2000), OscSubscribed::added);
    EXPECT_EQ(subscribeOsc(peers, tablet, 9002, 2000), OscSubscribed::added) << "another port";
    expireOscLeases(peers, oscLeaseMs - 1);
    EXPECT_TRUE(subscribed(peers, tablet, 9001));
    // The tablet's first lease ends on time; a renewal of the laptop's carries it on.
    EXPECT_EQ(subscribeOsc(peers, laptop, 9001, oscLeaseMs - 1), OscSubscribed::renewed);
    expireOscLeases(peers, oscLeaseMs);
    EXPECT_FALSE(subscribed(peers, tablet, 9001));
    EXPECT_TRUE(subscribed(peers, tablet, 9002));
    expireOscLeases(peers, oscLeaseMs + 2000);
    EXPECT_FALSE(subscribed(peers, tablet, 9002));
    EXPECT_TRUE(subscribed(peers, laptop, 9001));
    expireOscLeases(peers, 2 * oscLeaseMs - 2);
    EXPECT_TRUE(subscribed(peers, laptop, 9001));
    expireOscLeases(peers, 2 * oscLeaseMs - 1);
    EXPECT_EQ(peers.subscriberCount, 0);
    // Gone is gone: the next subscribe is a new lease, with everything sent again.
    EXPECT_EQ(subscribeOsc(peers, laptop, 9001, 3 * oscLeaseMs), OscSubscribed::added);
    unsubscribeOsc(peers, laptop, 9001);
    EXPECT_EQ(peers.subscriberCount, 0);
}

// The ninth is refused and the eight keep theirs, until a place is free: dead subscribers free
// theirs by themselves.
TEST(OscPeers, EightPlacesAndTheFirstKeepThem) {
    OscPeers peers;
    for (uint16_t port = 9001; port <= 9008; ++port)
        EXPECT_EQ(subscribeOsc(peers, tablet, port, 0), OscSubscribed::added) << port;
    EXPECT_EQ(subscribeOsc(peers, laptop, 9001, 1), OscSubscribed::full);
    EXPECT_EQ(peers.subscriberCount, oscSubscribersMax);
    for (uint16_t port = 9001; port <= 9008; ++port) EXPECT_TRUE(subscribed(peers, tablet, port));
    EXPECT_FALSE(subscribed(peers, laptop, 9001));
    EXPECT_EQ(subscribeOsc(peers, tablet, 9008, 1), OscSubscribed::renewed) << "one of the eight";
    EXPECT_EQ(subscribeOsc(peers, laptop, 9001, oscLeaseMs), OscSubscribed::added)
        << "seven leases ran out meanwhile";
    EXPECT_EQ(peers.subscriberCount, 2);
}

// Off loopback, subscribes forged in one device's name take that address's share, not the others'.
TEST(OscPeers, OneAddressTakesOnlyItsShare) {
    OscPeers peers;
    const int share = oscSubscribersPerAddressMax;
    EXPECT_EQ(subscribeOsc(peers, laptop, 9001, 0, share), OscSubscribed::added);
    for (uint16_t port = 9001; port <= 9008; ++port)
        EXPECT_EQ(subscribeOsc(peers, tablet, port, 0, share),
                  port < 9001 + share ? OscSubscribed::added : OscSubscribed::full)
            << port;
    EXPECT_EQ(subscribeOsc(peers, tablet, 9001, 1, share), OscSubscribed::renewed);
    EXPECT_EQ(subscribeOsc(peers, laptop + 1, 9001, 1, share), OscSubscribed::added);
    EXPECT_EQ(peers.subscriberCount, 2 + share);
}

// Feedback stops once a lease's budget is spent, and a renewal resumes it with everything.
TEST(OscPeers, FeedbackIsBoundedUntilTheSubscriberRenews) {
    OscPeers peers;
    subscribeOsc(peers, tablet, 9001, 0);
    subscribeOsc(peers, laptop, 9001, 0);
    OscSubscriber& first = peers.subscribers[findOscSubscriber(peers, tablet, 9001)];
    int sent = 0;
    for (int i = 0; i < 1000 && spendOscFeedback(first, 28); ++i) sent += 28;
    EXPECT_LE(sent, oscFeedbackBudget);
    EXPECT_GT(sent, oscFeedbackBudget - 28);
    EXPECT_FALSE(spendOscFeedback(first, 1)) << "paused: not even what would still fit";
    EXPECT_EQ(activeOscSubscribers(peers), 1);
    EXPECT_EQ(subscribeOsc(peers, tablet, 9001, 5000), OscSubscribed::resumed);
    OscSubscriber& again = peers.subscribers[findOscSubscriber(peers, tablet, 9001)];
    EXPECT_TRUE(spendOscFeedback(again, oscFeedbackBudget));
    EXPECT_EQ(activeOscSubscribers(peers), 2);
    // A renewal with budget left only carries the lease on, and fills the budget again.
    OscSubscriber& second = peers.subscribers[findOscSubscriber(peers, laptop, 9001)];
    EXPECT_TRUE(spendOscFeedback(second, oscFeedbackBudget - 1));
    EXPECT_EQ(subscribeOsc(peers, laptop, 9001, 5000), OscSubscribed::renewed);
    EXPECT_TRUE(spendOscFeedback(peers.subscribers[findOscSubscriber(peers, laptop, 9001)],
                                 oscFeedbackBudget));
}

// A right secret is let in at once whatever wrong ones came before; an admission ends after a
// silence, not while it is used.
TEST(OscPeers, HellosArePacedPerAddressAndAdmissionsEndWhenIdle) {
    enum Kind { hello, wrongHello, heard };
    struct Step {
        int64_t atMs;
        Kind kind;
        uint32_t address;
        OscHello hello;  // for hellos
        bool in;         // for heard: whether the address is let in
    };
    const int64_t idle = oscAdmissionIdleMs, pause = oscHelloPauseMs;
    const Step steps[] = {
        {0, wrongHello, tablet, OscHello::wrong, false},
        {0, heard, tablet, {}, false},
        {1, wrongHello, tablet, OscHello::paced, false},
        {2, hello, laptop, OscHello::admitted, false},  // another address is not held up
        {pause - 1, wrongHello, tablet, OscHello::paced, false},
        {pause - 1, hello, tablet, OscHello::admitted, false},  // forged wrong ones never block it
        {pause, heard, tablet, {}, true},
        {pause + 1, wrongHello, tablet, OscHello::wrong, false},  // it stays in
        {pause + 2, heard, tablet, {}, true},
        {idle + 1, heard, laptop, {}, true},  // just in time
        {2 * idle, heard, laptop, {}, true},
        {pause + 2 + idle, heard, tablet, {}, false},  // silent too long
        {pause + 3 + idle, heard, tablet, {}, false},
        {pause + 4 + idle, hello, tablet, OscHello::admitted, false},
    };
    OscPeers peers;
    for (const Step& step : steps) {
        std::string where =
            "at " + std::to_string(step.atMs) + " ms, step " + std::to_string(&step - steps);
        if (step.kind == heard)
            EXPECT_EQ(heardOsc(peers, step.address, step.atMs), step.in) << where;
        else
            EXPECT_EQ(helloOsc(peers, step.address, step.kind == hello, step.atMs), step.hello)
                << where;
    }
}

TEST(OscPeers, TablesThatAreFullRefuseNewcomersOnly) {
    OscPeers peers;
    // Eight addresses let in; a ninth is refused until one of them goes idle.
    for (uint32_t k = 0; k < oscPeersMax; ++k)
        EXPECT_EQ(helloOsc(peers, tablet + k, true, k), OscHello::admitted);
    EXPECT_EQ(helloOsc(peers, laptop + 100, true, 10), OscHello::full);
    EXPECT_TRUE(heardOsc(peers, tablet, 10));
    EXPECT_EQ(helloOsc(peers, laptop + 100, true, oscAdmissionIdleMs + 7), OscHello::admitted);
    EXPECT_TRUE(heardOsc(peers, tablet, oscAdmissionIdleMs + 7)) << "heard at 10, not idle";
    // Wrong hellos forged from 200 addresses: the table stays bounded, the newest are marked,
    // and a right hello from anywhere is let in at once.
    OscPeers guessed;
    for (uint32_t k = 0; k < 200; ++k)
        EXPECT_EQ(helloOsc(guessed, 0x0B000000 + k, false, k), OscHello::wrong) << k;
    EXPECT_EQ(guessed.pacedCount, oscPacedMax);
    EXPECT_EQ(helloOsc(guessed, 0x0B000000 + 199, false, 200), OscHello::paced);
    EXPECT_EQ(helloOsc(guessed, 0x0B000000, false, 200), OscHello::wrong) << "made room";
    EXPECT_EQ(helloOsc(guessed, laptop, true, 201), OscHello::admitted);
    EXPECT_EQ(helloOsc(guessed, 0x0B000000 + 150, true, 201), OscHello::admitted);
}
