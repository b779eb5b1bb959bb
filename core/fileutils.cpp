/*
 * File helpers built on QFile: the whole-file readers and writers log their failures and return
 * nothing to show them, while writeWhole and copyToNewFile report the system's reason through an
 * error string. copyToNewFile writes every block through writeWhole, which flushes Qt's buffer and
 * then writes to the file descriptor directly.
 */
#include "core/fileutils.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <unistd.h>

QString ipConfigKindName(int kind)
{
    switch (kind) {
    case 0:
        return QStringLiteral("Unknown");
    case 1:
        return QStringLiteral("Manual");
    case 2:
        return QStringLiteral("DHCP");
    case 3:
        return QStringLiteral("DHCPWithManualIP");
    default:
        return QStringLiteral("???");
    }
}

void qbytearray_to_file(const QString &path, const QByteArray &data)
{
    QDir d = QFileInfo(path).absoluteDir();
    // mkpath(".") on the absolute folder creates it with every missing parent, and is also true
    // when the folder already exists.
    if (!d.mkpath(QStringLiteral("."))) {
        qWarning().noquote() << Q_FUNC_INFO << " !d.mkpath";
        return;
    }
    QFile f(path);
    // The open truncates, so an existing file is emptied even when data is empty.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning().noquote() << Q_FUNC_INFO << " !f.open"
                             << QStringLiteral("(%1)").arg(f.errorString());
        return;
    }
    QString error;
    if (!data.isEmpty() && !writeWhole(f, data, &error))
        qWarning().noquote() << Q_FUNC_INFO << " !f.write" << QStringLiteral("(%1)").arg(error);
}

void qstring_to_file(const QString &path, const QString &text)
{
    qbytearray_to_file(path, text.toUtf8());
}

QByteArray qbytearray_from_file(const QString &path, bool warn)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (warn)
            qWarning().noquote() << Q_FUNC_INFO << " !f.open";
        return QByteArray();
    }
    // An unopenable file and an empty one both give an empty array.
    return f.readAll();
}

QString qstring_from_file(const QString &path, bool warn)
{
    return QString::fromUtf8(qbytearray_from_file(path, warn));
}

bool writeWhole(QFileDevice &file, const QByteArray &data, QString *error)
{
    // Bytes Qt still buffers go out first, so they land in the file before the raw writes below.
    if (!file.flush()) {
        *error = file.errorString();
        return false;
    }
    const int fd = file.handle();
    if (fd == -1) {
        // Not a file of the system's: Qt's own write is all there is.
        if (file.write(data) == data.size() && file.flush())
            return true;
        *error = file.errorString();
        return false;
    }
    const char *next = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, size_t(left));
        // A write interrupted by a signal is retried.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            *error = written < 0 ? qt_error_string(errno) : QStringLiteral("nothing was written");
            return false;
        }
        // A partial write moves on to the rest of data.
        next += written;
        left -= written;
    }
    return true;
}

bool copyToNewFile(const QString &from, const QString &to, QString *error)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(from, in.errorString());
        return false;
    }
    QFile out(to);
    // NewOnly fails when to already exists, so an existing file is never overwritten.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *error = QStringLiteral("%1: %2").arg(to, out.errorString());
        return false;
    }
    out.setPermissions(in.permissions());
    while (!in.atEnd()) {
        const QByteArray block = in.read(64 * 1024);
        QString why;
        // An empty block before the end counts as a read failure.
        if (block.isEmpty())
            *error = QStringLiteral("%1: %2").arg(from, in.errorString());
        else if (!writeWhole(out, block, &why))
            *error = QStringLiteral("%1: %2").arg(to, why);
        else
            continue;
        // By name: QFile::remove() leaves a file alone whose close failed.
        out.close();
        // Removal by name follows the close so the partial copy does not remain at to.
        QFile::remove(to);
        return false;
    }
    out.close();
    return true;
}
