// Entry of the zavix program: prepares the process, log and settings, settles
// administrator rights, lets an update hand-over or an already running copy end
// the start early, then runs the view model and the QML user interface until
// the user quits, and tears everything down in a fixed order.
//
// Exit codes: 0 for a normal end (the user's Exit, or SIGTERM, SIGINT or SIGHUP,
// which end the program the same way, or its display going away, which ends the
// connection side the same way) and for every start that handed over to
// another copy (an elevated restart, an update hand-over, a running copy that
// answered); 1 for a start that failed (refused elevation, failed hand-over, a
// running copy it could not reach, a single-instance lock it could not take, a
// view model that did not start, an exception); 3 (EndDeadline::exitNotRestored)
// for an end that could not put back everything the protection changed (a
// command that failed or never returned, an OpenVPN that did not end): what is
// left is logged and stays recorded for the next start.

#include "app/componentcachemanager.h"
#include "app/displayloss.h"
#include "app/enddeadline.h"
#include "app/firstframemarker.h"
#include "app/model.h"
#include "app/qmlnetworkaccessmanagerfactory.h"
#include "app/qmlprefetch.h"
#include "app/registerqmltypes.h"
#include "app/singleinstancestart.h"
#include "app/startuplog.h"
#include "app/startupsteps.h"
#include "app/terminationsignals.h"
#include "core/alog.h"
#include "core/constants.h"
#include "core/settings.h"
#include "services/updatemanager.h"
#include "system/systemhelper.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QFuture>
#include <QIcon>
#include <QMessageBox>
#include <QOpenGLContext>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSslSocket>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent>

#include <exception>

namespace {

constexpr int exitFailed = 1;

// How a start that ends before the event loop ends.
enum class EarlyEnd { None, HandedOver, Failed };

// Not an administrator on a system with UAC and not elevated: the program
// starts itself again with the "runas" verb and this copy ends.
EarlyEnd settleElevation()
{
    SystemHelper *system = SystemHelper::instance();
    const bool admin = system->isUserAdmin();
    const bool uac = system->isUACSupported();
    const SystemHelper::ElevationInfo elevation = system->currentProcessElevationInfo();
    qInfo().noquote() << "isUserIsAdmin: " << (admin ? "true" : "false");
    qInfo().noquote() << "isUACSupported: " << (uac ? "true" : "false");
    qInfo().noquote() << "currentProcessElevationInfo: " << static_cast<int>(elevation);
    if (admin || !uac || elevation != SystemHelper::ElevationInfo_NotElevated)
        return EarlyEnd::None;

    if (system->isElevatedRun()) {
        // Started elevated and still without the rights: asking again would loop.
        QMessageBox::warning(nullptr, QCoreApplication::applicationName(),
            QStringLiteral("Please restart application with administrator privileges"),
            QMessageBox::Ok);
        return EarlyEnd::Failed;
    }
    const QString program = QCoreApplication::applicationFilePath();
    qDebug().noquote() << "executeElevated: " << program;
    // The elevated copy is the one that runs: it takes the lock as this one ends.
    UpdateManager::releaseSingleInstanceLock();
    // A declined prompt or a program that cannot start is this start's failure.
    return system->executeElevated(program, QCoreApplication::arguments()) ? EarlyEnd::HandedOver
                                                                           : EarlyEnd::Failed;
}

// A start that ends before the event loop releases the system layer as a
// normal end does.
int endEarly(EarlyEnd end)
{
    SystemHelper::release();
    return end == EarlyEnd::Failed ? exitFailed : 0;
}

// The TLS library's run-time version is known only once the library is loaded, which takes a
// while: it is loaded on a pool thread from the start on (the catalogue fetches need it soon
// after anyway) and the line waits for it only when it is written.
void logRunInfo(bool useSoftwareOpenGL, bool haveDArg, QFuture<QString> sslRunTimeVersion)
{
    qDebug().noquote() << "qVersion: " << qVersion();
    qDebug().noquote() << "zavix version: " << QStringLiteral(ZAVIX_VERSION);
    qDebug().noquote() << "app start from: " << QCoreApplication::applicationFilePath();
    qDebug().noquote() << "app params: " << QCoreApplication::arguments();
    qDebug().noquote() << "config file path: " << Settings::fileName();
    qDebug().noquote() << "log file path: " << ALog::logFile();
    qDebug().noquote() << "ssl library build version: "
                       << QSslSocket::sslLibraryBuildVersionString();
    qDebug().noquote() << "ssl library run-time version: " << sslRunTimeVersion.result();
    qDebug().noquote() << "useSoftwareOpenGL: " << (useSoftwareOpenGL ? "true" : "false");
    qDebug().noquote() << "haveDArg: " << (haveDArg ? "true" : "false");
}

// Whether the main window's frame shows a page: the loaded skin's page stack holds a page (its
// first item, a placeholder, has no screen name), shown and no longer fading in. For the
// start-up benchmark's marker only; runs while the GUI thread waits for the frame.
bool showsPage(QQuickWindow *window)
{
    const QObject *stack = window->findChild<QObject *>(QStringLiteral("pageStack"));
    const auto *page = stack ? stack->property("currentItem").value<QQuickItem *>() : nullptr;
    return page && page->property("screenName").isValid() && page->isVisible()
        && page->opacity() >= 0.99;
}

// The QML user interface over the started view model and the event loop;
// returns the event loop's result.
int runUserInterface(Model *model, QQmlApplicationEngine *engine, TerminationSignals *termination,
    const QStringList &settingsProblems)
{
    QQmlEngine::setObjectOwnership(model, QQmlEngine::CppOwnership);
    // Outlives the engine, which does not take it over.
    static QmlNetworkAccessManagerFactory networkAccess;
    engine->setNetworkAccessManagerFactory(&networkAccess);
    engine->rootContext()->setContextProperty(QStringLiteral("viewmodel"), model);
    // Lives until the process ends: QML may still call it while the engine goes.
    engine->rootContext()->setContextProperty(
        QStringLiteral("componentCache"), new ComponentCacheManager(engine));
    // The window's render loop first asks whether OpenGL may run on a thread of its own, which
    // loads the OpenGL driver: asked here, that happens while the loader thread is still busy
    // with the window's QML instead of after it.
    QOpenGLContext::supportsThreadedOpenGL();
    engine->load(QUrl(QStringLiteral("qrc:/qml/main.qml")));
    const QList<QObject *> roots = engine->rootObjects();
    for (QObject *root : roots)
        FirstFrameMarker::watch(qobject_cast<QQuickWindow *>(root), showsPage);
    // Said once, where the user sees it: otherwise every change would be lost unnoticed.
    for (const QString &problem : settingsProblems)
        QTimer::singleShot(0, model, [model, problem] { model->showToast(problem); });
    model->installEventsFilters();
    // First: the end the signal asks for has its deadline from the start.
    QObject::connect(termination, &TerminationSignals::requested, [] { EndDeadline::begin(); });
    QObject::connect(termination, &TerminationSignals::requested, model, &Model::quitOnRequest);
    termination->deliver();
    const int result = QApplication::exec();
    // A signal from here on waits unread in the socket: the end runs to its close.
    model->removeEventsFilters();
    model->shutdown();
    return model->unrestoredAtEnd().isEmpty() ? result : EndDeadline::exitNotRestored;
}

} // namespace

