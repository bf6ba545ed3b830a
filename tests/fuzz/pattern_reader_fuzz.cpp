// Any bytes as a pattern file: the reader never reads or writes out of bounds, and whatever it
// accepts writes back in the exact format and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "patterns/file_formats.h"

namespace {
PatternSlot slot;
PatternSlot again;
char text[patternTextCapacity];
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::memset(&slot, 0xA5, sizeof slot);
    TextReader reader;
    startReading(reader, data, size);
    if (!readPatternText(reader, slot)) {
        if (reader.badToken.empty()) std::abort();  // a refused token is always named
        return 0;
    }
    size_t length = writePatternText(slot, text);
    if (length > patternTextCapacity || text[length - 1] != ' ') std::abort();
    for (size_t i = 0; i < length; ++i)
        if (text[i] != ' ' && (text[i] < '0' || text[i] > '9')) std::abort();

    std::memset(&again, 0, sizeof again);
    TextReader back;
    startReading(back, reinterpret_cast<const uint8_t*>(text), length);
    if (!readPatternText(back, again) || again.count != slot.count) std::abort();
    for (int i = 1; i <= slot.count; ++i)
        if (again.steps[i].left != slot.steps[i].left ||
            again.steps[i].right != slot.steps[i].right)
            std::abort();
    return 0;
}
