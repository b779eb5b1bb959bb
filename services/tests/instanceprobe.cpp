// A small stand-in for the start of the zavix program, for the tests of the
// single-instance lock and of the update hand-over. It prints one line per
// outcome on standard output; every message box it shows is closed at once and
// its text printed as "box: <text>".
//
//   instanceprobe lock                take the lock: "locked" (held until standard
//                                     input closes) or "busy" (exit code 3)
//   instanceprobe wait                wait for the lock to be free: "free" or "taken"
//   instanceprobe serve <name>        listen on a local server: "listening", then
//                                     run until killed
//   instanceprobe clean <name> [lock] take the lock first when asked, remove a stale
//                                     socket of that name ("removed" or "kept"),
//                                     then listen ("listening" or "not listening")
//   instanceprobe [--update=<folder>] the start-up's share: log and settings in the
//                                     program folder, then the hand-over ("result: ")
//                                     with exit code 0 done, 1 failed, 10 not asked for

#include "core/alog.h"
#include "core/settings.h"
#include "services/updatemanager.h"

#include <QApplication>
#include <QLocalServer>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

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
    say(UpdateManager::removeStaleInstanceServer(name) ? QStringLiteral("removed")
                                                       : QStringLiteral("kept"));
    QLocalServer server;
    say(server.listen(name) ? QStringLiteral("listening") : QStringLiteral("not listening"));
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
    if (mode == QLatin1String("serve")) {
        QLocalServer server;
        if (!server.listen(arguments.value(2)))
            return 2;
        say(QStringLiteral("listening"));
        return app.exec();
    }
    if (mode == QLatin1String("clean"))
        return clean(arguments.value(2), arguments.value(3) == QLatin1String("lock"));
    return handOver(app);
}
