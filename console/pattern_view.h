// The pattern view: 30 steps of a slot in the two pattern boxes, 15 per column.
//
// Page p shows steps 15p+1 .. 15p+15 on the left and 15p+16 .. 15p+30 on the right.
#pragma once

#include <cstdint>

constexpr int rowsPerColumn = 15;  // steps in a view column; a page is one column further on

void drawPatternView(uint8_t slot, uint8_t page);
void drawLampGroup(uint8_t left, uint8_t right);
void highlightStep(uint8_t step, uint8_t page);
