// The log: exact file and console line formats, info level, indent of nested
// tracers, emptying, snapshots, the scope timer, waitMs, and many threads
// logging at once (no crash, no torn line).

#include "core/alog.h"
#include "core/catchall.h"
#include "core/scopetimer.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

// All tests share one log file in a temporary directory, set up once. init empties it and turns
// info off before each test, so line counts start from zero.
class TestALog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void fileLineFormat();
    void consoleLineFormat();
    void percentSignsUnchanged();
    void lineFeedsInsideAMessageEndInCrLf();
    void oneLineForLog_data();
    void oneLineForLog();
    void infoLevel();
    void nestedTracers();
    void clearLeavesEmptyFile();
    void snapshotsWithinOneSecond();
    void catchAllGuardLogsAndSnapshots();
    void scopeTimerLine();
    void waitMsProcessesEvents();
    void manyThreadsNoTornLines();
    void stopLoggingEndsWriting();

private:
    QStringList fileLines() const;
    QTemporaryDir dir;
    QString logPath;
};

// Splits on LF only and drops empty pieces, so each line keeps its trailing CR; a missing or
// unreadable file gives an empty list.
QStringList TestALog::fileLines() const
{
    QFile f(logPath);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = f.readAll();
    QStringList lines;
    for (const QByteArray &line : all.split('\n'))
        if (!line.isEmpty())
            lines << QString::fromLocal8Bit(line);
    return lines;
}

void TestALog::initTestCase()
{
    QVERIFY(dir.isValid());
    logPath = dir.filePath(QStringLiteral("log.txt"));
    ALog::setLogFile(logPath);
    ALog::start();
    // Before logging is enabled nothing is written, handler or not.
    qDebug() << "too early";
    QVERIFY(!QFile::exists(logPath));
    ALog::Clear();
    ALog::startLogging();
}

void TestALog::init()
{
    ALog::setInfoEnabled(false);
    ALog::Clear();
}

void TestALog::fileLineFormat()
{
    qDebug().noquote() << "abc" << 42;
    qWarning().noquote() << "warn";
    qCritical().noquote() << "crit";

    QFile f(logPath);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray raw = f.readAll();
    const QRegularExpression line(
        QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] \\[([DWC])\\] (.*)$"));
    const QList<QByteArray> parts = raw.split('\n');
    QCOMPARE(parts.size(), 4); // three lines and the empty rest
    QStringList labels, texts;
    for (int i = 0; i < 3; ++i) {
        QVERIFY2(parts[i].endsWith('\r'), "lines end with CR LF");
        // chopped(1) removes the CR so that the pattern can end at $ on the message text.
        const auto m = line.match(QString::fromLocal8Bit(parts[i].chopped(1)));
        QVERIFY2(m.hasMatch(), parts[i].constData());
        labels << m.captured(1);
        texts << m.captured(2);
    }
    QCOMPARE(labels, (QStringList { "D", "W", "C" }));
    QCOMPARE(texts, (QStringList { "abc 42", "warn", "crit" }));
}

void TestALog::consoleLineFormat()
{
    QTemporaryFile capture;
    QVERIFY(capture.open());
    // Flushing first keeps output that is already buffered out of the capture. The stderr
    // descriptor is then pointed at the temporary file and restored from the saved copy after the
    // block.
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(capture.handle(), STDERR_FILENO);
    {
        // The tracer adds one indent step to the message. The single-line pattern below shows that
        // it writes no line of its own here, either when it opens or when it closes.
        ALog::Tracer tracer(QStringLiteral("t"), false);
        qDebug().noquote() << "to the console \u00e9\u4e2d";
    }
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);

    capture.seek(0);
    const QByteArray out = capture.readAll();
    // Time, one space, label, one space, indent, one space, text; Latin-1.
    const QRegularExpression re(
        QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\]  \\[D\\] \\.    to the console \u00e9\\?\n$"));
    // Read as Latin-1, é must arrive as one byte, while 中, which Latin-1 cannot hold, arrives as a
    // question mark. The console line ends in a bare LF, unlike the file's CR LF.
    QVERIFY2(re.match(QString::fromLatin1(out)).hasMatch(), out.constData());
}

void TestALog::percentSignsUnchanged()
{
    // Placeholders of printf and QString reach the file as typed, so the text is not passed
    // through any formatting.
    qDebug().noquote() << "%s %1 %% %n";
    QVERIFY(fileLines().constLast().endsWith(QStringLiteral("[D] %s %1 %% %n\r")));
}

