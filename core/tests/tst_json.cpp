// The lenient JSON reader and the writer: the reader's documented leniencies,
// number typing and failures, the writer's exact text, a nesting limit, and a
// fuzz run over random and mutated documents that must never crash or hang.

#include "core/json.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QThread>
#include <QtTest>

#include <limits>

// Registers QVariant::Type with the meta-type system so it can be held in a QVariant or a test
// column.
Q_DECLARE_METATYPE(QVariant::Type)

class TestJson : public QObject
{
    Q_OBJECT

private slots:
    void parseTable_data();
    void parseTable();
    void parseNullAndEmptyText();
    void numbersAsText_data();
    void numbersAsText();
    void parseDocumentAgreesWithQt();
    void writeTable_data();
    void writeTable();
    void writeFailures();
    void writeThenReadRoundTrip();
    void nestingLimit();
    void nestingLimitFitsSmallStack();
    void fuzzRandomAndMutatedDocuments();
};

// A value rendered with its type, so that one column can hold any expectation.
static QString describe(const QVariant &v)
{
    // The reader gives an invalid QVariant for JSON null and for failures; it prints with no type
    // prefix.
    if (!v.isValid())
        return QStringLiteral("invalid");
    // The type prefix tells rows apart that would print alike: "1" read as a number is "uint:1",
    // read as text "QString:1".
    QString out = QString::fromLatin1(v.typeName()) + QLatin1Char(':');
    switch (v.userType()) {
    // Lists recurse item by item, joined by commas without spaces: [1,2] gives
    // "QVariantList:[uint:1,uint:2]".
    case QMetaType::QVariantList: {
        QStringList items;
        for (const QVariant &item : v.toList())
            items << describe(item);
        return out + QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    // QVariantMap iterates in key order, so {"b":..,"a":..} describes a first, whatever the order
    // in the text.
    case QMetaType::QVariantMap: {
        QStringList items;
        const QVariantMap map = v.toMap();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            items << it.key() + QLatin1Char('=') + describe(it.value());
        return out + QLatin1Char('{') + items.join(QLatin1Char(',')) + QLatin1Char('}');
    }
    // Seventeen significant digits tell any two doubles apart; 1500.0 still prints as "1500".
    case QMetaType::Double:
        return out + QString::number(v.toDouble(), 'g', 17);
    default:
        // Everything else goes through toString: bools as true/false, integers in decimal.
        return out + v.toString();
    }
}

void TestJson::parseTable_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("expected");
    // Every row also fixes the ok flag, and failing rows fix the partial value the reader hands
    // back.
    QTest::addColumn<bool>("success");

    QTest::newRow("commas optional") << "[1 2]"
                                     << "QVariantList:[uint:1,uint:2]" << true;
    QTest::newRow("commas doubled") << "[1,,2,]"
                                    << "QVariantList:[uint:1,uint:2]" << true;
    QTest::newRow("object") << R"({"b": "x", "a": [true, false, null]})"
                            << "QVariantMap:{a=QVariantList:[bool:true,bool:false,invalid],"
                               "b=QString:x}"
                            << true;
    // A repeated key does not fail; the later value replaces the earlier.
    QTest::newRow("repeated key keeps last") << R"({"a":1,"a":2})"
                                             << "QVariantMap:{a=uint:2}" << true;
    // On failure an object comes back empty, not holding the pairs read so far.
    QTest::newRow("missing colon") << R"({"a" 1})"
                                   << "QVariantMap:{}" << false;
    // Together with the next two rows: the character where a key's opening quote belongs is
    // skipped unread if it could start some token ('1', 't'); 'x' starts none, so that object
    // fails.
    QTest::newRow("key first char skipped") << R"({1abc": 2})"
                                            << "QVariantMap:{abc=uint:2}" << true;
    QTest::newRow("key starting with a literal") << R"({trueX": 2})"
                                                 << "QVariantMap:{rueX=uint:2}" << true;
    QTest::newRow("key starting with no token") << R"({xkey": 2})"
                                                << "QVariantMap:{}" << false;
    // An unknown escape loses both the backslash and its letter.
    QTest::newRow("unknown escape dropped") << R"("a\qb")"
                                            << "QString:ab" << true;
    QTest::newRow("known escapes")
        << R"("\"\\\/\b\f\n\r\t")" << QString("QString:\"\\/\b\f\n\r\t") << true;
    QTest::newRow("u escape") << R"("\u00e9")" << QString::fromUtf8("QString:\u00e9") << true;
    QTest::newRow("u escape surrogates")
        << R"("\ud83d\ude00")" << QString::fromUtf8("QString:\U0001F600") << true;
    QTest::newRow("u escape three left") << R"("\u00e)"
                                         << "invalid" << false;
    QTest::newRow("u escape swallows quote")
        << R"(["\u12"a", 1])" << QString("QVariantList:[QString:") + QChar(0) + ",uint:1]" << true;
    QTest::newRow("string not closed") << R"(["abc)"
                                       << "QVariantList:[]" << false;
    QTest::newRow("text ends after backslash") << R"("abc\)"
                                               << "invalid" << false;
    // Raw control characters inside a string are kept as they are.
    QTest::newRow("control characters kept") << QString("\"a\x01\x1f"
                                                        "b\"")
                                             << QString("QString:a\x01\x1f"
                                                        "b")
                                             << true;
    // Number typing: without a point the text stays a string even with an exponent; with a point
    // it becomes a double.
    QTest::newRow("exponent without point is text") << "1e5"
                                                    << "QString:1e5" << true;
    QTest::newRow("double") << "1.5e3"
                            << "double:1500" << true;
    // Text with a point that does not convert yields double 0 and the parse still succeeds;
    // "1.0e999" below does the same.
    QTest::newRow("two points") << "1.2.3"
                                << "double:0" << true;
    QTest::newRow("lone minus") << "-"
                                << "QString:-" << true;
    // Integers take the narrowest type: non-negative fit uint, negative fit int, wider ones
    // qulonglong or qlonglong, and anything past 64 bits stays text.
    QTest::newRow("negative int") << "-1"
                                  << "int:-1" << true;
    QTest::newRow("max uint") << "4294967295"
                              << "uint:4294967295" << true;
    QTest::newRow("above uint") << "4294967296"
                                << "qulonglong:4294967296" << true;
    QTest::newRow("below int") << "-2147483649"
                               << "qlonglong:-2147483649" << true;
    QTest::newRow("min int") << "-2147483648"
                             << "int:-2147483648" << true;
    QTest::newRow("max ulonglong") << "18446744073709551615"
                                   << "qulonglong:18446744073709551615" << true;
    QTest::newRow("huge number is text") << "123456789012345678901234567890"
                                         << "QString:123456789012345678901234567890" << true;
    QTest::newRow("huge negative is text") << "-123456789012345678901234567890"
                                           << "QString:-123456789012345678901234567890" << true;
    QTest::newRow("huge double") << "1.0e999"
                                 << "double:0" << true;
    // Leading zeros are read as decimal, not octal: 007 is 7.
    QTest::newRow("leading zeros") << "007"
                                   << "uint:7" << true;
    QTest::newRow("plus inside") << "5+3"
                                 << "QString:5+3" << true;
    // Parsing stops after the first complete value, so trailing text at top level is ignored.
    QTest::newRow("trailing text ignored") << "{}xyz"
                                           << "QVariantMap:{}" << true;
    QTest::newRow("literal followed by letters") << "truex"
                                                 << "bool:true" << true;
    // Inside a container, letters after a literal fail the parse, unlike at top level.
    QTest::newRow("literal followed by letters in array") << "[truex]"
                                                          << "QVariantList:[]" << false;
    QTest::newRow("short literal") << "nul"
                                   << "invalid" << false;
    QTest::newRow("empty text") << ""
                                << "invalid" << false;
    QTest::newRow("only whitespace") << " \t\r\n"
                                     << "invalid" << false;
    QTest::newRow("closing bracket first") << "]"
                                           << "invalid" << false;
    // A failure deep inside discards the whole top-level value, leaving the outer map empty.
    QTest::newRow("failure inside nested value") << R"({"a": [1, {"b": }]})"
                                                 << "QVariantMap:{}" << false;
    QTest::newRow("array ends early") << "[1, 2"
                                      << "QVariantList:[]" << false;
    QTest::newRow("non-latin start") << QString::fromUtf8("\u4e2d") << "invalid" << false;
}

