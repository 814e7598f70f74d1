#include "Symbols.h"

#include "SymbolIconEngine.h"

#include <QIcon>
#include <QImage>
#include <QPainter>
#include <cstdlib>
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

// How many of the icon's pixels differ clearly in lightness from a panel of `panel`'s colour
// when the icon is laid on it.
int pixelsStandingOut(const QImage& icon, const QColor& panel) {
    QImage onPanel(icon.size(), QImage::Format_ARGB32);
    onPanel.fill(panel);
    QPainter painter(&onPanel);
    painter.drawImage(0, 0, icon);
    painter.end();
    int standingOut = 0;
    for (int y = 0; y < onPanel.height(); ++y) {
        for (int x = 0; x < onPanel.width(); ++x) {
            standingOut += std::abs(onPanel.pixelColor(x, y).lightness() - panel.lightness()) > 100 ? 1 : 0;
        }
    }
    return standingOut;
}

// The application cannot know the panel's colour (its own palette is not the panel's): the
// icon reads on dark and light panels alike.
TEST(SymbolsTest, TheTrayIconStandsOutOnDarkAndLightPanels) {
    const QImage icon = ui::trayIcon().pixmap(QSize(22, 22)).toImage();
    ASSERT_EQ(icon.size(), QSize(22, 22));
    for (const QColor& panel :
         {QColor(0x1f, 0x1f, 0x1f), QColor(0xf0, 0xf0, 0xf0), QColor(0x80, 0x80, 0x80)}) {
        // A shape of its own, not a few stray pixels: before, a dark panel showed none at all.
        EXPECT_GT(pixelsStandingOut(icon, panel), 30) << panel.name().toStdString();
    }
}

} // namespace
} // namespace lumivane
