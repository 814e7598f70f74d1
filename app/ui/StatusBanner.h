#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

namespace lumivane::ui {

// The outcome of the last operation, along the bottom of the settings window.
class StatusBanner : public QWidget {
    Q_OBJECT

public:
    explicit StatusBanner(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return text_->text(); }

private:
    QLabel* text_;
};

} // namespace lumivane::ui
