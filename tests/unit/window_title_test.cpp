// The window title: its text from the show status and the DMX connection, and which terminals get
// it in which form, each a table of cases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/heard_beat.h"
#include "platform/host/terminal/terminal_features.h"
#include "platform/host/terminal/window_title.h"

namespace {
// One row: the fields set in the snapshot and the exact title expected. The name becomes part of
// the gtest test name, so it must be unique among the rows and hold only letters, digits and
// underscores.
struct TitleCase {
    const char* name;
    DmxConnection state;
    uint16_t universe;
    // Hundredths of a BPM: 12000 reads as 120.0 BPM, and 0 leaves the tempo out of the title.
    uint32_t tempoCentiBpm;
    bool blackout;
    const char* title;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of TitleCase;
// without it a failing row is printed as raw bytes.
void PrintTo(const TitleCase& c, std::ostream* out) {
    *out << c.name;
}

// The table runs as suite Rows/WindowTitleText, apart from the plain TESTs named WindowTitleText,
// so the two can share the name although their fixtures differ.
class WindowTitleText : public ::testing::TestWithParam<TitleCase> {};

TEST_P(WindowTitleText, SaysWhatTheScreenHasNoRoomFor) {
    const TitleCase& c = GetParam();
    ShowSnapshot show;
    show.dmxConnection = c.state;
    show.dmxUniverse = c.universe;
    show.status.tempoCentiBpm = c.tempoCentiBpm;
    show.status.blackout = c.blackout;
    // Slots and names are the screen's: they never reach the title.
    show.status.activeSlot = 3;
    std::strcpy(show.status.activeName, "chase");
    char title[128];
    // With no zero byte left in the buffer, the comparison holds only if composeWindowTitle ends
    // the text itself, also where the title is empty.
    std::memset(title, 'x', sizeof title);
    composeWindowTitle(show, title, sizeof title);
    EXPECT_STREQ(title, c.title);
}

// The prefix appears only when at least one part follows it, and the parts keep the order DMX,
// tempo, blackout, joined by a comma and a space. Tenths are rounded half up: 12345 is 123.45 and
// gives 123.5, while 9995 is 99.95 and carries over to 100.0. Universe 65535 is the largest the
// field holds.
INSTANTIATE_TEST_SUITE_P(
    Rows, WindowTitleText,
    ::testing::Values(
        TitleCase{"Nothing", DmxConnection::off, 0, 0, false, ""},
        TitleCase{"OffSaysNothingOfItsUniverse", DmxConnection::off, 4, 0, false, ""},
        TitleCase{"Waiting", DmxConnection::waiting, 1, 0, false,
                  "vlxi: DMX universe 1 waiting for olad"},
        TitleCase{"Connected", DmxConnection::connected, 7, 0, false,
                  "vlxi: DMX universe 7 connected"},
        TitleCase{"NoOutputPort", DmxConnection::noOutputPort, 65535, 0, false,
                  "vlxi: DMX universe 65535 has no output port"},
        TitleCase{"Tempo", DmxConnection::off, 0, 12000, false, "vlxi: 120.0 BPM"},
        TitleCase{"TempoRoundsToTenths", DmxConnection::off, 0, 12345, false, "vlxi: 123.5 BPM"},
        TitleCase{"TempoRoundsUpAWhole", DmxConnection::off, 0, 9995, false, "vlxi: 100.0 BPM"},
        TitleCase{"Blackout", DmxConnection::off, 0, 0, true, "vlxi: BLACKOUT"},
        TitleCase{"AllInOrder", DmxConnection::connected, 2, 6000, true,
                  "vlxi: DMX universe 2 connected, 60.0 BPM, BLACKOUT"},
        TitleCase{"TempoAndBlackout", DmxConnection::off, 0, 6000, true,
                  "vlxi: 60.0 BPM, BLACKOUT"}),
    [](const auto& info) { return std::string(info.param.name); });

// The taps part stands directly after the tempo and before BLACKOUT. The Tempo row above leaves
// tapConfidence at its default and expects no such part.
TEST(WindowTitleText, ATappedTempoSaysHowWellItsTapsAgree) {
    ShowSnapshot show;
    show.status.tempoCentiBpm = 12000;
    show.status.tapConfidence = 96;
    char title[128];
    composeWindowTitle(show, title, sizeof title);
    EXPECT_STREQ(title, "vlxi: 120.0 BPM, taps 96%");
    show.status.blackout = true;
    composeWindowTitle(show, title, sizeof title);
    EXPECT_STREQ(title, "vlxi: 120.0 BPM, taps 96%, BLACKOUT");
}

TEST(WindowTitleText, IsCutToTheSpaceItIsGiven) {
    ShowSnapshot show;
    show.dmxConnection = DmxConnection::waiting;
    show.dmxUniverse = 1;
    show.status.blackout = true;
    char title[16];
    std::memset(title, 'x', sizeof title);
    // Size 12 leaves room for 11 characters and the terminator: "vlxi: DMX u" fills indexes 0 to
    // 10 and the zero goes to 11, so index 12 is the first byte that must keep its 'x'.
    composeWindowTitle(show, title, 12);
    EXPECT_STREQ(title, "vlxi: DMX u");
    EXPECT_EQ(title[12], 'x') << "written beyond the size given";
    // The call before left 'v' here. Set back to 'x', the byte shows that size 0 writes nothing at
    // all, not even a terminator.
    title[0] = 'x';
    composeWindowTitle(show, title, 0);
    EXPECT_EQ(title[0], 'x');
}

// --- Which terminals get a title, and how
// ---------------------------------------------------------

struct FeatureCase {
    const char* name;
    // The terminal's name as terminalFeatures gets it; the NoTerm row passes nullptr, which must
    // give no features.
    const char* term;
    const char* capabilities[6];  // those the description has; nullptr ends the list
    // Compared as a whole, so a bit too many fails the row just as a missing one does.
    uint8_t features;
};

// The description under test.
const FeatureCase* described = nullptr;

// Handed to terminalFeatures as the lookup for capabilities. It receives only a capability's name,
// so the row under test reaches it through the global.
bool describedHas(const char* name) {
    // Goes through all six slots and skips the null ones: the Tmux row fills the array and leaves
    // no nullptr to stop at.
    for (const char* capability : described->capabilities)
        if (capability != nullptr && std::strcmp(capability, name) == 0) return true;
    return false;
}

void PrintTo(const FeatureCase& c, std::ostream* out) {
    *out << c.name;
}

constexpr uint8_t xtermTitleAndMeta = xtermTitle | metaSendsEscape;

class TerminalFeatures : public ::testing::TestWithParam<FeatureCase> {};

TEST_P(TerminalFeatures, AsTerminfoSaysThemThenByFamily) {
    const FeatureCase& c = GetParam();
    // Must come before the call below, as describedHas dereferences the pointer without a check.
    described = &c;
    EXPECT_EQ(terminalFeatures(c.term, describedHas), c.features);
}

// A status line title needs both a start and an end: hs with tsl and fsl, or TS with fsl; the rows
// lacking one of these expect 0. Family names count from the start of the name, so xterm-mono
// matches and my-xterm does not, and st counts alone or before a hyphen, which keeps stterm-x out
// of it.
INSTANTIATE_TEST_SUITE_P(
    Rows, TerminalFeatures,
    ::testing::Values(
        // As ncurses describes them.
        FeatureCase{"Xterm", "xterm-256color", {"XT", "km", "smm", "rmm"}, xtermTitleAndMeta},
        FeatureCase{
            "Tmux", "tmux-256color", {"hs", "km", "tsl", "fsl", "dsl", "TS"}, statusLineTitle},
        // urxvt's status line is its title, which dsl empties, and st takes the title but not
        // the title stack: the user's title cannot be given back, so none is set.
        FeatureCase{"RxvtUnicode", "rxvt-unicode-256color", {"hs", "km", "tsl", "fsl", "dsl"}, 0},
        FeatureCase{"St", "st-256color", {"XT", "km"}, metaSendsEscape},
        FeatureCase{"StPlain", "st", {"XT"}, metaSendsEscape},
        FeatureCase{"NotSt", "stterm-x", {"XT"}, xtermTitleAndMeta},
        FeatureCase{"StatusLineWithoutHs", "vt-x", {"tsl", "fsl"}, 0},
        FeatureCase{"StatusLineWithoutEnd", "vt-x", {"hs", "tsl"}, 0},
        FeatureCase{"TsWithoutEnd", "vt-x", {"TS"}, 0},
        FeatureCase{"LinuxConsole", "linux", {"km"}, 0}, FeatureCase{"Vt100", "vt100", {}, 0},
        // Descriptions that say nothing: the family's name.
        FeatureCase{"XtermMono", "xterm-mono", {"km"}, xtermTitleAndMeta},
        FeatureCase{"Screen", "screen-256color", {"km"}, xtermTitle},
        FeatureCase{"Kitty", "kitty", {}, xtermTitle},
        FeatureCase{"NotAtTheStart", "my-xterm", {}, 0}, FeatureCase{"NoTerm", nullptr, {}, 0},
        // Where terminfo speaks, the name is not asked.
        FeatureCase{"ScreenWithAStatusLine", "screen.mine", {"hs", "tsl", "fsl"}, statusLineTitle},
        FeatureCase{"Both",
                    "xterm-both",
                    {"XT", "TS", "fsl"},
                    static_cast<uint8_t>(xtermTitleAndMeta | statusLineTitle)}),
    [](const auto& info) { return std::string(info.param.name); });

// Alt keys as ESC and the key: asked of the terminal itself, or of the terminal outside tmux or
// GNU screen through the multiplexer, and given back the same way.
TEST(AltKeyRequests, GoToTheTerminalOrThroughTheMultiplexer) {
    EXPECT_EQ(multiplexerOf("/tmp/tmux-0/default,1,0", nullptr), Multiplexer::tmux);
    EXPECT_EQ(multiplexerOf(nullptr, "1234.pts-0.host"), Multiplexer::screen);
    // Empty strings count as not set, the same as nullptr.
    EXPECT_EQ(multiplexerOf("", ""), Multiplexer::none);
    // With both set the answer is none, so the requests are not wrapped for either multiplexer.
    EXPECT_EQ(multiplexerOf("/tmp/tmux-0/default,1,0", "1234.pts-0.host"), Multiplexer::none);
    // The sequence take saves private mode 1036 and then sets it, giveBack restores the saved
    // value, and renew sets it again without saving, which would overwrite the user's value with
    // ours. Screen passes on what stands between ESC P and ESC \; tmux also wants the "tmux;"
    // prefix and each inner ESC doubled. Through a multiplexer the request is made even without
    // metaSendsEscape in the features.
    struct Row {
        uint8_t features;
        Multiplexer multiplexer;
        const char* take;
        const char* giveBack;
        const char* renew;
    } rows[] = {
        {metaSendsEscape, Multiplexer::none, "\x1b[?1036s\x1b[?1036h", "\x1b[?1036r", ""},
        {xtermTitle, Multiplexer::none, "", "", ""},
        {xtermTitle, Multiplexer::screen, "\x1bP\x1b[?1036s\x1b[?1036h\x1b\\",
         "\x1bP\x1b[?1036r\x1b\\", "\x1bP\x1b[?1036h\x1b\\"},
        {statusLineTitle, Multiplexer::tmux, "\x1bPtmux;\x1b\x1b[?1036s\x1b\x1b[?1036h\x1b\\",
         "\x1bPtmux;\x1b\x1b[?1036r\x1b\\", "\x1bPtmux;\x1b\x1b[?1036h\x1b\\"},
    };
    for (const Row& row : rows) {
        AltKeyRequests requests = altKeyRequests(row.features, row.multiplexer);
        EXPECT_EQ(requests.take, row.take);
        EXPECT_EQ(requests.giveBack, row.giveBack);
        EXPECT_EQ(requests.renew, row.renew);
    }
}

TEST(EightBitAlt, IsALetterOrDigitWithTheEighthBit) {
    // Each is an ASCII letter or digit plus 80h: E2h is 'b' (62h), F1h 'q', C1h 'A', B5h '5' and
    // FAh 'z'.
    for (char32_t c : {U'\u00E2', U'\u00F1', U'\u00C1', U'\u00B5', U'\u00FA'})
        EXPECT_TRUE(mayBeEightBitAlt(c)) << static_cast<uint32_t>(c);
    // Refused are a plain 'b' without the eighth bit, 100h, which is more than a byte, and bytes
    // whose lower seven bits are no letter or digit: A0h is space, FFh delete, DFh '_' and E0h
    // '`'.
    for (char32_t c : {U'b', U'\u00A0', U'\u00FF', U'\u00DF', U'\u0100', U'\u00E0'})
        EXPECT_FALSE(mayBeEightBitAlt(c)) << static_cast<uint32_t>(c);
}

// vt100's clear is ESC [ H ESC [ J $<50>: the delay is taken out, anything else stays.
TEST(Padding, IsTakenOutOfACapability) {
    // A delay is "$<", a number with an optional decimal, optional '*' and '/', and ">". Without a
    // number ("$<x>") or a closing bracket ("costs $<") the text stays, and of "$$<10>" only the
    // second dollar belongs to the delay.
    struct Row {
        const char* capability;
        const char* plain;
    } rows[] = {
        {"\x1b[H\x1b[J$<50>", "\x1b[H\x1b[J"},
        {"\x1b[m\x0f$<2>", "\x1b[m\x0f"},
        {"$<5*/>\x1b[K", "\x1b[K"},
        {"\x1b[%i%p1%d;%p2%dH$<5.5*>", "\x1b[%i%p1%d;%p2%dH"},
        {"$<x>", "$<x>"},
        {"costs $<", "costs $<"},
        {"$$<10>", "$"},
        {"", ""},
    };
    for (const Row& row : rows) EXPECT_EQ(withoutPadding(row.capability), row.plain);
}
}  // namespace

// --- The Link part on the message line, where there is no title
// ---------------------------------------------------------

TEST(LinkNotice, SaysTheTitlesLinkPartAndLinkOffOnlyOnceItWasOn) {
    ShowStatus status;
    char text[64];
    composeLinkNotice(status, text, sizeof text);
    EXPECT_STREQ(text, "") << "Link never on";
    // linkUsed stays true to the end of the test; it is what makes the last notice "Link off"
    // instead of the empty text above.
    status.linkOn = status.linkUsed = true;
    status.linkPeers = 2;
    status.linkTempoCentiBpm = 12800;
    status.tempoCentiBpm = 9000;  // the other parts of the title are not the Link part
    status.blackout = true;
    composeLinkNotice(status, text, sizeof text);
    EXPECT_STREQ(text, "Link 128.0 BPM, 2 peers");
    status.linkPeers = 0;
    status.linkPeersLost = true;
    composeLinkNotice(status, text, sizeof text);
    EXPECT_STREQ(text, "Link 128.0 BPM, last peer left, tempo kept");
    // linkPeersLost is still set here, yet Link being off takes precedence over the lost peer.
    status.linkOn = false;
    composeLinkNotice(status, text, sizeof text);
    EXPECT_STREQ(text, "Link off");
}

// The hint object carries the state from one call to the next, so the calls form one timeline and
// their order and times matter.
TEST(LinkNotice, NoPeerForAFewSecondsSaysHowPeersAreFoundOnce) {
    constexpr int64_t s = 1'000'000'000;
    ShowStatus status;
    status.linkOn = status.linkUsed = true;
    LinkHint hint;
    // The first call that sees Link on without peers starts the wait, so it is counted from 10 s
    // and not from 0. One nanosecond short of linkHintAfterNs is too early; exactly that long is
    // due.
    EXPECT_FALSE(linkHintDue(hint, status, 10 * s));
    EXPECT_FALSE(linkHintDue(hint, status, 10 * s + linkHintAfterNs - 1));
    EXPECT_TRUE(linkHintDue(hint, status, 10 * s + linkHintAfterNs));
    EXPECT_FALSE(linkHintDue(hint, status, 60 * s)) << "once";
    // A peer came and left: the session's tempo is kept, and that is no reason for the hint.
    status.linkPeers = 1;
    EXPECT_FALSE(linkHintDue(hint, status, 61 * s));
    status.linkPeers = 0;
    status.linkPeersLost = true;
    EXPECT_FALSE(linkHintDue(hint, status, 100 * s));
    // Link off and on again, still alone: told again after a while.
    status.linkOn = false;
    status.linkPeersLost = false;
    // This call lets the hint see Link off, after which it may be given a second time.
    EXPECT_FALSE(linkHintDue(hint, status, 101 * s));
    status.linkOn = true;
    // The new wait starts here, at 102 s, when Link is first seen on again.
    EXPECT_FALSE(linkHintDue(hint, status, 102 * s));
    EXPECT_TRUE(linkHintDue(hint, status, 102 * s + linkHintAfterNs));
    EXPECT_NE(std::string(linkPeersHintText).find("UDP 20808"), std::string::npos);
    EXPECT_LE(std::strlen(linkPeersHintText), 78u) << "fits the message line";
}

namespace {
// The heard beat's part of the title, a row for each state.
TEST(WindowTitleText, SaysWhatIsHeardWhileListening) {
    // A row sets the heard fields of the status; those the state has no use for must not show in
    // the title.
    struct Case {
        HeardState state;
        uint32_t centiBpm;
        uint8_t confidence, barsLeft;
        int8_t level;
        bool clipping;
        const char* title;
    };
    // The tempo is again in hundredths, 12804 giving 128.0. Confidence shows only when locked and
    // bars left only when holding, with "bar" for exactly 1. The level closes each title, followed
    // only by clipping, except that noSignal and noInput put words in place of their -90.
    const Case cases[] = {
        {HeardState::listening, 0, 0, 0, -18, false, "vlxi: listening, -18 dB"},
        {HeardState::noSignal, 0, 0, 0, -90, false, "vlxi: listening, no signal"},
        {HeardState::noInput, 0, 0, 0, -90, false, "vlxi: listening, no input"},
        {HeardState::locked, 12804, 87, 0, -12, false, "vlxi: heard 128.0 BPM, 87% sure, -12 dB"},
        {HeardState::locked, 17400, 100, 0, 0, true,
         "vlxi: heard 174.0 BPM, 100% sure, 0 dB, clipping"},
        {HeardState::holding, 12000, 50, 29, -42, false,
         "vlxi: heard 120.0 BPM held, 29 bars left, -42 dB"},
        {HeardState::holding, 12000, 50, 1, -42, false,
         "vlxi: heard 120.0 BPM held, 1 bar left, -42 dB"},
        {HeardState::lost, 0, 0, 0, -30, false, "vlxi: heard beat lost, tempo kept, -30 dB"},
    };
    for (const Case& c : cases) {
        // A fresh snapshot for each row, so nothing carries over from the row before.
        ShowSnapshot inputs;
        inputs.status.listenOn = true;
        inputs.status.heardState = static_cast<uint8_t>(c.state);
        inputs.status.heardCentiBpm = c.centiBpm;
        inputs.status.heardConfidence = c.confidence;
        inputs.status.heardBarsLeft = c.barsLeft;
        inputs.status.heardLevelDb = c.level;
        inputs.status.heardClipping = c.clipping;
        char title[128];
        composeWindowTitle(inputs, title, sizeof title);
        EXPECT_STREQ(title, c.title);
    }
    // The state still says locked, but with listenOn left unset it must not be read.
    ShowSnapshot off;
    off.status.listenUsed = true;  // listening was on, is off: nothing said
    off.status.heardState = static_cast<uint8_t>(HeardState::locked);
    char title[128];
    composeWindowTitle(off, title, sizeof title);
    EXPECT_STREQ(title, "");
}
}  // namespace
