#include "platform/instance/instanceprocess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>

#include <pwd.h>
#include <unistd.h>

namespace {

QByteArray readProcFile(qint64 pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What a link of /proc names, as it is ("net:[4026531840]" for a namespace).
QByteArray linkOf(const QString &path)
{
    char target[PATH_MAX];
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
    return length > 0 ? QByteArray(target, int(length)) : QByteArray();
}

// The path of the program a process runs, without the mark of a program file replaced since.
QString executableOf(qint64 pid)
{
    QString path = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    const QString deleted = QStringLiteral(" (deleted)");
    if (path.endsWith(deleted))
        path.chop(deleted.size());
    return path;
}

// The start time in clock ticks since boot (field 22 of "stat"), which with the number names one
// process; 0 when it does not run (an ended process not yet reaped included).
quint64 startTimeOf(qint64 pid)
{
    const QByteArray stat = readProcFile(pid, "stat");
    // The command name (field 2) is in parentheses and may hold blanks and parentheses itself.
    const int nameEnd = stat.lastIndexOf(')');
    if (nameEnd < 0)
        return 0;
    const QList<QByteArray> fields = stat.mid(nameEnd + 2).split(' ');
    // fields[0] is field 3 (the state), the start time field 22.
    if (fields.size() < 20 || fields.at(0) == "Z" || fields.at(0) == "X")
        return 0;
    return fields.at(19).toULongLong();
}

} // namespace

InstanceProcess InstanceProcess::of(qint64 pid)
{
    InstanceProcess process;
    process.m_pid = pid > 0 ? pid : 0;
    if (pid <= 0)
        return process;
    process.m_startTime = startTimeOf(pid);
    if (process.m_startTime == 0)
        return process;
    process.m_running = true;
    const QByteArray status = readProcFile(pid, "status");
    for (const QByteArray &line : status.split('\n')) {
        // Real, effective, saved and file system user: the effective one is what the system
        // checks, and what a socket's credentials give.
        if (line.startsWith("Uid:")) {
            const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
            process.m_uid = ids.value(1, ids.value(0)).toInt();
            break;
        }
    }
    process.m_program = executableOf(pid);
    if (process.m_program.isEmpty()) {
        // Only its owner and root read where another user's program lies.
        const QByteArray command = readProcFile(pid, "cmdline");
        process.m_program = QFile::decodeName(command.left(command.indexOf('\0')));
    }
    return process;
}

InstanceProcess InstanceProcess::self()
{
    return of(::getpid());
}

bool InstanceProcess::stillRuns() const
{
    return m_running && startTimeOf(m_pid) == m_startTime;
}

qint64 InstanceProcess::runningMs() const
{
    QFile uptime(QStringLiteral("/proc/uptime"));
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (!m_running || ticks <= 0 || !uptime.open(QIODevice::ReadOnly))
        return -1;
    const double sinceBoot = uptime.readAll().split(' ').value(0).toDouble();
    return qint64(sinceBoot * 1000.0 - double(m_startTime) * 1000.0 / double(ticks));
}

QString InstanceProcess::userName() const
{
    if (m_uid < 0)
        return QString();
    struct passwd entry;
    struct passwd *found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(uid_t(m_uid), &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(m_uid);
}

bool InstanceProcess::mayBeReachedFromHere() const
{
    const QByteArray network = linkOf(QStringLiteral("/proc/%1/ns/net").arg(m_pid));
    if (network.isEmpty() || network == linkOf(QStringLiteral("/proc/self/ns/net")))
        return true;
    const QByteArray environment = readProcFile(m_pid, "environ");
    if (environment.isEmpty())
        return true;
    QString folder = QStringLiteral("/tmp");
    for (const QByteArray &entry : environment.split('\0')) {
        if (entry.startsWith("TMPDIR=") && entry.size() > 7)
            folder = QFile::decodeName(entry.mid(7));
    }
    return QDir::cleanPath(folder) == QDir::cleanPath(QDir::tempPath());
}

bool InstanceProcess::isCopy() const
{
    static const QString thisProgram = QFileInfo(executableOf(::getpid())).fileName();
    return m_running && m_uid >= 0 && uid_t(m_uid) == ::geteuid() && !m_program.isEmpty()
        && QFileInfo(m_program).fileName() == thisProgram;
}

QString InstanceProcess::describe() const
{
    if (!isKnown())
        return QStringLiteral("a process of another PID namespace");
    if (!m_running)
        return QStringLiteral("process %1, which has ended").arg(m_pid);
    QString text = QStringLiteral("process %1").arg(m_pid);
    if (m_uid >= 0)
        text += QStringLiteral(" of user ") + userName();
    if (!m_program.isEmpty())
        text += QStringLiteral(", program ") + m_program;
    return text;
}
