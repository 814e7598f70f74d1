/*
 * Gives GoogleTest PrintTo overloads that print QString, QByteArray and QStringList as quoted
 * text.
 */
#pragma once

// Lets GoogleTest show Qt strings as text in its failure messages.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArray& bytes, std::ostream* out) {
    *out << '"' << bytes.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* out) {
    *out << '[';
    // ", " goes before every element but the first, so an empty list prints as [].
    for (qsizetype index = 0; index < list.size(); ++index) {
        *out << (index == 0 ? "" : ", ") << '"' << list[index].toStdString() << '"';
    }
    *out << ']';
}
