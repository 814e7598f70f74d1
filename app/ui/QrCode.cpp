/*
 * Renders text as a monochrome QR image through libqrencode. The encoder's module grid is held by
 * a unique_ptr with QrCodeFree, so it is freed on every return. Each dark module is then painted
 * as a square block of pixels, offset by the quiet zone.
 */
#include "QrCode.h"

#include <memory>
#include <qrencode.h>

namespace lumivane::ui {

namespace {

constexpr int quietZoneModules = 4;

struct QrCodeFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

} // namespace

QImage qrCodeImage(const QByteArray& text, int moduleSize) {
    const std::unique_ptr<QRcode, QrCodeFree> code(
        QRcode_encodeString8bit(text.constData(), 0, QR_ECLEVEL_M));
    // A null encoder result or a module size below 1 gives a null QImage, never a zero-sized one.
    if (!code || moduleSize < 1) {
        return {};
    }
    const int modules = code->width;
    // For example, a version 1 code is 21 modules wide, so with module size 3 the side is (21 + 2
    // × 4) × 3 = 87 pixels.
    const int side = (modules + 2 * quietZoneModules) * moduleSize;
    QImage image(side, side, QImage::Format_Mono);
    image.setColor(0, qRgb(255, 255, 255));
    image.setColor(1, qRgb(0, 0, 0));
    // Colour index 0 is white, so the fill leaves the quiet zone and every light module white;
    // only dark modules get index 1.
    image.fill(0);
    for (int row = 0; row < modules; ++row) {
        for (int column = 0; column < modules; ++column) {
            // The lowest bit of each byte says whether the module is dark.
            if ((code->data[row * modules + column] & 1) == 0) {
                continue;
            }
            // Column 0 with module size 3 starts at pixel (0 + 4) × 3 = 12, just past the quiet
            // zone.
            const int left = (column + quietZoneModules) * moduleSize;
            const int top = (row + quietZoneModules) * moduleSize;
            for (int y = top; y < top + moduleSize; ++y) {
                for (int x = left; x < left + moduleSize; ++x) {
                    image.setPixel(x, y, 1);
                }
            }
        }
    }
    return image;
}

} // namespace lumivane::ui
