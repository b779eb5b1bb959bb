#include "core/fileutils.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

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
    if (!d.mkpath(QStringLiteral("."))) {
        qWarning().noquote() << Q_FUNC_INFO << " !d.mkpath";
        return;
    }
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning().noquote() << Q_FUNC_INFO << " !f.open";
        return;
    }
    if (!data.isEmpty())
        f.write(data);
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
    return f.readAll();
}

QString qstring_from_file(const QString &path, bool warn)
{
    return QString::fromUtf8(qbytearray_from_file(path, warn));
}
