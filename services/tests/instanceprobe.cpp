// A small stand-in for the start of the zavix program, for the tests of the
// single-instance lock and of the update hand-over. It prints one line per
// outcome on standard output; every message box it shows is closed at once and
// its text printed as "box: <text>".
//
//   instanceprobe lock                take the lock: "locked" (held until standard
//                                     input closes) or "busy" (exit code 3)
//   instanceprobe wait                wait for the lock to be free: "free" or "taken"
//   instanceprobe serve <name> [lock] take the lock first when asked, listen on the
//                                     single-instance channel's server as the program
//                                     does: "listening", then "connection" for each
//                                     client it lets in, until standard input closes
//   instanceprobe clean <name> [lock] take the lock first when asked, remove a stale
//                                     socket of that name ("removed" or "kept"),
//                                     then listen ("listening" or "not listening" on
//                                     the socket file); or "running" when a copy
//                                     answers there (the hand-over of the start-up),
//                                     and end
//   instanceprobe knock <name>        the second copy's request: "file", "abstract"
//                                     (the way that reached a server) or "none"
//   instanceprobe [--update=<folder>] the start-up's share: log and settings in the
//                                     program folder, then the hand-over ("result: ")
//                                     with exit code 0 done, 1 failed, 10 not asked for

#include "core/alog.h"
#include "core/settings.h"
#include "platform/instance/instancechannel.h"
#include "services/updatemanager.h"

#include <QApplication>
#include <QLocalSocket>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>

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

int lock()
{
    if (!UpdateManager::createSingleInstanceLock()) {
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
            client->deleteLater();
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
    switch (InstanceChannel::knock(name, 2000)) {
    case InstanceChannel::Reached::SocketFile:
        say(QStringLiteral("file"));
        break;
    case InstanceChannel::Reached::AbstractName:
        say(QStringLiteral("abstract"));
        break;
    case InstanceChannel::Reached::None:
        say(QStringLiteral("none"));
        break;
    }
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
    if (mode == QLatin1String("clean"))
        return clean(arguments.value(2), arguments.value(3) == QLatin1String("lock"));
    return handOver(app);
}
