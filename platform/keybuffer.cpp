// The keyboard buffer, shared by the host terminal and the test script. Foreground only.
//
// An extended key goes in whole or not at all: the buffer never holds a 0 without its scan code,
// which would make the next key's code read as one.
#include "keyboard.h"

#include <utility>

namespace {
constexpr int capacity = 256;
uint8_t codes[capacity];
bool remote[capacity];  // the code came from a remote
bool lastRemote = false;
int head = 0;  // next to read
int size = 0;
bool midKey = false;  // an extended key's 0 was read, its scan code not yet
}  // namespace

namespace {
bool scanCodeDropped = false;  // a 0 found no room for its scan code: the code after it goes too

void put(uint8_t code, bool fromRemote = false) {
    codes[(head + size) % capacity] = code;
    remote[(head + size) % capacity] = fromRemote;
    ++size;
}
}  // namespace

void pushRemoteKeyCode(uint8_t code) {
    if (size == capacity) return;  // the remote queue moves only whole keys that fit
    put(code, true);
}

bool lastKeyFromRemote() {
    return lastRemote;
}

void pushKeyCode(uint8_t code) {
    if (std::exchange(scanCodeDropped, false)) return;
    if (code == 0 && size > capacity - 2) {  // an extended key's 0 comes with its scan code
        scanCodeDropped = true;
        return;
    }
    if (size == capacity) return;  // a full BIOS buffer drops the key
    put(code);
}

void pushExtendedKey(uint8_t scanCode) {
    if (size > capacity - 2) return;  // both codes or neither
    put(0);
    put(scanCode);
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
    lastRemote = remote[head];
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
    lastRemote = false;
    scanCodeDropped = false;
    midKey = false;
}