void TestALog::lineFeedsInsideAMessageEndInCrLf()
{
    qDebug().noquote() << "first\nsecond\r\nthird\n";
    QFile f(logPath);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray raw = f.readAll();
    // The bare LF and the existing CR LF each become one CR LF, the trailing LF adds one more, and
    // the line's own ending gives the last. The second check shows that an existing CR is not
    // doubled.
    QVERIFY2(raw.endsWith("[D] first\r\nsecond\r\nthird\r\n\r\n"), raw.constData());
    QVERIFY2(!raw.contains("\r\r"), raw.constData());
}

void TestALog::oneLineForLog_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("logged");
    QTest::newRow("plain") << "fe80::1 and <b>x</b>"
                           << "fe80::1 and <b>x</b>";
    QTest::newRow("line breaks") << "a\r\nb\nc\td"
                                 << "a\\r\\nb\\nc\\td";
    QTest::newRow("other controls")
        << QStringLiteral("a\x0b\x1b[31m") << QStringLiteral("a\\u000b\\u001b[31m");
    QTest::newRow("unicode separators")
        << QStringLiteral("a\u2028b\u2029c\u0085") << QStringLiteral("a\\u2028b\\u2029c\\u0085");
    QTest::newRow("non-ASCII kept")
        << QStringLiteral("K\u00f6ln \u4e2d") << QStringLiteral("K\u00f6ln \u4e2d");
}

void TestALog::oneLineForLog()
{
    QFETCH(QString, text);
    QFETCH(QString, logged);
    QCOMPARE(::oneLineForLog(text), logged);
    // Logging the escaped text must leave it on one file line, unchanged.
    qDebug().noquote() << "doc:" << ::oneLineForLog(text);
    QVERIFY(fileLines().constLast().endsWith(QStringLiteral("[D] doc: ") + logged + '\r'));
}

void TestALog::infoLevel()
{
    qInfo().noquote() << "hidden info";
    QCOMPARE(fileLines().size(), 0); // the emptying erased its own line too
    ALog::setInfoEnabled(true);
    qInfo().noquote() << "shown info";
    QVERIFY(fileLines().constLast().contains(QStringLiteral("] [I] shown info")));
}

void TestALog::nestedTracers()
{
    {
        // Only the outer tracer writes a banner, at one indent step. The message inside both
        // scopes gets two steps, and the one after both scopes gets none.
        ALog::Tracer outer(QStringLiteral("outer"), true, false);
        ALog::Tracer inner(QStringLiteral("inner"), true, true); // quiet: no banner
        qDebug().noquote() << "deep";
    }
    qDebug().noquote() << "flat";
    const QStringList lines = fileLines();
    // Three lines means neither tracer writes anything when it closes.
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[0].endsWith(QStringLiteral("] [D].    ================== outer\r")));
    QVERIFY(lines[1].endsWith(QStringLiteral("] [D].   .    deep\r")));
    QVERIFY(lines[2].endsWith(QStringLiteral("] [D] flat\r")));
}

void TestALog::clearLeavesEmptyFile()
{
    qDebug() << "something";
    QVERIFY(QFileInfo(logPath).size() > 0);
    ALog::Clear();
    QCOMPARE(QFileInfo(logPath).size(), qint64(0));
}

void TestALog::snapshotsWithinOneSecond()
{
    qDebug().noquote() << "before snapshot";
    // Start early in a second so that both copies fall into it.
    while (QTime::currentTime().msec() > 700)
        QThread::msleep(20);
    ALog::backupLogFile();
    ALog::backupLogFile();

    const QStringList snapshots
        = QDir(dir.path()).entryList({ QStringLiteral("log.txt*-*.txt") }, QDir::Files);
    QVERIFY(!snapshots.isEmpty());
    // A snapshot's name is the log file's name, eight digits, a dash, five or six digits, and
    // .txt.
    const QRegularExpression name(QStringLiteral("^log\\.txt\\d{8}-\\d{4}\\d{1,2}\\.txt$"));
    for (const QString &s : snapshots)
        QVERIFY2(name.match(s).hasMatch(), qPrintable(s));
    // Told with its cause: the second copy's name is taken.
    const QString last = fileLines().constLast();
    QVERIFY2(last.contains(QStringLiteral("[W] Can't copy logFile (") + dir.path())
            && last.endsWith(QStringLiteral(".txt: File exists)\r")),
        qPrintable(last));
    // The snapshots are removed so that catchAllGuardLogsAndSnapshots can count exactly the one it
    // makes.
    for (const QString &s : snapshots)
        QFile::remove(dir.filePath(s));
}

