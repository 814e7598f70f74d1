#pragma once

// Small pieces that the pages share: the page's inline title, a grouped section with an
// optional header, and captions in the smaller, secondary style.

#include <QGroupBox>
#include <QLabel>
#include <QString>
#include <QWidget>

namespace lumivane::ui {

QLabel* makePageTitle(const QString& title, QWidget* parent);
// An empty header gives a section without one.
QGroupBox* makeSection(const QString& header, QWidget* parent);
QLabel* makeCaption(const QString& text, QWidget* parent);

} // namespace lumivane::ui
