// Host terminal, keyboard and entry. (Being built: minimal bodies; this file goes away.)
#include <cstdlib>
#include <ctime>

#include "host.h"
#include "platform/clock.h"
#include "platform/cmdline.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/random.h"

bool keyPressed() { return !keyBufferEmpty(); }
uint8_t readKey() { return popKeyCode(); }
uint32_t timeOfDay() { return static_cast<uint32_t>(time(nullptr) % 86400) * 100; }
void randomize(uint32_t) {}
uint16_t randomNumber(uint16_t n) { return static_cast<uint16_t>(rand() % n); }
int runMachine(int argc, char** argv, int (*program)()) {
    setCommandWords(argc - 1, argv + 1);
    return program();
}
