#pragma once

#include "APIHealth.h"
#include "DaemonState.h"

#include <QColor>
#include <QCoreApplication>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <string_view>

namespace lumivane::ui {

// One status value as the Service page shows it: a coloured symbol and a text.
struct Badge {
    std::string_view symbol;
    QString text;
    QColor color;

    bool operator==(const Badge&) const = default;
};

class Badges {
    Q_DECLARE_TR_FUNCTIONS(Badges)

public:
    static QColor secondaryColor();
    static Badge forDaemon(DaemonState state);
    static Badge forApi(const APIHealth& health);
    // Unreachable: the error text verbatim, else "Unreachable"; reachable: with the version
    // when there is one.
    static QString displayText(const APIHealth& health);
};

class StatusBadge : public QWidget {
    Q_OBJECT

public:
    explicit StatusBadge(QWidget* parent = nullptr);

    void setBadge(const Badge& badge);
    const Badge& badge() const { return badge_; }
    QString text() const { return text_->text(); }

private:
    Badge badge_;
    QLabel* symbol_;
    QLabel* text_;
};

} // namespace lumivane::ui
