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
    // Unbuffered, so that a short write (a full disk) shows in the count: out of Qt's buffer,
    // a write that fails at commit time is committed as if it were whole, and the old list
    // would be replaced by an empty or cut one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        qWarning() << openFailure << path << file.errorString();
        return false;
    }
    const QByteArray bytes = Settings::encrypt(text).toLatin1();
    const qint64 written = file.write(bytes);
    if (written == bytes.size() && file.commit())
        return true;
    // Not committed: the temporary file goes, the stored list stays as it was.
    qWarning() << "stored list not written, the earlier one is kept:" << path << written << "of"
               << bytes.size() << "bytes written" << file.errorString();
    return false;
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
