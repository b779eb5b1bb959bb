/*
 * Turns a started fixture's standard output into a HoldOutput by reading whole lines until a READY
 * or UNAVAILABLE line settles the status. KEY=VALUE lines seen before READY are gathered, and they
 * are handed over only with READY.
 */
#include "holdoutput.h"

#include <QDeadlineTimer>

HoldOutput readHoldOutput(QProcess &process, int timeoutMs)
{
    HoldOutput out;
    QMap<QString, QString> values;
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // Waits only when no complete line is buffered, and only for the time left. If the process
        // ends or no data arrives in time, the loop breaks and the status stays Failed.
        if (!process.canReadLine() && !process.waitForReadyRead(int(deadline.remainingTime())))
            break;
        while (process.canReadLine()) {
            const QString line = QString::fromLocal8Bit(process.readLine()).trimmed();
            if (line.startsWith(QLatin1String("UNAVAILABLE"))) {
                out.status = HoldOutput::Unavailable;
                // Offset 12 skips the 11 letters of UNAVAILABLE and the blank after them.
                out.reason = line.mid(12);
                return out;
            }
            if (line == QLatin1String("READY")) {
                out.status = HoldOutput::Ready;
                out.values = values;
                return out;
            }
            const int eq = line.indexOf(QLatin1Char('='));
            // eq > 0 drops lines that have no '=' or that start with one. A repeated key keeps its
            // last value.
            if (eq > 0)
                values.insert(line.left(eq), line.mid(eq + 1));
        }
    }
    out.reason = QStringLiteral("no READY line");
    return out;
}
