// The V2Ray package installer on scratch program folders: a good package
// installs V2Ray's files with fixed modes and nothing else; every hostile,
// damaged or empty archive leaves the whole scratch tree (the program folder
// and the folder around it) exactly as it was; a move that fails half-way puts
// back what it replaced.

#include "core/fileutils.h"
#include "messagelog.h"
#include "services/v2raypackage.h"
#include "treesnapshot.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtGui/private/qzipwriter_p.h>
#include <QtTest>

namespace {

// One archive member; data holds the contents for File and the link target for Link, and is unused
// for Folder.
struct ZipEntry
{
    enum Kind { File, Link, Folder };
    QString name;
    QByteArray data;
    Kind kind = File;
};

// Every read, write and execute bit for owner, user, group and others.
const QFile::Permissions allPermissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
    | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser | QFile::ReadGroup | QFile::WriteGroup
    | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;

// Builds an archive in memory with Qt's private QZipWriter; the tests can then alter its headers
// byte by byte.
QByteArray makeZip(const QVector<ZipEntry> &entries,
    QZipWriter::CompressionPolicy policy = QZipWriter::AlwaysCompress)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QZipWriter writer(&buffer);
        writer.setCompressionPolicy(policy);
        // The archive asks for everything; the installer must not grant it.
        writer.setCreationPermissions(allPermissions);
        for (const ZipEntry &e : entries) {
            if (e.kind == ZipEntry::Link)
                writer.addSymLink(e.name, QString::fromUtf8(e.data));
            else if (e.kind == ZipEntry::Folder)
                writer.addDirectory(e.name);
            else
                writer.addFile(e.name, e.data);
        }
        // close() writes the central directory and the end record; without it the buffer would
        // hold local entries only.
        writer.close();
    }
    // The writer's scope has ended by now, so the buffer holds the finished archive.
    return buffer.data();
}

// Compressible, so that a deflated entry is much shorter than its content.
QByteArray content(const QByteArray &seed, int size = 4096)
{
    QByteArray data;
    while (data.size() < size)
        data += seed + QByteArray::number(data.size()) + '\n';
    return data.left(size);
}

// 4096 bytes, the default size.
const QByteArray newProgram = content("new v2ray program ");

// Offset of the header with the given signature ("PK\1\2" central, "PK\3\4"
// local) whose name is name; the name sits at nameAt, its length at lengthAt.
qint64 headerOf(const QByteArray &zip, const QByteArray &signature, int nameAt, int lengthAt,
    const QByteArray &name)
{
    // Every occurrence of the signature is tried, including any that appear by chance inside entry
    // data; only a matching name length and name accept it.
    for (int pos = zip.indexOf(signature); pos >= 0; pos = zip.indexOf(signature, pos + 1)) {
        // The name length is a little-endian 16-bit field.
        const int length = uchar(zip.at(pos + lengthAt)) | uchar(zip.at(pos + lengthAt + 1)) << 8;
        if (length == name.size() && zip.mid(pos + nameAt, length) == name)
            return pos;
    }
    // -1 when no header of that kind carries the name.
    return -1;
}

qint64 centralOf(const QByteArray &zip, const QByteArray &name)
{
    // In a ZIP central directory header, the name length is at byte 28 and the name starts at byte
    // 46.
    return headerOf(zip, "PK\1\2", 46, 28, name);
}

qint64 localOf(const QByteArray &zip, const QByteArray &name)
{
    // In a ZIP local header, the name length is at byte 26 and the name starts at byte 30.
    return headerOf(zip, "PK\3\4", 30, 26, name);
}

void put16(QByteArray &zip, qint64 pos, quint16 value)
{
    // ZIP fields are little-endian: the low byte goes first.
    zip[int(pos)] = char(value & 0xff);
    zip[int(pos + 1)] = char(value >> 8);
}

void put32(QByteArray &zip, qint64 pos, quint32 value)
{
    // Two little-endian halves, the low half at pos.
    put16(zip, pos, quint16(value & 0xffff));
    put16(zip, pos + 2, quint16(value >> 16));
}

} // namespace

