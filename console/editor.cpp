// Pattern editor. (Being built: minimal body.)
#include "editor.h"

void editPattern(uint8_t) {}
