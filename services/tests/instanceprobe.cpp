// A small stand-in for the start of the zavix program, for the tests of the
// single-instance lock and of the update hand-over. It prints one line per
// outcome on standard output; every message box it shows is closed at once and
// its text printed as "box: <text>".
//
//   instanceprobe lock                take the lock: "locked" (held until standard
//                                     input closes), "busy" (a running copy holds it,
//                                     exit code 3) or "blocked" (exit code 4)
//   instanceprobe wait                wait for the lock to be free: "free" or "taken"
//   instanceprobe serve <name> [lock] take the lock first when asked, listen on the
//                                     single-instance channel's server as the program
//                                     does: "listening", then "connection" for each
//                                     client it lets in (which gets a reply block, as
//                                     the program's greeting), until standard input closes
//   instanceprobe clean <name> [lock] take the lock first when asked, remove a stale
//                                     socket of that name ("removed" or "kept"),
//                                     then listen ("listening" or "not listening" on
//                                     the socket file); or "running" when a copy
//                                     answers there (the hand-over of the start-up),
//                                     and end
//   instanceprobe knock <name>        the second copy's request: "<outcome> <way>", the
//                                     outcome "answered", "unanswered" or "foreign" and
//                                     the way "file" or "abstract"; or "none"
//   instanceprobe squat <mode> <count> <undo|noundo> <exit|hold> [old]
//                                     what another program may do with the lock's key:
//                                     make its semaphore set (of the earlier form with
//                                     one semaphore when "old") with the mode (octal),
//                                     add `count` to its hold count, with the kernel's
//                                     undo or without, then "squatted", and end or hold
//                                     until standard input closes
//   instanceprobe [--update=<folder>] the start-up's share: log and settings in the
//                                     program folder, then the hand-over ("result: ")
//                                     with exit code 0 done, 1 failed, 10 not asked for

#include "core/alog.h"
#include "core/settings.h"
#include "platform/instance/instancechannel.h"
#include "platform/instance/instancelock.h"
#include "services/updatemanager.h"

#include <QApplication>
#include <QLocalSocket>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

namespace {

void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

void closeMessageBoxes()
{
    auto *timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            say(QStringLiteral("box: ") + box->text());
            box->done(0);
        }
    });
    timer->start(20);
}

const QString lockName = QStringLiteral("212e89b8-404a-4f1f-a798-50dcf04396eb");

int lock()
{
    if (!UpdateManager::createSingleInstanceLock()) {
        if (UpdateManager::singleInstanceLock().state() == InstanceLock::State::Blocked) {
            say(QStringLiteral("blocked"));
            return 4;
        }
        say(QStringLiteral("busy"));
        return 3;
    }
    say(QStringLiteral("locked"));
    while (std::getchar() != EOF) { }
    return 0;
}

int clean(const QString &name, bool takeLock)
{
    if (takeLock && !UpdateManager::createSingleInstanceLock()) {
        say(QStringLiteral("busy"));
        return 3;
    }
    switch (UpdateManager::removeStaleInstanceServer(name)) {
    case UpdateManager::InstanceServer_Free:
        say(QStringLiteral("removed"));
        break;
    case UpdateManager::InstanceServer_Running:
        say(QStringLiteral("running"));
        return 0;
    case UpdateManager::InstanceServer_Kept:
        say(QStringLiteral("kept"));
        break;
    }
    InstanceChannelServer server;
    server.setSocketOptions(QLocalServer::UserAccessOption);
    server.listen(name);
    say(server.isListeningOnFile() ? QStringLiteral("listening") : QStringLiteral("not listening"));
    return 0;
}

int serve(QApplication &app, const QString &name, bool takeLock)
{
    if (takeLock && !UpdateManager::createSingleInstanceLock()) {
        say(QStringLiteral("busy"));
        return 3;
    }
    InstanceChannelServer server;
    server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server.listen(name))
        return 2;
    QObject::connect(&server, &InstanceChannelServer::newConnection, [&server] {
        while (QLocalSocket *client = server.nextPendingConnection()) {
            say(QStringLiteral("connection"));
            QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            client->write(QByteArray::fromHex("0014000000100049002700"
                                              "6d00200068006500610072"));
            client->flush();
            client->disconnectFromServer();
        }
    });
    // Ends (releasing the lock as a copy does) when standard input closes.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&input] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof(buffer)) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    say(QStringLiteral("listening"));
    return app.exec();
}