class TestV2RayPackage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void hostileArchivesChangeNothing_data();
    void hostileArchivesChangeNothing();
    void goodPackageInstallsV2RayFilesOnly_data();
    void goodPackageInstallsV2RayFilesOnly();
    void installedProgramRuns();
    void failedMovePutsEverythingBack();
    void linkInTheFolderIsReplacedNotWrittenThrough();

private:
    // root holds the program folder and one file beside it that an escaping
    // entry could reach; both are made anew for every case.
    QTemporaryDir m_root;
    // The program folder that every install targets, inside m_root.
    QString m_program;
};

void TestV2RayPackage::initTestCase()
{
    QVERIFY(m_root.isValid());
    m_program = m_root.path() + QStringLiteral("/program");
}

void TestV2RayPackage::init()
{
    QDir root(m_root.path());
    // The whole scratch tree is wiped and rebuilt before each case, so no case sees what an
    // earlier install wrote.
    QVERIFY(root.removeRecursively() && root.mkpath(QStringLiteral(".")));
    // The client's own files, an older V2Ray and a folder of the client's.
    qbytearray_to_file(m_program + "/zavix", "client program");
    qbytearray_to_file(m_program + "/zavix.conf", "[General]\nkey=value\n");
    qbytearray_to_file(m_program + "/log.txt", "log lines\n");
    qbytearray_to_file(m_program + "/proxy.json", "{}\n");
    qbytearray_to_file(m_program + "/config.ovpn", "client\n");
    qbytearray_to_file(m_program + "/locations.old", "stored\n");
    qbytearray_to_file(m_program + "/libQt5Core.so.5", "library");
    qbytearray_to_file(m_program + "/Tap/tapinstall.exe", "installer");
    // An older V2Ray install that a good package is expected to replace.
    qbytearray_to_file(m_program + "/v2ray.exe", "old v2ray program");
    qbytearray_to_file(m_program + "/geoip.dat", "old geoip");
    // A file outside the program folder, the target that escaping names and links aim at.
    qbytearray_to_file(m_root.path() + "/beside.txt", "outside the program folder");
    // The old program gets an owner-only mode, so a good install has to set the fixed mode itself
    // rather than keep this one.
    QFile::setPermissions(m_program + "/v2ray.exe",
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser
            | QFile::ExeUser);
}

