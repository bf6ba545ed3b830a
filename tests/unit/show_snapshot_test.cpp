// The show's snapshot: composed once from what the foreground and the tick published, and the one
// state that the window title, the OSC feedback and the page's update render.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/device/dmx.h"
#include "platform/host/terminal/window_title.h"
#include "platform/remote/osc_address_space.h"
#include "platform/remote/show_status.h"
#include "platform/remote/web_protocol.h"
#include "platform/step_count.h"
#include "test_support.h"

namespace {
// Publishes show state the way the foreground and the tick do, then checks that one snapshot read
// from it gives the same values in the title, the OSC messages and the web update. The published
// state outlives a test, so it is reset both before and after.
class ShowSnapshotTest : public ::testing::Test {
  protected:
    void SetUp() override {
        resetFakeMachine();
        resetLampState(fakeChain());
        resetShowStatus();
    }
    void TearDown() override { resetShowStatus(); }
};

TEST_F(ShowSnapshotTest, IsComposedOnceAndEveryRemoteRendersTheSame) {
    // Before anything is published the lamps count as unknown, which keeps "no state yet" apart
    // from "all lamps off".
    ShowSnapshot before = readShowSnapshot(DmxConnection::off, 0);
    EXPECT_FALSE(before.lampsKnown);
    EXPECT_EQ(before.steps, 0u);

    ShowStatus status;
    status.activeSlot = 3;
    std::strcpy(status.activeName, "fill");
    status.stepMicroseconds = 500000;
    status.tempoCentiBpm = 12000;
    status.blackout = true;
    publishShowStatus(status);
    // The units are indexed from 1: unit 1 comes back as the left lamps and unit 2 as the right.
    Relaxed<uint8_t> units[dmxUnitCount];
    for (auto& unit : units) unit = 0;
    units[1] = 0x81;
    units[2] = 0x7E;
    publishLampState(units);
    countStepPlayed();  // two steps, as the tick plays them
    publishLampState(units);
    countStepPlayed();

    ShowSnapshot show = readShowSnapshot(DmxConnection::connected, 7);
    EXPECT_EQ(show.status, status);
    EXPECT_TRUE(show.lampsKnown);
    EXPECT_EQ(show.left, 0x81);
    EXPECT_EQ(show.right, 0x7E);
    EXPECT_EQ(show.steps, 2u);
    EXPECT_EQ(show.dmxConnection, DmxConnection::connected);
    EXPECT_EQ(show.dmxUniverse, 7);

    char title[256];
    composeWindowTitle(show, title, sizeof title);
    for (const char* part : {"DMX universe 7 connected", "120.0 BPM", "BLACKOUT"})
        EXPECT_NE(std::strstr(title, part), nullptr) << part << " not in " << title;

    OscFeedback feedback{show, 0};
    OscOutMessage lamps = oscFeedbackMessage(OscFeedbackKind::lamps, feedback);
    ASSERT_EQ(lamps.count, 2);
    EXPECT_EQ(lamps.arguments[0].number, 0x81);
    EXPECT_EQ(lamps.arguments[1].number, 0x7E);
    EXPECT_EQ(oscFeedbackMessage(OscFeedbackKind::slot, feedback).arguments[1].text, "fill");
    // The status holds hundredths of a beat per minute while OSC sends whole beats, so 12000
    // becomes 120.
    EXPECT_EQ(oscFeedbackMessage(OscFeedbackKind::tempo, feedback).arguments[0].number, 120);
    EXPECT_EQ(oscFeedbackMessage(OscFeedbackKind::blackout, feedback).arguments[0].number, 1);

    auto now = std::make_unique<WebView>(), sent = std::make_unique<WebView>();
    readWebView(*now, show);
    // Compares only the ShowSnapshot part of the view, which must be taken over unchanged.
    EXPECT_EQ(static_cast<const ShowSnapshot&>(*now), show);
    std::string out;
    ASSERT_TRUE(composeWebUpdate(*now, *sent, true, out));
    // The page gets decimal numbers: 0x81 is 129 and 0x7E is 126. Its tempo stays in hundredths,
    // unlike the OSC message.
    for (const char* field : {"\"lamps\":[129,126]", "\"active\":[3,\"fill\"]", "\"tempo\":12000",
                              "\"blackout\":true", "\"beat\":2", "\"dmx\":[\"connected\",7]"})
        EXPECT_NE(out.find(field), std::string::npos) << field << " not in " << out;
}
}  // namespace
