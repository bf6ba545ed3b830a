/*
 * Checks that a reset fake machine holds the built-in eight-step chaser.
 */
#include <gtest/gtest.h>

#include "engine/playback.h"
#include "platform/fake/fake.h"

TEST(Smoke, BuiltInChaser) {
    resetFakeMachine();
    EXPECT_EQ(leftTrack.count, 8);
}
