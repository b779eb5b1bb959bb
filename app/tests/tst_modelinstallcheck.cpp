// The installation check the view model runs once the user interface is up: OpenVPN usable,
// a TAP adapter present, else the offer to run the driver installer (the stand-in of the
// program folder's "Tap" folder), and the boxes that end the program. Each case runs the real
// event loop, because the check ends the program by quitting it; the boxes are answered as a
// user would.
#include "app/model.h"
#include "messagelog.h"
#include "platform/win/winsim.h"
#include "system/systemhelper.h"
#include "testnamespace.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// Exit codes of one run's event loop.
constexpr int quitByCheck = 0; // the check quit the application
constexpr int wentOn = 3; // the check returned and the program went on
constexpr int hung = 4; // nothing happened in time

struct Run
{
    int exitCode = hung;
    QStringList boxes; // "title|text" of every box shown, in order
    QList<QJsonObject> installerRuns;
};

QStringList programs()
{
    return { QStringLiteral("openvpn-openssl.exe"), QStringLiteral("Tap/tap-windows-9.21.2.exe"),
        QStringLiteral("Tap/tap-windows-xp.exe") };
}

} // namespace

class TestModelInstallCheck : public QObject
{
    Q_OBJECT

    QString programDir;

    // Builds a model over the given stand-in state, runs the check in the event loop and
    // answers each box with the next of `answers`. `during` (optional) runs 300 ms into the
    // loop, while the check may still be waiting.
    Run check(
        const QJsonObject &sections, QList<int> answers, std::function<void(Model *)> during = {})
    {
        QJsonObject state = WinSim::defaultState();
        for (auto it = sections.begin(); it != sections.end(); ++it)
            state.insert(it.key(), it.value());
        WinSim::writeState(state);
        WinSim::clearJournal();

        Run run;
        std::unique_ptr<Model> model(new Model(nullptr));
        QTimer answerer;
        answerer.setInterval(20);
        connect(&answerer, &QTimer::timeout, [&] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(widget);
                if (!box || !box->isVisible() || box->property("answered").toBool())
                    continue;
                box->setProperty("answered", true);
                run.boxes << box->windowTitle() + QLatin1Char('|') + box->text();
                const auto answer = static_cast<QMessageBox::StandardButton>(
                    answers.isEmpty() ? int(QMessageBox::Ok) : answers.takeFirst());
                if (QAbstractButton *button = box->button(answer))
                    button->click();
                else
                    box->reject();
            }
        });
        answerer.start();
        // Timers of this run only: none may end the loop of a later one.
        QTimer wentOnTimer;
        wentOnTimer.setSingleShot(true);
        connect(&wentOnTimer, &QTimer::timeout, [] { QCoreApplication::exit(wentOn); });
        QTimer hungTimer;
        connect(&hungTimer, &QTimer::timeout, [] { QCoreApplication::exit(hung); });
        hungTimer.start(20000);
        QTimer duringTimer;
        duringTimer.setSingleShot(true);
        connect(&duringTimer, &QTimer::timeout, [&] { during(model.get()); });
        if (during)
            duringTimer.start(300);
        QTimer::singleShot(0, model.get(), [&] {
            model->checkVpnInstalled();
            wentOnTimer.start(1000);
        });
        run.exitCode = QCoreApplication::exec();

        for (const QJsonObject &entry : WinSim::journalEntries()) {
            if (entry.value(QStringLiteral("who")).toString() == QLatin1String("tap-installer"))
                run.installerRuns << entry;
        }
        return run;
    }

    static QString box(const char *text)
    {
        return Model::applicationTitle + QLatin1Char('|') + QLatin1String(text);
    }