int qMain(int argc, char **argv)
{
    // First of all: from here on a termination signal no longer ends the process at once (as
    // a crash would, whatever it had begun), it waits until the user interface runs, which
    // then ends as its Exit does.
    TerminationSignals terminationSignals;
    // Switches and rendering: before the application object.
    qInfo() << static_cast<const void *>(argv);
    const bool softwareSwitch = hasArg(argc, argv, 'X');
    const bool haveDArg = hasArg(argc, argv, 'D');
    // Set first: it names the settings file beside the program.
    QCoreApplication::setApplicationName(QStringLiteral("zavix"));
    bool rememberSoftwareOpenGL = false;
    const bool useSoftwareOpenGL = chooseSoftwareRendering(
        softwareSwitch, runningExecutablePath(argc > 0 ? argv[0] : ""), &rememberSoftwareOpenGL);

    // The QML is compiled into the program: its disk cache would only add writes to
    // ~/.cache, and Qt's cache writer does not survive a full disk there.
    qputenv("QML_DISABLE_DISK_CACHE", "1");
    Q_INIT_RESOURCE(flags);
    qAddPreRoutine(registerQmlTypes);
    QApplication app(argc, argv);
    // A copy that is not the one that runs ends here, before it reads or writes anything of the
    // running copy's (its log, its settings, the system's state). The hand-over waits for the
    // lock itself, further on.
    const bool handOver = UpdateManager::handOverRequested();
    // What the check finds goes into the log of the copy that runs.
    StartupLog::hold();
    int secondCopyExit = 0;
    if (!handOver && !SingleInstanceStart::take(&terminationSignals, &secondCopyExit)) {
        SystemHelper::release();
        return secondCopyExit;
    }
    // Shutdown order: of the copy that runs.
    raiseShutdownLevel();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/MainWindow/Images/zavix.ico")));
    QThreadPool::globalInstance()->setMaxThreadCount(16);
    const QFuture<QString> sslRunTimeVersion
        = QtConcurrent::run([] { return QSslSocket::sslLibraryVersionString(); });
    // Log. Taken before "FullLog" is written back below: a new store must
    // still count as empty when the settings of an older version are taken over.
    Settings *settings = Settings::instance();
    const bool newStore = settings->isEmpty();
    ALog::setLogFile(Settings::logFilePath());
    const bool fullLog = settings->valueOrInit(QStringLiteral("FullLog"), true).toBool();
    if (rememberSoftwareOpenGL)
        settings->setValue(QStringLiteral("useSoftwareOpenGL"), true);
    if (fullLog)
        ALog::start();
    // The log file is emptied only once this copy is the one that runs: an elevated restart or
    // the hand-over (which has not taken the lock, so the file may be a running copy's) end it
    // before, and leave the file as it was.
    StartupLog::hold();
    ALog::startLogging();
    // Before anything is written back: a file that was not read well is kept, not replaced.
    const QString settingsProblem = Settings::checkFileAtStart();

    qDebug().noquote() << QDateTime::currentDateTime().toString(
        QStringLiteral("yyyy.MM.dd hh:mm:ss"));
    qDebug().noquote() << "systemEnvironment: " << environmentForLog();

    Settings::dumpConfig();
    Settings::confFileExists();
    if (newStore)
        importOlderSettingsFile();
    logRunInfo(useSoftwareOpenGL, haveDArg, sslRunTimeVersion);

    const EarlyEnd elevation = settleElevation();
    if (elevation != EarlyEnd::None)
        return endEarly(elevation);

    switch (UpdateManager::updateAtStart(&app)) {
    case UpdateManager::UpdateAtStart_NotRequested:
        break;
    case UpdateManager::UpdateAtStart_Done:
        qWarning().noquote() << "UpdateManager::erClose";
        return endEarly(EarlyEnd::HandedOver);
    case UpdateManager::UpdateAtStart_Failed:
        qWarning().noquote() << "UpdateManager::erClose";
        return endEarly(EarlyEnd::Failed);
    }

    // The hand-over takes no lock as it starts (it waits for the old copy's itself) and ends the
    // program above; should it come back here, this copy takes the lock now.
    if (handOver && !SingleInstanceStart::take(&terminationSignals, &secondCopyExit)) {
        SystemHelper::release();
        return secondCopyExit;
    }
    // This copy is the one that runs: the files of an earlier run are its own.
    StartupLog::emptyForThisCopy(fullLog);
    Settings::removeLockFile();

    QStringList settingsProblems { settingsProblem };
    settingsProblems << Settings::importLegacy();
    settingsProblems.removeAll(QString());
    SystemHelper::instance()->dumpRouteTable();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    const QDateTime startTime = QDateTime::currentDateTime();

    int result = exitFailed;
    bool modelStarted = true;
    std::exception_ptr exception;
    // From here on a display that goes away ends the program in order, as a termination signal
    // does (the log's handler is in place for good by now).
    DisplayLoss::install();
    try {
        Model *model = new Model(nullptr);
        DisplayLoss::setEnd([model] {
            EndDeadline::begin();
            model->endWithoutDisplay();
            return model->unrestoredAtEnd().isEmpty() ? 0 : EndDeadline::exitNotRestored;
        });
        // However the program quits (the user's Exit or close too), its end has a deadline.
        QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { EndDeadline::begin(); });
        QQmlApplicationEngine *engine = new QQmlApplicationEngine;
        // Its loader thread compiles what the first frame shows while the view model starts.
        QmlPrefetch::start(engine, QmlPrefetch::firstFrameUrls());
        model->setQmlApplicationEngine(engine);
        model->setIsDebugLoadTest(haveDArg);
        try {
            modelStarted = model->start();
            if (modelStarted)
                result = runUserInterface(model, engine, &terminationSignals, settingsProblems);
            else
                qWarning().noquote() << "Model not started.";
        } catch (...) {
            qDebug().noquote() << Q_FUNC_INFO << "exception";
            exception = std::current_exception();
            result = exitFailed;
        }
        // The view model's end is done (or it never started): what is left is the settings.
        DisplayLoss::setEnd([result] {
            Settings::instance()->sync();
            return result;
        });
        delete engine;
        delete model;
    } catch (...) {
        qDebug().noquote() << Q_FUNC_INFO << "exception 2";
        exception = std::current_exception();
        result = exitFailed;
    }
    if (!modelStarted)
        return endEarly(EarlyEnd::Failed);

    const qint64 seconds = startTime.secsTo(QDateTime::currentDateTime());
    qInfo().noquote() << "seconds: " << seconds;
    // A crash soon after a start with software rendering is taken for a
    // rendering problem: one more try.
    if (useSoftwareOpenGL && seconds <= 119)
        restartAfterCrash(exception);
    SystemHelper::release();
    qDebug().noquote() << Q_FUNC_INFO << "app finished";
    qDebug().noquote() << Q_FUNC_INFO << "app.exec result: " << result;
    settings->sync();
    return result;
}

int main(int argc, char **argv)
{
    return qMain(argc, argv);
}
