// The test machine's heard beat, set by the test.
#include "fake_heard.h"

#include <cstdio>

namespace {
// Gates what heardStatus and heardProblem report; the values the test set stay stored while it is
// false and show again once listening is switched on.
bool on = false;
bool wantedAtStart = false;
HeardStatus status{};
std::string problem;
std::vector<int64_t> taps;
}  // namespace

void setFakeHeard(const HeardStatus& given, bool timelineValid, const BeatTimeline& timeline,
                  const std::string& text) {
    status = given;
    problem = text;
    if (timelineValid) {
        // With the tolerance the host's listener gives its line.
        BeatTimeline heard = timeline;
        heard.stepToleranceNs = heardStepToleranceNs;
        publishBeatTimeline(heard);
    } else {
        withdrawBeatTimeline();
    }
}

void setFakeListeningAtStart(bool wanted) {
    wantedAtStart = wanted;
}

const std::vector<int64_t>& fakeHeardTaps() {
    return taps;
}

void resetFakeHeard() {
    on = false;
    wantedAtStart = false;
    status = HeardStatus{};
    problem.clear();
    taps.clear();
}

bool listeningWantedAtStart() {
    return wantedAtStart;
}

void switchListening(bool wanted) {
    on = wanted;
}

bool listeningOn() {
    return on;
}

void heardTap(int64_t ns) {
    taps.push_back(ns);
}

void heardStatus(HeardStatus& given) {
    given = status;
    // Only the state is masked while off; the other fields still carry what the test set.
    if (!on) given.state = HeardState::off;
}

void heardProblem(char* text, int capacity) {
    // The text is cut to capacity - 1 characters and terminated. Passing it through %s keeps a
    // percent sign in the problem from being read as a format.
    std::snprintf(text, static_cast<size_t>(capacity), "%s", on ? problem.c_str() : "");
}
