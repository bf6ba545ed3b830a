// The code page 437 table: the glyphs the screen draws, and back again for typed characters.
#include <gtest/gtest.h>

#include <string>

#include "platform/cp437.h"

namespace {
struct GlyphCase {
    uint8_t code;
    char32_t glyph;
};

// Each case is checked both ways in the one body, so a pair belongs in the list only if its glyph
// leads back to that same code.
class DrawnGlyphs : public ::testing::TestWithParam<GlyphCase> {};

TEST_P(DrawnGlyphs, ShowAsThePcShowsThem) {
    EXPECT_EQ(cp437ToUnicode(GetParam().code), GetParam().glyph);
    EXPECT_EQ(unicodeToCp437(GetParam().glyph), GetParam().code);
}

// Codes 249 and 250 both draw a dot, but as U+2219 and U+00B7; the way back must keep the two
// apart.
INSTANTIATE_TEST_SUITE_P(Screen, DrawnGlyphs,
                         ::testing::Values(GlyphCase{1, U'\u263A'}, GlyphCase{250, U'\u00B7'},
                                           GlyphCase{218, U'\u250C'}, GlyphCase{191, U'\u2510'},
                                           GlyphCase{192, U'\u2514'}, GlyphCase{217, U'\u2518'},
                                           GlyphCase{196, U'\u2500'}, GlyphCase{179, U'\u2502'},
                                           GlyphCase{194, U'\u252C'}, GlyphCase{193, U'\u2534'},
                                           GlyphCase{127, U'\u2302'}, GlyphCase{255, U'\u00A0'},
                                           GlyphCase{249, U'\u2219'}, GlyphCase{128, U'\u00C7'},
                                           GlyphCase{225, U'\u00DF'}));

TEST(CodePage437, EveryCodeAboveTheControlsRoundTrips) {
    // The counter is an int because a uint8_t wraps from 255 to 0 and the loop would never end. It
    // also lets a result of -1 show up as a mismatch.
    for (int code = 32; code < 256; ++code)
        EXPECT_EQ(unicodeToCp437(cp437ToUnicode(static_cast<uint8_t>(code))), code) << code;
}

TEST(CodePage437, TheFirstRowIsDrawnAsGlyphsButTypedAsControls) {
    // Code 0 stays out of the loop: it is drawn as a space, and the space leads back to 32, so 0
    // cannot round trip.
    for (int code = 1; code < 32; ++code) {
        char32_t glyph = cp437ToUnicode(static_cast<uint8_t>(code));
        // A glyph at 0x80 or above cannot be the control character itself, so the two lookups
        // below take different characters to the same code: for code 1, both U+263A and U+0001
        // give 1.
        EXPECT_GE(glyph, 0x80u) << "code " << code << " drawn as a control";
        EXPECT_EQ(unicodeToCp437(glyph), code);
        EXPECT_EQ(unicodeToCp437(static_cast<char32_t>(code)), code);
    }
    EXPECT_EQ(cp437ToUnicode(0), U' ');
}

TEST(CodePage437, NoTwoCodesShareAGlyph) {
    // Starting at 1 leaves out code 0, which shares the space with 32. With b always above a, each
    // pair is compared once.
    for (int a = 1; a < 256; ++a)
        for (int b = a + 1; b < 256; ++b)
            EXPECT_NE(cp437ToUnicode(static_cast<uint8_t>(a)),
                      cp437ToUnicode(static_cast<uint8_t>(b)))
                << a << " and " << b;
}

// No code is negative, so -1 cannot be mistaken for one. The two characters lie on either side of
// U+FFFF, so a lookup that kept only 16 bits of its input would not go unnoticed by type alone.
TEST(CodePage437, CharactersOutsideItHaveNoCode) {
    EXPECT_EQ(unicodeToCp437(U'\u20AC'), -1);
    EXPECT_EQ(unicodeToCp437(U'\U0001F600'), -1);
}

struct Utf8Case {
    char32_t character;
    std::string bytes;
};

class Utf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, EncodesEachLength) {
    // Four bytes is the longest UTF-8 sequence. The string below is built from the returned
    // length, so no terminator is expected in the buffer.
    char out[4];
    int length = encodeUtf8(GetParam().character, out);
    EXPECT_EQ(std::string(out, static_cast<size_t>(length)), GetParam().bytes);
}

