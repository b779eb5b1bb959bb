#pragma once

#include <QString>

namespace Domain {

// The two letters of text at position pos (0 or 2) that name a flag image, or
// the empty text when text is too short or either character is a decimal
// digit (any Unicode Nd character, ASCII 0-9 included).
QString flagCode(const QString &text, int pos);

} // namespace Domain
