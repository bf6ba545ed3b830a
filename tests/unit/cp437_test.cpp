// The code page 437 table: the glyphs the screen draws, and back again for typed characters.
#include <gtest/gtest.h>

#include <string>

#include "platform/cp437.h"

namespace {
struct GlyphCase {
    uint8_t code;
    char32_t glyph;
};

class DrawnGlyphs : public ::testing::TestWithParam<GlyphCase> {};

TEST_P(DrawnGlyphs, ShowAsThePcShowsThem) {
    EXPECT_EQ(cp437ToUnicode(GetParam().code), GetParam().glyph);
    EXPECT_EQ(unicodeToCp437(GetParam().glyph), GetParam().code);
}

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
    for (int code = 32; code < 256; ++code)
        EXPECT_EQ(unicodeToCp437(cp437ToUnicode(static_cast<uint8_t>(code))), code) << code;
}

TEST(CodePage437, TheFirstRowIsDrawnAsGlyphsButTypedAsControls) {
    for (int code = 1; code < 32; ++code) {
        char32_t glyph = cp437ToUnicode(static_cast<uint8_t>(code));
        EXPECT_GE(glyph, 0x80u) << "code " << code << " drawn as a control";
        EXPECT_EQ(unicodeToCp437(glyph), code);
        EXPECT_EQ(unicodeToCp437(static_cast<char32_t>(code)), code);
    }
    EXPECT_EQ(cp437ToUnicode(0), U' ');
}

TEST(CodePage437, NoTwoCodesShareAGlyph) {
    for (int a = 1; a < 256; ++a)
        for (int b = a + 1; b < 256; ++b)
            EXPECT_NE(cp437ToUnicode(static_cast<uint8_t>(a)),
                      cp437ToUnicode(static_cast<uint8_t>(b)))
                << a << " and " << b;
}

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
    char out[4];
    int length = encodeUtf8(GetParam().character, out);
    EXPECT_EQ(std::string(out, static_cast<size_t>(length)), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Lengths, Utf8,
                         ::testing::Values(Utf8Case{U'A', "A"}, Utf8Case{U'\u00B7', "\xC2\xB7"},
                                           Utf8Case{U'\u263A', "\xE2\x98\xBA"},
                                           Utf8Case{U'\U0001F600', "\xF0\x9F\x98\x80"},
                                           Utf8Case{char32_t{0xD800}, "\xEF\xBF\xBD"}));
}  // namespace
