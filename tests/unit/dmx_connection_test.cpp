// The DMX connection's words as the page and the window title show them, from the one table.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/remote/dmx_connection.h"
#include "platform/remote/web_protocol.h"

namespace {
// One connection state with the words expected in both places it is shown.
struct LinkCase {
    DmxConnection state;
    // Written without the outer braces, which the test adds before comparing.
    const char* pageField;  // in the page's update, universe 7
    const char* titleText;  // nullptr: the title says nothing of DMX
};

class DmxConnectionWordsShown : public ::testing::TestWithParam<LinkCase> {};

TEST_P(DmxConnectionWordsShown, ByThePageAndTheTitle) {
    const LinkCase& c = GetParam();
    auto now = std::make_unique<WebView>();
    auto sent = std::make_unique<WebView>();
    *sent = *now;
    // The two views were equal up to here, so the update must consist of the dmx member alone. The
    // whole string is compared, so any extra field fails the test.
    now->dmxConnection = c.state;
    now->dmxUniverse = 7;
    std::string out;
    ASSERT_TRUE(composeWebUpdate(*now, *sent, false, out));
    EXPECT_EQ(out, std::string("{") + c.pageField + "}");
    const char* title = dmxConnectionWords(c.state).titleText;
    // A null title is a valid expectation and is compared as a pointer; other titles are compared
    // by their text.
    if (c.titleText == nullptr)
        EXPECT_EQ(title, nullptr);
    else
        EXPECT_STREQ(title, c.titleText);
}

// The page and title wordings differ for some states, such as "no output port" against "has no
// output port", so each case spells out both.
INSTANTIATE_TEST_SUITE_P(
    EveryState, DmxConnectionWordsShown,
    ::testing::Values(LinkCase{DmxConnection::off, "\"dmx\":[\"off\",7]", nullptr},
                      LinkCase{DmxConnection::waiting, "\"dmx\":[\"waiting\",7]",
                               "waiting for olad"},
                      LinkCase{DmxConnection::connected, "\"dmx\":[\"connected\",7]", "connected"},
                      LinkCase{DmxConnection::noOutputPort, "\"dmx\":[\"no output port\",7]",
                               "has no output port"},
                      LinkCase{DmxConnection::notAnswering, "\"dmx\":[\"olad not answering\",7]",
                               "olad not answering"}));

// The value 9 matches none of the states tested above; the lookup must fall back to the off entry.
TEST(DmxConnectionWordsShown, AnUnknownStateReadsAsOff) {
    EXPECT_EQ(dmxConnectionWords(static_cast<DmxConnection>(9)).state, DmxConnection::off);
}
}  // namespace
