// Program files: reading a program into the slot table, and saving the table as a program.
//
// A program is read and checked whole, and its patterns read into a scratch table, before the
// slot table changes: a program file that cannot be read leaves every slot as it was.
#include "program_files.h"

#include "console/console.h"
#include "console/main_loop.h"
#include "console/pattern_view.h"
#include "console/screen.h"
#include "engine/playback.h"
#include "patterns/file_formats.h"
#include "patterns/pattern_files.h"
#include "patterns/slots.h"
#include "platform/dosfiles.h"

namespace {
ProgramList programList;
PatternSlot scratchTable[slotCount + 1];
uint8_t filled[slotCount + 1];  // 1: an entry of the program read its pattern into the slot
char patternFileName[pathCapacity];
char programText[programTextCapacity];

bool readProgramFile(const char* fullName) {
    TextReader reader;
    if (!startReadingFile(fullName, reader)) return false;
    if (!readProgramText(reader, programList)) {
        reportFileFault(fileNamePart(fullName), "not a number: ", reader.badToken.view());
        return false;
    }
    return true;
}

// One entry of the program into the scratch table; a pattern that cannot be had is reported
// and its slot keeps what it held.
void readEntry(const ProgramEntry& entry) {
    // A name that is no plain file name cannot be in the directory.
    if (!expandFileName(entry.name.view(), ".VLX", patternFileName) ||
        !fileExists(patternFileName)) {
        showHeld({"Pattern '", entry.name.view(), "' not found"});
        return;
    }
    uint8_t s = entry.slot;
    if (s < 1 || s > slotCount) {
        // Only the table's 20 slots can take a pattern; say so rather than drop it unseen.
        char number[3];
        size_t length = 0;
        putNumber(number, length, s);
        showHeld({fileNamePart(fullFileName), ": slot ", std::string_view(number, length), " for '",
                  entry.name.view(), "' is outside 1 to 20"});
        return;
    }
    if (!readPatternFile(patternFileName, scratchTable[s])) return;
    scratchTable[s].name = entry.name.view();
    scratchTable[s].modified = 0;
    filled[s] = 1;
}
}  // namespace

void openProgram(std::string_view baseName) {
    if (!expandFileName(baseName, ".VSQ", fullFileName) || !fileExists(fullFileName)) {
        showMessage("Program not found");
        key = waitForKey();
        setTextColor(black);
        return;
    }
    if (!readProgramFile(fullFileName)) {
        setTextColor(black);
        return;
    }
    for (int n = 1; n <= slotCount; ++n) {
        scratchTable[n] = slotTable[n];
        if (n <= userSlots) clearSlot(scratchTable[n]);
        filled[n] = 0;
    }
    for (int k = 1; k <= programList.count; ++k) readEntry(programList.entries[k]);

    clearAllSlots();
    for (int n = 1; n <= slotCount; ++n)
        if (filled[n]) slotTable[n] = scratchTable[n];
    // Slots 19 and 20 too: a program may have renamed them.
    for (int n = 1; n <= slotCount; ++n) drawSlotName(static_cast<uint8_t>(n));

    activeSlot = selectedSlot;
    manualMode = 0;
    randomMode = 0;
    loadSlotIntoTracks(slotTable[selectedSlot], leftTrack, rightTrack);
    drawActiveName(selectedSlot);
    drawDirections();
    drawPatternView(selectedSlot, 0);
    setTextColor(black);
}

void openProgramCommand() {
    leaveRandomMode();
    nameInput = promptForName("VSQ name: ");
    openProgram(nameInput.view());
    clearMessageLine();
    setTextColor(black);
}

void saveProgram() {
    leaveRandomMode();
    nameInput = promptForName("VSQ name: ");
    // An empty name would make a file of the extension alone, which no prompt can open again.
    if (nameInput.empty() || !nameAccepted(nameInput.view())) {
        invalidName();
    } else if (!expandFileName(nameInput.view(), ".VSQ", fullFileName)) {
        reportFileFault(shownFileName(nameInput.view(), ".VSQ").view(), fileErrorText());
    } else {
        PString<24> shown = shownFileName(nameInput.view(), ".VSQ");
        // Created first, so that whatever refuses the program file (a directory in its place, a
        // file the user may not write, a directory that takes no file) is found before any
        // pattern is written; the program replaces the old one only once it is whole.
        int program = createReplacement(fullFileName);
        if (program < 0) {
            reportFileFault(shown.view(), fileErrorText());
        } else {
            for (int s = 1; s <= userSlots; ++s)
                if (!slotTable[s].name.empty() && slotTable[s].modified)
                    savePattern(static_cast<uint8_t>(s));
            size_t length = writeProgramText(slotTable, programText);
            if (!writeReplacement(program, programText, length)) {
                abandonReplacement(program);
                reportFileFault(shown.view(), fileErrorText());
            } else if (!commitReplacement(program)) {
                reportFileFault(shown.view(), fileErrorText());
            }
        }
    }
    clearMessageLine();
    setTextColor(black);
}
