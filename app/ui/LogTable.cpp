/*
 * A read-only table of log lines with a fixed row height, a fixed-pitch font and tooltips that
 * show the full line. setLines() swaps in the new list and then either scrolls to the end or
 * restores the previous scroll position. It scrolls to the end on the first non-empty update or
 * when the view was within four pixels of the end beforehand.
 */
#include "LogTable.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHeaderView>
#include <QScrollBar>

namespace lumivane::ui {

QVariant LogLinesModel::data(const QModelIndex& index, int role) const {
    // The tooltip role is answered with the display text, so a hovered row shows its whole line.
    return QStringListModel::data(index, role == Qt::ToolTipRole ? Qt::DisplayRole : role);
}

LogTable::LogTable(QWidget* parent) : QTableView(parent) {
    setModel(&model_);
    horizontalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setMinimumSectionSize(200);
    horizontalHeader()->setSectionsMovable(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Fixed rows of lineHeight keep the pixel positions stable between updates.
    verticalHeader()->setMinimumSectionSize(lineHeight);
    verticalHeader()->setDefaultSectionSize(lineHeight);
    setAlternatingRowColors(true);
    setShowGrid(false);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The small size of the interface font, as log viewers usually have it.
    font.setPointSizeF(QApplication::font().pointSizeF() * 0.9);
    setFont(font);
}

bool LogTable::isAtBottom() const {
    const QScrollBar* bar = verticalScrollBar();
    // With a maximum of 1000, a value of 996 counts as the end (996 + 4 >= 1000) but 995 does not.
    return bar->value() + bottomTolerance >= bar->maximum();
}

void LogTable::setLines(const QStringList& lines) {
    // Both are read before the model changes, because setStringList resets the view and moves the
    // scroll bar.
    const bool wasAtBottom = isAtBottom();
    const int position = verticalScrollBar()->value();
    model_.setStringList(lines);
    // A reset of the model would move the view; the layout must be current before the
    // position can be put back or the end be reached.
    updateGeometries();
    if (wasAtBottom || scrollToBottomOnNextUpdate_) {
        // An empty list leaves nothing to scroll to, and the first-update flag is still cleared
        // below.
        if (!lines.isEmpty()) {
            scrollToBottom();
            // Setting the maximum as well makes sure the view lands exactly at the end with
            // per-pixel scrolling.
            verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        }
    } else {
        verticalScrollBar()->setValue(position);
    }
    // After the first update only the at-the-end check decides.
    scrollToBottomOnNextUpdate_ = false;
}

} // namespace lumivane::ui
