/*
 * Drives the single-instance lock and channel from outside a running copy. The lock's System V
 * semaphore set is found by the key that InstanceLock derives from the lock name and the effective
 * user. A listening abstract Unix socket occupies the channel's name, and channelAnswers connects
 * as a client and compares what arrives with greeting(). None of the functions keeps state.
 */
#include "instancepeers.h"

#include "platform/instance/instancelock.h"

#include <QLocalSocket>

#include <cstddef>
#include <cstring>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

QString InstancePeers::lockName()
{
    return QStringLiteral("212e89b8-404a-4f1f-a798-50dcf04396eb");
}

int InstancePeers::lockSet()
{
    // With zero semaphores and no flags, semget only looks up an existing set; it returns -1 when
    // there is none.
    return ::semget(key_t(InstanceLock::systemKey(lockName(), ::geteuid())), 0, 0);
}

void InstancePeers::removeLockSet()
{
    const int id = lockSet();
    // With no set, there is nothing to remove.
    if (id != -1)
        ::semctl(id, 0, IPC_RMID);
}

int InstancePeers::listenOnAbstractName(const QString &name)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const QByteArray bytes = name.toUtf8();
    // The first byte of sun_path stays zero from the memset, which makes the name abstract; the
    // name bytes follow it.
    std::memcpy(address.sun_path + 1, bytes.constData(), size_t(bytes.size()));
    // The length counts the leading zero and the name bytes but no terminator, so the bound name
    // is exactly those bytes.
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(bytes.size()));
    if (fd == -1 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0
        || ::listen(fd, 8) != 0) {
        // The descriptor is closed on any failure; on success the caller owns it.
        if (fd != -1)
            ::close(fd);
        return -1;
    }
    return fd;
}

QByteArray InstancePeers::greeting()
{
    return QByteArray::fromHex("0014"
                               "00000010"
                               "0049"
                               "0027"
                               "006d"
                               "0020"
                               "0068"
                               "0065"
                               "0061"
                               "0072");
}

bool InstancePeers::channelAnswers(const QString &path)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(2000))
        return false;
    QByteArray received;
    // Reads until at least as many bytes as the greeting have arrived, or until 5 seconds pass
    // without data; the exact comparison then fails on extra or missing bytes.
    while (received.size() < greeting().size() && socket.waitForReadyRead(5000))
        received += socket.readAll();
    return received == greeting();
}
