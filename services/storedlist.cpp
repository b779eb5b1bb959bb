#include "services/storedlist.h"

#include "core/settings.h"

#include <QDebug>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>

namespace StoredList {

bool write(const QString &path, const QString &text, const char *openFailure)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qDebug() << openFailure;
        return false;
    }
    file.write(Settings::encrypt(text).toLatin1());
    return file.commit();
}

QString read(const QString &path, const char *openFailure)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << openFailure;
        return QString();
    }
    QString word;
    QTextStream(&file) >> word;
    return Settings::decrypt(word);
}

} // namespace StoredList
