// The update hand-over at start: a new copy started with "--update=<folder>"
// waits for the old copy to end, takes over its settings, backs up, empties
// and overwrites its folder with its own tree, and starts the updated
// installation through its elevation launcher.

#include "services/updatemanager.h"

#include "core/constants.h"
#include "core/settings.h"
#include "platform/win/winkernel.h"
#include "services/directoryoperations.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QScopedPointer>
#include <QStandardPaths>

#include <cstring>
#include <string>

namespace {

const QString updateArgument = QStringLiteral("--update=");

// Settings file names of this and of older versions, in the order in which
// they are looked for; the last one found wins.
const QStringList settingsFileNames = { QStringLiteral("zavix.exe.conf"),
    QStringLiteral("Zavix.conf"), QStringLiteral("zavix.conf") };

bool isRegularFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink();
}

bool isSameOrInside(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// Folders that a hand-over must never empty, nor any folder holding one of
// them: the user's home and standard folders, and the system's program,
// library and data folders.
QStringList protectedFolders()
{
    QStringList folders { QDir::homePath() };
    const QStandardPaths::StandardLocation locations[] = { QStandardPaths::HomeLocation,
        QStandardPaths::DesktopLocation, QStandardPaths::DocumentsLocation,
        QStandardPaths::DownloadLocation, QStandardPaths::MusicLocation,
        QStandardPaths::MoviesLocation, QStandardPaths::PicturesLocation,
        QStandardPaths::TempLocation, QStandardPaths::FontsLocation,
        QStandardPaths::ApplicationsLocation, QStandardPaths::GenericDataLocation,
        QStandardPaths::GenericConfigLocation, QStandardPaths::GenericCacheLocation };
    for (QStandardPaths::StandardLocation location : locations)
        folders << QStandardPaths::standardLocations(location);
    const QLibraryInfo::LibraryLocation libraryLocations[]
        = { QLibraryInfo::PrefixPath, QLibraryInfo::BinariesPath, QLibraryInfo::LibrariesPath,
              QLibraryInfo::LibraryExecutablesPath, QLibraryInfo::DataPath,
              QLibraryInfo::ArchDataPath, QLibraryInfo::PluginsPath, QLibraryInfo::SettingsPath };
    for (QLibraryInfo::LibraryLocation location : libraryLocations)
        folders << QLibraryInfo::location(location);
    // Every folder the system searches for programs is a system folder.
    folders << qEnvironmentVariable("PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts);

    QStringList canonical;
    for (const QString &folder : qAsConst(folders)) {
        if (!QDir::isAbsolutePath(folder))
            continue;
        const QString path = QFileInfo(folder).canonicalFilePath();
        if (!path.isEmpty())
            canonical << path;
    }
    return canonical;
}

// Starts the program at `path` on its own, without arguments, the way the
// system layer starts programs: through the shell.
bool startDetached(const QString &path)
{
    const std::u16string file = path.toStdU16String();
    const std::u16string noParameters;
    SHELLEXECUTEINFOW info;
    std::memset(&info, 0, sizeof(info));
    info.cbSize = sizeof(info);
    info.lpFile = file.c_str();
    info.lpParameters = noParameters.c_str();
    info.nShow = SW_SHOW;
    return ShellExecuteExW(&info);
}

void showOutcome(const QString &text)
{
    QMessageBox box(QMessageBox::Information, QString(), text);
    box.exec();
}

// The settings of the old installation become this copy's own; the last file
// found wins.
void takeOverSettings(const QString &oldFolder)
{
    QStringList files;
    for (const QString &name : settingsFileNames)
        ::findFile(oldFolder, name, files);
    qInfo() << "Up16";
    if (files.isEmpty()) {
        qDebug().noquote() << "old config file not found";
        return;
    }
    qDebug().noquote() << "old config files: " + QStringLiteral("(%1)").arg(files.join(", "));
    qDebug().noquote() << "will be used: " << files.last();
    QScopedPointer<Settings> old(Settings::createForFile(files.last()));
    Settings::instance()->copyValuesFrom(*old);
}

// A copy that failed where the destination keeps its own file (its settings
// and backup archives stay through the clear) is expected; any other failed
// copy leaves the installation incomplete.
bool onlyKeptFilesFailed(const QStringList &failedCopies)
{
    for (const QString &target : failedCopies) {
        const QString suffix = QFileInfo(target).suffix();
        const bool kept = suffix == QLatin1String("zip") || suffix == QLatin1String("conf");
        if (!kept || !isRegularFile(target))
            return false;
    }
    return true;
}

const char *refusalText(UpdateManager::UpdateFolderCheck check)
{
    switch (check) {
    case UpdateManager::UpdateFolder_Accepted:
        break;
    case UpdateManager::UpdateFolder_NotAbsolute:
        return "not an absolute path";
    case UpdateManager::UpdateFolder_NotAFolder:
        return "no such folder";
    case UpdateManager::UpdateFolder_SystemFolder:
        return "a root, home or system folder";
    case UpdateManager::UpdateFolder_OverlapsNewCopy:
        return "the new copy's own folder, inside it or around it";
    case UpdateManager::UpdateFolder_NotAnInstallation:
        return "no installation of this program (program or settings file missing)";
    case UpdateManager::UpdateFolder_NewCopyFolderUnusable:
        return "the new copy's own install folder is not usable";
    }
    return "";
}

} // namespace

UpdateManager::UpdateFolderCheck UpdateManager::checkUpdateFolder(
    const QString &folder, const QString &newCopyRoot, QString *canonical)
{
    const QString given = QDir::fromNativeSeparators(folder);
    if (given.isEmpty() || !QDir::isAbsolutePath(given))
        return UpdateFolder_NotAbsolute;
    // Everything below works on the folder itself, not on a link to it.
    const QString path = QFileInfo(given).canonicalFilePath();
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return UpdateFolder_NotAFolder;

    // A folder directly below the root ("/zavix") may well be an installation; the system's
    // own folders there are refused by the list below or by the installation check.
    if (QDir(path).isRoot())
        return UpdateFolder_SystemFolder;
    const QStringList protectedList = protectedFolders();
    for (const QString &protectedFolder : protectedList)
        if (isSameOrInside(protectedFolder, path))
            return UpdateFolder_SystemFolder;

    const QString root = QFileInfo(newCopyRoot).canonicalFilePath();
    if (!QDir::isAbsolutePath(newCopyRoot) || root.isEmpty() || !QFileInfo(root).isDir())
        return UpdateFolder_NewCopyFolderUnusable;
    if (isSameOrInside(path, root) || isSameOrInside(root, path))
        return UpdateFolder_OverlapsNewCopy;

    // The old installation has this copy's layout: its program (under the
    // running program's own file name) and a settings file in the same place
    // below its root as this copy's program folder below this copy's root.
    const QString programFolder
        = QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath();
    if (!isSameOrInside(programFolder, root))
        return UpdateFolder_NewCopyFolderUnusable;
    const QString oldProgramFolder = path + programFolder.mid(root.size());
    const QString programName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    bool settingsFound = false;
    for (const QString &name : settingsFileNames)
        settingsFound = settingsFound || isRegularFile(oldProgramFolder + QLatin1Char('/') + name);
    if (!isRegularFile(oldProgramFolder + QLatin1Char('/') + programName) || !settingsFound)
        return UpdateFolder_NotAnInstallation;

    if (canonical)
        *canonical = path;
    return UpdateFolder_Accepted;
}

namespace {

// The first argument that begins with "--update=", or a null text.
QString handOverArgument()
{
    const QStringList arguments = QCoreApplication::arguments();
    for (const QString &candidate : arguments) {
        if (candidate.startsWith(updateArgument))
            return candidate;
    }
    return QString();
}

} // namespace

bool UpdateManager::handOverRequested()
{
    return !handOverArgument().isNull();
}

UpdateManager::UpdateAtStartResult UpdateManager::updateAtStart(QApplication *app)
{
    Q_UNUSED(app)
    qInfo() << "Up11";
    const QString argument = handOverArgument();
    if (argument.isNull())
        return UpdateAtStart_NotRequested;

    qInfo() << "Up12";
    const QString given = argument.mid(updateArgument.size());
    // The program folder comes from the running executable, never from argv[0].
    const QString source = installRootOf(QCoreApplication::applicationDirPath());
    // The folder is archived, emptied and overwritten with administrator
    // rights: only an installation of this program is accepted.
    QString oldFolder;
    const UpdateFolderCheck check = checkUpdateFolder(given, source, &oldFolder);
    if (check != UpdateFolder_Accepted) {
        qDebug().noquote() << "update refused: " << given << " is " << refusalText(check);
        showOutcome(tr("Update failed."));
        return UpdateAtStart_Failed;
    }

    if (!waitForPreviousInstance(tr("Update failed. Application not finished."))) {
        qInfo() << "Up13";
        return UpdateAtStart_Failed;
    }

    qInfo() << "Up14";
    qDebug().noquote() << "Begin update at start: " << source << " >>>> " << oldFolder;
    qInfo() << "Up15";
    takeOverSettings(oldFolder);

    qInfo() << "Up18";
    QStringList failedCopies;
    if (!copyDirToDestination(source, oldFolder, false, &failedCopies)
        || !onlyKeptFilesFailed(failedCopies)) {
        showOutcome(tr("Update failed."));
        return UpdateAtStart_Failed;
    }

    qInfo() << "Up19";
    showOutcome(tr(
        "Update successful. Older version archived (you can remove the backup archive manually)."));
    qInfo() << "Up20";
    const QString launcher = findFile(launcherExecutableName, QDir(oldFolder));
    qDebug().noquote() << "exeName: " << launcher;
    qInfo() << "Up21";

    UpdateAtStartResult result = UpdateAtStart_Done;
    if (!launcher.isEmpty() && isRegularFile(launcher)) {
        qInfo() << "Up23";
        qDebug().noquote() << "START PROCESS from updated path: " << launcher;
        qInfo() << "Up24";
        if (!startDetached(launcher)) {
            qInfo() << "Up24";
            qDebug().noquote() << "-process not started: " << launcher;
            result = UpdateAtStart_Failed;
        }
        qInfo() << "Up25";
    } else {
        qInfo() << "Up22";
        qDebug().noquote() << "-executable not founded: " << launcherExecutableName;
        result = UpdateAtStart_Failed;
    }
    return result;
}

QString UpdateManager::installRootOf(const QString &path)
{
    qInfo() << "Up99";
    QString root = path;
    const auto cutBefore = [&root](const QString &tail, const QString &separated) {
        if (!root.endsWith(tail, Qt::CaseInsensitive))
            return;
        const int at = root.lastIndexOf(separated, -1, Qt::CaseInsensitive);
        if (at >= 0)
            root.truncate(at);
    };
    cutBefore(QStringLiteral("data"), QStringLiteral("/data"));
    cutBefore(QStringLiteral("Contents/MacOS"), QStringLiteral("/Contents/MacOS"));
    qInfo() << "Up100";
    return root;
}

QString UpdateManager::findFile(const QString &name, const QDir &folder)
{
    qInfo() << "Up7";
    qDebug().noquote() << "findFile: " << name << ", " << folder.dirName();
    // Links are left out, so that the search never leaves the folder.
    const QFileInfoList matches = folder.entryInfoList(
        { QStringLiteral("*") + name }, folder.filter() | QDir::NoSymLinks, folder.sorting());
    if (!matches.isEmpty()) {
        qInfo() << "Up8";
        return matches.first().absoluteFilePath();
    }
    const QFileInfoList folders = folder.entryInfoList(
        QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, folder.sorting());
    for (const QFileInfo &sub : folders) {
        const QString found = findFile(name, QDir(sub.absoluteFilePath()));
        if (!found.isEmpty()) {
            qInfo() << "Up9";
            return found;
        }
    }
    qInfo() << "Up10";
    return QString();
}
