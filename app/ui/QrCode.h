#pragma once

#include <QByteArray>
#include <QImage>

namespace lumivane::ui {

// `text` as a QR code (libqrencode, error correction level M): black modules on white,
// `moduleSize` pixels each, inside the four-module quiet zone scanners need. A null image when
// the text does not fit in a QR code.
QImage qrCodeImage(const QByteArray& text, int moduleSize);

} // namespace lumivane::ui
