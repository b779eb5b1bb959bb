#include "platform/instance/instancechannel.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLocalSocket>
#include <QSet>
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

// How a peer is named in the log: its credentials, and what /proc tells of it.
QString peerText(const ucred &peer)
{
    return QStringLiteral("user %1, process %2").arg(peer.uid).arg(peer.pid);
}

// The addresses `process` listens on ("<path>", "@<name>"): its socket descriptors, found in
// the list of the Unix sockets of its network namespace as listening ones. Read only for this
// user's processes (and by root).
QStringList listeningAddressesOf(qint64 pid)
{
    QSet<QByteArray> sockets;
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString &fd : QDir(fds).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const QByteArray target = QFile::encodeName(QFile::symLinkTarget(fds + '/' + fd));
        const int start = target.indexOf("socket:[");
        if (start >= 0)
            sockets.insert(target.mid(start + 8, target.size() - start - 9));
    }
    QStringList addresses;
    QFile list(QStringLiteral("/proc/%1/net/unix").arg(pid));
    if (sockets.isEmpty() || !list.open(QIODevice::ReadOnly))
        return addresses;
    // "Num RefCount Protocol Flags Type St Inode Path"; flag 0x10000: listening.
    for (const QByteArray &line : list.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 8 && (fields.at(3).toUInt(nullptr, 16) & 0x10000)
            && sockets.contains(fields.at(6)))
            addresses << QFile::decodeName(line.mid(line.indexOf(fields.at(7))));
    }
    return addresses;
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
    else if (!m_ownFolder.isEmpty())
        errors << m_path + QStringLiteral(": the name is in use, listening in ")
                + QFile::decodeName(m_ownFolder);
    if (!listenOnAbstractName())
        errors << QStringLiteral("@") + name + QStringLiteral(": ") + m_error;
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

QStringList InstanceChannelServer::addresses() const
{
    QStringList list;
    if (!m_ownFolder.isEmpty())
        list << QFile::decodeName(m_ownFolder) + QStringLiteral("/s");
    if (m_fileInode != 0)
        list << m_path;
    if (m_abstract.fd != -1)
        list << QStringLiteral("@") + m_name;
    return list;
}

bool InstanceChannelServer::listenOnFile()
{
    sockaddr_un address;
    socklen_t length = 0;
    const QByteArray path = QFile::encodeName(m_path);
    // Made in a folder of this server's own beside the path, and linked into place once it
    // listens: whoever finds the file at the path finds a server that listens, and the link
    // never replaces a file that is there.
    QByteArray folder = QFile::encodeName(QFileInfo(m_path).absolutePath()) + '/'
        + QFile::encodeName(QFileInfo(m_path).fileName()) + ".XXXXXX";
    if (!::mkdtemp(folder.data())) {
        m_error = systemError("mkdtemp");
        return false;
    }
    m_ownFolder = folder;
    const QByteArray own = folder + "/s";
    int fd = -1;
    struct stat made;
    // The path itself must fit as well: a second copy connects there.
    if (!fileAddress(path, &address, &length) || !fileAddress(own, &address, &length)) {
        m_error = QStringLiteral("the path is too long for a socket");
    } else if ((fd = listeningSocket(address, length, &m_error)) == -1) {
        // m_error says why.
    } else if (::chmod(own.constData(), S_IRWXU) != 0 || ::lstat(own.constData(), &made) != 0) {
        m_error = systemError("chmod");
    } else {
        startListener(m_file, fd);
        // Taken by someone else (a file or a folder of another user): this server stays in its
        // own folder, where a copy of this user finds it through /proc.
        if (::link(own.constData(), path.constData()) == 0) {
            m_fileDevice = quint64(made.st_dev);
            m_fileInode = quint64(made.st_ino);
            removeOwnFolder();
        }
        return true;
    }
    if (fd != -1)
        ::close(fd);
    removeOwnFolder();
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
    startListener(m_abstract, fd);
    return true;
}

void InstanceChannelServer::startListener(Listener &listener, int fd)
{
    listener.fd = fd;
    listener.notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(listener.notifier, &QSocketNotifier::activated, this, [this, fd] { acceptAll(fd); });
}

void InstanceChannelServer::stopListener(Listener &listener)
{
    delete listener.notifier;
    listener.notifier = nullptr;
    if (listener.fd != -1)
        ::close(listener.fd);
    listener.fd = -1;
}

