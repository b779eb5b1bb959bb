#pragma once

#include "platform/instance/instanceprocess.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QFileSystemWatcher;
class QLocalSocket;
class QSocketNotifier;

// The single-instance channel as the system provides it: a local stream socket served by the
// copy that holds the single-instance lock and reached by a later copy of the same user. It
// listens in up to three places, so that neither removed files nor names that another user
// took can cut the running copy off:
// - its own socket file, bound in a folder of its own (`<TMPDIR>/<name>.XXXXXX`, mode 0700),
//   which a copy that knows the holder finds through /proc (the holder's listening sockets);
// - the well-known socket file `<TMPDIR>/<name>` (or the name itself when it is a path),
//   reached from any network namespace: the own file linked into place once it listens, so the
//   file always means a server that listens, never replacing what is there. While it is linked
//   the own folder goes; when the path is taken (another user's file or folder), the copy stays
//   in its own folder. It is made again when it is removed while the server listens, and removed
//   at the close only while it is still the server's own;
// - an abstract socket of the same name (Linux; no file at all), reached from the server's own
//   network namespace, which the kernel frees when the server ends.
// Only this user may connect: the files are this user's alone, and every connection is checked
// by the peer's credentials (the abstract name has no file mode); what is refused is logged for
// the first few, then as a count now and then, so that no flood of another user fills the log.
// Native Windows: QLocalServer and QLocalSocket (a named pipe, which is no file either).
//
// GUI thread (or any one thread with an event loop).
class InstanceChannelServer : public QObject
{
    Q_OBJECT

public:
    explicit InstanceChannelServer(QObject *parent = nullptr);
    ~InstanceChannelServer() override;

    // Listens under `name`; true when at least one way listens (errorString() then tells what
    // the others met).
    bool listen(const QString &name);
    bool isListening() const { return m_file.fd != -1 || m_abstract.fd != -1; }
    // Where it listens ("<path>", "@<name>").
    QStringList addresses() const;
    // What the last listen, or the last making of the file again, met; empty when all went well.
    QString errorString() const { return m_error; }
    // Stops listening; the socket files are removed while they are still this server's.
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
    void startListener(Listener &listener, int fd);
    void stopListener(Listener &listener);
    void removeOwnFolder();
    void acceptAll(int fd);
    // The socket file's folder changed: the file is made again when it was removed.
    void checkFile();

    QString m_name;
    QString m_path;
    QString m_error;
    Listener m_file;
    Listener m_abstract;
    // The folder of the server's own while the socket file lies there, and the file at the path
    // as this server linked it (device and inode; 0 while it is not linked).
    QByteArray m_ownFolder;
    quint64 m_fileDevice = 0;
    quint64 m_fileInode = 0;
    QFileSystemWatcher *m_watcher = nullptr;
    QList<QLocalSocket *> m_pending;
    quint64 m_refused = 0;
};

namespace InstanceChannel {

// What a knock found.
struct Knock
{
    enum class Outcome {
        // No copy was met: nothing listens, or only what is no copy (another user's process, a
        // process that runs another program), which is told nothing.
        NoCopy,
        // A copy answered with a whole reply block.
        Answered,
        // A copy was met but gave no whole answer in time (or closed without one).
        Unanswered
    };
    Outcome outcome = Outcome::NoCopy;
    // Where the copy was met ("<path>" or "@<name>"), and the process met there.
    QString address;
    InstanceProcess peer;
    // Whether a process that is no copy of this user holds an address that was tried: the copy
    // is not reached there while it does.
    bool strangerMet = false;
    // What each address met, for the log.
    QStringList seen;
};

// The socket file's path for `name`.
QString socketFilePath(const QString &name);

// The second copy's request: connects to the server of `name` (the connection is the request)
// and reads the reply block, a 16-bit length and as many bytes. A peer counts only when it is a
// copy of this user: a process of this user that runs this program, or that the system does not
// number here (another PID namespace), then known by its user alone. With `holder` (the lock's
// holder) it is asked first where it listens itself (/proc: its listening sockets), then at the
// well-known socket file and the abstract name (any copy of this user counts: the lock's last
// user may be another program of the user that added to it). `timeoutMs` bounds each
// connect (only a server whose backlog is full lets it wait) and each wait for a reply.
Knock knock(const QString &name, int timeoutMs, const InstanceProcess &holder = InstanceProcess());

} // namespace InstanceChannel
