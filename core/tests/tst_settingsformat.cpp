// The settings file's reader and writer against Qt's own INI code: the same values read from
// the same text (hand-picked corners and generated files), the same text written for the same
// values; and where they differ on purpose: typed data streams are refused, a file ending in NUL
// bytes is read up to its last line end before them, every key written reads back as itself
// (Qt's writer loses some); and what is not read is told by line.

#include "core/settingsformat.h"

#include <QFile>
#include <QPoint>
#include <QRandomGenerator>
#include <QRect>
#include <QSize>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using Values = QSettings::SettingsMap;

QTemporaryDir *scratch = nullptr;

QString freshPath()
{
    // A new name for every file: Qt keeps what it read of a file by its name.
    static int count = 0;
    return scratch->filePath(QStringLiteral("f%1.conf").arg(++count));
}

// Whether Qt gives back a key by the name it lists it under (it lists an empty key, or one with
// stray slashes, as read, but looks keys up tidied).
bool askable(const QString &key)
{
    return !key.isEmpty() && !key.startsWith(QLatin1Char('/')) && !key.endsWith(QLatin1Char('/'))
        && !key.contains(QLatin1String("//"));
}

// What Qt's own reader makes of `content`, and whether it found the text malformed.
Values readByQt(const QByteArray &content, bool *malformed)
{
    const QString path = freshPath();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return { { QStringLiteral("<not written>"), 0 } };
    file.close();
    QSettings qt(path, QSettings::IniFormat);
    Values values;
    const QStringList keys = qt.allKeys();
    for (const QString &key : keys)
        values.insert(key, askable(key) ? qt.value(key) : QVariant());
    *malformed = qt.status() == QSettings::FormatError;
    return values;
}

// What Qt's own writer makes of the keys and values Qt reads from `content`, together with
// the key "marker" (set, so that Qt writes the file: Qt's setValue would tidy stray slashes of
// the keys away, its reader keeps them).
QByteArray rewrittenByQt(const QByteArray &content)
{
    const QString path = freshPath();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return "<not written>";
    file.close();
    {
        QSettings qt(path, QSettings::IniFormat);
        qt.setValue(QStringLiteral("marker"), QStringLiteral("1"));
    }
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<not read>");
}

// The keys and values in `read` are those in `written`, exactly; else what differs.
QString differences(const Values &written, const Values &read)
{
    QStringList lines;
    for (auto it = written.cbegin(); it != written.cend(); ++it)
        if (!read.contains(it.key()) || read.value(it.key()) != it.value())
            lines << QStringLiteral("%1 written %2, read %3")
                         .arg(it.key(), it.value().toString(),
                             read.contains(it.key()) ? read.value(it.key()).toString()
                                                     : QStringLiteral("nothing"));
    for (auto it = read.cbegin(); it != read.cend(); ++it)
        if (!written.contains(it.key()))
            lines << QStringLiteral("%1 read, not written").arg(it.key());
    return lines.join(QStringLiteral("; "));
}

QByteArray writtenByQt(const Values &values)
{
    const QString path = freshPath();
    {
        QSettings qt(path, QSettings::IniFormat);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            qt.setValue(it.key(), it.value());
    }
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<not written>");
}

// The same keys, and equal values of equal types of the keys Qt can be asked for.
bool same(Values a, Values b, QString *difference)
{
    if (a.keys() != b.keys()) {
        QDebug(difference) << "keys" << a.keys() << b.keys();
        return false;
    }
    for (Values *values : { &a, &b })
        for (auto it = values->begin(); it != values->end();)
            it = askable(it.key()) ? it + 1 : values->erase(it);

    if (a.keys() != b.keys()) {
        *difference = QStringLiteral("keys %1 / %2")
                          .arg(a.keys().join(QLatin1Char(' ')), b.keys().join(QLatin1Char(' ')));
        return false;
    }
    for (auto it = a.cbegin(); it != a.cend(); ++it) {
        const QVariant &other = b.value(it.key());
        if (it.value().userType() != other.userType() || it.value() != other) {
            QDebug(difference) << it.key() << it.value() << other;
            return false;
        }
    }
    return true;
}

QList<int> notSettings(const SettingsFormat::Reading &reading)
{
    QList<int> lines;
    for (const SettingsFormat::SkippedLine &skip : reading.skipped)
        if (skip.why == SettingsFormat::Skip::NotASetting)
            lines << skip.line;
    return lines;
}

