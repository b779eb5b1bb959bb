#include "app/bringrunningapplicationtofront.h"

#include "app/terminationsignals.h"
#include "core/catchall.h"
#include "core/constants.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace {

// Only a server whose backlog is full makes the connection wait; a running copy whose event
// loop is busy answers a while later.
constexpr int knockWaitMs = 10000;
// A copy that has just started opens its server once its window is ready, a few seconds after
// its start (longer on a slow machine).
constexpr int holderWaitMs = 60000;
constexpr int retryMs = 200;

// Whether the copy may still answer: it runs, and the names it would serve are free or its own.
bool mayStillAnswer(const InstanceChannel::Knock &knock, const InstanceProcess &holder)
{
    if (!holder.isKnown() || !holder.stillRuns())
        return false;
    switch (knock.outcome) {
    case InstanceChannel::Knock::Outcome::NoServer:
        return true;
    case InstanceChannel::Knock::Outcome::Unanswered:
        // Its server lets in only its own user and root.
        return knock.peer.isTrusted();
    case InstanceChannel::Knock::Outcome::Foreign:
        // Another process holds one way; the other may still come.
        return knock.seen.filter(QStringLiteral(": nothing listens")).size() > 0;
    case InstanceChannel::Knock::Outcome::Answered:
        break;
    }
    return false;
}

} // namespace

InstanceChannel::Knock bringRunningApplicationToFront(
    const InstanceProcess &holder, TerminationSignals *termination)
{
    InstanceChannel::Knock knock;
    try {
        qDebug().noquote() << "bringRunningApplicationToFront";
        // The socket file first, then the name that needs no file (a cleaner of the temporary
        // folder may have taken the file, or this copy has another temporary folder than the
        // running one).
        const QDeadlineTimer deadline(holderWaitMs);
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
            knock = InstanceChannel::knock(ipcServerName, knockWaitMs);
            if (ended || deadline.hasExpired() || !mayStillAnswer(knock, holder))
                break;
            if (!waited)
                qDebug().noquote() << "the running copy," << holder.describe()
                                   << "does not answer yet:" << knock.seen.join(QStringLiteral("; "));
            waited = true;
            QTimer::singleShot(retryMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        if (knock.outcome == InstanceChannel::Knock::Outcome::Answered)
            qDebug().noquote() << "the running copy was asked to show its window over"
                               << (knock.way == InstanceChannel::Reached::SocketFile
                                          ? InstanceChannel::socketFilePath(ipcServerName)
                                          : QStringLiteral("the abstract name ") + ipcServerName)
                               << "and answered:" << knock.peer.describe();
        else
            qDebug().noquote() << "no running copy answered on" << ipcServerName << "("
                               << knock.seen.join(QStringLiteral("; ")) << ")";
    }
    CATCHALL("bringRunningApplicationToFront")
    return knock;
}
