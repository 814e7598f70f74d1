#pragma once

#include <QStringList>
#include <QStringListModel>
#include <QTableView>

namespace lumivane::ui {

// The log's lines; each row's tooltip is its whole line, for lines cut short at the table's
// width.
class LogLinesModel final : public QStringListModel {
public:
    using QStringListModel::QStringListModel;
    QVariant data(const QModelIndex& index, int role) const override;
};

// The log's lines, one read-only row each. The first update ends on the newest line; later
// updates follow new lines only while the user stays at the end, and leave the position
// alone once the user has scrolled up.
class LogTable : public QTableView {
    Q_OBJECT

public:
    static constexpr int lineHeight = 20;
    // How close to the end still counts as at the end, in pixels.
    static constexpr int bottomTolerance = 4;

    explicit LogTable(QWidget* parent = nullptr);

    void setLines(const QStringList& lines);
    QStringList lines() const { return model_.stringList(); }
    bool isAtBottom() const;

private:
    LogLinesModel model_;
    bool scrollToBottomOnNextUpdate_ = true;
};

} // namespace lumivane::ui
