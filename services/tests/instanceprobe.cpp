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
//   instanceprobe clean <name> [lock] take the lock first when asked, then as the start
//                                     does: "running" when a copy of this user answers
//                                     on the name, and end; else remove a stale socket
//                                     of that name ("removed" or "kept"), then listen
//                                     ("listening" or "not listening" on the socket
//                                     file, "own folder" in a folder of its own) and end
//   instanceprobe knock <name> [pid]  the second copy's request (to the holder `pid`
//                                     when given): "<outcome> <way>", the outcome
//                                     "answered" or "unanswered" and the way "file" or
//                                     "abstract"; or "none" when no copy was met
//   instanceprobe squat <mode> <count> <undo|noundo> <exit|hold> <uid>
//                                     what another program may do at the lock's key of
//                                     the user `uid`: make a semaphore set there with
//                                     the mode (octal), add `count` to its value, with
//                                     the kernel's undo or without, then "squatted",
//                                     and end or hold until standard input closes
//   instanceprobe impostor <name>     what another user's program may do to the channel:
//                                     listen on the abstract name and on the socket file
//                                     (or, when that cannot be made, nothing there) and
//                                     answer every connection with a reply block, then
//                                     "impostor", until standard input closes
//   instanceprobe flood <name> <n>    connect `n` times to the abstract name, closing each
//                                     at once: "flooded <connections made>"
//   instanceprobe zero <uid>          set the value of the set at the lock's key of the
//                                     user `uid` to 0: "zeroed" or "failed: <why>"
//   instanceprobe aspid <pid> <program> [argument...]
//                                     run the program as the process `pid` (free, as the
//                                     number of a process that has ended), wait for it and
//                                     end with its exit code; a termination signal is passed
//                                     on to it
//   instanceprobe [--update=<folder>] the start-up's share: log and settings in the
//                                     program folder, then the hand-over ("result: ")
//                                     with exit code 0 done, 1 failed, 10 not asked for

#include "core/alog.h"
#include "core/settings.h"
#include "instancepeers.h"
#include "platform/instance/instancechannel.h"
#include "platform/instance/instancelock.h"
#include "services/updatemanager.h"

#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <linux/sched.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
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
    const InstanceChannel::Knock knock = InstanceChannel::knock(name, 2000);
    std::fputs(qPrintable(knock.seen.join(QStringLiteral("\n")) + QLatin1Char('\n')), stderr);
    if (knock.outcome != InstanceChannel::Knock::Outcome::NoCopy) {
        say(QStringLiteral("running"));
        return 0;
    }
    say(UpdateManager::removeStaleInstanceServer(name) ? QStringLiteral("removed")
                                                       : QStringLiteral("kept"));
    InstanceChannelServer server;
    server.listen(name);
    const QStringList addresses = server.addresses();
    say(addresses.contains(InstanceChannel::socketFilePath(name)) ? QStringLiteral("listening")
            : addresses.value(0).startsWith(QLatin1Char('@')) || addresses.isEmpty()
            ? QStringLiteral("not listening")
            : QStringLiteral("own folder"));
    return 0;
}

// Ends the event loop when standard input closes.
void quitOnEndOfInput()
{
    auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, qApp);
    QObject::connect(input, &QSocketNotifier::activated, [input] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof(buffer)) <= 0) {
            input->setEnabled(false);
            QCoreApplication::quit();
        }
    });
}

void answer(QLocalSocket *client)
{
    QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
    client->write(InstancePeers::greeting());
    client->flush();
    client->disconnectFromServer();
}

int serve(QApplication &app, const QString &name, bool takeLock)
{
    if (takeLock && !UpdateManager::createSingleInstanceLock()) {
        say(QStringLiteral("busy"));
        return 3;
    }
    InstanceChannelServer server;
    if (!server.listen(name))
        return 2;
    QObject::connect(&server, &InstanceChannelServer::newConnection, [&server] {
        while (QLocalSocket *client = server.nextPendingConnection()) {
            say(QStringLiteral("connection"));
            answer(client);
        }
    });
    // Ends (releasing the lock as a copy does) when standard input closes.
    quitOnEndOfInput();
    say(QStringLiteral("listening"));
    return app.exec();
}

