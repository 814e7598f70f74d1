/*
 * Builds the shared form widgets: a bold title 1.15 times the default size, a plain group box, and
 * a word-wrapped caption at 0.9 of the size in the placeholder colour.
 */
#include "FormParts.h"

#include <QPalette>

namespace lumivane::ui {

QLabel* makePageTitle(const QString& title, QWidget* parent) {
    auto* label = new QLabel(title, parent);
    // The object name lets style sheets and tests find the title.
    label->setObjectName(QStringLiteral("pageTitle"));
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.15);
    label->setFont(font);
    return label;
}

QGroupBox* makeSection(const QString& header, QWidget* parent) {
    return new QGroupBox(header, parent);
}

QLabel* makeCaption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    // The placeholder role gives the caption the palette's dimmer secondary text colour.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace lumivane::ui
