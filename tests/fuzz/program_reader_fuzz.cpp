// Any bytes as a program file: the reader stays in bounds, names stay within 8 characters and
// never hold a line end, and a program made of what it read writes and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "patterns/file_formats.h"

namespace {
ProgramList list;
ProgramList again;
PatternSlot table[slotCount + 1];
char text[programTextCapacity];
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TextReader reader;
    startReading(reader, data, size);
    if (!readProgramText(reader, list)) {
        if (reader.badToken.empty()) std::abort();
        return 0;
    }
    for (int s = 1; s <= slotCount; ++s) table[s].name.length = 0;
    for (int k = 1; k <= list.count; ++k) {
        const PString<8>& name = list.entries[k].name;
        if (name.length > 8) std::abort();
        for (char c : name.view())
            if (c == '\r' || c == '\n' || c == 26) std::abort();
        // Save program lists named user slots, the last name of each slot as it stands.
        uint8_t s = list.entries[k].slot;
        if (s >= 1 && s <= userSlots && !name.empty()) table[s].name = name.view();
    }
    size_t length = writeProgramText(table, text);
    if (length > programTextCapacity) std::abort();

    TextReader back;
    startReading(back, reinterpret_cast<const uint8_t*>(text), length);
    if (!readProgramText(back, again)) std::abort();
    int k = 0;
    for (int s = 1; s <= userSlots; ++s) {
        if (table[s].name.empty()) continue;
        ++k;
        if (k > again.count || again.entries[k].slot != s ||
            again.entries[k].name.view() != table[s].name.view())
            std::abort();
    }
    if (k != again.count) std::abort();
    return 0;
}
