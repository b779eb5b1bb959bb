// The restart after a crash: the kept exception is logged by its kind, and this program's own
// executable is started again with "--X", once it has given up the single-instance lock.
// The program restarted here is this test program: started with "--X" it only records how it
// was started and whether it could take the lock.

#include "app/startupsteps.h"
#include "core/fileutils.h"
#include "ipcnstestmain.h"
#include "messagelog.h"
#include "services/updatemanager.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>

namespace {

const char markerVariable[] = "ZAVIX_CRASHRESTART_MARKER";

// The restarted copy: "<program path>\n<arguments>\n<locked|busy>".
int recordRestart()
{
    const bool locked = UpdateManager::createSingleInstanceLock();
    qbytearray_to_file(qEnvironmentVariable(markerVariable),
        QCoreApplication::applicationFilePath().toUtf8() + '\n'
            + QCoreApplication::arguments().mid(1).join(' ').toUtf8() + '\n'
            + (locked ? "locked" : "busy"));
    return 0;
}

} // namespace

class TestCrashRestart : public QObject
{
    Q_OBJECT

private slots:
    void restartsItsOwnExecutable_data();
    void restartsItsOwnExecutable();
    void nothingKeptNothingStarted();
};

void TestCrashRestart::restartsItsOwnExecutable_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("line");
    QTest::newRow("runtime error") << 0 << "Runtime error:  disk on fire";
    QTest::newRow("other exception") << 1 << "Error occurred:  not logical";
    QTest::newRow("anything else") << 2 << "Unknown failure occurred. Possible memory corruption";
}

void TestCrashRestart::restartsItsOwnExecutable()
{
    QFETCH(int, kind);
    QFETCH(QString, line);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString marker = dir.filePath("restarted");
    qputenv(markerVariable, marker.toUtf8());
    // This copy holds the lock, as the program does when it crashes (once the copy that
    // the row before started has ended).
    QTRY_VERIFY(UpdateManager::createSingleInstanceLock());

    std::exception_ptr kept;
    try {
        if (kind == 0)
            throw std::runtime_error("disk on fire");
        if (kind == 1)
            throw std::logic_error("not logical");
        throw 42;
    } catch (...) {
        kept = std::current_exception();
    }
    MessageLog log;
    restartAfterCrash(kept);

    QVERIFY(log.contains(line));
    QVERIFY(log.contains("start process:  " + QCoreApplication::applicationFilePath()));
    QTRY_VERIFY(QFileInfo::exists(marker));
    QTRY_COMPARE(qbytearray_from_file(marker, false).split('\n'),
        (QList<QByteArray> { QCoreApplication::applicationFilePath().toUtf8(), "--X", "locked" }));
}

void TestCrashRestart::nothingKeptNothingStarted()
{
    MessageLog log;
    restartAfterCrash(std::exception_ptr());
    QVERIFY(log.messages().isEmpty());
}

int main(int argc, char **argv)
{
    if (argc == 2 && qstrcmp(argv[1], "--X") == 0) {
        QCoreApplication app(argc, argv);
        return recordRestart();
    }
    QString error;
    // The lock of this test and of the copies it starts meets nothing else on the machine.
    if (!TestNamespace::enterIpc(&error)) {
        std::fprintf(stderr, "SKIPPED: %s\n", qPrintable(error));
        return testSkippedExitCode;
    }
    QCoreApplication app(argc, argv);
    TestCrashRestart test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crashrestart.moc"