private slots:
    void initTestCase()
    {
        programDir = QCoreApplication::applicationDirPath();
        WinSim::setStateDir(programDir + QStringLiteral("/winsim"));
    }

    void cleanupTestCase()
    {
        SystemHelper::instance()->finalize();
        SystemHelper::release();
    }

    void adapters_data()
    {
        QTest::addColumn<QJsonObject>("state");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QStringList>("installers");

        const QJsonObject none { { "tap", QJsonObject { { "adapters", 0 } } } };
        const QString question = box("TAP drivers not installed. Install it now?");
        const QString terminated = box("TAP drivers not installed. Terminated");
        using Buttons = QList<int>;

        QTest::newRow("adapter present")
            << QJsonObject() << Buttons() << wentOn << QStringList() << QStringList();
        QTest::newRow("no adapter, declined")
            << none << Buttons { QMessageBox::Cancel } << quitByCheck << QStringList { question }
            << QStringList();
        QTest::newRow("no adapter, installed")
            << none << Buttons { QMessageBox::Yes } << wentOn << QStringList { question }
            << QStringList { "tap-windows-9.21.2.exe" };
        QTest::newRow("no adapter, installer fails")
            << QJsonObject { { "tap",
                   QJsonObject { { "adapters", 0 }, { "installFails", true } } } }
            << Buttons { QMessageBox::Yes, QMessageBox::Ok } << quitByCheck
            << QStringList { question, terminated } << QStringList { "tap-windows-9.21.2.exe" };
        QTest::newRow("Windows XP") << QJsonObject { { "tap", QJsonObject { { "adapters", 0 } } },
            { "version",
                QJsonObject {
                    { "major", 5 }, { "minor", 1 }, { "build", 2600 }, { "platform", 2 } } } }
                                    << Buttons { QMessageBox::Yes } << wentOn
                                    << QStringList { question }
                                    << QStringList { "tap-windows-xp.exe" };
    }

    void adapters()
    {
        QFETCH(QJsonObject, state);
        QFETCH(QList<int>, answers);
        QFETCH(int, exitCode);
        QFETCH(QStringList, boxes);
        QFETCH(QStringList, installers);

        const Run run = check(state, answers);
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(run.boxes, boxes);
        QStringList ran;
        for (const QJsonObject &entry : run.installerRuns) {
            ran << entry.value(QStringLiteral("program")).toString();
            QCOMPARE(entry.value(QStringLiteral("args")).toArray(), QJsonArray());
        }
        QCOMPARE(ran, installers);
    }

    void openVpnMissing()
    {
        const QString program = programDir + QStringLiteral("/openvpn-openssl.exe");
        QVERIFY(QFile::rename(program, program + QStringLiteral(".away")));
        const Run run = check(QJsonObject(), {});
        QVERIFY(QFile::rename(program + QStringLiteral(".away"), program));
        QCOMPARE(run.exitCode, quitByCheck);
        QCOMPARE(run.boxes, QStringList { box("OpenVPN initialize error") });
    }

    // The scene completes again while the installer runs: the running check goes on alone.
    void secondCheckDuringInstaller()
    {
        MessageLog log;
        const QJsonObject slow { { "tap",
            QJsonObject { { "adapters", 0 }, { "delayMs", 1500 } } } };
        const Run run
            = check(slow, { QMessageBox::Yes }, [](Model *model) { model->checkVpnInstalled(); });
        QCOMPARE(run.exitCode, wentOn);
        QCOMPARE(run.boxes, QStringList { box("TAP drivers not installed. Install it now?") });
        QCOMPARE(run.installerRuns.size(), 1);
        QCOMPARE(log.count(QStringLiteral("checkVpnInstalled: a check is already running")), 1);
    }
};

int main(int argc, char **argv)
{
    QString error;
    bool unavailable = false;
    if (!TestNamespace::enter(&error, &unavailable)) {
        std::fprintf(stderr, "%s: %s\n", unavailable ? "SKIPPED" : "FAILED", qPrintable(error));
        return unavailable ? testSkippedExitCode : 1;
    }
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zavix"));
    // As the program: closing the last box must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    // The client looks for its programs beside itself: a private program folder with copies.
    if (!TestNamespace::privateProgramFolder({}, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const QString binDir = qEnvironmentVariable("ZAVIX_BIN_DIR");
    for (const QString &program : programs()) {
        const QString target = QCoreApplication::applicationDirPath() + QLatin1Char('/') + program;
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (!QFile::copy(binDir + QLatin1Char('/') + program, target)) {
            std::fprintf(stderr, "cannot copy %s\n", qPrintable(program));
            return 1;
        }
    }
    TestModelInstallCheck test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_modelinstallcheck.moc"