void TestV2RayPackage::hostileArchivesChangeNothing_data()
{
    QTest::addColumn<QByteArray>("zip");

    const ZipEntry program { QStringLiteral("v2ray.exe"), newProgram };
    const ZipEntry geoip { QStringLiteral("geoip.dat"), content("new geoip ") };

    // Names that must never be written, each beside a good program entry.
    const QStringList names { m_root.path() + QStringLiteral("/escape.dat"),
        QStringLiteral("../escape.dat"), QStringLiteral("..\\escape.dat"),
        QStringLiteral("C:\\escape.dat"), QStringLiteral("c:/escape.dat"),
        QStringLiteral("a/../../escape.dat"), QStringLiteral("./geoip.dat"),
        QStringLiteral("sub\\v2ray.exe"), QStringLiteral("sub/geoip.dat"),
        QStringLiteral("zavix.conf"), QStringLiteral("log.txt"), QStringLiteral("proxy.json"),
        QStringLiteral("config.ovpn"), QStringLiteral("locations.old"), QStringLiteral("zavix"),
        QStringLiteral("Qt5Core.dll"), QStringLiteral("qt.conf"), QStringLiteral("route.exe"),
        QStringLiteral("platforms/qwindows.dll"), QStringLiteral("v2ray.exe:payload"),
        QStringLiteral("geoip.dat "), QStringLiteral("geoip.dat."), QStringLiteral("nul.dat"),
        QStringLiteral("com1.sig"), QStringLiteral("GEOIP~1.DAT"), QStringLiteral(".dat"),
        QStringLiteral("geo ip.dat"), QString::fromUtf8("g\u00e9oip.dat"),
        QStringLiteral("geoip.dat\nv2ray.exe") };
    for (const QString &name : names)
        QTest::newRow("name " + name.toUtf8().toPercentEncoding("/\\:._-~ "))
            << makeZip({ program, { name, "payload" } });

    // The program exists only as a symbolic link to a shell, with no real file.
    QTest::newRow("program only as a link")
        << makeZip({ { QStringLiteral("v2ray.exe"), "/bin/sh", ZipEntry::Link } });
    QTest::newRow("data file as a link")
        << makeZip({ program, { QStringLiteral("geoip.dat"), "../beside.txt", ZipEntry::Link } });
    // A folder entry is refused even though a valid program follows it.
    QTest::newRow("folder entry") << makeZip(
        { { QStringLiteral("doc"), {}, ZipEntry::Folder }, program });
    QTest::newRow("duplicate name") << makeZip({ program, geoip, program });
    // A name that differs from another only in case counts as a duplicate.
    QTest::newRow("duplicate name in other case")
        << makeZip({ program, { QStringLiteral("V2Ray.EXE"), "other" } });
    QTest::newRow("no program") << makeZip({ geoip });
    QTest::newRow("empty archive") << makeZip({});
    QTest::newRow("no bytes") << QByteArray();
    // Begins with the local header signature but is not an archive.
    QTest::newRow("not an archive") << QByteArray("PK\3\4 this is not a zip archive");

    // A valid two-entry archive, with geoip.dat written first, that the rows below damage one
    // field at a time.
    const QByteArray good = makeZip({ geoip, program });
    QTest::newRow("truncated") << good.left(good.size() / 2);
    QTest::newRow("end record cut off") << good.left(good.size() - 1);
    // Cuts off the last 30 bytes, which reaches back from the end record into the central
    // directory.
    QTest::newRow("directory cut off") << good.left(good.size() - 30);
    {
        // Damaged deflate data in the middle of the program.
        QByteArray zip = good;
        // 30 fixed header bytes plus the nine bytes of "v2ray.exe" reach the entry's data when
        // there is no extra field; bytes 8 to 23 from there are inverted.
        const qint64 data = localOf(zip, "v2ray.exe") + 30 + 9;
        for (int i = 8; i < 24; ++i)
            zip[int(data + i)] = char(~zip.at(int(data + i)));
        QTest::newRow("damaged data") << zip;
    }
    {
        QByteArray zip = good;
        // The CRC-32 sits at byte 16 of the central header; inverting one of its bytes makes it
        // disagree with the data.
        const int crc = int(centralOf(zip, "v2ray.exe") + 16);
        zip[crc] = char(~zip.at(crc));
        QTest::newRow("wrong CRC") << zip;
    }
    {
        // The entry claims a tenth of what it inflates to.
        QByteArray zip = good;
        // The uncompressed size sits at byte 24 of the central header and byte 22 of the local
        // header; both are set to 4096 / 10 = 409.
        put32(zip, centralOf(zip, "v2ray.exe") + 24, quint32(newProgram.size() / 10));
        put32(zip, localOf(zip, "v2ray.exe") + 22, quint32(newProgram.size() / 10));
        QTest::newRow("understated size") << zip;
    }
    {
        QByteArray zip = good;
        // The method field, at byte 10 of the central header and byte 8 of the local header, is
        // set to 12, which is neither stored (0) nor deflate (8).
        put16(zip, centralOf(zip, "v2ray.exe") + 10, 12);
        put16(zip, localOf(zip, "v2ray.exe") + 8, 12);
        QTest::newRow("unknown compression method") << zip;
    }
    {
        QByteArray zip = good;
        // Bit 0 of the general-purpose flags, at byte 8 of the central header, marks an entry as
        // encrypted; only the central header is changed.
        put16(zip, centralOf(zip, "v2ray.exe") + 8, 1);
        QTest::newRow("encrypted entry") << zip;
    }
    {
        // The directory names geoip.dat, the entry itself another file.
        QByteArray zip = good;
        // "../ip.dat" has the same nine bytes as "geoip.dat", so no offset in the archive moves.
        zip.replace(int(localOf(zip, "geoip.dat") + 30), 9, "../ip.dat");
        QTest::newRow("local name differs") << zip;
    }
    {
        // Made on Windows (NTFS) with the reparse-point (link) attribute.
        QByteArray zip = good;
        const qint64 central = centralOf(zip, "geoip.dat");
        // Version-made-by, at byte 4, carries the host system in its high byte and spec version
        // 2.0 (20) in its low byte; the external attributes at byte 38 get the reparse-point and
        // archive bits.
        put16(zip, central + 4, 10 << 8 | 20);
        put32(zip, central + 38, 0x400 | 0x20);
        QTest::newRow("windows link") << zip;
    }
    {
        // Made on a system whose attributes Qt's reader does not know.
        QByteArray zip = good;
        // Only the host system byte changes, to 7; the attributes are left as they were.
        put16(zip, centralOf(zip, "geoip.dat") + 4, 7 << 8 | 20);
        QTest::newRow("unknown host system") << zip;
    }
    {
        // A Unix device entry.
        QByteArray zip = good;
        // The high 16 bits of the external attributes hold a Unix mode; 0020000 is the
        // character-device type and 0644 the permission bits.
        put32(zip, centralOf(zip, "geoip.dat") + 38, quint32(0020644) << 16);
        QTest::newRow("unix device") << zip;
    }
}

