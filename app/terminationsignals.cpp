/*
 * Turns SIGTERM, SIGINT and SIGHUP into requested(). The constructor makes a non-blocking socket
 * pair and installs a handler that only writes the signal number, as one byte, into the first end.
 * deliver() later watches the second end with a socket notifier, and readSignals() drains it,
 * emitting each byte by name; bytes written before deliver() wait in the socket. The destructor
 * restores the default actions before it closes the pair.
 */
#include "app/terminationsignals.h"

#include <QDebug>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const int handledSignals[] = { SIGTERM, SIGINT, SIGHUP };

// [0] is written by the handler, [1] read by the notifier.
int signalSocket[2] = { -1, -1 };

void onSignal(int number)
{
    // write() may change errno, and the code the signal interrupted may be about to read it, so
    // the handler puts it back.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // Non-blocking: with the socket full (a flood of signals) the byte is dropped, and the
    // ones already there end the program all the same.
    ssize_t written = ::write(signalSocket[0], &byte, 1);
    (void)written;
    errno = savedErrno;
}

QString signalName(int number)
{
    switch (number) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal %1").arg(number);
    }
}

bool setFlags(int fd)
{
    // Non-blocking keeps the handler from ever waiting and lets the read loop end on an empty
    // socket; close-on-exec keeps started programs from inheriting the pair.
    const int flags = ::fcntl(fd, F_GETFL);
    return flags != -1 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != -1
        && ::fcntl(fd, F_SETFD, FD_CLOEXEC) != -1;
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalSocket) != 0 || !setFlags(signalSocket[0])
        || !setFlags(signalSocket[1])) {
        qWarning() << "termination signals: no socket pair, they keep their default action:"
                   << std::strerror(errno);
        return;
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls of other threads carry on.
    action.sa_flags = SA_RESTART;
    for (int number : handledSignals) {
        if (::sigaction(number, &action, nullptr) != 0)
            qWarning() << "termination signals: not handled:" << signalName(number)
                       << std::strerror(errno);
    }
    // Set even when some sigaction calls failed: the pair exists and the destructor must close it.
    m_installed = true;
}

TerminationSignals::~TerminationSignals()
{
    if (!m_installed)
        return;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int number : handledSignals)
        ::sigaction(number, &action, nullptr);
    delete m_notifier;
    ::close(signalSocket[0]);
    ::close(signalSocket[1]);
    signalSocket[0] = signalSocket[1] = -1;
}

void TerminationSignals::deliver()
{
    // A second call does nothing, so only one notifier ever reads the socket.
    if (!m_installed || m_notifier)
        return;
    m_notifier = new QSocketNotifier(signalSocket[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readSignals);
}

void TerminationSignals::readSignals()
{
    unsigned char byte = 0;
    // Reads until the socket is empty, so signals that arrive together are all emitted in order:
    // SIGINT then SIGTERM emits "SIGINT", then "SIGTERM".
    while (::read(signalSocket[1], &byte, 1) == 1)
        emit requested(signalName(byte));
}
