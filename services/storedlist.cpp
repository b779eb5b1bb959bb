#include "services/storedlist.h"

#include "core/fileutils.h"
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
        qWarning() << openFailure << path << file.errorString();
        return false;
    }
    const QByteArray bytes = Settings::encrypt(text).toLatin1();
    // Written through, so that a short write (a full disk) shows, with its cause: out of Qt's
    // buffer, a write that fails at commit time is committed as if it were whole, and the old
    // list would be replaced by an empty or cut one.
    QString error;
    if (!writeWhole(file, bytes, &error)) {
        // Not committed: the temporary file goes, the stored list stays as it was.
        qWarning() << "stored list not written, the earlier one is kept:" << path << error;
        return false;
    }
    if (!file.commit()) {
        qWarning() << "stored list not written, the earlier one is kept:" << path
                   << file.errorString();
        return false;
    }
    return true;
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