QByteArray pick(QRandomGenerator &random, const QList<QByteArray> &tokens, int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += tokens.at(int(random.bounded(tokens.size())));
    return out;
}

// A settings file of odd lines: values of quotes, escapes, commas, comments, "@" forms, line
// continuations and Latin-1 bytes; headers good and broken; lines without "=".
QByteArray generatedFile(QRandomGenerator &random)
{
    static const QList<QByteArray> valueTokens = { "word", "12", " ", "\t", "\"", "\\", "\\\\",
        "\\x41", "\\x4", "\\xg", "\\0", "\\101", "\\7", "\\n", "\\q", "\\\"", ",", ";", "=", "@",
        "@@", "@ByteArray(", "@String(", "@Rect(1 2 3 4)", "@Size(7 8)", "@Point(5", "@Invalid()",
        ")", "(", "\xe9", "%41", "\\\n", "\\\r\n", "/", "[x]" };
    // Keys that Qt can be asked for by the name it lists them under.
    static const QList<QByteArray> keyTokens
        = { "a", "b", "key", "K", "%41", "%U0042", "%4", " ", "_" };
    static const QList<QByteArray> headers
        = { "[General]", "[sec]", "[%General]", "[ Sec tion ] x", "[unterminated", "[a%2Fb]",
              "[general]", QByteArray("[General\0x]", 11), QByteArray("[%General\0]", 11) };
    // A UTF-8 mark, as some editors save it.
    QByteArray content = random.bounded(8) == 0 ? "\xef\xbb\xbf" : "";
    const int lines = int(random.bounded(1, 12));
    for (int i = 0; i < lines; ++i) {
        const int kind = int(random.bounded(11));
        if (kind == 0)
            content += headers.at(int(random.bounded(headers.size())));
        else if (kind == 1)
            content += "; comment " + pick(random, valueTokens, 2);
        else if (kind == 2)
            content += pick(random, keyTokens, 2);
        else if (kind == 3)
            content += "# note " + pick(random, valueTokens, 2);
        else
            content += pick(random, keyTokens, int(random.bounded(1, 3))) + " = "
                + pick(random, valueTokens, int(random.bounded(0, 6)));
        // The last line often without a line end, as editors save it.
        if (i + 1 < lines || random.bounded(3) != 0)
            content += random.bounded(4) == 0 ? "\r\n" : "\n";
    }
    return content;
}

} // namespace

class TestSettingsFormat : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        scratch = new QTemporaryDir;
        QVERIFY(scratch->isValid());
    }
    void cleanupTestCase() { delete scratch; }

    void readsWhatQtReads_data();
    void readsWhatQtReads();
    void readsGeneratedFilesAsQtDoes();
    void writesWhatQtWrites_data();
    void writesWhatQtWrites();
    void writesGeneratedTextsAsQtDoes();
    void writtenKeysReadBack_data();
    void writtenKeysReadBack();
    void writtenGeneratedKeysReadBack();
    void refusesTypedDataStreams_data();
    void refusesTypedDataStreams();
    void tellsWhatIsNotRead_data();
    void tellsWhatIsNotRead();
};

