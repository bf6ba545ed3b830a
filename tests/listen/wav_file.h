// Reading a WAV file as mono float samples: 16-bit or 32-bit float PCM, any channel count (the
// channels are averaged). For the listening tests' rendered music.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Loads a whole file into memory and walks its RIFF chunks, taking the layout from the format
// chunk and the samples from the first data chunk that follows it. The caller's WavAudio is filled
// along the way, so after a false return some of its fields may already be set. A file that ends
// without such a data chunk gives false.
struct WavAudio {
    uint32_t rate = 0;
    int channels = 0;
    std::vector<float> mono;
};

inline bool readWav(const std::string& path, WavAudio& audio) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(file);
    // Little-endian reads that check no bounds themselves.
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return false;
    int format = 0, bits = 0;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        uint32_t size = u32(at + 4);
        size_t body = at + 8;
        // A chunk that claims more than the file holds is cut to what is there.
        if (body + size > bytes.size()) size = static_cast<uint32_t>(bytes.size() - body);
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && size >= 16) {
            format = static_cast<int>(u16(body));
            audio.channels = static_cast<int>(u16(body + 2));
            audio.rate = u32(body + 4);
            bits = static_cast<int>(u16(body + 14));
            // The extensible format keeps the real format code in the first two bytes of its
            // subformat, 24 bytes into the chunk.
            if (format == 0xFFFE && size >= 26) format = static_cast<int>(u16(body + 24));
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0 && audio.channels > 0) {
            int width = bits / 8;
            // A partial frame at the end is dropped.
            size_t frames = size / (static_cast<size_t>(width) * audio.channels);
            audio.mono.resize(frames);
            for (size_t f = 0; f < frames; ++f) {
                double sum = 0;
                for (int c = 0; c < audio.channels; ++c) {
                    size_t p = body + (f * audio.channels + c) * width;
                    if (format == 1 && bits == 16) {
                        // Scales to -1 up to just below 1: -32768 gives -1.0.
                        sum += static_cast<int16_t>(u16(p)) / 32768.0;
                    } else if (format == 3 && bits == 32) {
                        uint32_t word = u32(p);
                        float value;
                        std::memcpy(&value, &word, 4);
                        sum += value;
                    } else {
                        return false;
                    }
                }
                audio.mono[f] = static_cast<float>(sum / audio.channels);
            }
            return true;
        }
        // Chunks are padded to an even length: a size of 5 moves on by 6.
        at = body + size + (size & 1);
    }
    return false;
}
