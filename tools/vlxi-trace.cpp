// vlxi-trace: shows what the lamp chain makes of a trace recorded with vlxi /TRACE=FILE.
//
// For people who build the chain's electronics: the same decoder as the simulated chain reads
// the bytes written to the data register, and every clear, frame and framing error is printed
// in the order the chain sees it.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/device/chain.h"

namespace {
const char helpText[] =
    "Usage: vlxi-trace [FILE]\n"
    "\n"
    "Reads a trace recorded with vlxi /TRACE=FILE (one byte per write to the lamp chain's\n"
    "data register: bit 0 the data line, bit 1 the clock) from FILE, or from standard input\n"
    "when FILE is missing or \"-\", and prints what the chain decodes, one line each:\n"
    "\n"
    "  clear                        21 zero bits: the chain resets and resynchronises\n"
    "  unit 1 lamps 01h \u25cf\u00b7\u00b7\u00b7\u00b7\u00b7\u00b7\u00b7"
    "    a frame: unit address, lamp byte, lamps 0 to 7 (\u25cf lit)\n"
    "  framing error                wrong start or closing bits; frames are ignored\n"
    "                               until the next clear\n"
    "\n"
    "and at the end a summary: the frames, clears and framing errors counted.\n"
    "\n"
    "Options:\n"
    "  -h, --help   show this text\n";

const char litLamp[] = "\u25cf";
const char unlitLamp[] = "\u00b7";

void printFrame(const ChainFrame& frame) {
    std::printf("unit %u lamps %02Xh ", frame.address, frame.lampByte);
    for (int i = 0; i < 8; ++i) std::fputs((frame.lampByte >> i) & 1 ? litLamp : unlitLamp, stdout);
    std::putchar('\n');
}

// Feeds the whole stream to the chain, printing each event as it happens.
bool decode(std::FILE* in, LampChain& chain) {
    static unsigned char buffer[64 * 1024];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
        for (size_t i = 0; i < count; ++i) {
            uint32_t clears = chain.clears;
            uint32_t errors = chain.framingErrors;
            ChainFrame frame;
            if (feedChain(chain, buffer[i], &frame)) printFrame(frame);
            if (chain.clears != clears) std::puts("clear");
            if (chain.framingErrors != errors) std::puts("framing error");
        }
    }
    return !std::ferror(in);
}
}  // namespace

int main(int argc, char** argv) {
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help")) {
            std::fputs(helpText, stdout);
            return 0;
        }
        if (argv[i][0] == '-' && argv[i][1] != 0) {
            std::fprintf(stderr, "vlxi-trace: unknown option %s (see --help)\n", argv[i]);
            return 2;
        }
        if (path) {
            std::fprintf(stderr, "vlxi-trace: one trace file at a time (see --help)\n");
            return 2;
        }
        path = argv[i];
    }
    bool fromStdin = !path || !std::strcmp(path, "-");
    std::FILE* in = fromStdin ? stdin : std::fopen(path, "rb");
    if (!in) {
        std::fprintf(stderr, "vlxi-trace: cannot open %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    static LampChain chain;
    resetChain(chain);
    bool readAll = decode(in, chain);
    int readError = errno;
    if (!fromStdin) std::fclose(in);
    std::printf("frames: %u, clears: %u, framing errors: %u\n", chain.framesDecoded, chain.clears,
                chain.framingErrors);
    if (!readAll) {
        std::fprintf(stderr, "vlxi-trace: error reading %s: %s\n",
                     fromStdin ? "standard input" : path, std::strerror(readError));
        return 1;
    }
    return 0;
}
