// F1 to F10: direction keys on the playing tracks, step transformations on the selected slot.
#pragma once

void bothUp();                // F1
void invertDirections();      // F2
void invertLeftDirection();   // F3
void invertRightDirection();  // F4
void swapLeft();              // F5
void swapRight();             // F6
void swapLeftRight();         // F7
void makeNegative();          // F8
void scrollLeft();            // F9
void scrollRight();           // F10
