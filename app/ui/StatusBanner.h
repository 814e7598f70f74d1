#pragma once

#include <QAction>
#include <QLabel>
#include <QString>
#include <QWidget>

namespace lumivane::ui {

// The outcome of the last operation, along the bottom of the settings window. The text wraps
// at the banner's width; beyond a few lines it is cut short, and the whole of it is the
// banner's tooltip; its context menu's "Copy" takes the whole text too.
class StatusBanner : public QWidget {
    Q_OBJECT

public:
    static constexpr int maximumLines = 4;

    explicit StatusBanner(QWidget* parent = nullptr);

    void setText(const QString& text);
    // The whole text, also when only a part of it fits.
    QString text() const { return text_; }
    // The lines shown.
    QString shownText() const { return label_->text(); }
    QAction* copyAction() const { return copy_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showFittingLines();

    QString text_;
    QLabel* label_;
    QAction* copy_;
};

} // namespace lumivane::ui
