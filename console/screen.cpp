// Screen layout and status panels. (Being built: minimal bodies.)
#include "screen.h"

#include "console.h"
#include "platform/keyboard.h"

const char* const mainMenu =
    "&Edit   &Rename   &Delete   &Open   &Save   O&pen VSQ  S&ave VSQ            &A&l&t&-&Q Quit";
const char* const editorMenu =
    "Edit Pattern                                                                &E&s&c";

void drawScreen() {
    setWindow(1, 1, 80, 25);
    clearWindow();
}
void drawDirections() {}
void drawDelayPanel() {}
void drawActiveName(uint8_t) {}
void drawMenuBar(std::string_view) {}
void moveSlotCursor(uint8_t, uint8_t) {}
void drawSlotName(uint8_t) {}
void restingState() {
    setWindow(1, 24, 80, 24);
    setTextColor(black);
}
void clearMessageLine() {
    setWindow(1, 24, 80, 24);
    clearWindow();
}
void showMessage(std::string_view text) {
    clearMessageLine();
    setTextColor(lightGrey);
    writeText(text);
}
void pauseUntilKey() {
    while (!keyPressed()) {
    }
}
uint8_t waitForKey() {
    return readKey();
}
