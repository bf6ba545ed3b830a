// The listening tests' music as a table: every track's sections, shared by the program that
// writes the tracks and the tests that check what is heard in them.
#pragma once

enum class Pattern { four, breakbeat, halftime, swing, pads };

struct Section {
    int bars;  // 0 ends the list
    double bpm;
    Pattern pattern;
};

struct TestTrack {
    const char* name;
    Section sections[3];
};

inline constexpr TestTrack testTracks[] = {
    {"four_90", {{10, 90, Pattern::four}}},
    {"four_120", {{12, 120, Pattern::four}}},
    {"four_128", {{12, 128, Pattern::four}}},
    {"four_140", {{14, 140, Pattern::four}}},
    {"break_174", {{16, 174, Pattern::breakbeat}}},
    {"halftime_140", {{14, 140, Pattern::halftime}}},
    {"swing_120", {{12, 120, Pattern::swing}}},
    {"breakdown_128", {{6, 128, Pattern::four}, {16, 128, Pattern::pads}, {5, 128, Pattern::four}}},
    {"change_120_128", {{10, 120, Pattern::four}, {10, 128, Pattern::four}}},
};
