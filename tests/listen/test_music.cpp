// The listening tests' music: General MIDI drum tracks with an exact beat list, written as
// standard MIDI files for fluidsynth to play, one table row a track.
//
//   vlxi-test-music DIR     writes DIR/NAME.mid and DIR/NAME.beats for every track
//   vlxi-test-music --list  prints the track names
//
// A .beats file has a line a beat: its time in seconds and 1 where drums play on it, 0 where
// they do not (a breakdown).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "test_music.h"

namespace {
// Builds each track in memory as a list of timed MIDI events and a list of beats, then writes both
// out. writeSong walks the track's sections, and bar adds one bar of drums, pad chord and four
// beats at the song's current position, then moves that position on in ticks and in seconds
// together. The tempo events and the beat times come from the same bpm, which keeps the two files
// aligned. Events are added out of time order, so they must be sorted before the gaps between them
// are encoded.
constexpr int ticksPerBeat = 480;
constexpr int sixteenth = ticksPerBeat / 4;
constexpr uint8_t kick = 36, snare = 38, closedHat = 42, openHat = 46, crash = 49, clap = 39;

struct Event {
    int64_t tick;
    // The program change shares 0 with the tempo, and the end of the track uses 3.
    int order;  // tempo first, then note offs, then note ons at one tick
    std::vector<uint8_t> bytes;
};

struct Song {
    std::vector<Event> events;
    std::vector<std::pair<double, int>> beats;  // time, drums
    // Where the next bar starts; bar moves tick and seconds on together.
    int64_t tick = 0;
    double seconds = 0;
};

void tempo(Song& song, double bpm) {
    // Microseconds a beat, rounded: 120 bpm gives 500000 and 174 gives 344828. The event holds
    // three bytes, so the value has to stay below 2^24, which means a bpm above about 3.6.
    auto us = static_cast<uint32_t>(60'000'000.0 / bpm + 0.5);
    song.events.push_back({song.tick,
                           0,
                           {0xFF, 0x51, 3, static_cast<uint8_t>(us >> 16),
                            static_cast<uint8_t>(us >> 8), static_cast<uint8_t>(us)}});
}

void note(Song& song, int64_t at, int length, uint8_t channel, uint8_t key, uint8_t velocity) {
    song.events.push_back({at, 2, {static_cast<uint8_t>(0x90 | channel), key, velocity}});
    // At a shared tick this off sorts before an on, so a note that ends where the same key starts
    // again does not cut the new one.
    song.events.push_back({at + length, 1, {static_cast<uint8_t>(0x80 | channel), key, 0}});
}

void drum(Song& song, int64_t at, uint8_t key, uint8_t velocity) {
    // Channel 9, counted from 0, is General MIDI's drum channel. A hit lasts 60 ticks.
    note(song, at, sixteenth / 2, 9, key, velocity);
}

// One bar of a pattern at song.tick; the bar's beats go in the list.
void bar(Song& song, Pattern pattern, double bpm, int barNumber) {
    bool drums = pattern != Pattern::pads;
    for (int b = 0; b < 4; ++b)
        song.beats.push_back({song.seconds + b * 60.0 / bpm, drums ? 1 : 0});
    int64_t t = song.tick;
    auto at = [&](int step) {
        // Swing delays steps 2, 6, 10 and 14 by 40 ticks: step 2 falls at tick 280 of the bar
        // instead of 240.
        int64_t swing = (pattern == Pattern::swing && step % 4 == 2) ? sixteenth / 3 : 0;
        return t + step * sixteenth + swing;
    };
    // The bar number runs through the whole track, not the section: after a change at bar 10 the
    // next crash comes at bar 16.
    if (barNumber % 8 == 0 && drums) drum(song, t, crash, 100);
    switch (pattern) {
        case Pattern::four:
            for (int s = 0; s < 16; s += 4) drum(song, at(s), kick, 120);
            for (int s = 4; s < 16; s += 8) drum(song, at(s), clap, 100);
            for (int s = 2; s < 16; s += 4) drum(song, at(s), openHat, 80);
            for (int s = 0; s < 16; s += 2) drum(song, at(s), closedHat, 60);
            break;
        case Pattern::breakbeat:
            for (int s : {0, 6, 10}) drum(song, at(s), kick, 120);
            for (int s : {4, 12}) drum(song, at(s), snare, 115);
            for (int s : {7, 15}) drum(song, at(s), snare, 60);
            for (int s = 0; s < 16; s += 2) drum(song, at(s), closedHat, 70);
            break;
        case Pattern::halftime:
            drum(song, at(0), kick, 120);
            drum(song, at(10), kick, 100);
            drum(song, at(8), snare, 120);
            for (int s = 0; s < 16; s += 2) drum(song, at(s), closedHat, 70);
            break;
        case Pattern::swing:
            for (int s = 0; s < 16; s += 4) drum(song, at(s), kick, 115);
            for (int s = 4; s < 16; s += 8) drum(song, at(s), snare, 105);
            for (int s = 0; s < 16; s += 2) drum(song, at(s), closedHat, 75);
            break;
        case Pattern::pads:
            break;
    }
    // A soft pad through every bar, a chord a bar: music that is no beat.
    static const uint8_t chords[4][3] = {{57, 60, 64}, {53, 57, 60}, {48, 52, 55}, {55, 59, 62}};
    // The chord stops 10 ticks before the bar ends, at 1910 of 1920, so it is released before the
    // next one.
    for (uint8_t key : chords[barNumber % 4]) note(song, t, 4 * ticksPerBeat - 10, 0, key, 50);
    song.tick += 4 * ticksPerBeat;
    song.seconds += 4 * 60.0 / bpm;
}

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v >> 16);
    put16(out, v & 0xFFFF);
}

