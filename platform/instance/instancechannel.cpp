#include "platform/instance/instancechannel.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLocalSocket>
#include <QSocketNotifier>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// As QLocalServer's default.
constexpr int backlog = 30;

QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(
        QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// The address of the socket file `path`, or of the abstract name `name`; false when it does not
// fit into an address.
bool fileAddress(const QByteArray &path, sockaddr_un *address, socklen_t *length)
{
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.isEmpty() || size_t(path.size()) >= sizeof address->sun_path)
        return false;
    std::memcpy(address->sun_path, path.constData(), size_t(path.size()));
    *length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(path.size()) + 1);
    return true;
}

bool abstractAddress(const QByteArray &name, sockaddr_un *address, socklen_t *length)
{
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    // The leading NUL makes the name abstract; its length is the address's, with no end mark.
    if (name.isEmpty() || size_t(name.size()) + 1 > sizeof address->sun_path)
        return false;
    std::memcpy(address->sun_path + 1, name.constData(), size_t(name.size()));
    *length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(name.size()));
    return true;
}

// A socket bound to `address` that listens. bind never replaces what is there: a name in use, by
// a file or a server, is an error.
int listeningSocket(const sockaddr_un &address, socklen_t length, QString *error)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd == -1) {
        *error = systemError("socket");
        return -1;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
        *error = errno == EADDRINUSE ? QStringLiteral("the name is in use") : systemError("bind");
        ::close(fd);
        return -1;
    }
    if (::listen(fd, backlog) != 0) {
        *error = systemError("listen");
        ::close(fd);
        return -1;
    }
    return fd;
}

// A socket connected to `address`, or -1 when nothing accepts there; only a full backlog makes
// the attempt wait, up to `timeoutMs`.
int connectedSocket(const sockaddr_un &address, socklen_t length, int timeoutMs)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd == -1)
        return -1;
    struct timeval limit;
    limit.tv_sec = timeoutMs / 1000;
    limit.tv_usec = (timeoutMs % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    int result = -1;
    do
        result = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), length);
    while (result == -1 && errno == EINTR);
    if (result != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What the peer replied: a whole reply block (a 16-bit length, then as many bytes), nothing (or
// less) before it closed, or nothing within `timeoutMs`.
enum class Reply { Block, Closed, TimedOut };

bool wholeBlock(const QByteArray &received)
{
    if (received.size() < 2)
        return false;
    const int length = (uchar(received.at(0)) << 8) | uchar(received.at(1));
    return length > 0 && received.size() >= 2 + length;
}

Reply readReplyBlock(int fd, int timeoutMs)
{
    QByteArray received;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            return Reply::TimedOut;
        struct pollfd wait;
        wait.fd = fd;
        wait.events = POLLIN;
        wait.revents = 0;
        const int ready = ::poll(&wait, 1, int(left));
        if (ready == -1 && errno == EINTR)
            continue;
        if (ready <= 0)
            return Reply::TimedOut;
        char buffer[256];
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count == -1 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        received.append(buffer, int(count));
        if (wholeBlock(received))
            return Reply::Block;
    }
    return Reply::Closed;
}

} // namespace

InstanceChannelServer::InstanceChannelServer(QObject *parent)
    : QObject(parent)
{ }

InstanceChannelServer::~InstanceChannelServer()
{
    close();
}

bool InstanceChannelServer::listen(const QString &name)
{
    if (isListening()) {
        m_error = QStringLiteral("already listening");
        return false;
    }
    m_name = name;
    m_path = InstanceChannel::socketFilePath(name);
    m_error.clear();
    QStringList errors;
    if (!listenOnFile())
        errors << m_path + QStringLiteral(": ") + m_error;
    if (!listenOnAbstractName())
        errors << QStringLiteral("abstract name ") + name + QStringLiteral(": ") + m_error;
    m_error = errors.join(QStringLiteral("; "));
    if (!isListening())
        return false;
    // The file is made again when it goes; a file that was in the way may go as well.
    const QString folder = QFileInfo(m_path).absolutePath();
    if (QFileInfo(folder).isDir()) {
        m_watcher = new QFileSystemWatcher(this);
        m_watcher->addPath(folder);
        connect(m_watcher, &QFileSystemWatcher::directoryChanged, this,
            &InstanceChannelServer::checkFile);
    }
    return true;
}

bool InstanceChannelServer::isListening() const
{
    return m_file.fd != -1 || m_abstract.fd != -1;
}

