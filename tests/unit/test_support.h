// Shared helpers of the unit tests: text memory read back as strings, a scratch directory.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/live_modes.h"
#include "console/main_loop.h"
#include "console/screen.h"
#include "engine/lamp_chain.h"
#include "engine/playback.h"
#include "engine/start_end.h"
#include "patterns/slots.h"
#include "platform/device/device.h"
#include "platform/fake/fake.h"
#include "platform/textmem.h"

// The characters of row `row` from `column`, `length` cells long.
inline std::string screenText(int column, int row, int length) {
    std::string text;
    for (int i = 0; i < length; ++i)
        text += static_cast<char>(readTextCell(column + i, row).character);
    return text;
}

inline uint8_t screenColour(int column, int row) {
    return readTextCell(column, row).attribute & 0x0F;
}

// Every cell of text memory, attribute and character, for comparing whole screens.
inline std::vector<uint16_t> snapshot() {
    std::vector<uint16_t> cells;
    for (int row = 1; row <= 25; ++row)
        for (int column = 1; column <= 80; ++column) {
            TextCell cell = readTextCell(column, row);
            cells.push_back(static_cast<uint16_t>(cell.attribute << 8 | cell.character));
        }
    return cells;
}

// Between operations: the message line as window, the cursor at its column 1, colour 0.
inline void expectRestingState() {
    EXPECT_EQ(console.left, 1);
    EXPECT_EQ(console.top, 24);
    EXPECT_EQ(console.right, 80);
    EXPECT_EQ(console.bottom, 24);
    EXPECT_EQ(console.column, 1);
    EXPECT_EQ(console.row, 24);
    EXPECT_EQ(console.textColor, black);
}

inline bool operator==(const PatternStep& a, const PatternStep& b) {
    return a.left == b.left && a.right == b.right;
}

inline std::ostream& operator<<(std::ostream& out, const PatternStep& step) {
    return out << "(" << int(step.left) << "," << int(step.right) << ")";
}

// The machine as the start-up sequence leaves it before the main loop runs: initial state,
// no handler installed, no port writes recorded, slot 1 selected.
inline void resetStartedMachine() {
    resetFakeMachine();
    resetConsole();
    resetBuiltInTracks();
    if (handlerInstalled) removeTickHandler();
    initState();
    clearPortWrites();
    for (uint8_t slot : {randomSlot, manualSlot}) {
        slotTable[slot].steps[1] = {0, 0};
        slotTable[slot].modified = 0;
    }
    selectedSlot = 1;
    viewPage = 0;
    activeSlot = 0;
    randomCoefficient = 3;
    key = noKey;
}

// The started machine playing on the lamps of port 3B0h: the screen drawn, the tick handler
// installed, the step delay of the delay index, no port writes recorded yet.
inline void startPlayingOnMono() {
    resetStartedMachine();
    drawScreen();
    devicePort = monoPort;
    attachDevice(monoPort);
    installTickHandler();
    stepDelay = delayTable[delayIndex];
    clearPortWrites();
}

// Delivers ticks one at a time until a playback step writes to the port: how many ticks it took,
// or 0 when none came within the limit.
inline int ticksToNextStep(int limit) {
    for (int tick = 1; tick <= limit; ++tick) {
        size_t before = portWrites().size();
        deliverTicks(1);
        if (portWrites().size() != before) return tick;
    }
    return 0;
}

// A fresh empty directory as the current directory for the test's lifetime.
class ScratchDirectory {
  public:
    ScratchDirectory();
    ~ScratchDirectory();
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::string previous_;
};
