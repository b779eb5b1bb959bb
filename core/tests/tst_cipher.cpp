// The stored-value cipher against an independent reference model
// (cipher_reference.py): fixed vectors in both directions, damaged inputs and
// the form the settings store keeps its values in.

#include "core/credentialcipher.h"
#include "core/settings.h"

#include <QProcess>
#include <QtTest>

#include <zlib.h>

namespace {

// The reference script receives this key as decimal text.
const quint64 kTestKey = 0x1122334455667788ULL;

// CORE_TESTS_DIR fixes the script's directory when the tests are built.
QString referenceScript()
{
    return QStringLiteral(CORE_TESTS_DIR "/cipher_reference.py");
}

// Runs the script under python3 with `input` on stdin and returns its stdout. Failing to start
// within 10 s gives an empty array. So does an abnormal or non-zero exit, which also logs the
// script's stderr as a warning.
QByteArray runReference(const QStringList &args, const QByteArray &input = QByteArray())
{
    QProcess python;
    python.start(QStringLiteral("python3"), QStringList { referenceScript() } + args);
    if (!python.waitForStarted(10000))
        return QByteArray();
    python.write(input);
    // Closing stdin lets the script see the end of its input.
    python.closeWriteChannel();
    python.waitForFinished(60000);
    if (python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        qWarning() << python.readAllStandardError();
        return QByteArray();
    }
    return python.readAllStandardOutput();
}

// A zlib stream of `size` zero bytes, made in steps (the zeros are never held at once).
QByteArray zeroStream(qint64 size)
{
    // Compresses at level 1 from one shared 1 MiB block of zeros, passing it in again for each
    // step, and drains the output through a 64 KiB buffer.
    z_stream zs {};
    if (deflateInit(&zs, 1) != Z_OK)
        return QByteArray();
    static const QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    char buffer[1 << 16];
    qint64 left = size;
    int ret = Z_OK;
    do {
        // For 2.5 MiB the steps are 1 MiB, 1 MiB and 0.5 MiB, and only the last, with nothing
        // left, finishes the stream. A size of zero gives a single empty finishing step.
        const int step = int(qMin<qint64>(left, zeros.size()));
        left -= step;
        zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.constData()));
        zs.avail_in = uInt(step);
        do {
            zs.next_out = reinterpret_cast<Bytef *>(buffer);
            zs.avail_out = sizeof buffer;
            ret = deflate(&zs, left == 0 ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer, int(sizeof buffer - zs.avail_out));
        } while (zs.avail_out == 0);
    } while (left > 0);
    deflateEnd(&zs);
    // Anything short of a finished stream gives an empty array.
    return ret == Z_STREAM_END ? out : QByteArray();
}

// A value in the store's form (digest, compressed payload) whose payload states `stated` bytes
// and inflates to `size` zero bytes.
QByteArray compressedValue(quint64 key, quint32 stated, qint64 size)
{
    // The stated size goes first, big-endian: 0x40000000 becomes the bytes 40 00 00 00.
    QByteArray payload(4, '\0');
    for (int i = 0; i < 4; ++i)
        payload[i] = char(stated >> (24 - 8 * i));
    payload += zeroStream(size);
    CredentialCipher cipher(key);
    // Compression is off so that the zlib stream is enciphered as given, with a digest. The row
    // that reads back relies on that digest still matching after the flag byte is changed.
    cipher.setCompressionMode(CredentialCipher::CompressionMode_Never);
    cipher.setIntegrityMode(CredentialCipher::IntegrityMode_Hash);
    QByteArray value = cipher.encrypt(payload);
    // The flags are not enciphered: marked as compressed, the payload is inflated on reading.
    value[1] = char(value.at(1) | 0x01);
    return value;
}

QStringList nonEmptyLines(const QByteArray &text)
{
    QStringList lines;
    for (const QByteArray &line : text.split('\n'))
        if (!line.isEmpty())
            lines << QString::fromUtf8(line);
    return lines;
}

} // namespace

class TestCipher : public QObject
{
    Q_OBJECT

private slots:
    void referenceVectors_data();
    void referenceVectors();
    void referenceReadsOurOutput();
    void noKeyRefusesBothDirections();
    void autoModeKeepsIncompressibleInput();
    void settingsStoreForm();
    void settingsDecryptOfDamagedValueIsEmpty();
    void randomDamageNeverCrashes();
    void statedSizeBeyondAnyStoredValue_data();
    void statedSizeBeyondAnyStoredValue();
};

