#include "app/startupsteps.h"

#include "core/settings.h"
#include "platform/win/winuser.h"
#include "services/updatemanager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopedPointer>
#include <QSharedPointer>

#include <stdexcept>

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

QString runningExecutablePath(const char *argv0)
{
    const QString link = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    if (!link.isEmpty())
        return link;
    return QFileInfo(QString::fromLocal8Bit(argv0 ? argv0 : "")).absoluteFilePath();
}

void raiseShutdownLevel()
{
    DWORD level = 0;
    DWORD flags = 0;
    if (GetProcessShutdownParameters(&level, &flags))
        SetProcessShutdownParameters(level + 1, flags);
}

bool chooseSoftwareRendering(bool switchGiven, const QString &executable, bool *remember)
{
    const QSharedPointer<Settings> config = Settings::findConfig(executable);
    const QString key = QStringLiteral("useSoftwareOpenGL");
    bool on = switchGiven;
    *remember = false;
    if (switchGiven) {
        // Remembered only in the program's own file: another ".conf" there may be anyone's.
        *remember = config && config->ownsFile();
    } else if (config && config->contains(key)) {
        on = config->valueOrInit(key, false).toBool();
    }
    if (on)
        QCoreApplication::setAttribute(Qt::AA_UseSoftwareOpenGL);
    return on;
}

QStringList environmentForLog()
{
    // The log is copied into the program folder by every snapshot and is sent
    // along with reports: tokens, passwords and keys stay out of it.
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

} // namespace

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

void restartAfterCrash(std::exception_ptr exception)
{
    if (!exception)
        return;
    try {
        std::rethrow_exception(exception);
    } catch (const std::runtime_error &error) {
        qWarning().noquote() << "Runtime error: " << error.what();
    } catch (const std::exception &error) {
        qWarning().noquote() << "Error occurred: " << error.what();
    } catch (...) {
        qWarning().noquote() << "Unknown failure occurred. Possible memory corruption";
    }

    // This program itself, not whatever a search below its folder finds first
    // (a backup copy, say). The new copy takes the single-instance lock, so
    // this one gives it up first.
    const QString program = QCoreApplication::applicationFilePath();
    const QStringList arguments { QStringLiteral("--X") };
    UpdateManager::releaseSingleInstanceLock();
    if (QProcess::startDetached(program, arguments))
        qDebug().noquote() << "start process: " << program << arguments;
    else
        qDebug().noquote() << "process not started: " << program;
}
