// Pattern view. (Being built: minimal bodies.)
#include "pattern_view.h"

void drawPatternView(uint8_t, uint8_t) {}
void drawLampGroup(uint8_t, uint8_t) {}
void highlightStep(uint8_t, uint8_t) {}