void TestCipher::referenceVectors_data()
{
    QTest::addColumn<quint64>("key");
    QTest::addColumn<QString>("cipherText");
    QTest::addColumn<QString>("expect");

    // Each line from the script is one tab-separated row: the row name, the key in decimal, the
    // ciphertext and the expected outcome. The outcome is ok: with the plain bytes in hex, err:
    // with the error's number, or short.
    const QStringList lines
        = nonEmptyLines(runReference({ QStringLiteral("vectors"), QString::number(kTestKey) }));
    // More than 60 rows are required, so a script that ran but printed too little fails here.
    QVERIFY2(lines.size() > 60, "the reference model produced no vectors");
    for (const QString &line : lines) {
        const QStringList f = line.split(QLatin1Char('\t'));
        QCOMPARE(f.size(), 4);
        QTest::newRow(qPrintable(f[0])) << f[1].toULongLong() << f[2] << f[3];
    }
}

void TestCipher::referenceVectors()
{
    QFETCH(quint64, key);
    QFETCH(QString, cipherText);
    QFETCH(QString, expect);

    CredentialCipher cipher(key);
    if (expect == QLatin1String("short")) {
        // Leave an earlier outcome behind: a short input must not change it.
        QTest::ignoreMessage(QtWarningMsg, "Invalid version or not a cyphertext.");
        cipher.decrypt(QByteArray(3, '\0'));
    }
    const CredentialCipher::CipherError before = cipher.lastError();
    // For rows expecting err:2 the version warning must appear, or the test fails.
    if (expect.startsWith(QLatin1String("err:2")))
        QTest::ignoreMessage(QtWarningMsg, "Invalid version or not a cyphertext.");
    const QByteArray plain = cipher.decrypt(cipherText);

    if (expect.startsWith(QLatin1String("ok:"))) {
        QCOMPARE(cipher.lastError(), CredentialCipher::CipherError_None);
        QCOMPARE(plain, QByteArray::fromHex(expect.mid(3).toLatin1()));
    } else if (expect.startsWith(QLatin1String("err:"))) {
        QVERIFY(plain.isNull());
        // The error is compared by its number, as the script writes it.
        QCOMPARE(int(cipher.lastError()), expect.mid(4).toInt());
    } else {
        QCOMPARE(expect, QStringLiteral("short"));
        QVERIFY(plain.isNull());
        // Both checks together mean the short row's input leaves in place the BadVersion from the
        // three-byte decrypt.
        QCOMPARE(cipher.lastError(), CredentialCipher::CipherError_BadVersion);
        QCOMPARE(cipher.lastError(), before);
    }
}

void TestCipher::referenceReadsOurOutput()
{
    // Five plaintexts: empty, short ASCII, non-ASCII UTF-8, 4800 repetitive bytes and mixed binary
    // bytes.
    const QList<QByteArray> plains {
        QByteArray(),
        QByteArray("hunter2"),
        QStringLiteral("пароль ✓").toUtf8(),
        QByteArray("0123456789abcdef").repeated(300),
        QByteArray::fromHex("00ff10ef20df30cf40bf50af609f708f"),
    };
    QByteArray input;
    int rows = 0;
    // Every compression mode from 0 to 2 against every integrity mode from 0 to 2, for each
    // plaintext, makes 45 rows.
    for (int c = 0; c <= 2; ++c) {
        for (int i = 0; i <= 2; ++i) {
            for (const QByteArray &plain : plains) {
                CredentialCipher cipher(kTestKey);
                cipher.setCompressionMode(CredentialCipher::CompressionMode(c));
                cipher.setIntegrityMode(CredentialCipher::IntegrityMode(i));
                const QString text = cipher.encryptToString(plain);
                QCOMPARE(cipher.lastError(), CredentialCipher::CipherError_None);
                // Our own round trip first.
                QCOMPARE(cipher.decrypt(text), plain);
                // Each row gives the compression mode, the integrity mode, the plain bytes in hex
                // and the ciphertext text, separated by tabs, for the script's check command.
                input += QByteArray::number(c) + '\t' + QByteArray::number(i) + '\t' + plain.toHex()
                    + '\t' + text.toLatin1() + '\n';
                ++rows;
            }
        }
    }
    const QStringList verdicts = nonEmptyLines(
        runReference({ QStringLiteral("check"), QString::number(kTestKey) }, input));
    // There is one verdict line per row, and each must be ok.
    QCOMPARE(verdicts.size(), rows);
    for (const QString &verdict : verdicts)
        QCOMPARE(verdict, QStringLiteral("ok"));
}

