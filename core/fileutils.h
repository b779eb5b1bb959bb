#pragma once

#include <QByteArray>
#include <QString>

// Small file and text helpers of the log module's toolbox.

QString ipConfigKindName(int kind);

// Writes data to path (folder created with its parents, file truncated);
// nothing is written when data is empty.
void qbytearray_to_file(const QString &path, const QByteArray &data);
void qstring_to_file(const QString &path, const QString &text);

// The whole file, or an empty array when it cannot be opened.
QByteArray qbytearray_from_file(const QString &path, bool warn = true);
QString qstring_from_file(const QString &path, bool warn = true);
