// The UI harness: the real user interface (qrc:/qml/main.qml) over the real view model, the
// Windows stand-ins and a seeded catalogue, in a program folder of its own (as the QML tests
// run it), shown on the display of the environment. For screenshots and benchmarks:
//
//   zavix-ui-harness [--skin 1|2|3] [--page N] [--selector NAME] [--locations N]
//                    [--one-region] [--quit-when-ready] [--scroll] [--minimal | --bare]
//
// --skin 3 is the light skin, reached by the view model's skin type as a test hook. The
// benchmarks' yardsticks: --minimal shows a minimal window of the same size instead of the
// user interface, after the same start (view model, seeding); --bare shows it without the
// view model. See uiharnessdriver.h for what it prints. Needs root (private namespaces).
#include "uiharnessdriver.h"

#include "app/model.h"
#include "app/registerqmltypes.h"
#include "qmltestharness.h"
#include "system/systemhelper.h"
#include "testnamespace.h"

#include <QApplication>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <cstdio>
#include <cstring>

namespace {

bool parse(int argc, char **argv, UiHarnessOptions *options)
{
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(arg, "--skin") && hasValue)
            options->skin = std::atoi(argv[++i]);
        else if (!std::strcmp(arg, "--page") && hasValue)
            options->page = std::atoi(argv[++i]);
        else if (!std::strcmp(arg, "--selector") && hasValue)
            options->selector = QString::fromLocal8Bit(argv[++i]);
        else if (!std::strcmp(arg, "--locations") && hasValue)
            options->locations = std::atoi(argv[++i]);
        else if (!std::strcmp(arg, "--one-region"))
            options->oneRegion = true;
        else if (!std::strcmp(arg, "--quit-when-ready"))
            options->quitWhenReady = true;
        else if (!std::strcmp(arg, "--scroll"))
            options->scroll = true;
        else if (!std::strcmp(arg, "--minimal"))
            options->minimal = true;
        else if (!std::strcmp(arg, "--bare"))
            options->minimal = options->bare = true;
        else if (!std::strncmp(arg, "-qmljsdebugger=", 15))
            continue; // the QML profiler's, taken by the application object
        else {
            std::fprintf(stderr, "zavix-ui-harness: unknown argument %s\n", arg);
            return false;
        }
    }
    if (options->skin < 1 || options->skin > 3) {
        std::fprintf(stderr, "zavix-ui-harness: --skin takes 1, 2 or 3\n");
        return false;
    }
    if (options->scroll)
        options->selector = QStringLiteral("location");
    return true;
}

// Loads `url` into `engine` with the driver watching the window it makes.
bool load(QQmlApplicationEngine &engine, UiHarnessDriver &driver, const QString &url)
{
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreated, &driver, [&driver](QObject *object) {
            if (auto *window = qobject_cast<QQuickWindow *>(object))
                driver.attach(window);
        });
    engine.load(QUrl(url));
    return !engine.rootObjects().isEmpty();
}

const char minimalWindow[] = "qrc:/uiharness/minimal.qml";

} // namespace

int main(int argc, char **argv)
{
    UiHarnessOptions options;
    if (!parse(argc, argv, &options))
        return 2;
    QString error;
    // Before any thread exists: the namespace applies to the threads started later.
    if (!TestNamespace::enter(&error)) {
        std::fprintf(stderr, "cannot enter a private namespace: %s\n", qPrintable(error));
        return 1;
    }
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zavix"));

    if (options.bare) {
        QQmlApplicationEngine engine;
        UiHarnessDriver driver(options, nullptr);
        return load(engine, driver, QString::fromLatin1(minimalWindow)) ? app.exec() : 1;
    }

    registerQmlTypes();
    // The OpenVPN stand-in in the program folder, as installed: the window's installation
    // check finds it.
    if (qEnvironmentVariableIsEmpty("ZAVIX_BIN_DIR"))
        qputenv(
            "ZAVIX_BIN_DIR", QFile::encodeName(QCoreApplication::applicationDirPath() + "/../bin"));
    if (qEnvironmentVariableIsEmpty("ZAVIX_QMLTEST_LINK"))
        qputenv("ZAVIX_QMLTEST_LINK", "openvpn-openssl.exe");
    QmlTestHarness harness;
    // Skins 1 and 2 are what the settings file gives; the light skin only the hook.
    const QVariantMap settings { { "skin", options.skin == 2 ? "2" : "1" } };
    if (!harness.prepare(settings, &error)) {
        std::fprintf(stderr, "cannot prepare the program folder: %s\n", qPrintable(error));
        return 1;
    }
    Model *model = harness.model();
    // The V2Ray program is there: the proxy choice shows.
    harness.writeFile(QStringLiteral("v2ray.exe"), QString());
    harness.seedDemo(options.locations, options.oneRegion);
    model->setUsername(QStringLiteral("zavix-user"));
    model->setUserpassword(QStringLiteral("zavix-pass"));
    if (options.skin == 3)
        model->setSkinType(Constants::SkinType_light);

    int result = 0;
    {
        QQmlApplicationEngine engine;
        model->setQmlApplicationEngine(&engine);
        harness.publish(&engine);
        UiHarnessDriver driver(options, model);
        const QString url = options.minimal ? QString::fromLatin1(minimalWindow)
                                            : QStringLiteral("qrc:/qml/main.qml");
        result = load(engine, driver, url) ? app.exec() : 1;
        model->setQmlApplicationEngine(nullptr);
    }
    // As the program does at exit: the route watcher stops before the statics go.
    harness.finish();
    SystemHelper::instance()->finalize();
    SystemHelper::release();
    return result;
}
