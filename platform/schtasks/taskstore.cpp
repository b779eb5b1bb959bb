/*
 * Maps task names to files in the state's "tasks" folder, and reads, writes, removes and lists
 * those files. Each method passes the name through key(), which drops a leading backslash and
 * lower-cases it, and filePath() then percent-encodes that key. So names that differ only in case
 * or in that backslash share one file. names() undoes the encoding, reads decode UTF-16, and
 * writes store TaskXml::toUtf16File bytes through a QSaveFile.
 */
#include "taskstore.h"

#include "taskxml.h"

#include "platform/win/winsim.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTextCodec>
#include <QUrl>

// An empty stateDir falls back to WinSim::stateDir(). The folder is not created here but by the
// first write().
TaskStore::TaskStore(const QString &stateDir)
    : m_folder((stateDir.isEmpty() ? WinSim::stateDir() : stateDir) + QStringLiteral("/tasks"))
{ }

QString TaskStore::key(const QString &taskName)
{
    QString name = taskName;
    if (name.startsWith(QLatin1Char('\\')))
        name.remove(0, 1);
    return name.toLower();
}

QString TaskStore::filePath(const QString &taskName) const
{
    // Percent-encoded, so that no name (folders "a\b", "..", "/") leaves the folder.
    const QByteArray encoded = QUrl::toPercentEncoding(key(taskName), " ");
    return m_folder + QLatin1Char('/') + QString::fromLatin1(encoded) + QStringLiteral(".xml");
}

bool TaskStore::exists(const QString &taskName) const
{
    return !key(taskName).isEmpty() && QFile::exists(filePath(taskName));
}

QString TaskStore::read(const QString &taskName) const
{
    // A name of "" or "\" has an empty key and never reaches the file system.
    if (key(taskName).isEmpty())
        return QString();
    QFile file(filePath(taskName));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QTextCodec::codecForName("UTF-16")->toUnicode(file.readAll());
}

bool TaskStore::write(const QString &taskName, const QString &xml) const
{
    // mkpath creates the tasks folder on the first write and succeeds when it already exists.
    if (key(taskName).isEmpty() || !QDir().mkpath(m_folder))
        return false;
    QSaveFile file(filePath(taskName));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(TaskXml::toUtf16File(xml));
    // commit() replaces the target only after all bytes are written, so a failed write keeps the
    // old task file.
    return file.commit();
}

bool TaskStore::remove(const QString &taskName) const
{
    return !key(taskName).isEmpty() && QFile::remove(filePath(taskName));
}

QStringList TaskStore::names() const
{
    QStringList result;
    const QStringList files
        = QDir(m_folder).entryList({ QStringLiteral("*.xml") }, QDir::Files | QDir::Hidden);
    for (QString file : files) {
        // Dropping ".xml" leaves the encoded key, so the names come back lower-cased.
        file.chop(4);
        result << QUrl::fromPercentEncoding(file.toLatin1());
    }
    result.sort();
    return result;
}
