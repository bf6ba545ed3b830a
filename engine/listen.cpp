// Listening to the music: the key, which source leads the steps, the operator's view, the heard
// tempo proposed to Link.
#include "listen.h"

#include <cmath>
#include <cstring>

#include "beat_steps.h"
#include "link.h"
#include "platform/beat_timeline.h"
#include "platform/heard_beat.h"
#include "platform/link_session.h"
#include "platform/notice.h"
#include "platform/remote/show_status.h"
#include "tempo.h"

namespace {
bool listenUsed = false;
char toldProblem[160] = "";
uint8_t toldState = static_cast<uint8_t>(HeardState::off);
uint32_t proposedCentiBpm = 0;
double heardNsPerBeat = 0;  // the heard beat's period while it leads

bool heardBeat(const HeardStatus& heard) {
    return heard.state == HeardState::locked || heard.state == HeardState::holding;
}

// The heard beat leads the steps while it is locked or held; without it, a Link session that is
// on leads; with neither, the timer plays on at the heard beat's last step period.
void chooseLeader(const HeardStatus& heard) {
    bool heardLeads = listeningOn() && heardBeat(heard) && heard.centiBpm != 0;
    if (heardLeads) {
        heardNsPerBeat = 60e9 * 100 / heard.centiBpm;
        if (beatSource() == BeatSource::audio) return;
        chooseBeatSource(BeatSource::audio);
        followBeats(true);
        return;
    }
    if (beatSource() != BeatSource::audio) return;
    if (linkOn()) {
        chooseBeatSource(BeatSource::link);
        return;
    }
    // The heard beat's last tempo and phase go on as a tapped tempo, handed to the timer on the
    // grid's next step.
    if (heardNsPerBeat > 0 && beatsEngaged() &&
        keepStepPeriod(heardNsPerBeat * beatsPerStep(beatStepShift)))
        beatHandBackOnStep = 1;
    followBeats(false);
    chooseBeatSource(BeatSource::none);
}
}  // namespace

void toggleListening() {
    bool on = !listeningOn();
    switchListening(on);
    if (on) listenUsed = true;
    toldProblem[0] = '\0';
    proposedCentiBpm = 0;
    HeardStatus heard;
    heardStatus(heard);
    chooseLeader(heard);
}

void listeningTap(int64_t ns) {
    if (listeningOn()) heardTap(ns);
}

void followListening() {
    HeardStatus heard;
    heardStatus(heard);
    if (!listeningOn()) return;
    char problem[sizeof toldProblem];
    heardProblem(problem, sizeof problem);
    // Once per change, on every terminal: what went wrong, and the input back.
    if (std::strcmp(problem, toldProblem) != 0) {
        bool back = problem[0] == '\0';
        std::memcpy(toldProblem, problem, sizeof problem);
        postHostNotice(back ? std::string_view(listeningBackNotice) : std::string_view(problem));
    }
    uint8_t state = static_cast<uint8_t>(heard.state);
    if (state != toldState) {
        toldState = state;
        if (heard.state == HeardState::lost)
            postHostNotice("Beat lost: the steps keep the last tempo");
    }
    // A Link session that is on follows the heard tempo.
    if (heardBeat(heard) && linkOn() && heard.centiBpm != 0) {
        int32_t off = static_cast<int32_t>(heard.centiBpm) - static_cast<int32_t>(proposedCentiBpm);
        if (off > heardTempoProposalCentiBpm || off < -heardTempoProposalCentiBpm) {
            proposedCentiBpm = heard.centiBpm;
            proposeLinkTempo(heard.centiBpm / 100.0);
        }
    }
}

void shareListenStatus(ShowStatus& status) {
    HeardStatus heard;
    heardStatus(heard);
    // Wherever the foreground waits (a prompt, a held message), the steps take the heard beat.
    chooseLeader(heard);
    status.listenOn = listeningOn();
    status.listenUsed = listenUsed || status.listenOn;
    if (status.listenOn) listenUsed = true;
    HeardState state = status.listenOn ? heard.state : HeardState::off;
    status.heardState = static_cast<uint8_t>(state);
    // Only what holds now: a tempo and its confidence with a beat, bars left while holding, a
    // level while there is an input; nothing left over from a beat or an input that went.
    bool beat = heardBeat(heard);
    bool input = state != HeardState::off && state != HeardState::noInput;
    status.heardCentiBpm = status.listenOn && beat ? heard.centiBpm : 0;
    status.heardConfidence = status.listenOn && beat ? heard.confidence : 0;
    status.heardBarsLeft = status.listenOn && state == HeardState::holding ? heard.barsLeft : 0;
    // In steps of 3 dB, so that the title and the remotes hear of the level only as it moves.
    int level = input ? heard.levelDb : -90;
    status.heardLevelDb = static_cast<int8_t>(-3 * ((-level + 1) / 3));
    status.heardClipping = input && heard.clipping;
    status.latencyMs = heard.latencyMs;
    if (status.listenOn && beatSource() == BeatSource::audio) status.tempoCentiBpm = 0;
}

void resetListening() {
    if (listeningOn()) switchListening(false);
    listenUsed = false;
    toldProblem[0] = '\0';
    toldState = static_cast<uint8_t>(HeardState::off);
    proposedCentiBpm = 0;
    heardNsPerBeat = 0;
}
