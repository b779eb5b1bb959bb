// The log module's small toolbox: file helpers (a write that fails says why), the countdown and
// the names of address-configuration kinds.

#include "core/countdown.h"
#include "core/fileutils.h"
#include "filesizelimit.h"

#include <QTemporaryDir>
#include <QtTest>

class TestFileUtils : public QObject
{
    Q_OBJECT

private slots:
    void writeAndReadBack();
    void failuresWarnWithSignature();
    void shortWritesNameTheirCause();
    void countdown();
    void ipConfigKindNames();
};

void TestFileUtils::writeAndReadBack()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a/b/c.txt");
    qstring_to_file(path, QStringLiteral("Zürich\n"));
    QCOMPARE(qbytearray_from_file(path), QStringLiteral("Zürich\n").toUtf8());
    QCOMPARE(qstring_from_file(path), QStringLiteral("Zürich\n"));
    qbytearray_to_file(path, QByteArray()); // truncates, writes nothing
    QCOMPARE(QFileInfo(path).size(), qint64(0));
}

void TestFileUtils::failuresWarnWithSignature()
{
    QTemporaryDir dir;
    QTest::ignoreMessage(
        QtWarningMsg, "QByteArray qbytearray_from_file(const QString&, bool)  !f.open");
    QVERIFY(qbytearray_from_file(dir.filePath("missing")).isEmpty());
    QVERIFY(qbytearray_from_file(dir.filePath("missing"), false).isEmpty()); // silent

    QFile blocker(dir.filePath("file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QTest::ignoreMessage(
        QtWarningMsg, "void qbytearray_to_file(const QString&, const QByteArray&)  !d.mkpath");
    qbytearray_to_file(dir.filePath("file/below/x.txt"), "x");
    QTest::ignoreMessage(QtWarningMsg,
        "void qbytearray_to_file(const QString&, const QByteArray&)  !f.open (Is a directory)");
    qbytearray_to_file(dir.path(), "x"); // a folder cannot be opened as a file
}

// A write cut short (past the file size allowed, as on a full disk) is told with the system's
// reason, where Qt's own write says "Unknown error"; a copy cut short leaves nothing.
void TestFileUtils::shortWritesNameTheirCause()
{
    QTemporaryDir dir;
    const QString from = dir.filePath("from.txt");
    qbytearray_to_file(from, QByteArray(1000, 'x'));
    const QString copy = dir.filePath("copy.txt");
    QString copyError;
    bool copied = true;
    QString fileError;
    bool written = true;
    {
        FileSizeLimit limit(200);
        QTest::ignoreMessage(QtWarningMsg,
            "void qbytearray_to_file(const QString&, const QByteArray&)  !f.write (File too "
            "large)");
        qbytearray_to_file(dir.filePath("large.txt"), QByteArray(1000, 'y'));
        copied = copyToNewFile(from, copy, &copyError);
        QFile file(dir.filePath("buffered.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Some of it in Qt's buffer first, as a caller may leave it.
        file.write(QByteArray(100, 'z'));
        written = writeWhole(file, QByteArray(1000, 'z'), &fileError);
    }
    QVERIFY(!copied);
    QCOMPARE(copyError, copy + QStringLiteral(": File too large"));
    QVERIFY(!QFile::exists(copy));
    QVERIFY(!written);
    QCOMPARE(fileError, QStringLiteral("File too large"));

    // A copy never takes the place of a file there.
    QVERIFY(!copyToNewFile(from, dir.filePath("large.txt"), &copyError));
    QCOMPARE(copyError, dir.filePath("large.txt") + QStringLiteral(": File exists"));
    QVERIFY(copyToNewFile(from, copy, &copyError));
    QCOMPARE(qbytearray_from_file(copy), QByteArray(1000, 'x'));
}

void TestFileUtils::countdown()
{
    Countdown c(30, 10);
    int steps = 0;
    while (c.step())
        ++steps;
    QCOMPARE(steps, 2);
    QCOMPARE(c.remaining(), 0);
}

void TestFileUtils::ipConfigKindNames()
{
    QCOMPARE(ipConfigKindName(0), QStringLiteral("Unknown"));
    QCOMPARE(ipConfigKindName(1), QStringLiteral("Manual"));
    QCOMPARE(ipConfigKindName(2), QStringLiteral("DHCP"));
    QCOMPARE(ipConfigKindName(3), QStringLiteral("DHCPWithManualIP"));
    QCOMPARE(ipConfigKindName(4), QStringLiteral("???"));
    QCOMPARE(ipConfigKindName(-1), QStringLiteral("???"));
}

QTEST_GUILESS_MAIN(TestFileUtils)
#include "tst_fileutils.moc"
