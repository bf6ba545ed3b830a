// The DMX link's words as the page and the window title show them, from the one table.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/remote/dmx_link.h"
#include "platform/remote/web_protocol.h"

namespace {
struct LinkCase {
    DmxLink link;
    const char* pageField;  // in the page's update, universe 7
    const char* titleText;  // nullptr: the title says nothing of DMX
};

class DmxLinkWordsShown : public ::testing::TestWithParam<LinkCase> {};

// Both views start equal, so the update may hold nothing but the DMX field; link and universe
// travel together in that one field. The exact comparison of the whole text also fails if any
// other field slips in.
TEST_P(DmxLinkWordsShown, ByThePageAndTheTitle) {
    const LinkCase& c = GetParam();
    auto now = std::make_unique<WebView>();
    auto sent = std::make_unique<WebView>();
    *sent = *now;
    now->dmxLink = dmxLinkWords(c.link).pageCode;
    now->dmxUniverse = 7;
    std::string out;
    ASSERT_TRUE(composeWebUpdate(*now, *sent, false, out));
    EXPECT_EQ(out, std::string("{") + c.pageField + "}");
    const char* title = dmxLinkWords(c.link).titleText;
    // For a link the title leaves out, the pointer itself must be null; an empty string would fail
    // here.
    if (c.titleText == nullptr)
        EXPECT_EQ(title, nullptr);
    else
        EXPECT_STREQ(title, c.titleText);
    // The page code must lead back to the state it came from, so no two states may share a code.
    EXPECT_EQ(dmxLinkWordsOfCode(dmxLinkWords(c.link).pageCode).link, c.link);
}

INSTANTIATE_TEST_SUITE_P(
    EveryState, DmxLinkWordsShown,
    ::testing::Values(LinkCase{DmxLink::off, "\"dmx\":[\"off\",7]", nullptr},
                      LinkCase{DmxLink::waiting, "\"dmx\":[\"waiting\",7]", "waiting for olad"},
                      LinkCase{DmxLink::connected, "\"dmx\":[\"connected\",7]", "connected"},
                      LinkCase{DmxLink::noOutputPort, "\"dmx\":[\"no output port\",7]",
                               "has no output port"},
                      LinkCase{DmxLink::notAnswering, "\"dmx\":[\"olad not answering\",7]",
                               "olad not answering"}));

// These numbers are fixed by value: reordering the states must not change what a code means.
TEST(DmxLinkWordsShown, TheOldPageCodesStayAndAnUnknownOneIsOff) {
    EXPECT_EQ(dmxLinkWords(DmxLink::off).pageCode, 0);
    EXPECT_EQ(dmxLinkWords(DmxLink::waiting).pageCode, 1);
    EXPECT_EQ(dmxLinkWords(DmxLink::connected).pageCode, 2);
    EXPECT_EQ(dmxLinkWords(DmxLink::noOutputPort).pageCode, 3);
    EXPECT_EQ(dmxLinkWords(DmxLink::notAnswering).pageCode, 4);
    // 5 is the first number past the last code and 255 the largest a byte holds; both fall back to
    // off.
    EXPECT_EQ(dmxLinkWordsOfCode(5).link, DmxLink::off);
    EXPECT_EQ(dmxLinkWordsOfCode(255).link, DmxLink::off);
    // The same fallback holds in the other direction, for a value that none of the five states
    // above has.
    EXPECT_EQ(dmxLinkWords(static_cast<DmxLink>(9)).link, DmxLink::off);
}
}  // namespace
