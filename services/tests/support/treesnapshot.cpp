/*
 * Records every entry below a folder as a hex permission mask followed by the link target, the
 * word folder, or the SHA-1 of the file's bytes, keyed by relative path. QDirIterator does not
 * follow links here.
 */
#include "treesnapshot.h"

#include "core/fileutils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

QMap<QString, QByteArray> treeSnapshot(const QString &folder, const QStringList &skip)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(folder).relativeFilePath(path);
        bool skipped = false;
        // The test is a plain string prefix on the relative path, so "sub" also skips "subway". A
        // skipped folder's children are still visited and each is tested on its own path.
        for (const QString &prefix : skip)
            skipped = skipped || relative.startsWith(prefix);
        if (skipped)
            continue;
        const QFileInfo info = it.fileInfo();
        QByteArray value = QByteArray::number(int(info.permissions()), 16) + ' ';
        if (info.isSymLink())
            value += "link " + info.symLinkTarget().toUtf8();
        else if (info.isDir())
            value += "folder";
        else
            value += QCryptographicHash::hash(
                qbytearray_from_file(path, false), QCryptographicHash::Sha1)
                         .toHex();
        entries.insert(relative, value);
    }
    return entries;
}
