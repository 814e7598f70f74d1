#pragma once

// The settings window's pages, in the order of its sidebar.

#include <QCoreApplication>
#include <QMetaType>
#include <QString>
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace lumivane {

class SettingsTab {
    Q_DECLARE_TR_FUNCTIONS(SettingsTab)

public:
    enum Value { service, general, logs };

    // service, the page shown first.
    constexpr SettingsTab() = default;
    constexpr SettingsTab(Value value) : value_(value) {}

    static constexpr std::array<Value, 3> allCases{service, general, logs};

    // Only the three raw values make a tab.
    static constexpr std::optional<SettingsTab> fromRawValue(std::string_view raw) {
        for (const SettingsTab tab : allCases) {
            if (tab.rawValue() == raw) {
                return tab;
            }
        }
        return std::nullopt;
    }

    // Also the tab's identifier.
    constexpr std::string_view rawValue() const {
        switch (value_) {
        case service:
            return "service";
        case general:
            return "general";
        case logs:
            return "logs";
        }
        return {};
    }

    // The sidebar's text; the general page is called "Settings".
    QString title() const {
        switch (value_) {
        case service:
            return tr("Service");
        case general:
            return tr("Settings");
        case logs:
            return tr("Logs");
        }
        return {};
    }

    // The name of the symbol beside the title.
    constexpr std::string_view systemSymbol() const {
        switch (value_) {
        case service:
            return "bolt.horizontal.circle";
        case general:
            return "gearshape";
        case logs:
            return "doc.text";
        }
        return {};
    }

    constexpr Value value() const { return value_; }
    constexpr operator Value() const { return value_; }
    constexpr bool operator==(const SettingsTab&) const = default;
    constexpr bool operator==(Value other) const { return value_ == other; }

private:
    Value value_ = service;
};

} // namespace lumivane

template <> struct std::hash<lumivane::SettingsTab> {
    std::size_t operator()(lumivane::SettingsTab tab) const noexcept {
        return std::hash<std::string_view>{}(tab.rawValue());
    }
};

Q_DECLARE_METATYPE(lumivane::SettingsTab)
