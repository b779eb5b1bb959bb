// Entry of the zavix program: prepares the log and the settings store in the
// program folder, takes over the settings of older versions and logs what it
// runs with.

#include "core/alog.h"
#include "core/settings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDirIterator>
#include <QProcessEnvironment>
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

// The process environment for the log. Values of variables whose names mark
// them as secrets (tokens, passwords, keys) are left out: the log is copied
// into the program folder by every snapshot and is sent along with reports.
QStringList environmentForLog()
{
    static const char *const secretMarks[]
        = { "PASS", "SECRET", "TOKEN", "CREDENTIAL", "AUTH", "COOKIE", "_KEY" };
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QStringList entries;
    const QStringList names = environment.keys();
    for (const QString &name : names) {
        const QString upper = name.toUpper();
        bool secret = upper.endsWith(QLatin1String("KEY"));
        for (const char *mark : secretMarks)
            secret = secret || upper.contains(QLatin1String(mark));
        entries << name + QLatin1Char('=')
                + (secret ? QStringLiteral("<hidden>") : environment.value(name));
    }
    return entries;
}

} // namespace

// The switch test: an argument whose first character is a dash and whose second
// character is c, or whose second is a dash and third is c. Only the leading
// characters count, so "-X", "--X" and "-Xanything" all match X.
bool hasArg(int argc, char **argv, char c)
{
    for (int i = 0; i < argc; ++i) {
        const char *arg = argv[i];
        qInfo().noquote() << "argv# " << i << " is " << arg;
        if (arg[0] == '-' && (arg[1] == c || (arg[1] == '-' && arg[2] == c)))
            return true;
    }
    return false;
}

int qMain(int argc, char **argv)
{
    qInfo() << static_cast<const void *>(argv);
    bool useSoftwareOpenGL = hasArg(argc, argv, 'X');
    const bool haveDArg = hasArg(argc, argv, 'D');

    // Set first, so that the settings file beside the program is found under
    // the program's own name below.
    QCoreApplication::setApplicationName(QStringLiteral("zavix"));

    // Software rendering has to be chosen before the application object
    // exists, so the settings file beside the program is read directly. The
    // switch is remembered only in the program's own file: any other ".conf"
    // there may belong to something else.
    {
        const QSharedPointer<Settings> config
            = Settings::findConfig(QString::fromUtf8(argc > 0 ? argv[0] : ""));
        const QString key = QStringLiteral("useSoftwareOpenGL");
        if (useSoftwareOpenGL) {
            if (config && config->ownsFile())
                config->setValue(key, true);
        } else if (config && config->contains(key)) {
            useSoftwareOpenGL = config->valueOrInit(key, false).toBool();
        }
        if (useSoftwareOpenGL)
            QCoreApplication::setAttribute(Qt::AA_UseSoftwareOpenGL);
    }

    QCoreApplication app(argc, argv);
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
    qDebug().noquote() << "systemEnvironment: " << environmentForLog();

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
    qDebug().noquote() << "useSoftwareOpenGL: " << (useSoftwareOpenGL ? "true" : "false");
    qDebug().noquote() << "haveDArg: " << (haveDArg ? "true" : "false");

    Settings::importLegacy();
    const QDateTime startTime = QDateTime::currentDateTime();

    // The view model and its event loop are not part of this program yet; the
    // run ends here with the event loop's would-be result.
    const int result = 0;

    qInfo().noquote() << "seconds: " << startTime.secsTo(QDateTime::currentDateTime());
    qDebug().noquote() << Q_FUNC_INFO << "app finished";
    qDebug().noquote() << Q_FUNC_INFO << "app.exec result: " << result;
    settings->sync();
    return result;
}

int main(int argc, char **argv)
{
    return qMain(argc, argv);
}