int impostor(QApplication &app, const QString &name)
{
    const int abstract = InstancePeers::listenOnAbstractName(name);
    QLocalServer file;
    file.setSocketOptions(QLocalServer::WorldAccessOption);
    file.listen(name);
    QObject::connect(&file, &QLocalServer::newConnection, [&file] {
        while (QLocalSocket *client = file.nextPendingConnection())
            answer(client);
    });
    if (abstract != -1) {
        auto *notifier = new QSocketNotifier(abstract, QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, [abstract] {
            const int fd = ::accept4(abstract, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd == -1)
                return;
            auto *client = new QLocalSocket(qApp);
            client->setSocketDescriptor(fd);
            answer(client);
        });
    }
    quitOnEndOfInput();
    say(QStringLiteral("impostor"));
    return app.exec();
}

int flood(const QString &name, int count)
{
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(name);
    std::memcpy(address.sun_path + 1, bytes.constData(), size_t(bytes.size()));
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(bytes.size()));
    int made = 0;
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd == -1)
            break;
        made += ::connect(fd, reinterpret_cast<sockaddr *>(&address), length) == 0;
        ::close(fd);
    }
    say(QStringLiteral("flooded %1").arg(made));
    return 0;
}

int knock(const QString &name, qint64 holder)
{
    const InstanceChannel::Knock knock
        = InstanceChannel::knock(name, 2000, InstanceProcess::of(holder));
    std::fputs(qPrintable(knock.seen.join(QStringLiteral("\n")) + QLatin1Char('\n')), stderr);
    QString outcome;
    switch (knock.outcome) {
    case InstanceChannel::Knock::Outcome::NoCopy:
        say(QStringLiteral("none"));
        return 0;
    case InstanceChannel::Knock::Outcome::Answered:
        outcome = QStringLiteral("answered");
        break;
    case InstanceChannel::Knock::Outcome::Unanswered:
        outcome = QStringLiteral("unanswered");
        break;
    }
    say(outcome
        + (knock.address.startsWith(QLatin1Char('@')) ? QStringLiteral(" abstract")
                                                      : QStringLiteral(" file")));
    return 0;
}

int squat(const QStringList &arguments)
{
    const int mode = arguments.value(0).toInt(nullptr, 8);
    const int count = arguments.value(1).toInt();
    const bool undo = arguments.value(2) == QLatin1String("undo");
    const bool hold = arguments.value(3) == QLatin1String("hold");
    const uint user = arguments.value(4).toUInt();
    const int id = ::semget(key_t(InstanceLock::systemKey(lockName, user)), 1, IPC_CREAT | mode);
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

int zero(uint user)
{
    const int id = ::semget(key_t(InstanceLock::systemKey(lockName, user)), 0, 0);
    union {
        int val;
    } value { 0 };
    if (id == -1 || ::semctl(id, 0, SETVAL, value) == -1) {
        say(QStringLiteral("failed: ") + QString::fromLocal8Bit(std::strerror(errno)));
        return 1;
    }
    say(QStringLiteral("zeroed"));
    return 0;
}

pid_t child = 0;

// Before the application object: the program it runs gets no thread or descriptor of Qt's.
int asPid(int argc, char **argv)
{
    if (argc < 4)
        return 2;
    struct clone_args arguments;
    std::memset(&arguments, 0, sizeof arguments);
    pid_t wanted[1] = { pid_t(std::atoll(argv[2])) };
    arguments.exit_signal = SIGCHLD;
    arguments.set_tid = quint64(quintptr(wanted));
    arguments.set_tid_size = 1;
    const long pid = ::syscall(SYS_clone3, &arguments, sizeof arguments);
    if (pid == -1) {
        std::fprintf(stderr, "clone3: %s\n", std::strerror(errno));
        return 2;
    }
    if (pid == 0) {
        ::execv(argv[3], argv + 3);
        ::_exit(127);
    }
    child = pid_t(pid);
    for (const int signal : { SIGTERM, SIGINT, SIGHUP })
        std::signal(signal, [](int number) { ::kill(child, number); });
    int status = 0;
    while (::waitpid(child, &status, 0) == -1 && errno == EINTR) { }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
    if (argc > 1 && std::strcmp(argv[1], "aspid") == 0)
        return asPid(argc, argv);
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
        return knock(arguments.value(2), arguments.value(3).toLongLong());
    if (mode == QLatin1String("impostor"))
        return impostor(app, arguments.value(2));
    if (mode == QLatin1String("zero"))
        return zero(arguments.value(2).toUInt());
    if (mode == QLatin1String("flood"))
        return flood(arguments.value(2), arguments.value(3).toInt());
    if (mode == QLatin1String("squat"))
        return squat(arguments.mid(2));
    if (mode == QLatin1String("clean"))
        return clean(arguments.value(2), arguments.value(3) == QLatin1String("lock"));
    return handOver(app);
}
