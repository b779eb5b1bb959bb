/*
 * Inspects a client run from outside. It reads the routes, interfaces and firewall sections of the
 * WinSim state, and finds the run's live processes by scanning /proc for ones whose executable or
 * working directory lies in the program folder. OpenVPN servers are matched by the inode of their
 * network namespace, and this namespace's links and routes are captured through ip. HeldProcesses
 * sends SIGSTOP and remembers which processes it reached, so that resumeAll sends SIGCONT to
 * those.
 */
#include "runstate.h"

#include "platform/win/netstate.h"
#include "platform/win/winsim.h"
#include "processalive.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>
#include <sys/stat.h>

QJsonObject protectionState(const QString &stateDir)
{
    const QJsonObject state = WinSim::readStateFrom(stateDir);
    QJsonObject sections;
    // Only these three keys are copied, so other sections of the state never affect a comparison
    // of two results.
    for (const char *name : { "routes", "interfaces", "firewall" })
        sections.insert(QLatin1String(name), state.value(QLatin1String(name)));
    return sections;
}

QJsonObject routesWithDefaultGateway(const QJsonObject &state, const QString &gateway)
{
    QList<WinSim::Route> routes = WinSim::routes(state);
    for (WinSim::Route &route : routes) {
        // Only the IPv4 default route (prefix 0) gets the new next hop. IPv6 routes and every
        // other prefix keep theirs.
        if (!route.isV6() && route.prefix == 0)
            route.nextHop = gateway;
    }
    QJsonObject section;
    // Written into an empty object, so the result holds only a routes section.
    WinSim::setRoutes(section, routes);
    return section;
}

bool hasHalfRoutes(const QJsonObject &sections)
{
    for (const QJsonValue &route : sections.value(QStringLiteral("routes")).toArray()) {
        // Any route with prefix 1, of either family, counts.
        if (route.toObject().value(QStringLiteral("prefix")).toInt() == 1)
            return true;
    }
    return false;
}

QStringList tunnelPrograms()
{
    return { QStringLiteral("openvpn-openssl.exe"), QStringLiteral("openvpn-libressl.exe"),
        QStringLiteral("openvpn"), QStringLiteral("v2ray.exe"), QStringLiteral("v2ray") };
}

QList<qint64> processesOf(const QString &folder, qint64 except, const QStringList &programs)
{
    QList<qint64> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        // Skips non-numeric /proc entries, the excepted id and zombies.
        if (!number || pid == except || !processAlive(pid))
            continue;
        const QString proc = QStringLiteral("/proc/") + entry;
        // With a program list, the executable's file name must be in it. An unreadable exe link
        // gives an empty name, which fails the filter.
        if (!programs.isEmpty()
            && !programs.contains(
                QFileInfo(QFileInfo(proc + QStringLiteral("/exe")).symLinkTarget()).fileName()))
            continue;
        for (const char *link : { "/exe", "/cwd" }) {
            const QString target = QFileInfo(proc + QLatin1String(link)).symLinkTarget();
            // Matches the folder itself or a path below it. The '/' keeps a sibling such as
            // "<folder>2" out.
            if (target == folder || target.startsWith(folder + QLatin1Char('/'))) {
                found << pid;
                // One match is enough. The break keeps a pid from being added twice when both exe
                // and cwd match.
                break;
            }
        }
    }
    return found;
}

QByteArray runProgram(const QString &program, const QStringList &args)
{
    QProcess p;
    QString path = QStandardPaths::findExecutable(program);
    // Falls back to the sbin folders, which may not be in PATH.
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(
            program, { QStringLiteral("/usr/sbin"), QStringLiteral("/sbin") });
    p.start(path, args);
    // The outcome of the wait is ignored: whatever output came within 10 s is returned, and it is
    // empty when the program was not found.
    p.waitForFinished(10000);
    return p.readAllStandardOutput();
}

QByteArray namespaceNetwork()
{
    QByteArray links;
    for (const QByteArray &line :
        runProgram(QStringLiteral("ip"), { "-o", "link", "show" }).split('\n')) {
        // The name only: counters and flags of the veth pairs change with the traffic.
        const QList<QByteArray> parts = line.split(':');
        if (parts.size() > 1)
            links += parts.at(1).trimmed() + '\n';
    }
    QByteArray routes;
    for (const char *family : { "-4", "-6" }) {
        for (const QByteArray &line :
            runProgram(QStringLiteral("ip"), { family, "route", "show", "table", "all" })
                .split('\n')) {
            // The kernel's link-local and multicast routes of every link come and go with
            // IPv6 address configuration, whatever the client does.
            if (!line.contains("fe80:") && !line.contains("ff00::"))
                routes += line + '\n';
        }
    }
    return links + routes;
}

namespace {

// The inode of a network namespace, given by a process's or a named namespace's file.
ino_t namespaceOf(const QString &path)
{
    struct stat info
    {
    };
    // Returns 0 when stat fails.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

bool isOpenVpn(qint64 pid)
{
    // Only an executable path ending in "/openvpn" matches, so the .exe names in tunnelPrograms do
    // not.
    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid))
        .symLinkTarget()
        .endsWith(QLatin1String("/openvpn"));
}

} // namespace

qint64 clientOpenVpn(const QString &folder)
{
    for (qint64 pid : processesOf(folder)) {
        // Returns the first match in /proc listing order, or 0.
        if (isOpenVpn(pid))
            return pid;
    }
    return 0;
}

QList<qint64> openVpnsIn(const QStringList &namespaces)
{
    QList<ino_t> wanted;
    for (const QString &name : namespaces)
        wanted << namespaceOf(QStringLiteral("/run/netns/") + name);
    QList<qint64> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        // A process counts when its own net namespace file has the inode of one of the named
        // namespaces.
        if (number && isOpenVpn(pid)
            && wanted.contains(namespaceOf(QStringLiteral("/proc/%1/ns/net").arg(pid))))
            found << pid;
    }
    return found;
}

void HeldProcesses::stop(const QList<qint64> &pids)
{
    for (qint64 pid : pids) {
        // Only pids the signal reached are remembered, so resumeAll signals only those.
        if (::kill(pid_t(pid), SIGSTOP) == 0)
            stopped << pid;
    }
}

void HeldProcesses::resumeAll()
{
    for (qint64 pid : qAsConst(stopped))
        ::kill(pid_t(pid), SIGCONT);
    // Cleared so that a later resumeAll, such as the destructor's, sends nothing again.
    stopped.clear();
}
