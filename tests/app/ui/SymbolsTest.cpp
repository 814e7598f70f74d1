#include "Symbols.h"

#include "SymbolIconEngine.h"

#include <QIcon>
#include <QImage>
#include <gtest/gtest.h>

namespace lumivane {
namespace {

// A point on the filled disc of "info.circle.fill", clear of its white "i".
QColor discPixel(const QImage& image) {
    return image.pixelColor(image.width() / 6, image.height() / 2);
}

TEST(SymbolsTest, ATranslucentColourDrawsATranslucentSymbol) {
    const QColor grey(0, 0, 0, 128);
    const QColor drawn = discPixel(ui::tintedSymbol("info.circle.fill", grey, 24).toImage());
    EXPECT_NEAR(drawn.alpha(), 128, 2);
    EXPECT_EQ(drawn.rgb() & 0xffffff, 0U);

    // The icon draws the sizes asked for, in the same colour.
    const QIcon icon(new ui::SymbolIconEngine("info.circle.fill", grey));
    const QImage large = icon.pixmap(QSize(48, 48)).toImage();
    EXPECT_EQ(large.size(), QSize(48, 48));
    EXPECT_NEAR(discPixel(large).alpha(), 128, 2);
    EXPECT_EQ(icon.availableSizes().size(), std::size(ui::SymbolIconEngine::offeredSizes));
}

} // namespace
} // namespace lumivane
