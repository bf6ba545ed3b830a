// The two file formats as bytes: the pattern file (.VLX) and the program file (.VSQ).
//
// Readers take the bytes of a whole file and writers produce them, so that the formats can be
// checked without touching a disk. Reading follows text-file rules: numbers are runs of
// characters above code 32, separated by any run of codes 0 to 32 except 26; code 26 or the end
// of the bytes ends the data, after which every number reads as 0 and every name as empty.
#pragma once

#include <cstddef>
#include <cstdint>

#include "patterns/slots.h"
#include "platform/pstring.h"

struct TextReader {
    const uint8_t* data;
    size_t length;
    size_t position;
    PString<24> badToken;  // the start of the token that was not a number
};

void startReading(TextReader& reader, const uint8_t* data, size_t length);

// One number, its low eight bits kept: "+7", "-1" (255), "$1F", "300" (44). False for a token
// that is not a 32-bit integer; the token's start is then in badToken.
bool readNumber(TextReader& reader, uint8_t& value);
void skipRestOfLine(TextReader& reader);                  // a line ends at CR, CR LF or LF
void readNameLine(TextReader& reader, PString<8>& name);  // at most 8 kept, the rest skipped

// count, then left and right of steps 1 .. count. Steps above count are not touched.
bool readPatternText(TextReader& reader, PatternSlot& slot);

struct ProgramEntry {
    uint8_t slot;  // as read: not yet checked against the table
    PString<8> name;
};
struct ProgramList {
    uint8_t count;
    ProgramEntry entries[256];  // 1 .. count
};
bool readProgramText(TextReader& reader, ProgramList& list);

// value (at most 9999) in shortest decimal at text[used], used moved past it.
void putNumber(char* text, size_t& used, unsigned value);

// Each number in shortest decimal and followed by one space; no line end anywhere.
constexpr size_t patternTextCapacity = 511 * 4;
size_t writePatternText(const PatternSlot& slot, char* text);

// The count of named slots 1 to 18 and a space, then the number and the name of each; CR LF
// after every line. table is indexed like the slot table.
constexpr size_t programTextCapacity = 5 + userSlots * (4 + 15 + 2);
size_t writeProgramText(const PatternSlot* table, char* text);
