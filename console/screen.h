// The screen: drawn once by drawScreen, then updated panel by panel.
//
// Resting state between operations: the message line (row 24) is the window, the cursor at its
// column 1, text colour 0.
#pragma once

#include <cstdint>
#include <string_view>

void drawScreen();
void redrawPatternBoxes();  // the pattern view's frames, empty, after a panel drawn over them
void drawDirections();
void drawDelayPanel();
// The step time the Delay panel shows, in milliseconds (engine/step_time.h), and whether the
// panel shows another than it now: the step time moves without a key (a beat source's tempo, a
// tap from a remote), and the foreground's key test redraws the panel when it is behind.
uint32_t delayPanelMilliseconds();
bool delayPanelBehind();
void drawActiveName(uint8_t slot);
void drawMenuBar(std::string_view text);  // "&" shows the next character as a hot key
void moveSlotCursor(uint8_t oldSlot, uint8_t newSlot);
void drawSlotName(uint8_t slot);
void restingState();

void clearMessageLine();
void showMessage(std::string_view text);
// A pass of a polling loop: a notice the host posted goes on the message line, and leaves it again
// after noticeHundredths unless something else was written there meanwhile.
void showHostNotices();
constexpr uint32_t noticeHundredths = 400;
void pauseUntilKey();  // runs the random step until a key waits; the key is left for the loop
uint8_t waitForKey();  // reads keys until one of its set; returns it

extern const char* const mainMenu;
extern const char* const editorMenu;