void TestJson::parseTable()
{
    QFETCH(QString, json);
    QFETCH(QString, expected);
    QFETCH(bool, success);

    // Starting ok at the opposite of the expected result shows parse sets ok on every path rather
    // than leaving it.
    bool ok = !success;
    const QVariant value = Json::parse(json, ok);
    QCOMPARE(describe(value), expected);
    QCOMPARE(ok, success);
}

// Numbers_AsText keeps each number's spelling as a QString, so 4.10 is not reduced to the double
// 4.1; strings, literals and failures behave as without the flag.
void TestJson::numbersAsText_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("success");

    QTest::newRow("trailing zero kept")
        << R"([{"version": 4.10}])"
        << "QVariantList:[QVariantMap:{version=QString:4.10}]" << true;
    QTest::newRow("integer") << "[007, -1]"
                             << "QVariantList:[QString:007,QString:-1]" << true;
    QTest::newRow("exponent") << "1.5e3"
                              << "QString:1.5e3" << true;
    QTest::newRow("strings and literals unchanged")
        << R"(["4.10", true, null])"
        << "QVariantList:[QString:4.10,bool:true,invalid]" << true;
    QTest::newRow("failure as usual") << "[4.10"
                                      << "QVariantList:[]" << false;
}

void TestJson::numbersAsText()
{
    QFETCH(QString, json);
    QFETCH(QString, expected);
    QFETCH(bool, success);
    bool ok = false;
    QCOMPARE(describe(Json::parse(json, ok, Json::Numbers_AsText)), expected);
    QCOMPARE(ok, success);
}