void TestSettingsFormat::readsWhatQtReads_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("written by the program")
        << QByteArray("[General]\nFullLog=true\npassword=\"AwUxxx==\"\nskin=1\n\n"
                      "[group_settings_openvpn]\nlocation=de1\nport=UDP-4431\n");
    QTest::newRow("quotes and escapes") << QByteArray(
        "a=\"  spaced  \"\nb=\\x41\\x4\\101z\nc=x\\\n  y\nd=\"multi\nline\"\ne= trailing \t\n");
    QTest::newRow("lists") << QByteArray("a=1, 2 ,\"3, 4\"\nb=@@x, y\nc=@ByteArray(x), y\nd=,\n");
    QTest::newRow("typed forms") << QByteArray("a=@ByteArray(\\xe9)\nb=@String(x\\0y)\n"
                                               "c=@Rect(1 2 3 4)\nd=@Size(1 2 3)\ne=@Point(5 6)\n"
                                               "f=@Invalid()\ng=@@Variant(x)\nh=@Variant(x\n");
    QTest::newRow("sections") << QByteArray("x=0\n[sec]\ny=1\n[%General]\nz=2\n[sec]\nw=3\n"
                                            "[a%2Fb]\nv=4\n[General]\nu=5\n");
    QTest::newRow("keys") << QByteArray("[g]\na%20b=1\nc\\d=2\n%U00e9=3\n%zz=4\nK%=5\n");
    QTest::newRow("comments") << QByteArray("; top\na=1 ; after\n  ;indented\nb=\";x\"\n");
    QTest::newRow("malformed") << QByteArray("a=1\nno equals sign\n[broken\nb=2\n");
    QTest::newRow("utf-8 mark") << QByteArray("\xef\xbb\xbf[General]\na=\xc3\xa9t\xc3\xa9\n");
    // Files a person saved in an editor.
    QTest::newRow("last line without a line end")
        << QByteArray("[General]\nskin=1\n\n[group_settings_openvpn]\nkillswitch=true\n"
                      "location=DE-Frankfurt");
    QTest::newRow("cut inside its first setting") << QByteArray("[General]\nFullLog=tr");
    QTest::newRow("utf-8 mark, a # comment, no last line end")
        << QByteArray("\xef\xbb\xbf[General]\n# the account\nskin=1\nfavorite=de1/nl3");
    QTest::newRow("utf-8 mark before a key") << QByteArray("\xef\xbb\xbf"
                                                           "a=1\n");
    QTest::newRow("lines without =")
        << QByteArray("[General]\nskin=1\nAutoConnect\n# note\n[grp]\nstray words\nx=2\n");
    QTest::newRow("NUL in a section header") << QByteArray("[General\0x]\npassword=1\n", 23);
    QTest::newRow("NUL in a %General header") << QByteArray("[%General\0x]\npassword=1\n", 24);
    QTest::newRow("keys Qt lists but cannot return")
        << QByteArray("=1\n\\x=1\n[a%2F]\nb=1\n[c]\n\\=2\n");
}

void TestSettingsFormat::readsWhatQtReads()
{
    QFETCH(QByteArray, content);
    bool malformed = false;
    const Values qt = readByQt(content, &malformed);
    const SettingsFormat::Reading ours = SettingsFormat::read(content);
    QString difference;
    QVERIFY2(same(ours.values, qt, &difference), qPrintable(difference));
    // A line skipped as no setting is one Qt finds malformed too.
    QVERIFY(malformed || notSettings(ours).isEmpty());
}

void TestSettingsFormat::readsGeneratedFilesAsQtDoes()
{
    QRandomGenerator random(20240611);
    for (int n = 0; n < 1500; ++n) {
        const QByteArray content = generatedFile(random);
        bool malformed = false;
        const Values qt = readByQt(content, &malformed);
        const SettingsFormat::Reading ours = SettingsFormat::read(content);
        QString difference;
        QVERIFY2(same(ours.values, qt, &difference),
            qPrintable(difference + QStringLiteral(" in ") + QString::fromLatin1(content.toHex())));
        QVERIFY2(malformed || notSettings(ours).isEmpty(), content.toHex().constData());
    }
}

void TestSettingsFormat::writesWhatQtWrites_data()
{
    QTest::addColumn<Values>("values");
    QTest::newRow("the program's values") << Values {
        { "FullLog", true },
        { "password", QStringLiteral("AwUxxx+/==") },
        { "lastNotifiedNewsId", QStringLiteral("0") },
        { "openvpn/pid", qint64(1234567890123) },
        { "group_settings_openvpn/location", QStringLiteral("de1") },
        { "group_settings_openvpn/killswitch", false },
        { "favorite", QStringLiteral("de1/nl3") },
        { "count", 7 },
    };
    QTest::newRow("texts to escape") << Values {
        { "a", QStringLiteral(" lead") },
        { "b", QStringLiteral("trail ") },
        { "c", QStringLiteral("x;y,z=w") },
        { "d", QStringLiteral("q\"b\\s") },
        { "e", QStringLiteral("\t\n\r\a\b\f\v") },
        { "f", QString::fromUtf8("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80") },
        { "g",
            QStringLiteral("\x01"
                           "1a\x7f"
                           "F") },
        { "h",
            QString::fromLatin1("x\0"
                                "12",
                4) },
        { "i", QStringLiteral("@at") },
        { "j", QStringLiteral("@@at") },
        { "k", QString() },
    };
    QTest::newRow("typed values") << Values {
        { "bytes",
            QByteArray("\x00\xff"
                       "ab",
                4) },
        { "list",
            QStringList { QStringLiteral("a"), QStringLiteral("b,c"), QStringLiteral(" d") } },
        { "one", QStringList { QStringLiteral("x") } },
        { "none", QStringList() },
        { "variants", QVariantList { 1, QStringLiteral("@x"), QByteArray("y") } },
        { "rect", QRect(1, 2, 3, 4) },
        { "size", QSize(5, 6) },
        { "point", QPoint(-7, 8) },
        { "double", 0.1 },
        { "invalid", QVariant() },
    };
    QTest::newRow("keys and sections") << Values {
        { "a b", 1 },
        { "General/y", 3 },
        { "g/sub/deeper", 4 },
        { QString::fromUtf8("\xc3\xa9/\xe2\x82\xac"), 5 },
        { "p%q", 6 },
    };
}

