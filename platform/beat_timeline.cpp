// The beat timeline's seam: the chosen source, and the timeline a source with a thread of its own
// publishes for the tick.
#include "beat_timeline.h"

#include <atomic>
#include <cmath>

#include "link_session.h"

namespace {
std::atomic<BeatSource> chosen{BeatSource::none};

// The published timeline: a sequence count (odd while the source writes) around relaxed words,
// as the lamp state's hand-off does. present is 0 before the first copy and after a withdrawal.
std::atomic<uint32_t> sequence{0};
std::atomic<int64_t> anchorNs{0};
std::atomic<double> anchorBeat{0};
std::atomic<double> nsPerBeat{0};
std::atomic<int64_t> stepTolerance{exactStepToleranceNs};
std::atomic<uint8_t> present{0};

// The tick's own: the last whole copy, for a capture that meets a copy being written.
BeatTimeline lastRead{0, 0, 0};
bool lastPresent = false;

bool readPublished(BeatTimeline& timeline) {
    uint32_t before = sequence.load(std::memory_order_acquire);
    if ((before & 1) == 0) {
        BeatTimeline read{anchorNs.load(std::memory_order_acquire),
                          anchorBeat.load(std::memory_order_acquire),
                          nsPerBeat.load(std::memory_order_acquire),
                          stepTolerance.load(std::memory_order_acquire)};
        bool there = present.load(std::memory_order_acquire) != 0;
        if (sequence.load(std::memory_order_relaxed) == before) {
            lastRead = read;
            lastPresent = there;
        }
    }
    timeline = lastRead;
    return lastPresent;
}

void write(const BeatTimeline& timeline, bool there) {
    uint32_t start = sequence.load(std::memory_order_relaxed) + 1;
    sequence.store(start, std::memory_order_relaxed);
    anchorNs.store(timeline.anchorNs, std::memory_order_release);
    anchorBeat.store(timeline.anchorBeat, std::memory_order_release);
    nsPerBeat.store(timeline.nsPerBeat, std::memory_order_release);
    stepTolerance.store(timeline.stepToleranceNs, std::memory_order_release);
    present.store(there ? 1 : 0, std::memory_order_release);
    sequence.store(start + 1, std::memory_order_release);
}
}  // namespace

void chooseBeatSource(BeatSource source) {
    chosen.store(source, std::memory_order_release);
}

BeatSource beatSource() {
    return chosen.load(std::memory_order_acquire);
}

uint32_t beatTempoCentiBpm() {
    switch (beatSource()) {
        case BeatSource::link:
            return linkSessionTempoCentiBpm();
        case BeatSource::audio: {
            double perBeat = nsPerBeat.load(std::memory_order_relaxed);
            if (present.load(std::memory_order_relaxed) == 0 || !(perBeat > 0)) return 0;
            return static_cast<uint32_t>(std::lround(60e9 * 100 / perBeat));
        }
        case BeatSource::none:
            break;
    }
    return 0;
}

void proposeBeatTempo(double bpm) {
    if (beatSource() == BeatSource::link) proposeLinkTempo(bpm);
}

bool captureBeatTimeline(BeatTimeline& timeline) {
    switch (beatSource()) {
        case BeatSource::link:
            return captureLinkTimeline(timeline);
        case BeatSource::audio:
            return readPublished(timeline);
        case BeatSource::none:
            break;
    }
    return false;
}

void publishBeatTimeline(const BeatTimeline& timeline) {
    write(timeline, true);
}

void withdrawBeatTimeline() {
    write(BeatTimeline{0, 0, 0}, false);
}

void resetBeatTimeline() {
    chosen.store(BeatSource::none);
    write(BeatTimeline{0, 0, 0}, false);
    sequence.store(0);
    lastRead = BeatTimeline{0, 0, 0};
    lastPresent = false;
}
