#pragma once

#include <QByteArray>
#include <QString>

class QFileDevice;

// Small file and text helpers of the log module's toolbox.

QString ipConfigKindName(int kind);

// Writes data to path (folder created with its parents, file truncated);
// nothing is written when data is empty.
void qbytearray_to_file(const QString &path, const QByteArray &data);
void qstring_to_file(const QString &path, const QString &text);

// The whole file, or an empty array when it cannot be opened.
QByteArray qbytearray_from_file(const QString &path, bool warn = true);
QString qstring_from_file(const QString &path, bool warn = true);

// Writes the whole of data into file, which is open for writing, past Qt's buffer (what is in
// it goes first). Qt tells a short write (the last blocks of a full disk) as "Unknown error";
// here error gets the system's reason ("No space left on device").
bool writeWhole(QFileDevice &file, const QByteArray &data, QString *error);

// Copies the file at from into a new file at to (which must not exist), with from's
// permissions; on failure nothing is left at to, and error names the cause (QFile::copy tells
// a full disk as "Failure to write block").
bool copyToNewFile(const QString &from, const QString &to, QString *error);
