// The QR code through libqrencode, the smallest version for the text at the lowest error
// correction (a screen is not a torn label).
#include "platform/qr_code.h"

#include <qrencode.h>

#include <string>

int encodeQrCode(std::string_view text, uint8_t (&modules)[qrCodeWidthMax * qrCodeWidthMax]) {
    std::string copy(text);
    QRcode* code = QRcode_encodeString(copy.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
    if (!code) return 0;
    int width = code->width;
    if (width > qrCodeWidthMax) {
        QRcode_free(code);
        return 0;
    }
    for (int i = 0; i < width * width; ++i) modules[i] = code->data[i] & 1;
    QRcode_free(code);
    return width;
}