void putVariable(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t bytes[5];
    int n = 0;
    // Seven bits a byte, collected lowest first and sent highest first, with the top bit set on
    // all but the last: 480 becomes 0x83 0x60. Zero still gives one byte.
    do {
        bytes[n++] = static_cast<uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    while (n > 1) out.push_back(static_cast<uint8_t>(bytes[--n] | 0x80));
    out.push_back(bytes[0]);
}

bool write(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Closing flushes what is buffered, so its failure counts too; it comes first so that a short
    // write still closes the file.
    return std::fclose(file) == 0 && ok;
}

bool writeSong(const TestTrack& track, const std::string& dir) {
    Song song;
    song.events.push_back({0, 0, {0xC0, 89}});  // the pad: warm pad
    int barNumber = 0;
    for (const Section& section : track.sections) {
        // Sections left out of a table row are zero-initialised, so they end the loop here.
        if (section.bars == 0) break;
        tempo(song, section.bpm);
        for (int i = 0; i < section.bars; ++i) bar(song, section.pattern, section.bpm, barNumber++);
    }
    song.events.push_back({song.tick + ticksPerBeat, 3, {0xFF, 0x2F, 0}});
    std::stable_sort(song.events.begin(), song.events.end(), [](const Event& a, const Event& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
    });
    std::vector<uint8_t> body;
    int64_t last = 0;
    for (const Event& e : song.events) {
        // Each event stores its distance from the one before; the sort keeps that from going
        // negative.
        putVariable(body, static_cast<uint32_t>(e.tick - last));
        last = e.tick;
        body.insert(body.end(), e.bytes.begin(), e.bytes.end());
    }
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd'};
    // Six bytes of header follow: format 0, one track, 480 ticks a beat.
    put32(file, 6);
    put16(file, 0);
    put16(file, 1);
    put16(file, ticksPerBeat);
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    put32(file, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    std::string beats;
    char line[64];
    for (auto [time, drums] : song.beats) {
        std::snprintf(line, sizeof line, "%.6f %d\n", time, drums);
        beats += line;
    }
    std::string name = dir + "/" + std::string(track.name);
    return write(name + ".mid", file) &&
           write(name + ".beats", std::vector<uint8_t>(beats.begin(), beats.end()));
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vlxi-test-music DIR | --list\n");
        return 2;
    }
    if (std::string_view(argv[1]) == "--list") {
        for (const TestTrack& track : testTracks) std::printf("%s\n", track.name);
        return 0;
    }
    for (const TestTrack& track : testTracks) {
        if (!writeSong(track, argv[1])) {
            std::fprintf(stderr, "vlxi-test-music: cannot write %s in %s\n", track.name, argv[1]);
            return 1;
        }
    }
    return 0;
}
