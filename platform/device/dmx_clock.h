// The DMX sender's frame clock: when the next frame goes out, with the time handed in (so that
// tests drive it by hand and never sleep).
//
// While the lamp state changes, frames go out at most framesPerSecond times a second, one frame
// period or more apart, each carrying the newest state: steps that fall between two frames are
// merged, only the newest goes out, and a change waits at most one period. While nothing
// changes, the current state is repeated every keep-alive interval (0.8 s, or one period when
// that is longer), so that receivers which declare a silent source lost never do.
#pragma once

#include <cstdint>

constexpr int dmxDefaultFramesPerSecond = 40;
constexpr int dmxMaxFramesPerSecond = 44;  // what a DMX line carries with 512 channels
constexpr int64_t dmxKeepAliveNs = 800'000'000;

struct DmxFrameClock {
    int64_t periodNs;       // 1 s / frames per second
    int64_t keepAliveNs;    // the longest silence while nothing changes
    bool sentAny;           // to this receiver
    uint32_t sentSequence;  // the lamp state's sequence in the last frame
    int64_t sentAtNs;       // when the last frame went out
};

// What the sender does now: send the newest state, or wait for waitNs, and let a newly
// published state end that wait at once only when wakeOnNewState (otherwise a new state would
// have to wait for the period anyway, and the tick thread is spared the wake).
struct DmxFrameStep {
    bool send;
    int64_t waitNs;
    bool wakeOnNewState;
};

// framesPerSecond from 1 to dmxMaxFramesPerSecond.
void startFrameClock(DmxFrameClock& clock, int framesPerSecond);
// The receiver knows nothing yet (a new connection): the newest state goes out at once.
void forgetFramesSent(DmxFrameClock& clock);
DmxFrameStep nextFrameStep(const DmxFrameClock& clock, uint32_t newestSequence, int64_t nowNs);
void frameSent(DmxFrameClock& clock, uint32_t sequence, int64_t nowNs);