void TestCipher::noKeyRefusesBothDirections()
{
    // Made without a key, the cipher refuses both directions, each time with a null result, a
    // NoKey error and a warning.
    CredentialCipher cipher;
    QTest::ignoreMessage(QtWarningMsg, "No key set.");
    QVERIFY(cipher.encrypt(QByteArray("x")).isNull());
    QCOMPARE(cipher.lastError(), CredentialCipher::CipherError_NoKey);
    QTest::ignoreMessage(QtWarningMsg, "No key set.");
    // Three bytes starting with 3, the version byte that stored values carry.
    QVERIFY(cipher.decrypt(QByteArray("\x03\x00\x00", 3)).isNull());
    QCOMPARE(cipher.lastError(), CredentialCipher::CipherError_NoKey);

    cipher.setKey(0); // a zero key is a key
    const QByteArray text = cipher.encrypt(QByteArray("plain"));
    QCOMPARE(cipher.lastError(), CredentialCipher::CipherError_None);
    QCOMPARE(cipher.decrypt(text), QByteArray("plain"));
}

void TestCipher::autoModeKeepsIncompressibleInput()
{
    CredentialCipher cipher(kTestKey);
    cipher.setIntegrityMode(CredentialCipher::IntegrityMode_None);
    // Compression is left at its default. Byte 1 holds the flags: 0x00 when the payload was stored
    // as is, 0x01 when it was compressed.
    const QByteArray small("ab"); // compresses to more than two bytes
    QCOMPARE(cipher.encrypt(small).at(1), char(0x00));
    const QByteArray repetitive(4000, 'z');
    QCOMPARE(cipher.encrypt(repetitive).at(1), char(0x01));
}

void TestCipher::settingsStoreForm()
{
    const QString empty = Settings::encrypt(QString());
    const QByteArray raw = QByteArray::fromBase64(empty.toLatin1());
    // Header, random byte, 20 digest bytes and the compressed form of nothing.
    QCOMPARE(raw.size(), 2 + 1 + 20 + 4);
    QCOMPARE(raw.at(0), char(3));
    // Bit 0x01, the compressed mark, is set even for the empty value.
    QCOMPARE(raw.at(1), char(5));
    QCOMPARE(Settings::decrypt(empty), QString());

    const QString secret = QStringLiteral("correct horse ✓");
    const QString text = Settings::encrypt(secret);
    // The stored text is one base64 token, with no spaces or line breaks.
    QVERIFY(!text.contains(QLatin1Char(' ')) && !text.contains(QLatin1Char('\n')));
    QCOMPARE(Settings::decrypt(text), secret);

    // The reference model reads the store's form under the built-in key.
    const QByteArray input = "1\t2\t" + secret.toUtf8().toHex() + '\t' + text.toLatin1() + '\n';
    const QStringList verdicts = nonEmptyLines(
        runReference({ QStringLiteral("check"), QStringLiteral("0x7c3a91e52b6d0f48") }, input));
    QCOMPARE(verdicts, QStringList { QStringLiteral("ok") });
}

void TestCipher::settingsDecryptOfDamagedValueIsEmpty()
{
    QByteArray raw = QByteArray::fromBase64(Settings::encrypt(QStringLiteral("abc")).toLatin1());
    // Flipping one bit in the middle byte makes the store's decrypt return an empty string, as
    // does an empty input.
    raw[raw.size() / 2] = char(raw.at(raw.size() / 2) ^ 0x10);
    QCOMPARE(Settings::decrypt(QString::fromLatin1(raw.toBase64())), QString());
    QCOMPARE(Settings::decrypt(QString()), QString());
    QTest::ignoreMessage(QtWarningMsg, "Invalid version or not a cyphertext.");
    // Text that is not base64 still reaches the cipher and is rejected with the version warning.
    QCOMPARE(Settings::decrypt(QStringLiteral("plain text, not base64")), QString());
}

