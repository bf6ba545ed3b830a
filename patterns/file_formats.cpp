// Pattern and program files as bytes: the number reader, the line reader, the two writers.
#include "file_formats.h"

namespace {
// Turns pattern slots and program lists into text and back. A reader holds the bytes and one
// position that the read functions move forward, so fields must be read in the order they were
// written. Byte 26 ends the data just as the length does. A token that is no number makes the read
// return false and is kept in badToken, while numbers missing at the end read as 0.
constexpr uint8_t endOfFile = 26;
constexpr uint8_t carriageReturn = 13;
constexpr uint8_t lineFeed = 10;

bool atEnd(const TextReader& reader) {
    return reader.position >= reader.length || reader.data[reader.position] == endOfFile;
}

int digitValue(uint8_t c, bool hexadecimal) {
    if (c >= '0' && c <= '9') return c - '0';
    if (!hexadecimal) return -1;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An optional sign, then decimal digits or "$" and hexadecimal digits. Decimal values must fit
// a signed 32-bit integer; hexadecimal ones 32 bits, as "$FFFFFFFF" is -1.
bool parseInteger(const uint8_t* token, size_t length, uint32_t& bits) {
    size_t i = 0;
    bool negative = false;
    if (i < length && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
    bool hexadecimal = i < length && token[i] == '$';
    if (hexadecimal) ++i;
    // An empty token, a lone sign or a lone "$" has no digits and is refused.
    if (i == length) return false;
    // A negative decimal may go one further: -2147483648 passes, 2147483648 does not. The check
    // after each digit keeps the 64-bit value from ever wrapping.
    uint64_t limit = hexadecimal ? 0xFFFFFFFFu : (negative ? 2147483648u : 2147483647u);
    uint64_t value = 0;
    for (; i < length; ++i) {
        int digit = digitValue(token[i], hexadecimal);
        if (digit < 0) return false;
        value = value * (hexadecimal ? 16 : 10) + static_cast<uint64_t>(digit);
        if (value > limit) return false;
    }
    bits = static_cast<uint32_t>(negative ? 0 - value : value);
    return true;
}

}  // namespace

// Digits are collected lowest first and copied out backwards: 207 is gathered as 7, 0, 2. The loop
// runs once even for 0, which gives "0". The four places hold values up to 9999.
void putNumber(char* text, size_t& used, unsigned value) {
    char digits[4];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (count > 0) text[used++] = digits[--count];
}

namespace {
void putText(char* text, size_t& used, const char* part, size_t length) {
    for (size_t i = 0; i < length; ++i) text[used++] = part[i];
}

void putLineEnd(char* text, size_t& used) {
    text[used++] = '\r';
    text[used++] = '\n';
}
}  // namespace

void startReading(TextReader& reader, const uint8_t* data, size_t length) {
    reader.data = data;
    reader.length = length;
    reader.position = 0;
    reader.badToken = "";
}

bool readNumber(TextReader& reader, uint8_t& value) {
    value = 0;
    while (!atEnd(reader) && reader.data[reader.position] <= ' ') ++reader.position;
    // Running out of data is not an error: the value stays 0 and the caller goes on.
    if (atEnd(reader)) return true;
    size_t start = reader.position;
    while (!atEnd(reader) && reader.data[reader.position] > ' ') ++reader.position;
    const uint8_t* token = reader.data + start;
    size_t length = reader.position - start;
    uint32_t bits = 0;
    if (!parseInteger(token, length, bits)) {
        reader.badToken.assign(
            std::string_view(reinterpret_cast<const char*>(token), length));  // cut to capacity
        return false;
    }
    // Only the low byte is kept, so 300 reads as 44 and -1 as 255.
    value = static_cast<uint8_t>(bits & 0xFF);
    return true;
}

void skipRestOfLine(TextReader& reader) {
    while (!atEnd(reader)) {
        uint8_t c = reader.data[reader.position++];
        if (c == lineFeed) return;
        if (c == carriageReturn) {
            // CR LF counts as one line end; a leftover LF would make the next name line read as
            // empty.
            if (!atEnd(reader) && reader.data[reader.position] == lineFeed) ++reader.position;
            return;
        }
    }
}

void readNameLine(TextReader& reader, PString<8>& name) {
    size_t start = reader.position;
    while (!atEnd(reader) && reader.data[reader.position] != carriageReturn &&
           reader.data[reader.position] != lineFeed)
        ++reader.position;
    name.assign(std::string_view(reinterpret_cast<const char*>(reader.data + start),
                                 reader.position - start));
    skipRestOfLine(reader);
}

// Fills the slot in place, so after false it holds the new count and the steps read before the bad
// token. A text that ends early gives zero bytes for the remaining steps.
bool readPatternText(TextReader& reader, PatternSlot& slot) {
    if (!readNumber(reader, slot.count)) return false;
    for (int i = 1; i <= slot.count; ++i) {
        if (!readNumber(reader, slot.steps[i].left)) return false;
        if (!readNumber(reader, slot.steps[i].right)) return false;
    }
    return true;
}

bool readProgramText(TextReader& reader, ProgramList& list) {
    if (!readNumber(reader, list.count)) return false;
    skipRestOfLine(reader);
    for (int k = 1; k <= list.count; ++k) {
        if (!readNumber(reader, list.entries[k].slot)) return false;
        // The number stops before its line end, which must be passed or the name would come out
        // empty.
        skipRestOfLine(reader);
        readNameLine(reader, list.entries[k].name);
    }
    return true;
}

// Returns the length and adds no terminating zero. One step of 1 and 128 becomes "1 1 128 ", and
// the caller's buffer must have room for the whole text.
size_t writePatternText(const PatternSlot& slot, char* text) {
    size_t used = 0;
    putNumber(text, used, slot.count);
    text[used++] = ' ';
    for (int i = 1; i <= slot.count; ++i) {
        putNumber(text, used, slot.steps[i].left);
        text[used++] = ' ';
        putNumber(text, used, slot.steps[i].right);
        text[used++] = ' ';
    }
    return used;
}

size_t writeProgramText(const PatternSlot* table, char* text) {
    // Named slots are counted first because the count stands ahead of the entries.
    unsigned named = 0;
    for (int s = 1; s <= userSlots; ++s)
        if (!table[s].name.empty()) ++named;
    size_t used = 0;
    putNumber(text, used, named);
    text[used++] = ' ';
    putLineEnd(text, used);
    for (int s = 1; s <= userSlots; ++s) {
        // Unnamed slots leave no entry, so each entry carries its own slot number.
        if (table[s].name.empty()) continue;
        putNumber(text, used, static_cast<unsigned>(s));
        putLineEnd(text, used);
        putText(text, used, table[s].name.chars, table[s].name.length);
        putLineEnd(text, used);
    }
    return used;
}