void TestV2RayPackage::hostileArchivesChangeNothing()
{
    QFETCH(QByteArray, zip);
    // Covers the program folder and beside.txt, so a write outside the program folder is caught
    // too.
    const QMap<QString, QByteArray> before = treeSnapshot(m_root.path());
    MessageLog log;
    // Preset to a marker, so the check below proves that the installer wrote its own reason.
    QString error = QStringLiteral("unset");
    QVERIFY(!extractV2RayPackage(zip, m_program, &error));
    QVERIFY2(!error.isEmpty() && error != QLatin1String("unset"), qPrintable(error));
    // The refusal is logged with the same reason that was returned.
    QVERIFY(log.contains(QStringLiteral("V2Ray package not installed: ") + error));
    QCOMPARE(treeSnapshot(m_root.path()), before);
}

void TestV2RayPackage::goodPackageInstallsV2RayFilesOnly_data()
{
    // The compression policy travels as an int and is cast back in the test.
    QTest::addColumn<int>("policy");
    QTest::newRow("deflated") << int(QZipWriter::AlwaysCompress);
    QTest::newRow("stored") << int(QZipWriter::NeverCompress);
}

void TestV2RayPackage::goodPackageInstallsV2RayFilesOnly()
{
    QFETCH(int, policy);
    const QMap<QString, QByteArray> files { { "v2ray.exe", newProgram },
        { "wv2ray.exe", content("windowless ") }, { "v2ctl.exe", content("control ") },
        { "geoip.dat", content("geoip ", 100000) }, { "geosite.dat", content("geosite ") },
        { "config.json", "{ \"sample\": true }" }, { "vpoint_socks_vmess.json", "{}" },
        { "v2ray.exe.sig", "signature" }, { "empty.dat", QByteArray() } };
    QVector<ZipEntry> entries;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        entries << ZipEntry {
            it.key() == QLatin1String("geosite.dat") ? QStringLiteral("GeoSite.DAT") : it.key(),
            it.value()
        };
    QMap<QString, QByteArray> before = treeSnapshot(m_root.path());

    QString error;
    QVERIFY2(extractV2RayPackage(
                 makeZip(entries, QZipWriter::CompressionPolicy(policy)), m_program, &error),
        qPrintable(error));
    QVERIFY(error.isEmpty());

    // rw-r--r--, the mode every file that does not end in .exe must get, whatever the archive
    // asked for.
    const QFile::Permissions data = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser
        | QFile::WriteUser | QFile::ReadGroup | QFile::ReadOther;
    // rwxr-xr-x, the mode for every .exe.
    const QFile::Permissions program
        = data | QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString path = m_program + QLatin1Char('/') + it.key();
        QVERIFY2(QFile::exists(path), qPrintable(path));
        QCOMPARE(qbytearray_from_file(path), it.value());
        QCOMPARE(
            QFile::permissions(path), it.key().endsWith(QLatin1String(".exe")) ? program : data);
        // Installed files are dropped from the earlier snapshot, including the old v2ray.exe and
        // geoip.dat they replaced.
        before.remove(QStringLiteral("program/") + it.key());
    }
    // Everything else, the staging folder included, is as it was.
    QMap<QString, QByteArray> after = treeSnapshot(m_root.path());
    // Dropping the same names from the later snapshot leaves everything else, which must match
    // exactly: no stray files and no staging folder left behind.
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        after.remove(QStringLiteral("program/") + it.key());
    QCOMPARE(after, before);
}

