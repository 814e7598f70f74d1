#pragma once

#include "FileRevealer.h"

#include <QCheckBox>
#include <QCoro/QCoroTask>
#include <QLabel>
#include <QToolButton>
#include <QWidget>
#include <memory>

namespace lumivane {
class LogsViewModel;
}

namespace lumivane::ui {

class LogTable;

// The tail of the daemon's log of the day, kept fresh while the page is in view, with a
// refresh button and one that shows the day's file in the file manager.
class LogsPage : public QWidget {
    Q_OBJECT

public:
    LogsPage(LogsViewModel& viewModel, std::shared_ptr<FileRevealer> revealer, QWidget* parent = nullptr);
    // A page that goes while in view stops its reading too.
    ~LogsPage() override;

    LogTable* table() const { return table_; }
    QWidget* placeholder() const { return placeholder_; }
    QToolButton* refreshButton() const { return refresh_; }
    QToolButton* revealButton() const { return reveal_; }
    QCheckBox* hideLocalChecksBox() const { return hideLocalChecks_; }

signals:
    // An outcome for the window's status line.
    void statusReport(const QString& message);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void showLines();
    QCoro::Task<> revealTodaysLog();

    LogsViewModel& viewModel_;
    std::shared_ptr<FileRevealer> revealer_;
    LogTable* table_;
    QWidget* placeholder_;
    QToolButton* refresh_;
    QToolButton* reveal_;
    QCheckBox* hideLocalChecks_;
};

} // namespace lumivane::ui