void TestCipher::randomDamageNeverCrashes()
{
    // A fixed seed repeats the same 3000 damaged values on every run.
    QRandomGenerator rng(20261212);
    CredentialCipher cipher(kTestKey);
    cipher.setCompressionMode(CredentialCipher::CompressionMode_Always);
    cipher.setIntegrityMode(CredentialCipher::IntegrityMode_Hash);
    const QByteArray plain = QByteArray("server list ").repeated(200);
    const QByteArray good = cipher.encrypt(plain);
    // Damaged version bytes warn; the warnings are not what is tested here.
    QtMessageHandler previous
        = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    for (int round = 0; round < 3000; ++round) {
        QByteArray bad = good;
        // Three kinds of damage: cutting the value short; XORing one byte from index 2 onward with
        // 1 to 255, so that it always changes; or up to 63 random bytes that start with version 3.
        const int kind = rng.bounded(3);
        if (kind == 0) {
            bad.truncate(rng.bounded(good.size()));
        } else if (kind == 1) {
            const int pos = 2 + rng.bounded(good.size() - 2);
            bad[pos] = char(bad.at(pos) ^ (1 + rng.bounded(255)));
        } else {
            bad.resize(rng.bounded(64));
            for (char &b : bad)
                b = char(rng.bounded(256));
            if (!bad.isEmpty())
                bad[0] = 3;
        }
        const QByteArray out = cipher.decrypt(bad);
        if (kind == 1) {
            // One changed enciphered byte changes two plain bytes: the digest sees it.
            QVERIFY(out.isNull());
            QCOMPARE(cipher.lastError(), CredentialCipher::CipherError_Integrity);
        } else if (bad != good) {
            // Other damage must give either a null result or no error; what is ruled out is a
            // result that comes with an error.
            QVERIFY(out.isNull() || cipher.lastError() == CredentialCipher::CipherError_None);
        }
    }
    qInstallMessageHandler(previous);
}

void TestCipher::statedSizeBeyondAnyStoredValue_data()
{
    QTest::addColumn<quint32>("stated");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("read");
    const quint32 limit = CredentialCipher::maxPlainBytes;
    // The largest allowed value inflates and reads back; one byte more, or far more, is refused.
    QTest::newRow("the largest stored value") << limit << qint64(limit) << true;
    QTest::newRow("one byte more") << limit + 1 << qint64(limit) + 1 << false;
    // A value of about a megabyte that really inflates to 1.1 GiB.
    QTest::newRow("a gigabyte") << 0x46666666u << qint64(0x46666666) << false;
    // Only 100 zero bytes follow, so this row shows that the refusal rests on the stated size, not
    // on the inflated data.
    QTest::newRow("states more than it holds") << 0x40000000u << qint64(100) << false;
}

// The size a compressed value states is read out of the file: beyond what any stored value can
// be, the value is refused before anything is inflated.
void TestCipher::statedSizeBeyondAnyStoredValue()
{
    QFETCH(quint32, stated);
    QFETCH(qint64, size);
    QFETCH(bool, read);
    const QByteArray value = compressedValue(kTestKey, stated, size);
    // An empty value would mean zeroStream did not finish its stream.
    QVERIFY(!value.isEmpty());
    CredentialCipher cipher(kTestKey);
    const QByteArray plain = cipher.decrypt(value);
    if (read) {
        QCOMPARE(cipher.lastError(), CredentialCipher::CipherError_None);
        QCOMPARE(plain.size(), int(size));
        QCOMPARE(plain.count('\0'), int(size));
        return;
    }
    QVERIFY(plain.isNull());
    // Refused values report the decompress error with a null result.
    QCOMPARE(cipher.lastError(), CredentialCipher::CipherError_Decompress);
    // The store's reading of such a value (its credentials, its stored lists) is empty.
    const QByteArray stored = compressedValue(0x7c3a91e52b6d0f48ULL, stated, size);
    QCOMPARE(Settings::decrypt(QString::fromLatin1(stored.toBase64())), QString());
}

QTEST_GUILESS_MAIN(TestCipher)
#include "tst_cipher.moc"