// The program installed from a package that holds the build's V2Ray stand-in
// starts (its mode lets it) and answers as V2Ray.
void TestV2RayPackage::installedProgramRuns()
{
    const QString standIn = qEnvironmentVariable("ZAVIX_BIN_DIR") + QStringLiteral("/v2ray.exe");
    if (!QFile::exists(standIn)
        || QStandardPaths::findExecutable(QStringLiteral("v2ray")).isEmpty())
        QSKIP("needs the V2Ray stand-in and Debian's v2ray");
    QVERIFY(extractV2RayPackage(
        makeZip({ { QStringLiteral("v2ray.exe"), qbytearray_from_file(standIn) } }), m_program));
    QProcess v2ray;
    v2ray.start(m_program + QStringLiteral("/v2ray.exe"), { QStringLiteral("--version") });
    // A zero exit and "V2Ray" in the output show that the installed mode lets the file run.
    QVERIFY(v2ray.waitForFinished(10000));
    QCOMPARE(v2ray.exitCode(), 0);
    QVERIFY(v2ray.readAllStandardOutput().contains("V2Ray"));
}

// config.json goes in first; geoip.dat then meets a folder of that name, so the
// install stops and the older config.json comes back.
void TestV2RayPackage::failedMovePutsEverythingBack()
{
    qbytearray_to_file(m_program + "/config.json", "old config");
    QVERIFY(QFile::remove(m_program + "/geoip.dat"));
    // geoip.dat becomes a folder holding a file, so moving the new geoip.dat into place fails.
    qbytearray_to_file(m_program + "/geoip.dat/inside", "a folder's file");
    // Taken after these changes, so the old config.json is part of what must come back.
    const QMap<QString, QByteArray> before = treeSnapshot(m_root.path());
    QString error;
    QVERIFY(!extractV2RayPackage(makeZip({ { QStringLiteral("v2ray.exe"), newProgram },
                                     { QStringLiteral("geoip.dat"), "new geoip" },
                                     { QStringLiteral("config.json"), "new config" } }),
        m_program, &error));
    // The error must name the file whose move failed.
    QVERIFY2(error.contains(QStringLiteral("geoip.dat")), qPrintable(error));
    QCOMPARE(treeSnapshot(m_root.path()), before);
}

void TestV2RayPackage::linkInTheFolderIsReplacedNotWrittenThrough()
{
    QVERIFY(QFile::remove(m_program + "/geoip.dat"));
    // geoip.dat is now a symbolic link pointing at beside.txt, outside the program folder.
    QVERIFY(QFile::link(m_root.path() + "/beside.txt", m_program + "/geoip.dat"));
    QVERIFY(extractV2RayPackage(makeZip({ { QStringLiteral("v2ray.exe"), newProgram },
                                    { QStringLiteral("geoip.dat"), "new geoip" } }),
        m_program));
    // The link itself is replaced by a regular file.
    QVERIFY(!QFileInfo(m_program + "/geoip.dat").isSymLink());
    QCOMPARE(qbytearray_from_file(m_program + "/geoip.dat"), QByteArray("new geoip"));
    // The link's target is untouched, so the new data did not go through the link.
    QCOMPARE(qbytearray_from_file(m_root.path() + "/beside.txt"),
        QByteArray("outside the program folder"));
}

QTEST_GUILESS_MAIN(TestV2RayPackage)
#include "tst_v2raypackage.moc"
