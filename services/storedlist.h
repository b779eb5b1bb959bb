#pragma once

#include <QString>

// The stored fallback lists ("locations.old", "proxys.old"): one enciphered word
// in a file of the program folder.
namespace StoredList {

// Enciphers text and replaces the file as a whole, so an interrupted or failed
// write (a full disk) never leaves a damaged fallback: then the earlier file stays
// as it was, the failure is logged (openFailure when the file cannot be opened)
// and the result is false.
bool write(const QString &path, const QString &text, const char *openFailure);

// The deciphered text, or an empty string when the file is missing, unreadable or
// does not decipher. Logs openFailure when the file cannot be opened.
QString read(const QString &path, const char *openFailure);

} // namespace StoredList