// The exception thrown inside the try is handled by CATCHALL_RETURN, which the test expects to log
// it, copy the log file and return false.
static bool guardedOperation()
{
    try {
        throw std::runtime_error("boom");
    }
    CATCHALL_RETURN("TestALog::guardedOperation", false)
    return true;
}

void TestALog::catchAllGuardLogsAndSnapshots()
{
    QVERIFY(!guardedOperation());
    // The line carries the enclosing function's signature, followed by the label passed to the
    // macro.
    QVERIFY(fileLines().constLast().endsWith(QStringLiteral(
        "[D] bool guardedOperation()  EXCEPTION in CATCHALL block TestALog::guardedOperation\r")));
    const QStringList snapshots
        = QDir(dir.path()).entryList({ QStringLiteral("log.txt*-*.txt") }, QDir::Files);
    // Only one snapshot is expected, since snapshotsWithinOneSecond removed its own; this one is
    // removed in turn.
    QCOMPARE(snapshots.size(), 1);
    QFile::remove(dir.filePath(snapshots.first()));
}

void TestALog::scopeTimerLine()
{
    ALog::setInfoEnabled(true);
    {
        ScopeTimer timer(QStringLiteral("connect"));
    }
    {
        ScopeTimer silent(QStringLiteral("silent"), true);
    }
    const QStringList lines = fileLines();
    // Passing true silences the second timer, so only the first writes a line, at info level, with
    // its elapsed milliseconds.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(QRegularExpression(QStringLiteral("\\] \\[I\\] TIMER  connect \\d+ ms\r$"))
                 .match(lines[0])
                 .hasMatch(),
        qPrintable(lines[0]));
}

void TestALog::waitMsProcessesEvents()
{
    bool fired = false;
    // The callback can fire only if waitMs runs the event loop while it waits; 10 ms lies well
    // inside the 100 ms wait.
    QTimer::singleShot(10, this, [&fired] { fired = true; });
    waitMs(100);
    QVERIFY(fired);
}

namespace {
// Each thread writes 400 lines of one shape ending in 40 x's, so a line torn or mixed with
// another's fails the pattern checked afterwards.
class Spammer : public QThread
{
public:
    explicit Spammer(int id)
        : id(id)
    { }
    void run() override
    {
        for (int i = 0; i < 400; ++i)
            qDebug().noquote() << QStringLiteral("thread %1 message %2 ").arg(id).arg(i)
                    + QString(40, QLatin1Char('x'));
    }
    int id;
};
} // namespace

void TestALog::manyThreadsNoTornLines()
{
    QList<Spammer *> threads;
    for (int t = 0; t < 8; ++t)
        threads << new Spammer(t);
    {
        // Tracers in this thread change the indent while the others read it.
        for (Spammer *s : threads)
            s->start();
        for (int i = 0; i < 200; ++i) {
            ALog::Tracer tracer(QStringLiteral("busy"), false);
            // Yielding after each tracer gives the logging threads a chance to write while the
            // indent is raised.
            QThread::yieldCurrentThread();
        }
        for (Spammer *s : threads)
            s->wait();
    }
    qDeleteAll(threads);

    const QStringList lines = fileLines();
    QVERIFY(!lines.isEmpty());
    // (\.   )* accepts any indent depth, since a message may be written while a busy tracer is
    // open or after it has closed.
    const QRegularExpression whole(QStringLiteral(
        "^\\[\\d\\d:\\d\\d:\\d\\d\\] \\[D\\](\\.   )* thread \\d message \\d+ x{40}\r$"));
    int messages = 0;
    for (int i = 0; i < lines.size(); ++i) {
        QVERIFY2(whole.match(lines[i]).hasMatch(), qPrintable(lines[i]));
        ++messages;
    }
    // Every message of every thread arrives, whole and never mixed.
    QCOMPARE(messages, 8 * 400);
}

void TestALog::stopLoggingEndsWriting()
{
    // Stopping writes one last line naming stopLogging, and the message after it never reaches the
    // file. Logging is started again afterwards, as initTestCase left it.
    ALog::stopLogging();
    qDebug() << "after stop";
    const QStringList lines = fileLines();
    QVERIFY(lines.constLast().endsWith(QStringLiteral("[D] static void ALog::stopLogging()\r")));
    ALog::startLogging();
}

QTEST_GUILESS_MAIN(TestALog)
#include "tst_alog.moc"
