// The web pages panel, drawn over the pattern view: the signed-in sessions (where from, how long
// ago, how many pages open), ended by their digit; P shows a one-time sign-in link valid once for
// a minute, its QR code in half-block glyphs (two modules a cell, light on the black screen) and
// the link itself on the message line. Any other key leaves, the pattern view drawn again, and is
// left for the main loop to run, as a key after a refusal is.
#include "web_pages.h"

#include <cstdio>
#include <string>

#include "console.h"
#include "main_loop.h"
#include "pattern_view.h"
#include "platform/keyboard.h"
#include "platform/qr_code.h"
#include "platform/remote/web_console.h"
#include "screen.h"

namespace {
constexpr int left = 34, top = 6, right = 80, bottom = 23;
constexpr int listed = 9;  // digits 1 .. 9
constexpr uint8_t upperHalf = 223, lowerHalf = 220, fullBlock = 219;

void openPanel() {
    setWindow(left, top, right, bottom);
    setTextColor(lightGrey);
    clearWindow();
}

void drawList(const SignedInPage* pages, int count) {
    openPanel();
    setTextColor(white);
    writeLine(" Signed-in pages");
    setTextColor(lightGrey);
    if (count == 0) writeLine(" none");
    for (int i = 0; i < count && i < listed; ++i) {
        char row[64];
        std::snprintf(row, sizeof row, " %d %-24.24s %4um %3u open", i + 1, pages[i].address,
                      static_cast<unsigned>(pages[i].minutes),
                      static_cast<unsigned>(pages[i].pages));
        writeLine(row);
    }
    goToXY(1, bottom - top + 1);
    writeText(" 1-9 end  P pairing link  other: back");
}

// Light modules as light cells: a quiet zone of two modules around the code.
void drawQrCode(const uint8_t* modules, int width) {
    openPanel();
    constexpr int quiet = 2;
    int size = width + 2 * quiet;
    auto light = [&](int x, int y) {
        x -= quiet;
        y -= quiet;
        if (x < 0 || y < 0 || x >= width || y >= width) return true;
        return modules[y * width + x] == 0;
    };
    setTextColor(white);
    for (int y = 0; y < size; y += 2) {
        goToXY(1, y / 2 + 1);
        for (int x = 0; x < size; ++x) {
            bool upper = light(x, y), lower = y + 1 < size ? light(x, y + 1) : false;
            writeChar(upper && lower ? fullBlock : upper ? upperHalf : lower ? lowerHalf : ' ');
        }
    }
}
}  // namespace

// The next key, left in the buffer (the random step runs meanwhile): a key the panel does not take
// is the main loop's.
uint8_t nextKey() {
    pauseUntilKey();
    return peekKeyCode(0);
}

void webPagesCommand() {
    if (!webConsoleAvailable()) return;  // no web page with a secret: Alt+W does nothing
    SignedInPage pages[signedInListMax];
    while (true) {
        int count = readSignedIn(pages, signedInListMax);
        drawList(pages, count);
        restingState();
        uint8_t key = nextKey();
        if (key >= '1' && key <= '9' && key - '1' < count) {
            readKey();
            endSignedIn(pages[key - '1'].number);
            showMessage("That page is signed out.");
            continue;
        }
        if (key != 'p' && key != 'P') break;
        readKey();
        std::string link;
        if (!newPairingLink(link)) break;
        uint8_t modules[qrCodeWidthMax * qrCodeWidthMax];
        int width = encodeQrCode(link, modules);
        if (width > 0 && (width + 4 + 1) / 2 <= bottom - top + 1) drawQrCode(modules, width);
        showMessage(link);
        restingState();
        if (readKey() == 0) readKey();  // the code stays until a key, which only ends it
        clearMessageLine();
    }
    clearMessageLine();
    redrawPatternBoxes();
    drawPatternView(selectedSlot, viewPage);
}
