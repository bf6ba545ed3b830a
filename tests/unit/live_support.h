// Shared set-up of the live-control tests: a fresh machine, patterns by value, keys one by one.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "console/console.h"
#include "console/live_modes.h"
#include "console/main_loop.h"
#include "engine/playback.h"
#include "engine/start_end.h"
#include "patterns/slots.h"
#include "platform/fake/fake.h"
#include "platform/keyboard.h"
#include "test_support.h"

namespace live {

constexpr uint8_t enter = 13;
constexpr uint8_t escape = 27;

// A scripted key: a plain character, or an extended key given by ext(scanCode).
using Key = uint16_t;
constexpr Key ext(uint8_t scanCode) {
    return static_cast<Key>(0x100 | scanCode);
}

inline void type(Key key) {
    if (key & 0x100)
        typeExtended(static_cast<uint8_t>(key & 0xFF));
    else
        typeKey(static_cast<uint8_t>(key));
}

inline void setPattern(uint8_t slot, const std::vector<PatternStep>& steps) {
    PatternSlot& s = slotTable[slot];
    s.count = static_cast<uint8_t>(steps.size());
    for (size_t i = 0; i < steps.size(); ++i) s.steps[i + 1] = steps[i];
}

inline std::vector<PatternStep> patternOf(uint8_t slot) {
    const PatternSlot& s = slotTable[slot];
    return std::vector<PatternStep>(s.steps + 1, s.steps + 1 + s.count);
}

// A pattern of `count` steps whose bytes differ from step to step.
inline std::vector<PatternStep> numberedSteps(int count) {
    std::vector<PatternStep> steps;
    for (int i = 1; i <= count; ++i)
        steps.push_back({static_cast<uint8_t>(i * 37 + 11), static_cast<uint8_t>(i * 91 + 5)});
    return steps;
}

// Types `keys` one at a time, each only once the system has handled the one before and polls
// again with an empty buffer; `after(i)` then looks at the state that key i left. When all
// are handled, `last` is typed (Alt+Q for the main loop, Esc for the editor).
inline void typeOneByOne(const std::vector<Key>& keys, std::function<void(size_t)> after,
                         Key last) {
    auto next = std::make_shared<size_t>(0);
    auto done = std::make_shared<bool>(false);
    setIdleHook([=] {
        if (*done) return;
        if (*next > 0) after(*next - 1);
        if (*next < keys.size()) {
            type(keys[(*next)++]);
        } else {
            type(last);
            *done = true;
        }
    });
}

// Runs the main loop on `keys`, typed one by one after the Esc that the start's message may want,
// then Alt+Q; `after(i)`, when given, looks at the state that key i left.
inline void runKeysInTheMainLoop(const std::vector<Key>& keys,
                                 std::function<void(size_t)> after = {}) {
    typeKey(escape);
    typeOneByOne(
        keys,
        [after](size_t i) {
            if (after) after(i);
        },
        ext(altQ));
    runMainLoop();
}

}  // namespace live
