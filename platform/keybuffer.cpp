// The keyboard buffer, shared by the host terminal and the test script. Foreground only.
#include "keyboard.h"

namespace {
constexpr int capacity = 256;
uint8_t codes[capacity];
int head = 0;  // next to read
int size = 0;
bool midKey = false;  // an extended key's 0 was read, its scan code not yet
}  // namespace

void pushKeyCode(uint8_t code) {
    if (size == capacity) return;  // a full BIOS buffer drops the key
    codes[(head + size) % capacity] = code;
    ++size;
}

void pushExtendedKey(uint8_t scanCode) {
    if (size > capacity - 2) return;  // both codes or neither
    pushKeyCode(0);
    pushKeyCode(scanCode);
}

int keyBufferRoom() {
    return capacity - size;
}

bool keyBufferEmpty() {
    return size == 0;
}

uint8_t popKeyCode() {
    if (size == 0) return 0;
    uint8_t code = codes[head];
    head = (head + 1) % capacity;
    --size;
    midKey = code == 0 && !midKey;
    return code;
}

uint8_t peekKeyCode(int offset) {
    if (offset < 0 || offset >= size) return 0;
    return codes[(head + offset) % capacity];
}

int keysWaiting() {
    return size;
}

bool nextCodeStartsKey() {
    return !midKey;
}

void clearKeyBuffer() {
    head = size = 0;
    midKey = false;
}
