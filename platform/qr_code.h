// A QR code for a short text (the console's one-time sign-in link), by libqrencode: the modules
// row by row, 1 for a dark one, so that the console can draw it in the terminal's own glyphs.
#pragma once

#include <cstdint>
#include <string_view>

constexpr int qrCodeWidthMax = 41;  // version 6, more than a link needs

// The code's width in modules (its modules in `modules`, width * width of them), or 0 when the
// text does not fit.
int encodeQrCode(std::string_view text, uint8_t (&modules)[qrCodeWidthMax * qrCodeWidthMax]);