void TestSettingsFormat::writesWhatQtWrites()
{
    QFETCH(Values, values);
    QCOMPARE(SettingsFormat::write(values), writtenByQt(values));
}

void TestSettingsFormat::writesGeneratedTextsAsQtDoes()
{
    QRandomGenerator random(7);
    const QString alphabet = QString::fromUtf8("aZ09 \t\n\"\\;,=@()%/\xc3\xa9\xe2\x82\xac")
        + QChar(0) + QChar(1) + QChar(0x7f) + QChar(0xd83d) + QChar(0xde00);
    for (int n = 0; n < 300; ++n) {
        Values values;
        for (int k = 0; k < 3; ++k) {
            QString text;
            const int length = int(random.bounded(8));
            for (int i = 0; i < length; ++i)
                text += alphabet.at(int(random.bounded(alphabet.size())));
            values.insert(QStringLiteral("k%1").arg(k), text);
        }
        QCOMPARE(SettingsFormat::write(values), writtenByQt(values));
        // And read back as Qt reads it back.
        const QByteArray text = SettingsFormat::write(values);
        bool malformed = false;
        QString difference;
        QVERIFY2(same(SettingsFormat::read(text).values, readByQt(text, &malformed), &difference),
            qPrintable(difference));
    }
}

void TestSettingsFormat::writtenKeysReadBack_data()
{
    QTest::addColumn<Values>("values");
    // Whether what Qt's own writer writes for them reads back as them (then ours is the same
    // text).
    QTest::addColumn<bool>("qtKeepsThem");

    // Stray slashes come only from the file (a person's edit; setValue tidies them away).
    QTest::newRow("a key ending in a slash") << Values {
        { "s/k/", "1" },
        { "s/k", "2" },
    } << false;
    QTest::newRow("a key ending in two slashes") << Values { { "s/k//", "1" } } << true;
    QTest::newRow("a key ending in three slashes") << Values { { "s/k///", "1" } } << false;
    QTest::newRow("a key of a slash") << Values { { "s//", "1" } } << false;
    QTest::newRow("a top-level key ending in a slash") << Values { { "k/", "1" } } << true;
    QTest::newRow("a key beginning with a slash") << Values {
        { "/k", "1" },
        { "k", "2" },
    } << false;
    QTest::newRow("a key beginning with a slash, deeper") << Values {
        { "/s/k", "1" },
        { "s/k", "2" },
    } << false;
    QTest::newRow("a top-level slash") << Values { { "/", "1" } } << false;
    QTest::newRow("doubled slashes") << Values {
        { "s//k", "1" },
        { "s/a//b", "2" },
        { "s/a/b", "3" },
    } << true;
    QTest::newRow("empty keys") << Values {
        { "", "1" },
        { "s/", "2" },
    } << true;
    QTest::newRow("backslashes") << Values {
        { "a\\b", "1" },
        { "s/\\", "2" },
        { "\\/k\\", "3" },
    } << true;
    QTest::newRow("=, ;, # and quotes") << Values {
        { "a=b", "1" },
        { ";c", "2" },
        { "#d", "3" },
        { "e\"f", "4" },
        { "[g]", "5" },
        { "s=/t;", "6" },
    } << true;
    QTest::newRow("spaces") << Values {
        { " a", "1" },
        { "b ", "2" },
        { "s/ c d ", "3" },
        { " t /x", "4" },
        { "\tu", "5" },
    } << true;
    QTest::newRow("non-ASCII") << Values {
        { QString::fromUtf8("\xc3\xa9"), "1" },
        { QString::fromUtf8("\xe2\x82\xac/\xc3\xbc"), "2" },
        { QString::fromUtf8("\xf0\x9f\x98\x80"), "3" },
    } << true;
    QTest::newRow("line ends and NUL") << Values {
        { "a\nb", "1" },
        { "c\rd", "2" },
        { QString(QChar(0)) + QStringLiteral("e"), "3" },
    } << true;
    QTest::newRow("percent signs") << Values {
        { "%41", "1" },
        { "%U0042/x", "2" },
        { "%", "3" },
        { "s/%2F", "4" },
    } << true;
    QTest::newRow("a key equal to a group") << Values {
        { "s", "1" },
        { "s/k", "2" },
        { "s/k/m", "3" },
    } << true;
    QTest::newRow("General as a key") << Values {
        { "General", "1" },
        { "s/General", "2" },
        { "s/general/x", "3" },
        { "%General/y", "4" },
    } << true;
    QTest::newRow("General sections") << Values {
        { "x", "1" },
        { "General/x", "2" },
        { "general/x", "3" },
        { "GENERAL/y", "4" },
    } << false;
    QTest::newRow("values to escape") << Values {
        { "a", " lead" },
        { "b", "a;b,c=d" },
        { "c", "@x" },
        { "d", "q\"b\\s" },
        { "e", QString::fromUtf8("\xc3\xa9\n") + QChar(0) + QStringLiteral("12") },
        { "f", "" },
    } << true;
}