void InstanceChannelServer::removeOwnFolder()
{
    if (m_ownFolder.isEmpty())
        return;
    ::unlink((m_ownFolder + "/s").constData());
    ::rmdir(m_ownFolder.constData());
    m_ownFolder.clear();
}

void InstanceChannelServer::close()
{
    delete m_watcher;
    m_watcher = nullptr;
    stopListener(m_abstract);
    stopListener(m_file);
    removeOwnFolder();
    // Only this server's own file: one that took its place after it was removed is someone
    // else's name.
    const QByteArray path = QFile::encodeName(m_path);
    struct stat now;
    if (m_fileInode != 0 && ::lstat(path.constData(), &now) == 0 && S_ISSOCK(now.st_mode)
        && quint64(now.st_dev) == m_fileDevice && quint64(now.st_ino) == m_fileInode)
        ::unlink(path.constData());
    m_fileInode = 0;
}

void InstanceChannelServer::checkFile()
{
    // Gone (a cleaner of the temporary folder): made again, so that the copy stays reachable
    // from other network namespaces, which only a file reaches. A file that someone else put in
    // its place is theirs (close() leaves it), and the channel listens on as it does.
    struct stat now;
    if (m_fileInode == 0 || ::lstat(QFile::encodeName(m_path).constData(), &now) == 0)
        return;
    stopListener(m_file);
    m_fileInode = 0;
    if (listenOnFile())
        qDebug().noquote() << m_path << "was removed and is made again";
    else
        qWarning().noquote() << m_path << "was removed and cannot be made again:" << m_error;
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
        struct ucred who;
        std::memset(&who, 0, sizeof who);
        socklen_t length = sizeof who;
        if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &who, &length) != 0
            || who.uid != ::geteuid()) {
            ::close(peer);
            ++m_refused;
            // The first few, then now and then (10, 100, 1000, ...).
            quint64 step = 10;
            while (step < m_refused)
                step *= 10;
            if (m_refused <= 3 || m_refused == step)
                qWarning().noquote() << m_name << "refused a connection of" << peerText(who)
                                     << QStringLiteral("(%1 refused so far)").arg(m_refused);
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

InstanceChannel::Knock InstanceChannel::knock(
    const QString &name, int timeoutMs, const InstanceProcess &holder)
{
    Knock result;
    // Files first: another user may connect to the abstract name (and fill its backlog), never
    // to a file of this user's.
    QStringList files;
    QStringList names;
    if (holder.isRunning()) {
        // Only the channel's: other sockets it may listen on are no channel.
        for (const QString &address : listeningAddressesOf(holder.pid())) {
            if (address.contains(name))
                (address.startsWith(QLatin1Char('@')) ? names : files) << address;
        }
    }
    files << socketFilePath(name);
    names << QStringLiteral("@") + name;
    QStringList addresses = files + names;
    addresses.removeDuplicates();
    for (const QString &where : addresses) {
        sockaddr_un address;
        socklen_t length = 0;
        const bool abstract = where.startsWith(QLatin1Char('@'));
        const bool fits = abstract
            ? abstractAddress(QFile::encodeName(where.mid(1)), &address, &length)
            : fileAddress(QFile::encodeName(where), &address, &length);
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
        // A peer of another PID namespace (number 0) is known by its user alone.
        const bool copy = credentials.uid == ::geteuid() && (credentials.pid == 0 || peer.isCopy());
        QString what;
        if (!copy) {
            result.strangerMet = true;
            what = QStringLiteral("held by %1, which is no running copy of this user")
                       .arg(credentials.pid == 0 ? peerText(credentials) : peer.describe());
        } else if (readReplyBlock(fd, timeoutMs) == Reply::Block) {
            result.outcome = Knock::Outcome::Answered;
            what = QStringLiteral("answered by ") + peer.describe();
        } else {
            result.outcome = Knock::Outcome::Unanswered;
            what = QStringLiteral("no answer from ") + peer.describe();
        }
        ::close(fd);
        result.seen << where + QStringLiteral(": ") + what;
        // A copy that does not answer here does not answer elsewhere either.
        if (copy) {
            result.address = where;
            result.peer = peer;
            break;
        }
    }
    return result;
}
