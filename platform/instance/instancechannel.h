#pragma once

#include "platform/instance/instanceprocess.h"

#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

class QFileSystemWatcher;
class QLocalSocket;
class QSocketNotifier;

// The single-instance channel as the system provides it: a local stream socket under one name,
// served by the copy that holds the single-instance lock and reached by a later copy, in two
// ways, so that removing files cannot cut the running copy off:
// - its socket file, `<TMPDIR>/<name>` (or the name itself when it is a path), reached from any
//   network namespace. The server makes it in a folder of its own and links it into place once
//   it listens, so that the file at the path always means a server that listens, and never
//   replaces a file someone else put there; it makes it again when the file is removed while it
//   listens; it removes it at its close only while it is still its own.
// - an abstract socket of the same name (Linux; no file at all), reached from the server's own
//   network namespace, which the kernel frees when the server ends.
// Native Windows: QLocalServer and QLocalSocket (a named pipe, which is no file either).
//
// With QLocalServer::UserAccessOption only this user (and root) may connect: the file's mode is
// 0700, and the abstract socket, which no file mode guards, checks each peer's credentials.
//
// GUI thread (or any one thread with an event loop).
class InstanceChannelServer : public QObject
{
    Q_OBJECT

public:
    explicit InstanceChannelServer(QObject *parent = nullptr);
    ~InstanceChannelServer() override;

    void setSocketOptions(QLocalServer::SocketOptions options) { m_options = options; }
    QLocalServer::SocketOptions socketOptions() const { return m_options; }

    // Listens under `name` in both ways; true when at least one way listens (errorString()
    // then tells what the other one met).
    bool listen(const QString &name);
    bool isListening() const;
    // Whether the socket file is this server's (as opposed to the abstract name only).
    bool isListeningOnFile() const;
    // What the last listen, or the last making of the file again, met; empty when all went well.
    QString errorString() const { return m_error; }
    // The socket file's path.
    QString fullServerName() const { return m_path; }
    // Stops listening; the socket file is removed while it is still this server's.
    void close();

    bool hasPendingConnections() const { return !m_pending.isEmpty(); }
    // The next accepted connection, a child of this server (null when none waits).
    QLocalSocket *nextPendingConnection();

signals:
    void newConnection();

private:
    struct Listener
    {
        int fd = -1;
        QSocketNotifier *notifier = nullptr;
    };

    bool listenOnFile();
    bool listenOnAbstractName();
    void stopListener(Listener &listener);
    void acceptAll(int fd);
    bool peerAllowed(int fd) const;
    // The socket file's folder changed: the file is made again when it was removed.
    void checkFile();

    QLocalServer::SocketOptions m_options = QLocalServer::NoOptions;
    QString m_name;
    QString m_path;
    QString m_error;
    Listener m_file;
    Listener m_abstract;
    // The socket file as this server made it (device and inode).
    quint64 m_fileDevice = 0;
    quint64 m_fileInode = 0;
    QFileSystemWatcher *m_watcher = nullptr;
    QList<QLocalSocket *> m_pending;
};

namespace InstanceChannel {

// How a copy reached the server of a name.
enum class Reached { None, SocketFile, AbstractName };

// What a knock found.
struct Knock
{
    enum class Outcome {
        // Nothing listens under the name.
        NoServer,
        // A copy of this program, of this user or root, answered with a whole reply block.
        Answered,
        // A copy of this program was met but gave no answer: it turned this user away (a copy
        // of another user lets in only its own user and root), closed, or did not answer in time.
        Unanswered,
        // The name is held by a process that is not a copy of this program (or that cannot be
        // told, in another PID namespace): it is told nothing, and is no running copy.
        Foreign
    };
    Outcome outcome = Outcome::NoServer;
    // The way of the outcome, and the process met there.
    Reached way = Reached::None;
    InstanceProcess peer;
    // Unanswered: the copy closed without a reply (it turned this user away), rather than not
    // answering in time.
    bool refused = false;
    // What each way met, for the log.
    QStringList seen;
};

// The socket file's path for `name`.
QString socketFilePath(const QString &name);

// The second copy's request: connects to the server of `name` (the connection is the request),
// over the socket file first, then over the abstract name, and checks the peer as the server
// checks its peers: a copy of this program (InstanceProcess::thisProgramName), run by this user
// or root. From such a peer it reads the reply block, a 16-bit length and as many bytes, until
// the peer closes. `timeoutMs` bounds each connect (only a server whose backlog is full lets it
// wait) and each wait for a reply.
Knock knock(const QString &name, int timeoutMs);

} // namespace InstanceChannel