void TestJson::parseNullAndEmptyText()
{
    bool ok = false;
    // A null QString counts as success with an invalid value, while an empty but non-null one
    // fails.
    QVERIFY(!Json::parse(QString(), ok).isValid());
    QVERIFY(ok);
    QVERIFY(!Json::parse(QStringLiteral(""), ok).isValid());
    QVERIFY(!ok);
    // The form without the flag still gives an invalid value for unreadable text.
    QVERIFY(!Json::parse(QStringLiteral("@")).isValid());
}

// On a standard document our reader and Qt's agree, numbers compared as numbers.
static bool sameTree(const QVariant &ours, const QVariant &qt)
{
    // Qt's tree sets the shape: ours must hold the same kind of container, the same key list or
    // size, and matching children.
    if (qt.userType() == QMetaType::QVariantMap) {
        const QVariantMap a = ours.toMap(), b = qt.toMap();
        if (ours.userType() != QMetaType::QVariantMap || a.keys() != b.keys())
            return false;
        for (auto it = b.constBegin(); it != b.constEnd(); ++it)
            if (!sameTree(a.value(it.key()), it.value()))
                return false;
        return true;
    }
    if (qt.userType() == QMetaType::QVariantList) {
        const QVariantList a = ours.toList(), b = qt.toList();
        if (ours.userType() != QMetaType::QVariantList || a.size() != b.size())
            return false;
        for (int i = 0; i < a.size(); ++i)
            if (!sameTree(a[i], b[i]))
                return false;
        return true;
    }
    // Qt reads numbers as double or qlonglong while ours yields uint, int or double, so they are
    // compared as doubles.
    if (qt.userType() == QMetaType::Double || qt.userType() == QMetaType::LongLong)
        return ours.toDouble() == qt.toDouble();
    // Qt may represent JSON null as invalid or as a nullptr variant; ours is invalid in both
    // cases.
    if (!qt.isValid() || qt.userType() == QMetaType::Nullptr)
        return !ours.isValid();
    return ours == qt;
}

void TestJson::parseDocumentAgreesWithQt()
{
    // The document covers escapes, a negative number, fractions, empty containers, null and
    // nesting, all standard JSON.
    const QByteArray doc = R"({
        "locations": [
            {"id": 17, "code": "nl3", "name": "Amsterdam \u00c9", "ping": -1, "load": 0.25,
             "host": "nl3.example.net", "favorite": false, "ports": ["UDP-4431", "TCP-443"],
             "geo": {"lat": 52.37, "lon": 4.89}, "note": null, "quote": "say \"hi\"\n"},
            {"id": 18, "code": "de1", "name": "Frankfurt", "ping": 12, "load": 0.001,
             "host": "de1.example.net", "favorite": true, "ports": [], "geo": {}, "note": "x"}
        ],
        "regions": [{"id": 1, "name": "Europe"}],
        "version": "4.5"
    })";
    bool ok = false;
    const QVariant ours = Json::parse(QString::fromUtf8(doc), ok);
    QVERIFY(ok);
    // QJsonDocument::fromJson gives a null document on a syntax error, whose variant is invalid;
    // the check below catches that.
    const QVariant qt = QJsonDocument::fromJson(doc).toVariant();
    QVERIFY(qt.isValid());
    QVERIFY(sameTree(ours, qt));
}

