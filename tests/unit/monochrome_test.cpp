// The colours the screen uses, on a terminal without colour: what the colours tell apart stays
// apart.
#include <gtest/gtest.h>

#include "console/console.h"
#include "platform/monochrome.h"

namespace {
struct LookCase {
    uint8_t attribute;
    MonochromeLook look;  // hidden, bright, dim, underline, reverse
};

class Monochrome : public ::testing::TestWithParam<LookCase> {};

TEST_P(Monochrome, ShowsTheAttributeAsTheAdapterDid) {
    MonochromeLook look = monochromeLook(GetParam().attribute);
    MonochromeLook want = GetParam().look;
    EXPECT_EQ(look.hidden, want.hidden);
    EXPECT_EQ(look.bright, want.bright);
    EXPECT_EQ(look.dim, want.dim);
    EXPECT_EQ(look.underline, want.underline);
    EXPECT_EQ(look.reverse, want.reverse);
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, Monochrome,
    ::testing::Values(LookCase{0x00, {true, false, false, false, false}},   // resting state
                      LookCase{0x07, {false, false, false, false, false}},  // light grey
                      LookCase{0x08, {false, false, true, false, false}},   // dark grey
                      LookCase{0x0E, {false, true, false, false, false}},   // yellow
                      LookCase{0x0F, {false, true, false, false, false}},   // white
                      LookCase{0x01, {false, false, false, true, false}},   // underline
                      LookCase{0x09, {false, true, false, true, false}},    // bright underline
                      LookCase{0x70, {false, false, false, false, true}},   // reverse video
                      LookCase{0x7F, {false, true, false, false, true}}));

bool sameLook(uint8_t a, uint8_t b) {
    MonochromeLook x = monochromeLook(a), y = monochromeLook(b);
    return x.hidden == y.hidden && x.bright == y.bright && x.dim == y.dim &&
           x.underline == y.underline && x.reverse == y.reverse;
}

TEST(Monochrome, TheScreensNeighboursDifferWithoutColour) {
    // The selected slot's number among the others, the highlighted step number among the others,
    // a menu hot key beside the menu text, the names beside the slot numbers.
    EXPECT_FALSE(sameLook(white, darkGrey));
    EXPECT_FALSE(sameLook(yellow, lightGrey));
    EXPECT_FALSE(sameLook(white, lightGrey));
    EXPECT_FALSE(sameLook(lightGrey, darkGrey));
    EXPECT_FALSE(sameLook(black, lightGrey));
}
}  // namespace
