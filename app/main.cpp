// Entry of the zavix program: prepares the log and the settings store in the
// program folder, takes over the settings of older versions and logs what it
// runs with.

#include "core/alog.h"
#include "core/settings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDirIterator>
#include <QScopedPointer>
#include <QSslSocket>
#include <QThreadPool>

namespace {

// Settings files of older versions anywhere below the program folder, by name
// in this order; the program's own file is never one of them.
QStringList findOlderSettingsFiles()
{
    const QString own = QFileInfo(Settings::fileName()).absoluteFilePath();
    QStringList found;
    for (const QString &name : { QStringLiteral("zavix.exe.conf"), QStringLiteral("Zavix.conf"),
             QStringLiteral("zavix.conf") }) {
        QDirIterator it(QCoreApplication::applicationDirPath(), { name }, QDir::Files,
            QDirIterator::Subdirectories);
        QStringList paths;
        while (it.hasNext()) {
            const QString path = QFileInfo(it.next()).absoluteFilePath();
            // Name filters ignore case on some platforms; the names are exact.
            if (QFileInfo(path).fileName() == name && path != own)
                paths << path;
        }
        paths.sort();
        found << paths;
    }
    return found;
}

void importOlderSettingsFile()
{
    const QStringList files = findOlderSettingsFiles();
    if (files.isEmpty()) {
        qDebug().noquote() << "old config file not found";
        return;
    }
    qDebug().noquote() << "old config files: " << files;
    qDebug().noquote() << "will be used: " << files.last();
    QScopedPointer<Settings> old(Settings::createForFile(files.last()));
    Settings::instance()->copyValuesFrom(*old);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zavix"));
    QThreadPool::globalInstance()->setMaxThreadCount(16);

    Settings *settings = Settings::instance();
    // Taken before "FullLog" is written back below: a new store must still
    // count as empty when the settings of an older version are taken over.
    const bool newStore = settings->isEmpty();

    ALog::setLogFile(Settings::logFilePath());
    if (settings->valueOrInit(QStringLiteral("FullLog"), true).toBool())
        ALog::start();
    ALog::Clear();
    ALog::startLogging();

    qDebug().noquote() << QDateTime::currentDateTime().toString(
        QStringLiteral("yyyy.MM.dd hh:mm:ss"));

    Settings::dumpConfig();
    Settings::removeLockFile();
    Settings::confFileExists();
    if (newStore)
        importOlderSettingsFile();

    qDebug().noquote() << "qVersion: " << qVersion();
    qDebug().noquote() << "zavix version: " << QStringLiteral(ZAVIX_VERSION);
    qDebug().noquote() << "app start from: " << QCoreApplication::applicationFilePath();
    qDebug().noquote() << "app params: " << QCoreApplication::arguments();
    qDebug().noquote() << "config file path: " << Settings::fileName();
    qDebug().noquote() << "log file path: " << ALog::logFile();
    qDebug().noquote() << "ssl library build version: "
                       << QSslSocket::sslLibraryBuildVersionString();
    qDebug().noquote() << "ssl library run-time version: " << QSslSocket::sslLibraryVersionString();

    Settings::importLegacy();
    settings->sync();
    return 0;
}