// The writer's exact bytes: a space inside each bracket, " : " between key and value, and two
// spaces for an empty container.
void TestJson::writeTable_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("null") << QVariant() << QByteArray("null");
    QTest::newRow("empty list") << QVariant(QVariantList()) << QByteArray("[  ]");
    QTest::newRow("empty map") << QVariant(QVariantMap()) << QByteArray("{  }");
    QTest::newRow("list") << QVariant(QVariantList { 1, QStringLiteral("a"), true })
                          << QByteArray(R"([ 1, "a", true ])");
    QTest::newRow("string list") << QVariant(QStringList { "x", "y" })
                                 << QByteArray(R"([ "x", "y" ])");
    // Maps come out in key order; a QVariantHash is written as an object too.
    QTest::newRow("map sorted") << QVariant(QVariantMap { { "b", 2 }, { "a", QVariant() } })
                                << QByteArray(R"({ "a" : null, "b" : 2 })");
    QTest::newRow("hash") << QVariant(QVariantHash { { "k", false } })
                          << QByteArray(R"({ "k" : false })");
    // Doubles keep a fractional part ("1.0") so they read back as doubles; 0.1 shows twenty
    // significant digits and 1e21 takes exponent form.
    QTest::newRow("double 1.0") << QVariant(1.0) << QByteArray("1.0");
    QTest::newRow("double 0.1") << QVariant(0.1) << QByteArray("0.10000000000000000555");
    QTest::newRow("double 1e21") << QVariant(1e21) << QByteArray("1e+21");
    QTest::newRow("float keeps fraction") << QVariant(1.5f) << QByteArray("1.5");
    QTest::newRow("string of digits") << QVariant(QStringLiteral("12")) << QByteArray(R"("12")");
    QTest::newRow("int") << QVariant(12) << QByteArray("12");
    QTest::newRow("negative longlong")
        << QVariant(qlonglong(-5000000000LL)) << QByteArray("-5000000000");
    QTest::newRow("max ulonglong")
        << QVariant(std::numeric_limits<qulonglong>::max()) << QByteArray("18446744073709551615");
    // Quote, backslash, \b, \f, \n, \r and \t are escaped; the slash and \x01 are written raw.
    QTest::newRow("escapes") << QVariant(QString("q\"b\\s/\b\f\n\r\t\x01"))
                             << QByteArray("\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\x01\"");
    QTest::newRow("non-ascii as utf-8")
        << QVariant(QString::fromUtf8("\u00e9")) << QByteArray("\"\xc3\xa9\"");
    QTest::newRow("bytes") << QVariant(QByteArray("raw")) << QByteArray(R"("raw")");
}

void TestJson::writeTable()
{
    QFETCH(QVariant, value);
    QFETCH(QByteArray, text);
    bool ok = false;
    QCOMPARE(Json::serialize(value, ok), text);
    QVERIFY(ok);
}

// A non-finite double anywhere, even nested in a list, or an unsupported type such as QSize gives
// a null QByteArray and ok false.
void TestJson::writeFailures()
{
    bool ok = true;
    const QVariantMap withInfinity { { "a",
        QVariantList { 1, std::numeric_limits<double>::infinity() } } };
    QVERIFY(Json::serialize(withInfinity, ok).isNull());
    QVERIFY(!ok);
    ok = true;
    QVERIFY(Json::serialize(std::numeric_limits<double>::quiet_NaN(), ok).isNull());
    QVERIFY(!ok);
    ok = true;
    QVERIFY(Json::serialize(QVariant::fromValue(QSize(1, 2)), ok).isNull());
    QVERIFY(!ok);
    ok = true;
    QVERIFY(Json::serializeText(withInfinity, ok).isNull());
    QVERIFY(!ok);
    // The text form stops before a byte 0.
    QCOMPARE(Json::serializeText(QString("ab") + QChar(0) + "cd"), QStringLiteral("\"ab"));
}

void TestJson::writeThenReadRoundTrip()
{
    // Integers come back as uint and 0.5 as a double; the null value survives the round trip as
    // invalid.
    const QVariantMap tree { { "name", QStringLiteral("Zürich \"x\"\n") },
        { "ports", QVariantList { 1194, 443 } }, { "ratio", 0.5 },
        { "nested", QVariantMap { { "on", true }, { "off", QVariant() } } } };
    bool ok = false;
    const QVariant back = Json::parse(Json::serializeText(tree), ok);
    QVERIFY(ok);
    QCOMPARE(describe(back),
        QStringLiteral("QVariantMap:{name=QString:Zürich \"x\"\n,nested=QVariantMap:{off=invalid,"
                       "on=bool:true},ports=QVariantList:[uint:1194,uint:443],ratio=double:0.5}"));
}

