// Listening on the host: one thread that captures the input, tracks the beat and publishes it.
//
// Capture goes through PulseAudio's simple API (PipeWire answers it as well through
// pipewire-pulse): the thread is the stream's only user and blocks in each read, so the
// asynchronous API's main loop and callbacks would add nothing but locking; a source that goes
// away fails the read, which is all the thread needs to know to try again. The server is asked
// for mono float samples at 44.1 kHz, the tracker's own rate, and mixes and resamples whatever
// the source has. JACK is the second way in: a port of vlxi's own, connected to the ports named,
// filled by JACK's process callback into a lock-free ring; there the server's rate is taken as it
// is (44.1 or 48 kHz).
//
// Beats are timed by the sample count: each read tells how many samples came so far and, with
// the stream's latency, when the newest of them was heard; the earliest such estimate over the
// last seconds (a read can only come late, never early) puts sample 0 on the monotonic clock.
#include "listening.h"

#include <jack/jack.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "beat_tracker.h"
#include "platform/beat_timeline.h"
#include "platform/clock.h"
#include "platform/heard_beat.h"
#include "platform/keyboard.h"

namespace {
constexpr int blockFrames = 1024;
constexpr uint32_t pulseRate = 44100;
constexpr double silentLevel = 0.001;  // -60 dBFS
constexpr int64_t silentNs = 2'000'000'000;
constexpr int64_t clippingNs = 2'000'000'000;
constexpr double clippedLevel = 0.999;
constexpr int clockEstimates = 256;  // reads that make the sample clock's line (~6 s)
constexpr auto retryPause = std::chrono::milliseconds(1000);
constexpr int64_t statusPeriodNs = 100'000'000;

ListeningOptions options;

// The foreground's wish, and the thread.
std::mutex lock;
std::condition_variable wake;
bool wantOn = false;
bool quitting = false;
std::thread worker;
std::atomic<bool> workerDone{false};

bool timelinePublished = false;  // the listener's thread's own

// The status, for everybody.
std::atomic<uint8_t> shownState{static_cast<uint8_t>(HeardState::off)};
std::atomic<uint32_t> shownCentiBpm{0};
std::atomic<uint8_t> shownConfidence{0};
std::atomic<uint8_t> shownBarsLeft{0};
std::atomic<int8_t> shownLevel{-90};
std::atomic<bool> shownClipping{false};
std::atomic<int16_t> latencyMs{0};
std::atomic<uint32_t> statusChanges{0};
std::mutex problemLock;
std::string problem;

// Taps from the foreground: a small ring, the thread the only reader.
constexpr uint32_t tapRing = 16;
std::atomic<int64_t> taps[tapRing];
std::atomic<uint32_t> tapsWritten{0};

void setProblem(const std::string& text) {
    std::lock_guard<std::mutex> held(problemLock);
    if (problem == text) return;
    problem = text;
    statusChanges.fetch_add(1, std::memory_order_relaxed);
    wakeKeyTest();
}

// The listener's thread is the audio source's one writer.
void withdrawTimeline() {
    if (!timelinePublished) return;
    withdrawBeatTimeline();
    timelinePublished = false;
}

bool isJack(const std::string& input) {
    return input == "jack" || input.rfind("jack:", 0) == 0;
}

std::string inputName() {
    return options.input.empty() ? "the default input" : options.input;
}

// --- PulseAudio

pa_simple* openPulse(std::string& error) {
    pa_sample_spec format{PA_SAMPLE_FLOAT32NE, pulseRate, 1};
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.fragsize = blockFrames * sizeof(float);
    int code = 0;
    pa_simple* stream = pa_simple_new(nullptr, "vlxi", PA_STREAM_RECORD,
                                      options.input.empty() ? nullptr : options.input.c_str(),
                                      "beat", &format, nullptr, &attributes, &code);
    if (stream != nullptr) return stream;
    if (code == PA_ERR_NOENTITY)
        error = "No audio input named " + options.input + ": pactl list sources short lists them";
    else if (code == PA_ERR_CONNECTIONREFUSED || code == PA_ERR_INVALIDSERVER ||
             code == PA_ERR_CONNECTIONTERMINATED)
        error = "No audio server answers: start PulseAudio or PipeWire, or use /LISTEN=jack:PORT";
    else
        error = std::string("The audio input cannot be opened: ") + pa_strerror(code);
    return nullptr;
}

// --- JACK

struct JackInput {
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    uint32_t rate = 0;
    static constexpr uint32_t ringFrames = 1 << 17;
    float ring[ringFrames];
    std::atomic<uint64_t> written{0};  // frames, by the process callback
    uint64_t read = 0;
    // The last cycle: the frame count at its start and when its first frame was heard.
    std::atomic<uint32_t> cycleSequence{0};
    std::atomic<uint64_t> cycleFrames{0};
    std::atomic<int64_t> cycleNs{0};
    std::atomic<bool> shutDown{false};
};
JackInput* jack = nullptr;

int jackProcess(jack_nframes_t frames, void* data) {
    auto* input = static_cast<JackInput*>(data);
    const auto* samples = static_cast<const float*>(jack_port_get_buffer(input->port, frames));
    uint64_t at = input->written.load(std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < frames; ++i)
        input->ring[(at + i) % JackInput::ringFrames] = samples[i];
    jack_nframes_t start = 0, period = 0;
    jack_time_t startUs = 0, nextUs = 0;
    float periodUs = 0;
    if (jack_get_cycle_times(input->client, &start, &startUs, &nextUs, &periodUs) == 0) {
        jack_latency_range_t latency{};
        jack_port_get_latency_range(input->port, JackCaptureLatency, &latency);
        period = frames;
        // The frames of this cycle were heard during the cycle before, and the port's capture
        // latency before that.
        double heardNs = static_cast<double>(startUs) * 1000 -
                         (period + latency.max) * 1e9 / static_cast<double>(input->rate);
        uint32_t sequence = input->cycleSequence.load(std::memory_order_relaxed);
        input->cycleSequence.store(sequence + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        input->cycleFrames.store(at, std::memory_order_relaxed);
        input->cycleNs.store(static_cast<int64_t>(heardNs), std::memory_order_relaxed);
        input->cycleSequence.store(sequence + 2, std::memory_order_release);
    }
    input->written.store(at + frames, std::memory_order_release);
    return 0;
}

void closeJack() {
    if (jack == nullptr) return;
    if (jack->client != nullptr) jack_client_close(jack->client);
    delete jack;
    jack = nullptr;
}

void quiet(const char*) {}

bool openJack(std::string& error) {
    // JACK's own messages would land on the show's screen.
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    jack_status_t status{};
    jack_client_t* client = jack_client_open("vlxi", JackNoStartServer, &status);
    if (client == nullptr) {
        error = "No JACK server runs: start jackd, or listen through PulseAudio with /LISTEN";
        return false;
    }
    uint32_t rate = jack_get_sample_rate(client);
    if (!trackerRateSupported(rate)) {
        error = "The JACK server runs at " + std::to_string(rate) +
                " Hz: vlxi listens at 44100 or 48000 Hz";
        jack_client_close(client);
        return false;
    }
    jack = new JackInput;
    jack->client = client;
    jack->rate = rate;
    jack->port = jack_port_register(client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client, jackProcess, jack);
    jack_on_shutdown(
        client, [](void* data) { static_cast<JackInput*>(data)->shutDown.store(true); }, jack);
    if (jack->port == nullptr || jack_activate(client) != 0) {
        error = "The JACK input cannot be made";
        closeJack();
        return false;
    }
    // The ports named after "jack:", comma-separated; JACK mixes them into vlxi's input.
    std::string names = options.input.size() > 5 ? options.input.substr(5) : "";
    size_t from = 0;
    while (from < names.size()) {
        size_t comma = names.find(',', from);
        std::string name = names.substr(from, comma == std::string::npos ? comma : comma - from);
        if (!name.empty() && jack_connect(client, name.c_str(), jack_port_name(jack->port)) != 0) {
            error = "No JACK port named " + name + ": jack_lsp lists them";
            closeJack();
            return false;
        }
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return true;
}

// --- The thread

struct Listener {
    BeatTracker tracker;
    BeatFollower follower;
    double rate = pulseRate;
    uint64_t samples = 0;
    double estimates[clockEstimates];    // when sample 0 was heard, as each read says
    double estimatedAt[clockEstimates];  // the sample count of that read
    int estimateCount = 0, estimateNext = 0;
    // Sample s was heard at zeroNs + s x nsPerSample: the card's clock is not the monotonic
    // clock's, so its rate is measured too.
    double zeroNs = 0;
    double nsPerSample = 1e9 / pulseRate;
    int64_t lastSound = 0, lastClip = -clippingNs;
    int64_t lastStatus = 0;
    float peak = 0;   // since the status was last published
    float meter = 0;  // the level shown
    uint32_t tapsRead = 0;
    TrackerReport report;
};

// A read can only come late, never early: the earliest estimates of each quarter of the last
// reads make the clock line, its slope the card's rate against the monotonic clock.
void noteClock(Listener& l, double zeroEstimate) {
    l.estimates[l.estimateNext] = zeroEstimate;
    l.estimatedAt[l.estimateNext] = static_cast<double>(l.samples);
    l.estimateNext = (l.estimateNext + 1) % clockEstimates;
    if (l.estimateCount < clockEstimates) ++l.estimateCount;
    double nominal = 1e9 / l.rate;
    if (l.estimateCount < clockEstimates) {
        l.zeroNs = *std::min_element(l.estimates, l.estimates + l.estimateCount);
        l.nsPerSample = nominal;
        return;
    }
    constexpr int quarters = 4;
    double at[quarters], lowest[quarters];
    for (int q = 0; q < quarters; ++q) {
        lowest[q] = 1e300;
        for (int k = q * clockEstimates / quarters; k < (q + 1) * clockEstimates / quarters; ++k) {
            int i = (l.estimateNext + k) % clockEstimates;
            if (l.estimates[i] < lowest[q]) {
                lowest[q] = l.estimates[i];
                at[q] = l.estimatedAt[i];
            }
        }
    }
    double meanAt = 0, meanLow = 0;
    for (int q = 0; q < quarters; ++q) {
        meanAt += at[q] / quarters;
        meanLow += lowest[q] / quarters;
    }
    double covariance = 0, variance = 0;
    for (int q = 0; q < quarters; ++q) {
        covariance += (at[q] - meanAt) * (lowest[q] - meanLow);
        variance += (at[q] - meanAt) * (at[q] - meanAt);
    }
    double slope = variance > 0 ? covariance / variance : 0;
    slope = std::clamp(slope, -nominal * 0.01, nominal * 0.01);  // 1 % at most
    // The line through the lowest points, moved down onto the lowest of them.
    double intercept = meanLow - slope * meanAt;
    for (int q = 0; q < quarters; ++q) intercept = std::min(intercept, lowest[q] - slope * at[q]);
    l.zeroNs = intercept;
    l.nsPerSample = nominal + slope;
}

HeardState followState(const Listener& l, int64_t now) {
    switch (l.follower.state) {
        case FollowState::locked:
            return HeardState::locked;
        case FollowState::holding:
            return HeardState::holding;
        case FollowState::lost:
            if (now - l.lastSound < silentNs) return HeardState::lost;
            return HeardState::noSignal;
        case FollowState::searching:
            break;
    }
    return now - l.lastSound < silentNs ? HeardState::listening : HeardState::noSignal;
}

template <typename T, typename V>
void show(std::atomic<T>& field, V value, bool& changed) {
    if (field.load(std::memory_order_relaxed) == static_cast<T>(value)) return;
    field.store(static_cast<T>(value), std::memory_order_relaxed);
    changed = true;
}

void publishStatus(Listener& l, int64_t now, bool force) {
    if (!force && now - l.lastStatus < statusPeriodNs) return;
    l.lastStatus = now;
    bool changed = false;
    show(shownState, static_cast<uint8_t>(followState(l, now)), changed);
    double bpm = followerBpm(l.follower) * (1e9 / l.rate) / l.nsPerSample;
    show(shownCentiBpm, static_cast<uint32_t>(std::lround(bpm * 100)), changed);
    show(shownConfidence, followerConfidence(l.follower), changed);
    int64_t nowSample = static_cast<int64_t>(l.samples);
    show(shownBarsLeft, std::min(followerBarsLeft(l.follower, nowSample), 255), changed);
    // A peak meter's fall: 1.5 dB a tenth of a second, so the level reads steadily.
    l.meter = std::max(l.peak, l.meter * 0.84f);
    double db = l.meter > 0 ? 20 * std::log10(l.meter) : -90;
    show(shownLevel, static_cast<int8_t>(std::clamp(std::lround(db), -90L, 0L)), changed);
    show(shownClipping, now - l.lastClip < clippingNs, changed);
    l.peak = 0;
    if (changed) {
        statusChanges.fetch_add(1, std::memory_order_relaxed);
        wakeKeyTest();
    }
}

void publishLine(const Listener& l) {
    if (!followerLocked(l.follower)) {
        withdrawTimeline();
        return;
    }
    const BeatLine& line = l.follower.line;
    double latencyNs = latencyMs.load(std::memory_order_relaxed) * 1e6;
    double anchorNs = l.zeroNs + line.originSample * l.nsPerSample - latencyNs;
    publishBeatTimeline(BeatTimeline{static_cast<int64_t>(std::llround(anchorNs)),
                                     static_cast<double>(line.originBeat + l.follower.barShift),
                                     line.periodSamples * l.nsPerSample, heardStepToleranceNs});
    timelinePublished = true;
}

// One block of mono samples, the newest heard at `heardNs` (an estimate, maybe late).
void hear(Listener& l, const float* block, int count, double heardNs) {
    int64_t now = clockNanoseconds();
    l.samples += static_cast<uint64_t>(count);
    noteClock(l, heardNs - static_cast<double>(l.samples) * 1e9 / l.rate);
    float peak = 0;
    for (int i = 0; i < count; ++i) peak = std::max(peak, std::fabs(block[i]));
    l.peak = std::max(l.peak, peak);
    if (peak >= silentLevel) l.lastSound = now;
    if (peak >= clippedLevel) l.lastClip = now;
    bool reported = feedTracker(l.tracker, block, count, l.report);
    if (reported) followReport(l.follower, l.report);
    uint32_t written = tapsWritten.load(std::memory_order_acquire);
    if (written - l.tapsRead > tapRing) l.tapsRead = written - tapRing;
    for (; l.tapsRead != written; ++l.tapsRead) {
        double tapNs =
            static_cast<double>(taps[l.tapsRead % tapRing].load(std::memory_order_relaxed));
        followTap(l.follower, (tapNs - l.zeroNs) / l.nsPerSample);
    }
    if (l.follower.latencyMeasured) {
        l.follower.latencyMeasured = false;
        long ms = std::lround(l.follower.measuredLatencySamples * 1000 / l.rate);
        latencyMs.store(static_cast<int16_t>(std::clamp<long>(ms, minLatencyMs, maxLatencyMs)),
                        std::memory_order_relaxed);
        reported = true;
    }
    publishLine(l);
    publishStatus(l, now, reported);
}

bool stillWanted() {
    std::lock_guard<std::mutex> held(lock);
    return wantOn && !quitting;
}

void listenToPulse(Listener& l, pa_simple* stream) {
    std::vector<float> block(blockFrames);
    while (stillWanted()) {
        int code = 0;
        if (pa_simple_read(stream, block.data(), block.size() * sizeof(float), &code) < 0) {
            setProblem("The audio input " + inputName() +
                       " is gone: listening again when it is back");
            return;
        }
        pa_usec_t latency = pa_simple_get_latency(stream, &code);
        hear(l, block.data(), blockFrames,
             static_cast<double>(clockNanoseconds()) - static_cast<double>(latency) * 1000);
    }
}

void listenToJack(Listener& l) {
    std::vector<float> block(blockFrames);
    while (stillWanted()) {
        if (jack->shutDown.load()) {
            setProblem("The JACK server is gone: listening again when it is back");
            return;
        }
        uint64_t written = jack->written.load(std::memory_order_acquire);
        if (written - jack->read > JackInput::ringFrames / 2) jack->read = written - blockFrames;
        if (written - jack->read < blockFrames) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        for (int i = 0; i < blockFrames; ++i)
            block[static_cast<size_t>(i)] =
                jack->ring[(jack->read + static_cast<uint64_t>(i)) % JackInput::ringFrames];
        jack->read += blockFrames;
        uint32_t sequence = jack->cycleSequence.load(std::memory_order_acquire);
        uint64_t frames = jack->cycleFrames.load(std::memory_order_relaxed);
        int64_t ns = jack->cycleNs.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        double heard = static_cast<double>(clockNanoseconds());
        if (sequence % 2 == 0 && sequence == jack->cycleSequence.load(std::memory_order_relaxed))
            heard = static_cast<double>(ns) +
                    (static_cast<double>(jack->read) - static_cast<double>(frames)) * 1e9 / l.rate;
        hear(l, block.data(), blockFrames, heard);
    }
}

void setState(HeardState state) {
    shownState.store(static_cast<uint8_t>(state), std::memory_order_relaxed);
    // A new input, none or listening off: nothing heard before stands.
    shownCentiBpm.store(0, std::memory_order_relaxed);
    shownConfidence.store(0, std::memory_order_relaxed);
    shownBarsLeft.store(0, std::memory_order_relaxed);
    shownLevel.store(-90, std::memory_order_relaxed);
    shownClipping.store(false, std::memory_order_relaxed);
    statusChanges.fetch_add(1, std::memory_order_relaxed);
    wakeKeyTest();
}

void listen() {
    auto listener = std::make_unique<Listener>();
    for (;;) {
        {
            std::unique_lock<std::mutex> held(lock);
            wake.wait(held, [] { return wantOn || quitting; });
            if (quitting) break;
        }
        std::string error;
        pa_simple* stream = nullptr;
        bool opened =
            isJack(options.input) ? openJack(error) : (stream = openPulse(error)) != nullptr;
        if (!opened) {
            setProblem(error);
            setState(HeardState::noInput);
            std::unique_lock<std::mutex> held(lock);
            wake.wait_for(held, retryPause, [] { return !wantOn || quitting; });
            continue;
        }
        setProblem("");
        listener = std::make_unique<Listener>();
        Listener& l = *listener;
        l.rate = jack != nullptr ? jack->rate : pulseRate;
        startTracker(l.tracker, static_cast<uint32_t>(l.rate));
        resetFollower(l.follower, l.rate);
        l.lastSound = clockNanoseconds();
        l.tapsRead = tapsWritten.load(std::memory_order_acquire);
        setState(HeardState::listening);
        if (stream != nullptr) {
            listenToPulse(l, stream);
            pa_simple_free(stream);
        } else {
            listenToJack(l);
            closeJack();
        }
        withdrawTimeline();
        if (stillWanted()) {
            setState(HeardState::noInput);
            std::unique_lock<std::mutex> held(lock);
            wake.wait_for(held, retryPause, [] { return !wantOn || quitting; });
        }
    }
    workerDone.store(true);
}
}  // namespace

void setListeningOptions(const ListeningOptions& given) {
    options = given;
    latencyMs.store(static_cast<int16_t>(std::clamp(given.latencyMs, minLatencyMs, maxLatencyMs)));
}

bool checkListeningInput(std::string& error) {
    if (isJack(options.input)) {
        bool ok = openJack(error);
        closeJack();
        return ok;
    }
    pa_simple* stream = openPulse(error);
    if (stream == nullptr) return false;
    pa_simple_free(stream);
    return true;
}

void endListening() {
    {
        std::lock_guard<std::mutex> held(lock);
        quitting = true;
    }
    wake.notify_all();
    if (!worker.joinable()) return;
    // A read from a server that hangs never returns: the thread is left to the process's end.
    for (int i = 0; i < 50 && !workerDone.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (workerDone.load())
        worker.join();
    else
        worker.detach();
}

bool listeningWantedAtStart() {
    return options.atStart;
}

void switchListening(bool on) {
    {
        std::lock_guard<std::mutex> held(lock);
        if (wantOn == on || quitting) return;
        wantOn = on;
        if (on && !worker.joinable()) worker = std::thread(listen);
    }
    wake.notify_all();
    if (!on) {
        setProblem("");
        setState(HeardState::off);
    }
}

bool listeningOn() {
    std::lock_guard<std::mutex> held(lock);
    return wantOn;
}

void heardTap(int64_t ns) {
    uint32_t n = tapsWritten.load(std::memory_order_relaxed);
    taps[n % tapRing].store(ns, std::memory_order_relaxed);
    tapsWritten.store(n + 1, std::memory_order_release);
}

void heardStatus(HeardStatus& status) {
    status.state = static_cast<HeardState>(shownState.load(std::memory_order_relaxed));
    status.centiBpm = shownCentiBpm.load(std::memory_order_relaxed);
    status.confidence = shownConfidence.load(std::memory_order_relaxed);
    status.barsLeft = shownBarsLeft.load(std::memory_order_relaxed);
    status.levelDb = shownLevel.load(std::memory_order_relaxed);
    status.clipping = shownClipping.load(std::memory_order_relaxed);
    status.latencyMs = latencyMs.load(std::memory_order_relaxed);
    status.changes = statusChanges.load(std::memory_order_relaxed);
}

void heardProblem(char* text, int capacity) {
    std::lock_guard<std::mutex> held(problemLock);
    std::snprintf(text, static_cast<size_t>(capacity), "%s", problem.c_str());
}
