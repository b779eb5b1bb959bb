// Shared state and journal of the stand-ins: one JSON file written atomically
// (temporary file and rename, so readers never see half a file) under an
// exclusive flock held for every read-modify-write, across processes.
#include "platform/win/winsim.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const char *kStateEnv = "ZAVIX_WINSIM_DIR";

class DirLock
{
public:
    explicit DirLock(const QString &dir)
    {
        const QByteArray path = QFile::encodeName(dir + QStringLiteral("/state.lock"));
        m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (m_fd >= 0) {
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) { }
        }
    }
    ~DirLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // releases the flock
    }
    DirLock(const DirLock &) = delete;
    DirLock &operator=(const DirLock &) = delete;

private:
    int m_fd = -1;
};

QJsonObject route(const char *dest, int prefix, const char *nextHop, int ifIndex, int metric)
{
    return QJsonObject { { "dest", dest }, { "prefix", prefix }, { "nextHop", nextHop },
        { "ifIndex", ifIndex }, { "metric", metric }, { "protocol", 3 } };
}

QJsonObject readStateUnlocked(const QString &dir)
{
    QFile file(dir + QStringLiteral("/state.json"));
    if (!file.open(QIODevice::ReadOnly))
        return WinSim::defaultState();
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    return doc.isObject() ? doc.object() : WinSim::defaultState();
}

// Written beside the file and renamed over it (writers hold the folder's lock, one at a time),
// so that readers, who take no lock, see the old state or the new one. Not synced to the disk:
// the state serves the programs of one run, which a machine that goes down ends anyway, and a
// sync would make every start of the client wait for the disk (it sets its shutdown level).
void writeStateUnlocked(const QString &dir, const QJsonObject &state)
{
    const QString path = dir + QStringLiteral("/state.json");
    const QString written = path + QStringLiteral(".new");
    QFile file(written);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    const QByteArray data = QJsonDocument(state).toJson(QJsonDocument::Indented);
    const bool complete = file.write(data) == data.size() && file.flush();
    file.close();
    if (!complete
        || std::rename(QFile::encodeName(written).constData(), QFile::encodeName(path).constData())
            != 0)
        QFile::remove(written);
}

} // namespace

namespace WinSim {

QString stateDir()
{
    QString dir = QString::fromLocal8Bit(qgetenv(kStateEnv));
    if (dir.isEmpty())
        dir = standInDir() + QStringLiteral("/winsim-state");
    QDir().mkpath(dir);
    return dir;
}

void setStateDir(const QString &dir)
{
    QDir().mkpath(dir);
    qputenv(kStateEnv, QFile::encodeName(QDir(dir).absolutePath()));
}

QJsonObject defaultState()
{
    // Windows 10, an elevated administrator, one wired adapter on DHCP with
    // its default routes, and the loopback pseudo-interface (index 1).
    const QJsonArray interfaces {
        QJsonObject { { "index", 1 }, { "alias", "Loopback Pseudo-Interface 1" },
            { "hardware", false }, { "connected", true } },
        QJsonObject { { "index", 2 }, { "alias", "Ethernet" }, { "hardware", true },
            { "connected", true }, { "dns4", QJsonArray { "DHCP" } },
            { "dns6", QJsonArray { "DHCP" } }, { "dhcpDns4", QJsonArray { "10.0.0.1" } } },
    };
    const QJsonArray routes { route("0.0.0.0", 0, "10.0.0.1", 2, 25),
        route("::", 0, "fe80::1", 2, 256) };
    return QJsonObject {
        { "version",
            QJsonObject {
                { "major", 10 }, { "minor", 0 }, { "build", 19045 }, { "platform", 2 } } },
        { "token", QJsonObject { { "adminMember", true }, { "elevationType", 2 } } },
        { "shell", QJsonObject { { "result", 0 } } },
        { "registry", QJsonObject {} },
        { "interfaces", interfaces },
        { "routes", routes },
        { "firewall", QJsonArray {} },
    };
}

QJsonObject readState()
{
    return readStateUnlocked(stateDir());
}

QJsonObject readStateFrom(const QString &dir)
{
    return readStateUnlocked(dir);
}

void writeState(const QJsonObject &state)
{
    const QString dir = stateDir();
    DirLock lock(dir);
    writeStateUnlocked(dir, state);
}

bool updateState(const std::function<bool(QJsonObject &)> &change)
{
    const QString dir = stateDir();
    DirLock lock(dir);
    QJsonObject state = readStateUnlocked(dir);
    if (!change(state))
        return false;
    writeStateUnlocked(dir, state);
    return true;
}

void journal(const QJsonObject &entry)
{
    const QString dir = stateDir();
    DirLock lock(dir);
    QFile file(dir + QStringLiteral("/journal.log"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
}

QJsonObject watchedFiles()
{
    const QJsonArray paths = readState()
                                 .value(QStringLiteral("journal"))
                                 .toObject()
                                 .value(QStringLiteral("watchFiles"))
                                 .toArray();
    QJsonObject contents;
    for (const QJsonValue &path : paths) {
        QFile file(path.toString());
        contents.insert(path.toString(),
            file.open(QIODevice::ReadOnly) ? QJsonValue(QString::fromUtf8(file.readAll()))
                                           : QJsonValue(QJsonValue::Null));
    }
    return contents;
}

QList<QJsonObject> journalEntries()
{
    QList<QJsonObject> entries;
    QFile file(stateDir() + QStringLiteral("/journal.log"));
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (doc.isObject())
            entries.append(doc.object());
    }
    return entries;
}

void clearJournal()
{
    const QString dir = stateDir();
    DirLock lock(dir);
    QFile::remove(dir + QStringLiteral("/journal.log"));
}

} // namespace WinSim