void TestJson::nestingLimit()
{
    // Exactly maxNestingDepth nested levels are accepted and one more fails.
    const int limit = Json::maxNestingDepth;
    bool ok = false;
    Json::parse(QString(limit, QLatin1Char('[')) + QString(limit, QLatin1Char(']')), ok);
    QVERIFY(ok);
    Json::parse(QString(limit + 1, QLatin1Char('[')) + QString(limit + 1, QLatin1Char(']')), ok);
    QVERIFY(!ok);

    // Far deeper than any stack would take without the limit.
    const QVariant deep = Json::parse(QString(1000000, QLatin1Char('[')), ok);
    QVERIFY(!ok);
    QCOMPARE(describe(deep), QStringLiteral("QVariantList:[]"));
    QString objects;
    // Nested objects count toward the same limit as arrays.
    for (int i = 0; i < 200000; ++i)
        objects += QLatin1String("{\"a\":");
    Json::parse(objects, ok);
    QVERIFY(!ok);
}

namespace {
// Runs parse on its own thread so the stack size can be set; each object/array pair adds two
// levels, so the depth is maxNestingDepth rounded down to even.
class DeepParser : public QThread
{
public:
    void run() override
    {
        QString doc;
        for (int i = 0; i < Json::maxNestingDepth / 2; ++i)
            doc += QLatin1String("{\"k\":[");
        doc += QLatin1String("1");
        for (int i = 0; i < Json::maxNestingDepth / 2; ++i)
            doc += QLatin1String("]}");
        Json::parse(doc, ok);
    }
    // Written by the worker thread and read by the test only after wait() returns, which orders
    // the two accesses.
    bool ok = false;
};
} // namespace

void TestJson::nestingLimitFitsSmallStack()
{
    // Worker threads on Windows get 1 MB of stack by default; the deepest
    // document the reader accepts must fit there.
    DeepParser parser;
    // setStackSize takes effect only when called before start().
    parser.setStackSize(1024 * 1024);
    parser.start();
    // wait() returns false if the thread is still running after 30 seconds, which fails the test
    // instead of blocking forever.
    QVERIFY(parser.wait(30000));
    QVERIFY(parser.ok);
}

void TestJson::fuzzRandomAndMutatedDocuments()
{
    const QString seedDoc = QStringLiteral(
        R"({"servers":[{"id":1,"name":"A\u00e9\"b","ports":["UDP-1194",443,-7,1.5e2],)"
        R"("ok":true,"x":null},{"id":18446744073709551615,"deep":[[[{"k":[]}]]]}],"v":"4.5"})");
    const QString alphabet = QStringLiteral("{}[]:,\"\\-0123456789.eE+truefalsnu \t\r\n/bfx");
    // A fixed seed makes every run build the same inputs, so a crash can be reproduced.
    QRandomGenerator rng(4242);

    // Only a successful parse with a valid value goes to the writer; a failure just has to return.
    auto check = [](const QString &text) {
        bool ok = false;
        const QVariant v = Json::parse(text, ok);
        // Whatever the input: a value or a clean failure, and the writer copes
        // with whatever the reader made.
        if (ok && v.isValid())
            Json::serialize(v);
    };

    for (int round = 0; round < 4000; ++round) {
        QString text = seedDoc;
        // Each round makes 1 to 6 edits on the seed: insert a character from the alphabet, remove
        // 1 to 4 characters, replace one with any UTF-16 unit (lone surrogates included), or
        // truncate.
        const int edits = 1 + rng.bounded(6);
        for (int e = 0; e < edits; ++e) {
            // pos may equal the length so an insert can append; removal and replacement check pos
            // first.
            const int pos = rng.bounded(text.size() + 1);
            switch (rng.bounded(4)) {
            case 0:
                text.insert(pos, alphabet.at(rng.bounded(alphabet.size())));
                break;
            case 1:
                if (pos < text.size())
                    text.remove(pos, 1 + rng.bounded(4));
                break;
            case 2:
                if (pos < text.size())
                    text[pos] = QChar(ushort(rng.bounded(0x10000)));
                break;
            default:
                text.truncate(pos);
            }
        }
        check(text);
    }
    // Random strings up to 199 characters, about a quarter of them arbitrary code units, then
    // random bytes decoded as UTF-8 and as Latin-1.
    for (int round = 0; round < 3000; ++round) {
        const int len = rng.bounded(200);
        QString text;
        text.reserve(len);
        for (int i = 0; i < len; ++i)
            text += rng.bounded(4) == 0 ? QChar(ushort(rng.bounded(0x10000)))
                                        : alphabet.at(rng.bounded(alphabet.size()));
        check(text);
        QByteArray bytes(len, '\0');
        for (char &b : bytes)
            b = char(rng.bounded(256));
        check(QString::fromUtf8(bytes));
        check(QString::fromLatin1(bytes));
    }
}

QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"
