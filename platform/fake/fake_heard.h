// The test machine's heard beat: a listener whose state, timeline and problem the test sets,
// and the taps it was handed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/beat_timeline.h"
#include "platform/heard_beat.h"

// While listening: this status and this problem; the timeline is published as the listener's
// thread does while the beat is locked or held (valid), else withdrawn.
void setFakeHeard(const HeardStatus& status, bool timelineValid, const BeatTimeline& timeline,
                  const std::string& problem = "");
void setFakeListeningAtStart(bool wanted);
const std::vector<int64_t>& fakeHeardTaps();
void resetFakeHeard();