// One to four bytes, then a surrogate, which UTF-8 cannot carry and which comes out as U+FFFD. For
// U+00B7 the bits split into 00010 and 110111, giving C2 B7.
INSTANTIATE_TEST_SUITE_P(Lengths, Utf8,
                         ::testing::Values(Utf8Case{U'A', "A"}, Utf8Case{U'\u00B7', "\xC2\xB7"},
                                           Utf8Case{U'\u263A', "\xE2\x98\xBA"},
                                           Utf8Case{U'\U0001F600', "\xF0\x9F\x98\x80"},
                                           Utf8Case{char32_t{0xD800}, "\xEF\xBF\xBD"}));
}  // namespace

// Where the locale cannot show a glyph: the terminal's line drawing for the frames, ASCII for
// the rest.
struct StandInCase {
    uint8_t code;
    char lineDrawing;  // VT100 alternate-set letter, 0 for none
    char ascii;
};

class StandIns : public ::testing::TestWithParam<StandInCase> {};

TEST_P(StandIns, StandForTheGlyphsTheScreenDraws) {
    EXPECT_EQ(cp437LineDrawing(GetParam().code), GetParam().lineDrawing);
    EXPECT_EQ(cp437AsciiStandIn(GetParam().code), GetParam().ascii);
}

// The '0' of code 219 is a letter of the set, while a plain 0 means none. Double lines share the
// letters of single ones (201 and 218 are both 'l'), but 205 keeps its own ASCII '=' where 196 has
// '-'.
INSTANTIATE_TEST_SUITE_P(Screen, StandIns,
                         ::testing::Values(StandInCase{218, 'l', '+'}, StandInCase{191, 'k', '+'},
                                           StandInCase{192, 'm', '+'}, StandInCase{217, 'j', '+'},
                                           StandInCase{196, 'q', '-'}, StandInCase{179, 'x', '|'},
                                           StandInCase{194, 'w', '+'}, StandInCase{193, 'v', '+'},
                                           StandInCase{201, 'l', '+'}, StandInCase{205, 'q', '='},
                                           StandInCase{219, '0', '#'}, StandInCase{177, 'a', '#'},
                                           StandInCase{1, 0, '*'}, StandInCase{250, 0, '.'},
                                           StandInCase{249, 0, '.'}, StandInCase{255, 0, ' '},
                                           StandInCase{0, 0, ' '}, StandInCase{'A', 0, 'A'},
                                           StandInCase{130, 0, 'e'}, StandInCase{127, 0, '^'}));

TEST(CodePage437, EveryCodeHasAPrintableAsciiStandIn) {
    for (int code = 0; code < 256; ++code) {
        char c = cp437AsciiStandIn(static_cast<uint8_t>(code));
        EXPECT_TRUE(c >= ' ' && c <= '~') << "code " << code;
        // Printable ASCII must stand for itself. 127 is left out because it is drawn as U+2302 and
        // stands as '^'.
        if (code > ' ' && code < 0x7F) {
            EXPECT_EQ(c, code);
        }
        if (code > ' ' && code != 255) {
            EXPECT_NE(c, ' ') << "code " << code << " stands as a blank";
        }
    }
}

TEST(CodePage437, LineDrawingIsTheVt100AlternateSet) {
    const std::string vt100Set = "`afgjklmnopqrstuvwxyz{|}~0";
    for (int code = 0; code < 256; ++code) {
        char letter = cp437LineDrawing(static_cast<uint8_t>(code));
        // Zero means no line drawing and is allowed here; the range check below narrows where it
        // may occur.
        if (letter) {
            EXPECT_NE(vt100Set.find(letter), std::string::npos) << "code " << code;
        }
        if (code >= 0xB0 && code <= 0xDF) {  // every box drawing code and block has one
            EXPECT_NE(letter, 0) << "code " << code;
        }
    }
}