// Whatever the writer is given, the text it writes reads back, by its own reader and Qt's, as
// the same keys and values, and whole (no line a copy would be kept of). Where Qt's own writer
// does that too, the text is Qt's; where it does not, Qt's text loses or changes a key.
void TestSettingsFormat::writtenKeysReadBack()
{
    QFETCH(Values, values);
    QFETCH(bool, qtKeepsThem);
    values.insert(QStringLiteral("marker"), QStringLiteral("1"));
    const QByteArray text = SettingsFormat::write(values);

    const SettingsFormat::Reading ours = SettingsFormat::read(text);
    QVERIFY2(ours.whole(), text.constData());
    QVERIFY2(ours.values == values, qPrintable(differences(values, ours.values) + " in:\n" + text));
    bool malformed = false;
    QString difference;
    QVERIFY2(same(readByQt(text, &malformed), values, &difference),
        qPrintable(difference + " in:\n" + text));
    QVERIFY(!malformed);

    const QByteArray qt = rewrittenByQt(text);
    if (qtKeepsThem) {
        QCOMPARE(text, qt);
    } else {
        QVERIFY(text != qt);
        QVERIFY2(differences(values, SettingsFormat::read(qt).values) != QString(), qt.constData());
        QVERIFY(!same(readByQt(qt, &malformed), values, &difference));
    }
}

// Generated keys of every character the table's rows hold: written, they read back as
// themselves, by both readers.
void TestSettingsFormat::writtenGeneratedKeysReadBack()
{
    QRandomGenerator random(42);
    const QString alphabet = QString::fromUtf8("aZ0/\\/=;# \t%U\"[]@\xc3\xa9\xe2\x82\xac")
        + QChar(0) + QChar(0xd83d) + QChar(0xde00);
    const QStringList prefixes
        = { QString(), QStringLiteral("s/"), QStringLiteral("general/"), QStringLiteral("/") };
    for (int n = 0; n < 2000; ++n) {
        Values values;
        for (int k = 0; k < 3; ++k) {
            QString key = prefixes.at(int(random.bounded(prefixes.size())));
            const int length = int(random.bounded(7));
            for (int i = 0; i < length; ++i)
                key += alphabet.at(int(random.bounded(alphabet.size())));
            values.insert(key, QString::number(k));
        }
        const QByteArray text = SettingsFormat::write(values);
        const SettingsFormat::Reading ours = SettingsFormat::read(text);
        QVERIFY2(ours.whole() && ours.values == values,
            qPrintable(differences(values, ours.values) + " in:\n" + text));
        bool malformed = false;
        QString difference;
        QVERIFY2(same(readByQt(text, &malformed), values, &difference),
            qPrintable(difference + " in:\n" + text));
    }
}

