// Live transformations. (Being built: minimal bodies.)
#include "transformations.h"

void bothUp() {}
void invertDirections() {}
void invertLeftDirection() {}
void invertRightDirection() {}
void swapLeft() {}
void swapRight() {}
void swapLeftRight() {}
void makeNegative() {}
void scrollLeft() {}
void scrollRight() {}
