// The QML test program: each run enters a private namespace, builds the real view model over
// the Windows stand-ins in a program folder of its own, and runs the Qt Quick Test cases of
// the file given with -input against it.
#include "qmltestharness.h"

#include "app/registerqmltypes.h"
#include "system/systemhelper.h"
#include "testnamespace.h"

#include <QApplication>
#include <QQmlEngine>
#include <QtQuickTest>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>

namespace {

bool enterMountNamespace(QString *error)
{
    if (unshare(CLONE_NEWNS) != 0
        || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *error = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    return true;
}

// The hooks Qt Quick Test calls around the test cases.
class Setup : public QObject
{
    Q_OBJECT

public:
    explicit Setup(QmlTestHarness *harness)
        : harness(harness)
    { }

public slots:
    void qmlEngineAvailable(QQmlEngine *engine) { harness->publish(engine); }
    void cleanupTestCase() { harness->finish(); }

private:
    QmlTestHarness *harness;
};

} // namespace

int main(int argc, char **argv)
{
    QString error;
    bool unavailable = false;
    // Before any thread exists: the namespace applies to the threads started later. Inside
    // the local service (scripts/local-service.sh) the test keeps the service's network and
    // takes a private mount namespace for its program folder only. Where no namespace can be
    // made (not root) the test cannot run: reported skipped.
    const bool inLocalService = qgetenv("ZAVIX_SERVICE") == "1";
    if (!(inLocalService ? enterMountNamespace(&error)
                         : TestNamespace::enter(&error, &unavailable))) {
        std::fprintf(stderr, "%s: cannot enter a private namespace: %s\n",
            unavailable ? "SKIPPED" : "FAILED", qPrintable(error));
        return unavailable ? testSkippedExitCode : 1;
    }
    // A widget application, as the program is: the tray icon and its menus are widgets.
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zavix"));
    // The program's own QML types, as the program registers them, for the tests that load
    // the user interface (qrc:/qml/main.qml).
    registerQmlTypes();

    QmlTestHarness harness;
    if (!harness.prepare(&error)) {
        std::fprintf(stderr, "cannot prepare the program folder: %s\n", qPrintable(error));
        return 1;
    }
    Setup setup(&harness);
    const int result = quick_test_main_with_setup(argc, argv, "zavix_qmltest", nullptr, &setup);
    // As the program does at exit: the route watcher stops before the statics go.
    harness.finish();
    SystemHelper::instance()->finalize();
    SystemHelper::release();
    return result;
}

#include "main.moc"