bool InstanceChannelServer::isListeningOnFile() const
{
    return m_file.fd != -1;
}

bool InstanceChannelServer::listenOnFile()
{
    sockaddr_un address;
    socklen_t length = 0;
    const QByteArray path = QFile::encodeName(m_path);
    // Made in a folder of this server's own beside the path, and linked into place once it
    // listens: whoever finds the file at the path finds a server that listens (one that came
    // between the bind and the listen would be refused), and the link never replaces a file that
    // is there.
    QByteArray staging = QFile::encodeName(QFileInfo(m_path).absolutePath()) + '/'
        + QFile::encodeName(QFileInfo(m_path).fileName()) + ".XXXXXX";
    if (!::mkdtemp(staging.data())) {
        m_error = systemError("mkdtemp");
        return false;
    }
    const QByteArray staged = staging + "/s";
    const auto removeStaging = [&staging, &staged] {
        ::unlink(staged.constData());
        ::rmdir(staging.constData());
    };
    mode_t mode = 0;
    if (m_options & QLocalServer::UserAccessOption)
        mode |= S_IRWXU;
    if (m_options & QLocalServer::GroupAccessOption)
        mode |= S_IRWXG;
    if (m_options & QLocalServer::OtherAccessOption)
        mode |= S_IRWXO;
    int fd = -1;
    struct stat made;
    // The path itself must fit as well: a second copy connects there.
    if (!fileAddress(path, &address, &length) || !fileAddress(staged, &address, &length)) {
        m_error = QStringLiteral("the path is too long for a socket");
    } else if ((fd = listeningSocket(address, length, &m_error)) == -1) {
        // m_error says why.
    } else if ((mode != 0 && ::chmod(staged.constData(), mode) != 0)
        || ::lstat(staged.constData(), &made) != 0) {
        m_error = systemError("chmod");
    } else if (::link(staged.constData(), path.constData()) != 0) {
        m_error = errno == EEXIST ? QStringLiteral("the name is in use") : systemError("link");
    } else {
        removeStaging();
        m_fileDevice = quint64(made.st_dev);
        m_fileInode = quint64(made.st_ino);
        m_file.fd = fd;
        m_file.notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(
            m_file.notifier, &QSocketNotifier::activated, this, [this] { acceptAll(m_file.fd); });
        return true;
    }
    if (fd != -1)
        ::close(fd);
    removeStaging();
    return false;
}

bool InstanceChannelServer::listenOnAbstractName()
{
    sockaddr_un address;
    socklen_t length = 0;
    if (!abstractAddress(QFile::encodeName(m_name), &address, &length)) {
        m_error = QStringLiteral("the name is too long for a socket");
        return false;
    }
    const int fd = listeningSocket(address, length, &m_error);
    if (fd == -1)
        return false;
    m_abstract.fd = fd;
    m_abstract.notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_abstract.notifier, &QSocketNotifier::activated, this,
        [this] { acceptAll(m_abstract.fd); });
    return true;
}

void InstanceChannelServer::stopListener(Listener &listener)
{
    delete listener.notifier;
    listener.notifier = nullptr;
    if (listener.fd != -1)
        ::close(listener.fd);
    listener.fd = -1;
}

void InstanceChannelServer::close()
{
    delete m_watcher;
    m_watcher = nullptr;
    stopListener(m_abstract);
    if (m_file.fd != -1) {
        stopListener(m_file);
        // Only this server's own file: one that took its place after it was removed is
        // someone else's name.
        const QByteArray path = QFile::encodeName(m_path);
        struct stat now;
        if (::lstat(path.constData(), &now) == 0 && S_ISSOCK(now.st_mode)
            && quint64(now.st_dev) == m_fileDevice && quint64(now.st_ino) == m_fileInode)
            ::unlink(path.constData());
    }
}

void InstanceChannelServer::checkFile()
{
    if (!isListening())
        return;
    const QByteArray path = QFile::encodeName(m_path);
    struct stat now;
    if (::lstat(path.constData(), &now) == 0) {
        const bool own = m_file.fd != -1 && quint64(now.st_dev) == m_fileDevice
            && quint64(now.st_ino) == m_fileInode;
        if (!own && m_file.fd != -1) {
            // Removed and put back by someone else: this server's file is gone for good.
            stopListener(m_file);
            qWarning().noquote() << m_path
                                 << "was replaced by someone else's file: the channel listens on"
                                    " its abstract name only";
        }
        return;
    }
    // Gone (a cleaner of the temporary folder): the copy must stay reachable from other network
    // namespaces, which only the file reaches.
    stopListener(m_file);
    if (listenOnFile())
        qDebug().noquote() << m_path << "was removed and is made again";
    else
        qWarning().noquote() << m_path << "was removed and cannot be made again:" << m_error;
}

