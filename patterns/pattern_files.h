// Pattern files (.VLX) and the commands Open pattern, Save, Rename and Delete.
//
// A pattern is read whole into a scratch slot and copied into its slot only when the read
// succeeded; a save replaces the file safely and clears `modified` only once it is on disk.
// Failures are shown on the message line with the file's name and the reason.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "patterns/file_formats.h"
#include "patterns/slots.h"
#include "platform/dosfiles.h"
#include "platform/pstring.h"

extern PString<8> nameInput;             // the name typed at the last prompt
extern char fullFileName[pathCapacity];  // the last file name expanded for a command

PString<8> promptForName(const char* prompt);
bool nameAccepted(std::string_view name);  // no space, and a plain file name
void invalidName();                        // "Invalid name", the key left for the main loop

// A message of several parts, cut to the 79 columns the message line holds, until a key of
// waitForKey.
void showHeld(std::initializer_list<std::string_view> parts);
// The file name and the reason on the message line, held until a key of waitForKey.
void reportFileFault(std::string_view shownName, std::string_view reason,
                     std::string_view detail = {});
std::string_view fileNamePart(const char* fullName);  // WAVE.VLX of /some/dir/WAVE.VLX
PString<24> shownFileName(std::string_view baseName, std::string_view extension);  // WAVE.VLX

// Reads the whole file and starts reader over it; a file that cannot be read is reported.
bool startReadingFile(const char* fullName, TextReader& reader);
// Reads the named file into slot, or reports why not and leaves slot as it was.
bool readPatternFile(const char* fullName, PatternSlot& slot);

void openPattern(uint8_t slot);
void openPatternCommand();
void savePattern(uint8_t slot);
void renamePattern();
void deletePattern();