int knock(const QString &name)
{
    const InstanceChannel::Knock knock = InstanceChannel::knock(name, 2000);
    std::fputs(qPrintable(knock.seen.join(QStringLiteral("\n")) + QLatin1Char('\n')), stderr);
    QString outcome;
    switch (knock.outcome) {
    case InstanceChannel::Knock::Outcome::NoServer:
        say(QStringLiteral("none"));
        return 0;
    case InstanceChannel::Knock::Outcome::Answered:
        outcome = QStringLiteral("answered");
        break;
    case InstanceChannel::Knock::Outcome::Unanswered:
        outcome = QStringLiteral("unanswered");
        break;
    case InstanceChannel::Knock::Outcome::Foreign:
        outcome = QStringLiteral("foreign");
        break;
    }
    say(outcome
        + (knock.way == InstanceChannel::Reached::SocketFile ? QStringLiteral(" file")
                                                             : QStringLiteral(" abstract")));
    return 0;
}

int squat(const QStringList &arguments)
{
    const int mode = arguments.value(0).toInt(nullptr, 8);
    const int count = arguments.value(1).toInt();
    const bool undo = arguments.value(2) == QLatin1String("undo");
    const bool hold = arguments.value(3) == QLatin1String("hold");
    const bool old = arguments.value(4) == QLatin1String("old");
    const int id
        = ::semget(key_t(InstanceLock::systemKey(lockName)), old ? 1 : 2, IPC_CREAT | mode);
    if (id == -1) {
        say(QStringLiteral("failed: ") + QString::fromLocal8Bit(std::strerror(errno)));
        return 1;
    }
    struct sembuf op;
    std::memset(&op, 0, sizeof op);
    op.sem_op = short(count);
    op.sem_flg = short(undo ? SEM_UNDO : 0);
    if (count > 0 && ::semop(id, &op, 1) == -1) {
        say(QStringLiteral("failed: ") + QString::fromLocal8Bit(std::strerror(errno)));
        return 1;
    }
    say(QStringLiteral("squatted"));
    if (hold)
        while (std::getchar() != EOF) { }
    return 0;
}

int handOver(QApplication &app)
{
    QCoreApplication::setApplicationName(QStringLiteral("zavix"));
    ALog::setLogFile(Settings::logFilePath());
    ALog::start();
    ALog::Clear();
    ALog::startLogging();
    switch (UpdateManager::updateAtStart(&app)) {
    case UpdateManager::UpdateAtStart_NotRequested:
        say(QStringLiteral("result: not requested"));
        return 10;
    case UpdateManager::UpdateAtStart_Done:
        say(QStringLiteral("result: done"));
        return 0;
    case UpdateManager::UpdateAtStart_Failed:
        break;
    }
    say(QStringLiteral("result: failed"));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    closeMessageBoxes();
    const QStringList arguments = QCoreApplication::arguments();
    const QString mode = arguments.value(1);
    if (mode == QLatin1String("lock"))
        return lock();
    if (mode == QLatin1String("wait")) {
        const bool free = UpdateManager::waitForPreviousInstance(QStringLiteral("still running"));
        say(free ? QStringLiteral("free") : QStringLiteral("taken"));
        return free ? 0 : 1;
    }
    if (mode == QLatin1String("serve"))
        return serve(app, arguments.value(2), arguments.value(3) == QLatin1String("lock"));
    if (mode == QLatin1String("knock"))
        return knock(arguments.value(2));
    if (mode == QLatin1String("squat"))
        return squat(arguments.mid(2));
    if (mode == QLatin1String("clean"))
        return clean(arguments.value(2), arguments.value(3) == QLatin1String("lock"));
    return handOver(app);
}
