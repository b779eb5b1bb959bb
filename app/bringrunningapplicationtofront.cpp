#include "app/bringrunningapplicationtofront.h"

#include "app/terminationsignals.h"
#include "core/catchall.h"
#include "core/constants.h"

#include <QDebug>
#include <QEventLoop>
#include <QTimer>

namespace {

// Only a server whose backlog is full makes the connection wait; a running copy whose event
// loop is busy answers a while later.
constexpr int knockWaitMs = 10000;
// A copy opens its server last as it starts, once its window is ready: a few seconds after its
// start, longer on a slow machine. One that runs longer and still does not answer does not
// listen (it waits for an answer to a question of its own, say).
constexpr qint64 startingCopyMs = 90000;
constexpr int retryMs = 200;

// Whether the copy that holds the lock may still answer: a copy of this program that still
// runs and starts (it opens its server last, and makes its socket file again when it goes),
// whose names this copy reaches and no stranger holds.
bool mayStillAnswer(const InstanceChannel::Knock &knock, const InstanceProcess &holder)
{
    return knock.outcome != InstanceChannel::Knock::Outcome::Answered && !knock.strangerMet
        && holder.isCopy() && holder.stillRuns() && holder.runningMs() < startingCopyMs
        && holder.mayBeReachedFromHere();
}

} // namespace

void logFrontRequest(const InstanceChannel::Knock &knock)
{
    if (knock.outcome == InstanceChannel::Knock::Outcome::Answered)
        qDebug().noquote() << "the running copy was asked to show its window over" << knock.address
                           << "and answered:" << knock.peer.describe();
    else
        qDebug().noquote() << "no running copy answered on" << ipcServerName << "("
                           << knock.seen.join(QStringLiteral("; ")) << ")";
}

InstanceChannel::Knock bringRunningApplicationToFront(
    const InstanceProcess &holder, TerminationSignals *termination)
{
    InstanceChannel::Knock knock;
    try {
        qDebug().noquote() << "bringRunningApplicationToFront";
        bool ended = false;
        QEventLoop loop;
        if (termination) {
            termination->deliver();
            QObject::connect(termination, &TerminationSignals::requested, &loop, [&] {
                ended = true;
                loop.quit();
            });
        }
        bool waited = false;
        for (;;) {
            knock = InstanceChannel::knock(ipcServerName, knockWaitMs, holder);
            if (ended || !mayStillAnswer(knock, holder))
                break;
            if (!waited)
                qDebug().noquote()
                    << "the running copy," << holder.describe()
                    << "does not answer yet:" << knock.seen.join(QStringLiteral("; "));
            waited = true;
            QTimer::singleShot(retryMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        logFrontRequest(knock);
    }
    CATCHALL("bringRunningApplicationToFront")
    return knock;
}
