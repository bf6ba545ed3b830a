// Listening in real time: vlxi /SIM /LISTEN captures a private PulseAudio server's null sink
// (its own socket and runtime directory) while paplay plays a track of the tests' own into it;
// the steps it plays are on the track's beats. The server killed, vlxi says so (in the title and
// on the message line) and plays on; the server back, it listens again by itself and says so. A
// JACK server on the dummy driver the same way.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/link/link_run.h"
#include "tests/listen/heard_tracks.h"

extern char** environ;

using namespace linkrun;

namespace {
std::string musicFile(const std::string& name, const char* extension) {
    return std::string(VLXI_TEST_MUSIC_DIR) + "/" + name + extension;
}

pid_t spawn(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void end(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

bool found(const char* program) {
    std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// A PulseAudio server of the test's own: a null sink "vlxitest" whose monitor vlxi captures.
class PrivatePulse {
  public:
    PrivatePulse() {
        char name[] = "/tmp/vlxi-pulse-XXXXXX";
        directory_ = mkdtemp(name) ? name : "";
        std::string script = directory_ + "/server.pa";
        FILE* file = std::fopen(script.c_str(), "w");
        if (file == nullptr) return;
        std::fprintf(file,
                     "load-module module-native-protocol-unix auth-anonymous=1 socket=%s/native\n"
                     "load-module module-null-sink sink_name=vlxitest rate=44100\n",
                     directory_.c_str());
        std::fclose(file);
        setenv("XDG_RUNTIME_DIR", directory_.c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + directory_ + "/native").c_str(), 1);
        setenv("PULSE_CLIENTCONFIG", "/dev/null", 1);
    }
    ~PrivatePulse() {
        stop();
        paplayStop();
        std::filesystem::remove_all(directory_);
    }
    bool start() {
        pid_ = spawn({"pulseaudio", "-n", "-F", directory_ + "/server.pa", "--daemonize=no",
                      "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
                      "--system=false"});
        return pid_ > 0 &&
               waitUntil([] { return std::system("pactl info >/dev/null 2>&1") == 0; }, 10);
    }
    void stop() { end(pid_); }
    // paplay into the sink; the time it was started.
    int64_t play(const std::string& wav) {
        int64_t at = monotonicNow();
        player_ = spawn({"paplay", "-d", "vlxitest", wav});
        return at;
    }
    void paplayStop() { end(player_); }

  private:
    std::string directory_;
    pid_t pid_ = -1, player_ = -1;
};

// The steps from `from` on against the track's beats (played from `start`): how far each step is
// from its beat once the common offset (the server's and paplay's own start-up) is taken out,
// and that offset.
struct StepPhases {
    std::vector<double> spreadMs;
    double offsetMs = 0;
    double medianIntervalMs = 0;
    int notNextBeat = 0;  // steps that were not on the beat after the step before
};

StepPhases phasesOf(const std::vector<int64_t>& steps, const std::vector<TruthBeat>& beats,
                    int64_t start) {
    StepPhases phases;
    std::vector<double> offsets, intervals;
    std::ptrdiff_t lastBeat = -1;
    for (size_t i = 0; i < steps.size(); ++i) {
        double t = static_cast<double>(steps[i] - start) / 1e9;
        auto near = std::min_element(beats.begin(), beats.end(), [&](auto& a, auto& b) {
            return std::fabs(a.seconds - t) < std::fabs(b.seconds - t);
        });
        offsets.push_back((t - near->seconds) * 1000);
        if (i > 0) intervals.push_back(static_cast<double>(steps[i] - steps[i - 1]) / 1e6);
        auto beat = near - beats.begin();
        if (i > 0 && beat != lastBeat + 1) ++phases.notNextBeat;
        lastBeat = beat;
    }
    if (offsets.empty()) return phases;
    std::vector<double> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    phases.offsetMs = sorted[sorted.size() / 2];
    for (double o : offsets) phases.spreadMs.push_back(o - phases.offsetMs);
    std::sort(intervals.begin(), intervals.end());
    if (!intervals.empty()) phases.medianIntervalMs = intervals[intervals.size() / 2];
    return phases;
}

TEST(ListenLive, StepsOnTheBeatsOfAPulseAudioSourceAndBackAfterTheServerWasGone) {
    if (!found("pulseaudio") || !found("paplay") || !found("pactl"))
        GTEST_SKIP() << "pulseaudio and pulseaudio-utils are not installed";
    PrivatePulse pulse;
    ASSERT_TRUE(pulse.start()) << "the private PulseAudio server did not start";
    StampedVlxi vlxi({"/SIM", "/LISTEN=vlxitest.monitor"});
    ASSERT_TRUE(vlxi.started());
    ASSERT_TRUE(vlxi.terminal().waitFor("Alt-Q", 10)) << "vlxi did not start";
    vlxi.terminal().send("\x1b");  // the message that no program file is there
    std::vector<TruthBeat> beats = readBeats(musicFile("four_128", ".beats"));
    int64_t start = pulse.play(musicFile("four_128", ".wav"));
    // Locked within 8 s of music, with time to spare for a loaded machine.
    ASSERT_TRUE(vlxi.terminal().waitFor("\x1b]2;vlxi: heard 12", 20)) << "never locked";
    pause(1);
    int64_t from = monotonicNow();
    pause(5);
    // Every step's tick is due on its beat of the track, within 40 ms once the common offset is
    // out (what the latency setting takes out), each on the beat after the step before: a step
    // played a whole tick late (55 ms at the default rate) fails it, while the heard line's own
    // spread on a loaded machine (up to about 21 ms beside four busy cores) does not; the 25 ms
    // the show aims at is the listening benchmark's and the quiet runs' (2-5 ms). The
    // steps as played, which a loaded machine may wake late now and then, are on their beats in
    // the middle of them.
    StepPhases due = phasesOf(vlxi.stepsSince(from, true), beats, start);
    StepPhases played = phasesOf(vlxi.stepsSince(from), beats, start);
    ASSERT_GE(due.spreadMs.size(), 9u);
    std::string shown;
    for (double ms : due.spreadMs) shown += " " + std::to_string(static_cast<int>(std::lround(ms)));
    std::printf(
        "steps %zu, offset %.1f ms, due spread p50 %.1f p99 %.1f max %.1f ms, played p50 "
        "%.1f max %.1f ms, interval %.2f ms\n",
        due.spreadMs.size(), due.offsetMs, absolutePercentile(due.spreadMs, 50),
        absolutePercentile(due.spreadMs, 99), absolutePercentile(due.spreadMs, 100),
        absolutePercentile(played.spreadMs, 50), absolutePercentile(played.spreadMs, 100),
        due.medianIntervalMs);
    EXPECT_NEAR(due.medianIntervalMs, 60000.0 / 128, 2) << "the steps' tempo";
    EXPECT_LE(absolutePercentile(due.spreadMs, 99), 40) << "about their beats (ms):" << shown;
    EXPECT_EQ(due.notNextBeat, 0) << "each step on the next beat (ms):" << shown;
    EXPECT_LE(absolutePercentile(played.spreadMs, 50), 10) << "as played";
    EXPECT_LE(std::fabs(due.offsetMs), 150) << "the steps are off the music by their offset";

    // The server gone: said, and the steps go on.
    pulse.paplayStop();
    pulse.stop();
    EXPECT_TRUE(vlxi.terminal().waitFor("listening, no input", 10));
    size_t before = vlxi.stepsSince(0).size();
    int64_t gone = monotonicNow();
    // And on the message line, in words that fit it, once the retry found no server.
    EXPECT_TRUE(vlxi.terminal().waitFor(
        "No audio server answers: start PulseAudio or PipeWire, or use /LISTEN=jack:PORT", 10));
    pause(std::max(0.0, 1.5 - static_cast<double>(monotonicNow() - gone) / 1e9));
    EXPECT_GE(vlxi.stepsSince(0).size(), before + 2) << "the show goes on";
    // Back: listened to again by itself.
    ASSERT_TRUE(pulse.start());
    EXPECT_TRUE(vlxi.terminal().waitFor("\x1b]2;vlxi: listening, ", 10));
    EXPECT_TRUE(vlxi.terminal().waitFor("The audio input is back: listening again", 10));
}

// No audio server, or an input that is not there: exit code 1 at start, and what to do.
TEST(ListenLive, ABadInputAtStartEndsWithExitOneAndSaysWhatToDo) {
    if (!found("pulseaudio") || !found("pactl"))
        GTEST_SKIP() << "pulseaudio and pulseaudio-utils are not installed";
    PrivatePulse pulse;
    struct Case {
        std::vector<std::string> words;
        bool serverUp;
        const char* says;
    };
    const Case cases[] = {
        {{"/SIM", "/LISTEN"}, false, "No audio server answers"},
        {{"/SIM", "/LISTEN=nosuchinput"}, true, "No audio input named nosuchinput: pactl list"},
    };
    for (const Case& c : cases) {
        if (c.serverUp) {
            ASSERT_TRUE(pulse.start());
        }
        StampedVlxi vlxi(c.words);
        ASSERT_TRUE(vlxi.started());
        EXPECT_TRUE(vlxi.terminal().waitFor(c.says, 10)) << c.says;
        int status = 0;
        ASSERT_TRUE(
            waitUntil([&] { return waitpid(vlxi.terminal().pid(), &status, WNOHANG) > 0; }, 10));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.says;
        pulse.stop();
    }
}
}  // namespace

namespace {
// A JACK server of the test's own name on the dummy driver, and a client of the test's that
// plays a track into its port "vlxiplay:out" in the server's own time.
struct JackPlayer {
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    WavAudio audio;
    std::atomic<size_t> at{0};
    std::atomic<int64_t> startNs{0};  // when the first sample was played

    static int process(jack_nframes_t frames, void* data) {
        auto* p = static_cast<JackPlayer*>(data);
        auto* out = static_cast<float*>(jack_port_get_buffer(p->port, frames));
        size_t from = p->at.load(std::memory_order_relaxed);
        if (from == 0) p->startNs.store(monotonicNow(), std::memory_order_relaxed);
        for (jack_nframes_t i = 0; i < frames; ++i)
            out[i] = from + i < p->audio.mono.size() ? p->audio.mono[from + i] : 0.0f;
        p->at.store(from + frames, std::memory_order_relaxed);
        return 0;
    }
    bool start(const std::string& wav) {
        if (!readWav(wav, audio)) return false;
        client = jack_client_open("vlxiplay", JackNoStartServer, nullptr);
        if (client == nullptr) return false;
        port = jack_port_register(client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client, process, this);
        return port != nullptr && jack_activate(client) == 0;
    }
    ~JackPlayer() {
        if (client != nullptr) jack_client_close(client);
    }
};

pid_t startJack(const std::string& name, int rate) {
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    pid_t pid = spawn({"jackd", "-n", name, "--no-realtime", "-d", "dummy", "-r",
                       std::to_string(rate), "-p", "1024"});
    bool up = waitUntil(
        [&] {
            jack_client_t* probe = jack_client_open("vlxiprobe", JackNoStartServer, nullptr);
            if (probe == nullptr) return false;
            jack_client_close(probe);
            return true;
        },
        10);
    if (!up) end(pid);
    return pid;
}
}  // namespace

TEST(ListenLive, StepsOnTheBeatsOfAJackPortAndARateItCannotTakeIsSaidAtStart) {
    if (!found("jackd")) GTEST_SKIP() << "jackd is not installed";
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
    std::string name = "vlxitest" + std::to_string(getpid());
    pid_t server = startJack(name, 96000);
    ASSERT_GT(server, 0) << "jackd did not start";
    {
        StampedVlxi vlxi({"/SIM", "/LISTEN=jack"});
        ASSERT_TRUE(vlxi.started());
        EXPECT_TRUE(
            vlxi.terminal().waitFor("runs at 96000 Hz: vlxi listens at 44100 or 48000", 10));
    }
    end(server);
    server = startJack(name, 44100);
    ASSERT_GT(server, 0) << "jackd did not start again";
    JackPlayer player;
    ASSERT_TRUE(player.start(musicFile("four_128", ".wav")));
    StampedVlxi vlxi({"/SIM", "/LISTEN=jack:vlxiplay:out"});
    ASSERT_TRUE(vlxi.started());
    ASSERT_TRUE(vlxi.terminal().waitFor("\x1b]2;vlxi: heard 12", 20)) << "never locked";
    pause(1);
    int64_t from = monotonicNow();
    pause(4);
    std::vector<int64_t> steps = vlxi.stepsSince(from);
    ASSERT_GE(steps.size(), 7u);
    std::vector<TruthBeat> beats = readBeats(musicFile("four_128", ".beats"));
    // The player's first sample was played a period before JACK's clock says its cycle began.
    StepPhases phases = phasesOf(steps, beats, player.startNs.load());
    std::printf("JACK: steps %zu, offset %.1f ms, spread p50 %.1f max %.1f ms, interval %.2f ms\n",
                steps.size(), phases.offsetMs, absolutePercentile(phases.spreadMs, 50),
                absolutePercentile(phases.spreadMs, 100), phases.medianIntervalMs);
    EXPECT_NEAR(phases.medianIntervalMs, 60000.0 / 128, 2);
    EXPECT_LE(absolutePercentile(phases.spreadMs, 50), 10);
    // The dummy driver's own start and clock put its sound about 180 ms off the player's first
    // callback; the latency setting takes such an offset out.
    EXPECT_LE(std::fabs(phases.offsetMs), 300);
    vlxi.terminal().stop();
    end(server);
}
