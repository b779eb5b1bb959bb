/*
 * Keeps only the digits after the last "=" of the last non-empty line, so a summary ending
 * "Average = 23ms" gives " 23ms", then "23", then 23.
 */
#include "services/pingoutput.h"

#include <QStringList>

int parsePingOutput(const QString &output, int exitCode)
{
    if (exitCode != 0)
        return -1;
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return -1;
    const QString last = lines.last();
    const int equals = last.lastIndexOf(QLatin1Char('='));
    if (equals < 0)
        return -1;
    const QString tail = last.mid(equals + 1);
    if (tail.contains(QLatin1Char('%')))
        return -1;
    QString digits;
    for (const QChar c : tail) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits += c;
    }
    bool ok = false;
    // A run of digits too long for an int fails toInt, and that also gives -1.
    const int ms = digits.toInt(&ok, 10);
    return !digits.isEmpty() && ok ? ms : -1;
}