void TestSettingsFormat::refusesTypedDataStreams_data()
{
    QTest::addColumn<QByteArray>("value");
    // Each of these is Qt's data stream of a type and a count read out of the file: Qt's reader
    // crashes or asks for gigabytes on the first two, and decodes whatever the rest say.
    QTest::newRow("region of 2^31 rectangles")
        << QByteArray("@Variant(\\0\\0\\0G\\x7f\\xff\\xff\\xff)");
    QTest::newRow("list of 2^31 values")
        << QByteArray("@Variant(\\0\\0\\0\\t\\x7f\\xff\\xff\\xff)");
    QTest::newRow("date and time") << QByteArray("\"@DateTime(\\0\\0\\0\\x10\\0)\"");
    QTest::newRow("@ as a hex escape") << QByteArray("\\x40Variant(\\0\\0\\0\\t)");
    QTest::newRow("@ as a long hex escape") << QByteArray("\\x10040Variant(\\0)");
    QTest::newRow("@ as an octal escape") << QByteArray("\\100Variant(\\0)");
    QTest::newRow("after empty quotes") << QByteArray("\"\"@Variant(\\0)");
    QTest::newRow("continued on the next line") << QByteArray("@Var\\\niant(\\0)");
    QTest::newRow("in a list") << QByteArray("one, @Variant(\\0\\0\\0\\t)");
}

// A typed data stream is never decoded: the value is left out, its line told as skipped; the
// rest is read. Whatever else is wrong with the file (a line that is no setting, a torn end, NUL
// bytes), it is seen, also where it is in the torn end, which Qt's reader reads as well.
void TestSettingsFormat::refusesTypedDataStreams()
{
    QFETCH(QByteArray, value);
    const QByteArray nul("\0", 1);
    for (const QByteArray &section : { QByteArray(), QByteArray("[grp]\n") }) {
        const int at = section.isEmpty() ? 2 : 3;
        const SettingsFormat::Reading reading
            = SettingsFormat::read(section + "kept=1\nbad=" + value + "\nafter=2\n");
        QCOMPARE(reading.skipped.size(), 1);
        QCOMPARE(reading.skipped.first().line, at);
        QCOMPARE(reading.skipped.first().why, SettingsFormat::Skip::TypedValue);
        QVERIFY(reading.holdsTypedValue);
        const QString group = section.isEmpty() ? QString() : QStringLiteral("grp/");
        QCOMPARE(reading.values.keys(), QStringList({ group + "after", group + "kept" }));

        for (const QByteArray &content : { section + "no equals sign\nbad=" + value + "\n",
                 section + "bad=" + value + "\n" + QByteArray(64, '\0'),
                 section + "x=a" + nul + "b\nbad=" + value + "\n" })
            QVERIFY2(SettingsFormat::read(content).holdsTypedValue, content.toHex().constData());
    }
}

