// Pattern files: the name prompt, reading and writing a pattern, and the four slot commands.
#include "pattern_files.h"

#include "console/console.h"
#include "console/main_loop.h"
#include "console/pattern_view.h"
#include "console/screen.h"
#include "patterns/file_formats.h"
#include "platform/letters.h"

// Asks for pattern names on the message line and moves patterns between the slot table and their
// files. A name is expanded into fullFileName, which both the read and the write then use, and a
// read passes through scratchSlot before it reaches the slot. The program commands share nameInput
// and fullFileName, so either buffer holds only what the latest command put there.
PString<8> nameInput;
char fullFileName[pathCapacity];

namespace {
constexpr int messageWidth = 79;  // 80 characters would scroll the one-row message line
constexpr int lineInputLength = 80;

PatternSlot scratchSlot;  // a pattern being read, kept apart until the read succeeded
}  // namespace

PString<8> promptForName(const char* prompt) {
    showMessage(prompt);
    // The whole line is read, as far as the message line lets it echo; only 8 are kept.
    char line[lineInputLength];
    int length = readLine(line, lineInputLength);
    return PString<8>(std::string_view(line, static_cast<size_t>(length)));
}

// Callers that go on to write a file test for an empty name themselves.
bool nameAccepted(std::string_view name) {
    return name.find(' ') == std::string_view::npos && isPlainFileName(name);
}

void invalidName() {
    showMessage("Invalid name");
    pauseUntilKey();
}

// Parts are joined in order, so the end of the text is lost first: a 12-character name, ": " and a
// 70-character reason make 84, and the last 5 are dropped.
void showHeld(std::initializer_list<std::string_view> parts) {
    char text[messageWidth];
    size_t length = 0;
    for (std::string_view part : parts)
        for (char c : part)
            if (length < sizeof text) text[length++] = c;
    showMessage(std::string_view(text, length));
    key = waitForKey();
}

void reportFileFault(std::string_view shownName, std::string_view reason, std::string_view detail) {
    showHeld({shownName, ": ", reason, detail});
}

// The result points into fullName, so it must be used before that buffer is filled again.
std::string_view fileNamePart(const char* fullName) {
    std::string_view path(fullName);
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Builds the name from its parts for messages about a failed expansion, when there is no expanded
// name to cut down.
PString<24> shownFileName(std::string_view baseName, std::string_view extension) {
    PString<24> shown;
    for (char c : baseName)
        if (shown.length < shown.capacity()) shown.chars[shown.length++] = upCase(c);
    for (char c : extension)
        if (shown.length < shown.capacity()) shown.chars[shown.length++] = c;
    return shown;
}

bool startReadingFile(const char* fullName, TextReader& reader) {
    FileBytes bytes;
    if (!readWholeFile(fullName, bytes)) {
        reportFileFault(fileNamePart(fullName), fileErrorText());
        return false;
    }
    startReading(reader, bytes.data, bytes.length);
    return true;
}

bool readPatternFile(const char* fullName, PatternSlot& slot) {
    TextReader reader;
    if (!startReadingFile(fullName, reader)) return false;
    scratchSlot = slot;  // steps above the new count keep what they held
    if (!readPatternText(reader, scratchSlot)) {
        reportFileFault(fileNamePart(fullName), "not a number: ", reader.badToken.view());
        return false;
    }
    // The name and modified flag are still the slot's old ones, since the file holds neither;
    // callers set both after a successful read.
    slot = scratchSlot;
    return true;
}

// An empty entry cancels without a message. The tracks are not reloaded, so the old steps go on
// playing until the slot is loaded again.
void openPattern(uint8_t n) {
    PString<8> typed = promptForName("Pattern name: ");
    if (!typed.empty()) {
        // A name that is no plain file name cannot be in the directory.
        if (!expandFileName(typed.view(), ".VLX", fullFileName) || !fileExists(fullFileName)) {
            showMessage("Program not found");
            key = waitForKey();
        } else if (readPatternFile(fullFileName, slotTable[n])) {
            slotTable[n].name = typed.view();
            slotTable[n].modified = 0;
            drawSlotName(n);
        }
    }
    clearMessageLine();
    setTextColor(black);
}

void openPatternCommand() {
    drawMenuBar("Open pattern ");
    if (selectedSlot != randomSlot && selectedSlot != manualSlot) {
        leaveRandomMode();
        openPattern(selectedSlot);
    }
    drawPatternView(selectedSlot, viewPage);
    drawMenuBar(mainMenu);
}

void savePattern(uint8_t n) {
    leaveRandomMode();
    PatternSlot& slot = slotTable[n];
    bool writable = true;
    if (slot.name.empty()) {
        nameInput = promptForName("Pattern name: ");
        if (nameAccepted(nameInput.view())) {
            // The name stays in the slot even if the write below fails, so the next save does not
            // prompt.
            slot.name = nameInput.view();
            drawSlotName(n);
        } else {
            invalidName();
            writable = false;
        }
    } else if (!isPlainFileName(slot.name.view())) {
        invalidName();
        writable = false;
    }
    // An empty name that got past the checks ends here: nothing is written and modified keeps its
    // value.
    if (writable && !slot.name.empty()) {
        // This overwrites fullFileName, so saveProgram, which calls here in a loop, takes its own
        // shown name beforehand.
        if (!expandFileName(slot.name.view(), ".VLX", fullFileName)) {
            reportFileFault(shownFileName(slot.name.view(), ".VLX").view(), fileErrorText());
        } else {
            // The count and 255 steps of two numbers make 511 numbers, each at most three digits
            // and a space: 2044 bytes, with no terminator.
            char text[patternTextCapacity];
            size_t length = writePatternText(slot, text);
            // Only a pattern that reached its file counts as saved: Save program retries the rest.
            if (replaceFile(fullFileName, text, length))
                slot.modified = 0;
            else
                reportFileFault(fileNamePart(fullFileName), fileErrorText());
        }
    }
    clearMessageLine();
    setTextColor(black);
}

void renamePattern() {
    leaveRandomMode();
    nameInput = promptForName("Pattern name: ");
    if (nameAccepted(nameInput.view())) {
        slotTable[selectedSlot].name = nameInput.view();
        // No file is renamed; the flag makes Save program write the pattern under its new name.
        slotTable[selectedSlot].modified = 1;
        drawSlotName(selectedSlot);
    } else {
        invalidName();
    }
    clearMessageLine();
    setTextColor(black);
}

void deletePattern() {
    if (selectedSlot == randomSlot || selectedSlot == manualSlot) return;
    // Only the slot is emptied; the pattern's file stays on disk.
    clearSlot(slotTable[selectedSlot]);
    drawSlotName(selectedSlot);
}
