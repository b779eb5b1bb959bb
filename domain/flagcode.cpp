/*
 * Cuts a two-character flag code from text, refusing overrunning positions and digits.
 */
#include "domain/flagcode.h"

namespace Domain {

QString flagCode(const QString &text, int pos)
{
    if (pos < 0 || text.size() < pos + 2)
        return QString();
    if (text.at(pos).isDigit() || text.at(pos + 1).isDigit())
        return QString();
    return text.mid(pos, 2);
}

} // namespace Domain