void TestSettingsFormat::tellsWhatIsNotRead_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("keys");
    // Skipped lines as "<line>" (no setting) or "<line>t" (a typed value).
    QTest::addColumn<QStringList>("skipped");
    QTest::addColumn<QList<int>>("linesWithNul");
    QTest::addColumn<bool>("torn");
    QTest::addColumn<int>("readLength");

    const QByteArray lines = "[General]\na=1\n";
    const QByteArray nul("\0", 1);
    const QStringList a { "a" };
    QTest::newRow("whole") << lines << a << QStringList() << QList<int>() << false << 14;
    QTest::newRow("empty") << QByteArray() << QStringList() << QStringList() << QList<int>()
                           << false << 0;
    QTest::newRow("no settings, a comment") << QByteArray("[General]\n; nothing\n") << QStringList()
                                            << QStringList() << QList<int>() << false << 20;
    // A person's edit: the file is only ever replaced whole, by renaming.
    QTest::newRow("last line without a line end, a value")
        << lines + "password=abcdef0" << QStringList { "a", "password" } << QStringList()
        << QList<int>() << false << 30;
    QTest::newRow("last line without a line end, no setting")
        << lines + "AutoConn" << a << QStringList { "3" } << QList<int>() << false << 22;
    QTest::newRow("only a line without a line end")
        << QByteArray("password=abc") << QStringList { "password" } << QStringList() << QList<int>()
        << false << 12;
    QTest::newRow("old Mac line ends") << QByteArray("a=1\rb\rc=2\r") << QStringList { "a", "c" }
                                       << QStringList { "2" } << QList<int>() << false << 10;
    QTest::newRow("Windows line ends")
        << QByteArray("a=1\r\nb\r\n\r\nc=2\r\nd\r\n") << QStringList { "a", "c" }
        << QStringList { "2", "5" } << QList<int>() << false << 18;
    QTest::newRow("a value over two lines, then no setting")
        << QByteArray("a=\"x\ny\"\nb=x\\\n  y\nstray\n") << QStringList { "a", "b" }
        << QStringList { "5" } << QList<int>() << false << 23;
    QTest::newRow("utf-8 mark") << QByteArray("\xef\xbb\xbf[General]\na=1\n") << a << QStringList()
                                << QList<int>() << false << 17;
    QTest::newRow("utf-8 mark on a line of its own")
        << QByteArray("\xef\xbb\xbf \n[General]\na=1\n") << a << QStringList() << QList<int>()
        << false << 19;
    QTest::newRow("utf-8 mark before a comment")
        << QByteArray("\xef\xbb\xbf# note\n[General]\na=1\n") << a << QStringList { "1" }
        << QList<int>() << false << 24;
    QTest::newRow("# comments in sections, one repeated")
        << QByteArray("# top\n[g]\na=1\n[h]\n# in h\n[g]\n# in g again\nb=2\n")
        << QStringList { "g/a", "g/b" } << QStringList { "1", "5", "7" } << QList<int>() << false
        << 46;
    QTest::newRow("a typed value") << lines + "x=@Variant(\\0)\n"
                                   << a << QStringList { "3t" } << QList<int>() << false << 29;
    QTest::newRow("NUL tail after a whole line")
        << lines + QByteArray(300, '\0') << a << QStringList() << QList<int>() << true << 14;
    QTest::newRow("NUL tail inside a line")
        << lines + "pass" + QByteArray(5, '\0') << a << QStringList() << QList<int>() << true << 14;
    QTest::newRow("NUL tail inside the first setting")
        << QByteArray("[General]\n") + QByteArray(40, '\0') << QStringList() << QStringList()
        << QList<int>() << true << 10;
    QTest::newRow("NUL inside") << lines + "x" + nul + "y\n"
                                << a << QStringList { "3" } << QList<int> { 3 } << false << 18;
    QTest::newRow("NUL in a section header")
        << QByteArray("[General") + nul + "x]\npassword=1\n"
        << QStringList { QStringLiteral("General") + QChar(0) + QStringLiteral("x/password") }
        << QStringList() << QList<int> { 1 } << false << 23;
    QTest::newRow("not text") << QByteArray("\0\0\x01\x02garbage\n", 12) << QStringList()
                              << QStringList { "1" } << QList<int> { 1 } << false << 12;
}

// What is not read is told by line: lines that are no setting (Qt finds them malformed and
// skips them too), typed values, NUL bytes; a tail of NUL bytes is a torn end, and the piece of
// a line before it is no value.
void TestSettingsFormat::tellsWhatIsNotRead()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, skipped);
    QFETCH(QList<int>, linesWithNul);
    QFETCH(bool, torn);
    QFETCH(int, readLength);
    const SettingsFormat::Reading reading = SettingsFormat::read(content);
    QCOMPARE(reading.values.keys(), keys);
    QStringList told;
    for (const SettingsFormat::SkippedLine &skip : reading.skipped)
        told << QString::number(skip.line)
                + (skip.why == SettingsFormat::Skip::TypedValue ? QStringLiteral("t") : QString());
    QCOMPARE(told, skipped);
    QCOMPARE(QList<int>(reading.linesWithNul.cbegin(), reading.linesWithNul.cend()), linesWithNul);
    QCOMPARE(reading.torn, torn);
    QCOMPARE(reading.readLength, readLength);
    QCOMPARE(reading.whole(), skipped.isEmpty() && linesWithNul.isEmpty() && !torn);
    QCOMPARE(reading.nothingRead(), keys.isEmpty() && !reading.whole());
    QCOMPARE(reading.whatWasNotRead().isEmpty(), reading.whole());
}

QTEST_GUILESS_MAIN(TestSettingsFormat)
#include "tst_settingsformat.moc"
