#include "services/directoryoperations.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QtGui/private/qzipwriter_p.h>

namespace {

const QString programVersion = QStringLiteral("4.5");

// The one walk of every operation; `visit` gets each entry's path (the folder
// text as given, followed by the entry's path below it) and its information,
// and ends the walk by returning false. Returns false when the walk was ended.
template<typename Visit> bool walk(const QString &folder, Visit visit)
{
    QDirIterator it(
        folder, QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!visit(path, it.fileInfo()))
            return false;
    }
    return true;
}

// Whether `path` (existing or about to be made) lies inside the folder whose
// canonical path is `root`, with no symbolic link on the way out of it.
bool staysInside(const QString &root, const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink())
        return false;
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    return !root.isEmpty() && (parent == root || parent.startsWith(root + QLatin1Char('/')));
}

void logZipStatus(QZipWriter::Status status)
{
    qDebug().noquote() << "zip error: " << int(status);
    switch (status) {
    case QZipWriter::FileWriteError:
        qDebug().noquote() << "-file write error";
        break;
    case QZipWriter::FileOpenError:
        qDebug().noquote() << "-file open error";
        break;
    case QZipWriter::FilePermissionsError:
        qDebug().noquote() << "-file permissions error";
        break;
    case QZipWriter::FileError:
        qDebug().noquote() << "-file error";
        break;
    case QZipWriter::NoError:
        break;
    }
}

} // namespace

void findFile(const QString &folder, const QString &name, QStringList &found)
{
    qDebug().noquote() << "findFile: " << folder;
    walk(folder, [&](const QString &path, const QFileInfo &info) {
        // A link is not followed: what it names may lie anywhere.
        if (info.isFile() && !info.isSymLink() && info.fileName() == name)
            found << path;
        return true;
    });
}

bool archiveDirectory(const QString &folder)
{
    qDebug().noquote() << "archiveDirectory: " << folder;
    QString base = folder;
    base.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    const QString archivePath
        = QStringLiteral("%1backup-%2-%3.zip")
              .arg(base, programVersion,
                  QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss")));

    QZipWriter zip(archivePath);
    if (zip.status() != QZipWriter::NoError) {
        logZipStatus(zip.status());
        return false;
    }
    zip.setCompressionPolicy(QZipWriter::AutoCompress);
    walk(base, [&](const QString &path, const QFileInfo &info) {
        // Neither the archive being written nor an earlier one is packed.
        if (info.suffix() == QLatin1String("zip"))
            return true;
        const QString entryName = QString(path).remove(base);
        if (info.isSymLink()) {
            // Kept as a link: packing what it names could copy files from
            // anywhere on the machine into the folder.
            zip.addSymLink(entryName, info.symLinkTarget());
        } else if (info.isDir()) {
            zip.setCreationPermissions(info.permissions());
            zip.addDirectory(entryName);
        } else {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly)) {
                qDebug().noquote() << "-zip file: " << info.fileName();
                zip.setCreationPermissions(info.permissions());
                zip.addFile(entryName, &file);
            } else {
                qDebug().noquote() << "-file not opened: " << info.fileName();
            }
        }
        return true;
    });
    zip.close();
    return true;
}

bool clearDirectory(const QString &folder)
{
    qDebug().noquote() << "clearDirectory: " << folder;
    return walk(folder, [](const QString &path, const QFileInfo &info) {
        const QString suffix = info.suffix();
        if (suffix == QLatin1String("zip") || suffix == QLatin1String("conf"))
            return true;
        // A link, also one to a folder, is removed itself; what it names stays.
        // A link to a folder left in place would let the copy write through it.
        if (info.isFile() || info.isSymLink()) {
            qDebug().noquote() << "-begin remove file: " << path;
            if (!QFile::remove(path)) {
                qDebug().noquote() << "-file not removed: " << path;
                return false;
            }
        } else {
            qDebug().noquote() << "-skip: " << path;
        }
        return true;
    });
}

bool copyDirToDestination(const QString &source, const QString &destination,
    bool stopAtFirstFailedCopy, QStringList *failedCopies)
{
    qDebug().noquote() << "copyDirToDestination: " << source << " >> " << destination;
    if (!QFileInfo(destination).isDir()) {
        qDebug().noquote() << "- target not exist: " << destination;
        return false;
    }
    if (!archiveDirectory(destination)) {
        qDebug().noquote() << "- failed archive directory";
        return false;
    }
    if (!clearDirectory(destination)) {
        qDebug().noquote() << "- failed clear directory";
        return false;
    }

    const QString root = QFileInfo(destination).canonicalFilePath();
    return walk(source, [&](const QString &path, const QFileInfo &info) {
        const QString target = QStringLiteral("%1%2").arg(destination, path.mid(source.size()));
        if (info.isDir()) {
            if (!staysInside(root, target) || !QDir().mkpath(target)) {
                qDebug().noquote() << "- failed to create directory: " + target;
                return false;
            }
            return true;
        }
        if (staysInside(root, target) && QFile::copy(path, target)) {
            qDebug().noquote() << "- copy file: " << path << " >>> " << target;
            return true;
        }
        qDebug().noquote() << "- FAILED to copy file: " << path << " >>> " << target;
        if (failedCopies)
            failedCopies->append(target);
        return !stopAtFirstFailedCopy;
    });
}
