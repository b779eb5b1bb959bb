// The stored fallback lists on a disk that fills up: a write that fails keeps the earlier
// file whole, leaves no temporary file behind, is logged and reported. Two ways to fail:
// past a file size limit (the same short write as a full disk, without root), and a real
// full file system (a small tmpfs in a mount namespace of the test's own; root only).
#include "core/settings.h"
#include "services/storedlist.h"
#include "smallfilesystem.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopedPointer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Set by main() before any thread exists: whether this process has mounts of its own.
bool ownMounts = false;

const QByteArray oldContent = "the earlier list";

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

class TestStoredList : public QObject
{
    Q_OBJECT

private slots:
    void writeAndReadBack()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("locations.old"));
        QVERIFY(StoredList::write(path, QStringLiteral("[1]<<>>[2]"), "open failed"));
        QCOMPARE(StoredList::read(path, "open failed"), QStringLiteral("[1]<<>>[2]"));
    }

    void failedWriteKeepsTheOldFile_data()
    {
        QTest::addColumn<bool>("fullFileSystem");
        QTest::addColumn<int>("size");
        // Small enough to sit in Qt's write buffer until the commit: the case a buffered
        // write commits as if it were whole.
        QTest::newRow("file size limit, small list") << false << 4000;
        QTest::newRow("file size limit, large list") << false << 300000;
        QTest::newRow("full file system, small list") << true << 4000;
        QTest::newRow("full file system, large list") << true << 300000;
    }

    void failedWriteKeepsTheOldFile()
    {
        QFETCH(bool, fullFileSystem);
        QFETCH(int, size);
        if (fullFileSystem && !ownMounts)
            QSKIP("a file system of the test's own needs root (a mount namespace)");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QScopedPointer<SmallFileSystem> disk;
        if (fullFileSystem) {
            disk.reset(new SmallFileSystem(dir.path(), "64k"));
            QVERIFY2(disk->isMounted(), qPrintable(disk->error()));
        }
        const QString path = dir.filePath(QStringLiteral("locations.old"));
        {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            QCOMPARE(old.write(oldContent), qint64(oldContent.size()));
        }

        rlimit saved {};
        if (fullFileSystem) {
            QVERIFY(disk->fill());
        } else {
            // Writes past 200 bytes fail with EFBIG instead of ending the process.
            ::signal(SIGXFSZ, SIG_IGN);
            QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
            rlimit small = saved;
            small.rlim_cur = 200;
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        // Told with its cause, which Qt's own write leaves out of a short one.
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^stored list not written, the earlier one is kept: "
                                              "\".*\" \"%1\"$")
                                   .arg(fullFileSystem ? QStringLiteral("No space left on device")
                                                       : QStringLiteral("File too large"))));
        // Random letters: the cipher compresses, and a repeated letter would shrink to nothing.
        QString text(size, QLatin1Char('a'));
        for (QChar &c : text)
            c = QLatin1Char(char('a' + QRandomGenerator::global()->bounded(26)));
        const bool written = StoredList::write(path, text, "open failed");
        if (fullFileSystem) {
            disk->makeRoom();
        } else {
            ::setrlimit(RLIMIT_FSIZE, &saved);
            ::signal(SIGXFSZ, SIG_DFL);
        }

        QVERIFY(!written);
        QCOMPARE(readAll(path), oldContent);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList { "locations.old" });
    }
};

int main(int argc, char **argv)
{
    // Before any thread: a mount namespace of its own, so the small file system that the test
    // fills is seen by nobody else and goes with the process.
    ownMounts = ::geteuid() == 0 && SmallFileSystem::enterOwnMounts();
    QCoreApplication app(argc, argv);
    TestStoredList test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_storedlist.moc"