bool InstanceChannelServer::peerAllowed(int fd) const
{
    struct ucred peer;
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return false;
    if (peer.uid == ::geteuid() || peer.uid == 0)
        return true;
    if ((m_options & QLocalServer::GroupAccessOption) && peer.gid == ::getegid())
        return true;
    return bool(m_options & QLocalServer::OtherAccessOption);
}

void InstanceChannelServer::acceptAll(int fd)
{
    for (;;) {
        const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (peer == -1) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        // The abstract name has no file mode to keep other users out.
        if (!peerAllowed(peer)) {
            struct ucred who;
            socklen_t length = sizeof who;
            if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &who, &length) == 0)
                qWarning().noquote() << m_name << "refused a connection of user" << who.uid
                                     << "(process" << who.pid << ")";
            ::close(peer);
            continue;
        }
        auto *socket = new QLocalSocket(this);
        if (!socket->setSocketDescriptor(peer, QLocalSocket::ConnectedState)) {
            ::close(peer);
            delete socket;
            continue;
        }
        m_pending.append(socket);
        emit newConnection();
    }
}

QLocalSocket *InstanceChannelServer::nextPendingConnection()
{
    return m_pending.isEmpty() ? nullptr : m_pending.takeFirst();
}

QString InstanceChannel::socketFilePath(const QString &name)
{
    return QDir::isAbsolutePath(name) ? name
                                      : QDir::cleanPath(QDir::tempPath()) + QLatin1Char('/') + name;
}

InstanceChannel::Knock InstanceChannel::knock(const QString &name, int timeoutMs)
{
    Knock result;
    const auto rank = [](Knock::Outcome outcome) {
        switch (outcome) {
        case Knock::Outcome::NoServer:
            break;
        case Knock::Outcome::Foreign:
            return 1;
        case Knock::Outcome::Unanswered:
            return 2;
        case Knock::Outcome::Answered:
            return 3;
        }
        return 0;
    };
    for (const Reached way : { Reached::SocketFile, Reached::AbstractName }) {
        const bool file = way == Reached::SocketFile;
        const QString where = file ? socketFilePath(name) : QStringLiteral("@") + name;
        sockaddr_un address;
        socklen_t length = 0;
        const bool fits = file
            ? fileAddress(QFile::encodeName(socketFilePath(name)), &address, &length)
            : abstractAddress(QFile::encodeName(name), &address, &length);
        const int fd = fits ? connectedSocket(address, length, timeoutMs) : -1;
        if (fd == -1) {
            result.seen << where + QStringLiteral(": nothing listens");
            continue;
        }
        struct ucred credentials;
        socklen_t size = sizeof credentials;
        std::memset(&credentials, 0, sizeof credentials);
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size);
        const InstanceProcess peer = InstanceProcess::of(credentials.pid);
        Knock::Outcome outcome = Knock::Outcome::Unanswered;
        bool refused = false;
        QString what;
        if (!peer.runsThisProgram()) {
            outcome = Knock::Outcome::Foreign;
            what = QStringLiteral("held by %1, which is no copy of this program")
                       .arg(peer.describe());
        } else if (credentials.uid != ::geteuid() && credentials.uid != 0) {
            // It lets in only its own user and root; this user is not to hand anything to it.
            refused = true;
            what = QStringLiteral("served by %1, a copy of another user").arg(peer.describe());
        } else {
            switch (readReplyBlock(fd, timeoutMs)) {
            case Reply::Block:
                outcome = Knock::Outcome::Answered;
                what = QStringLiteral("answered by ") + peer.describe();
                break;
            case Reply::Closed:
                refused = true;
                what = QStringLiteral("turned away by ") + peer.describe();
                break;
            case Reply::TimedOut:
                what = QStringLiteral("no answer in time from ") + peer.describe();
                break;
            }
        }
        ::close(fd);
        result.seen << where + QStringLiteral(": ") + what;
        if (rank(outcome) > rank(result.outcome)) {
            result.outcome = outcome;
            result.way = way;
            result.peer = peer;
            result.refused = refused;
        }
        if (outcome == Knock::Outcome::Answered)
            break;
    }
    return result;
}
