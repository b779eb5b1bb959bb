#include "services/v2raypackage.h"

#include <QBuffer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>
#include <QtGui/private/qzipreader_p.h>

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

const qint64 maxEntrySize = 256 * 1024 * 1024;
const qint64 maxTotalSize = 512 * 1024 * 1024;
const int maxEntries = 64;

const quint32 localHeaderSignature = 0x04034b50;
const quint32 centralHeaderSignature = 0x02014b50;
const quint32 endRecordSignature = 0x06054b50;
const quint32 zip64LocatorSignature = 0x07064b50;
const qint64 localHeaderSize = 30;
const qint64 centralHeaderSize = 46;
const qint64 endRecordSize = 22;

const quint16 encryptedFlags = 0x0001 | 0x0040;
const quint16 storedMethod = 0;
const quint16 deflatedMethod = 8;
const int unixHost = 3;

// One entry as the archive's central directory records it, and its bytes once
// they are read and checked.
struct Entry
{
    QByteArray rawName;
    QString name;
    quint16 madeBy = 0;
    quint16 flags = 0;
    quint16 method = 0;
    quint32 crc = 0;
    quint32 compressedSize = 0;
    quint32 size = 0;
    quint32 externalAttributes = 0;
    quint32 localHeaderOffset = 0;
    QByteArray data;
};

// Callers check that pos + 2 (or 4) lies within the bytes.
quint16 read16(const QByteArray &bytes, qint64 pos)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData()) + pos;
    return quint16(p[0] | p[1] << 8);
}

quint32 read32(const QByteArray &bytes, qint64 pos)
{
    return quint32(read16(bytes, pos)) | quint32(read16(bytes, pos + 2)) << 16;
}

// For log lines and errors: a name from the archive may hold any byte.
QString printable(const QByteArray &rawName)
{
    return QString::fromLatin1(rawName.toPercentEncoding("/\\:._-~@+ "));
}

// The central directory, read by hand: Qt's reader shows each name only after
// "fixing" it (leading dots and slashes removed) and silently stops at a
// damaged header, while the checks below need the names as stored and every
// entry the archive declares.
bool readDirectory(
    const QByteArray &zip, QVector<Entry> &entries, qint64 &directoryOffset, QString &error)
{
    const qint64 size = zip.size();
    qint64 end = -1;
    // The end record is followed only by its comment, which it counts.
    for (qint64 pos = size - endRecordSize; pos >= 0 && size - pos <= endRecordSize + 0xffff;
         --pos) {
        if (read32(zip, pos) == endRecordSignature
            && pos + endRecordSize + read16(zip, pos + 20) == size) {
            end = pos;
            break;
        }
    }
    if (end < 0) {
        error = QStringLiteral("not a zip archive, or a truncated one");
        return false;
    }
    const quint16 total = read16(zip, end + 10);
    directoryOffset = read32(zip, end + 16);
    if (end >= 20 && read32(zip, end - 20) == zip64LocatorSignature) {
        error = QStringLiteral("zip64 archives are not supported");
        return false;
    }
    if (read16(zip, end + 4) != 0 || read16(zip, end + 6) != 0 || read16(zip, end + 8) != total
        || directoryOffset + qint64(read32(zip, end + 12)) != end) {
        error = QStringLiteral("damaged archive directory");
        return false;
    }
    if (total > maxEntries) {
        error = QStringLiteral("too many entries (%1)").arg(total);
        return false;
    }
    qint64 pos = directoryOffset;
    for (int i = 0; i < total; ++i) {
        if (pos + centralHeaderSize > end || read32(zip, pos) != centralHeaderSignature) {
            error = QStringLiteral("damaged archive directory");
            return false;
        }
        Entry e;
        e.madeBy = read16(zip, pos + 4);
        e.flags = read16(zip, pos + 8);
        e.method = read16(zip, pos + 10);
        e.crc = read32(zip, pos + 16);
        e.compressedSize = read32(zip, pos + 20);
        e.size = read32(zip, pos + 24);
        const qint64 nameLength = read16(zip, pos + 28);
        const qint64 next
            = pos + centralHeaderSize + nameLength + read16(zip, pos + 30) + read16(zip, pos + 32);
        e.externalAttributes = read32(zip, pos + 38);
        e.localHeaderOffset = read32(zip, pos + 42);
        if (next > end) {
            error = QStringLiteral("damaged archive directory");
            return false;
        }
        e.rawName = zip.mid(pos + centralHeaderSize, nameLength);
        entries << e;
        pos = next;
    }
    if (pos != end) {
        error = QStringLiteral("damaged archive directory");
        return false;
    }
    return true;
}

// Windows opens these names as devices, whatever follows the first dot.
bool isDeviceName(const QString &name)
{
    const QString stem = name.section(QLatin1Char('.'), 0, 0);
    static const QStringList devices { QStringLiteral("con"), QStringLiteral("prn"),
        QStringLiteral("aux"), QStringLiteral("nul") };
    if (devices.contains(stem))
        return true;
    return stem.size() == 4
        && (stem.startsWith(QLatin1String("com")) || stem.startsWith(QLatin1String("lpt")))
        && stem.at(3).isDigit();
}

bool isProgram(const QString &name)
{
    return name == QLatin1String("v2ray.exe") || name == QLatin1String("wv2ray.exe")
        || name == QLatin1String("v2ctl.exe");
}

// V2Ray's own files. Everything else in the program folder belongs to the
// client: its settings, logs, stored lists and configurations, the libraries
// and plug-ins it loads and the programs it starts by name (a Windows program
// finds those in its own folder first), none of which ends in these suffixes.
bool isV2RayFile(const QString &name)
{
    if (isProgram(name) || name == QLatin1String("config.json"))
        return true;
    if (name.startsWith(QLatin1String("vpoint_")) && name.endsWith(QLatin1String(".json")))
        return true;
    return name.endsWith(QLatin1String(".dat")) || name.endsWith(QLatin1String(".sig"))
        || name.endsWith(QLatin1String(".dgst"));
}

// The file name to write, in lower case, or an empty text when the entry may
// not be written. The one character set also rules out every path and name
// trick: separators of either kind, "..", drive letters and stream names
// (":"), trailing dots and blanks that Windows drops, short-name aliases ("~").
QString checkedName(const QByteArray &rawName, QString &error)
{
    static const QRegularExpression plain(QStringLiteral("^[a-z0-9][a-z0-9._-]{0,99}$"));
    const QString name = QString::fromLatin1(rawName).toLower();
    if (!plain.match(name).hasMatch() || name.endsWith(QLatin1Char('.')) || isDeviceName(name)) {
        error = QStringLiteral("unsafe entry name \"%1\"").arg(printable(rawName));
        return QString();
    }
    if (!isV2RayFile(name)) {
        error = QStringLiteral("\"%1\" is not a V2Ray file").arg(printable(rawName));
        return QString();
    }
    return name;
}

// Unix-made archives keep the file type in the high half of the external
// attributes; DOS and Windows ones mark folders (0x10) and links (reparse
// points, 0x400) in the low byte.
bool isPlainFile(const Entry &e)
{
    if (e.madeBy >> 8 == unixHost) {
        const quint32 type = (e.externalAttributes >> 16) & 0170000;
        if (type != 0 && type != 0100000)
            return false;
    }
    return (e.externalAttributes & (0x10 | 0x400)) == 0;
}

// The entry's bytes, checked against its recorded size and CRC-32. The output
// buffer is exactly the recorded size plus one byte, so an entry that inflates
// to more than it claims is caught instead of growing without bound.
bool readData(const QByteArray &zip, qint64 directoryOffset, Entry &e, QString &error)
{
    const QString name = printable(e.rawName);
    if (e.flags & encryptedFlags) {
        error = QStringLiteral("\"%1\" is encrypted").arg(name);
        return false;
    }
    if (e.method != storedMethod && e.method != deflatedMethod) {
        error = QStringLiteral("\"%1\" uses compression method %2").arg(name).arg(e.method);
        return false;
    }
    const qint64 pos = e.localHeaderOffset;
    if (pos + localHeaderSize > directoryOffset || read32(zip, pos) != localHeaderSignature) {
        error = QStringLiteral("damaged entry \"%1\"").arg(name);
        return false;
    }
    const qint64 nameLength = read16(zip, pos + 26);
    const qint64 start = pos + localHeaderSize + nameLength + read16(zip, pos + 28);
    // Two names for one entry would let a checked name cover an unchecked one.
    if (read16(zip, pos + 8) != e.method || zip.mid(pos + localHeaderSize, nameLength) != e.rawName
        || start + e.compressedSize > directoryOffset) {
        error = QStringLiteral("damaged entry \"%1\"").arg(name);
        return false;
    }
    const char *in = zip.constData() + start;
    if (e.method == storedMethod) {
        if (e.compressedSize != e.size) {
            error = QStringLiteral("damaged entry \"%1\"").arg(name);
            return false;
        }
        e.data = QByteArray(in, int(e.size));
    } else {
        e.data = QByteArray(int(e.size) + 1, Qt::Uninitialized);
        z_stream stream {};
        bool complete = inflateInit2(&stream, -MAX_WBITS) == Z_OK;
        if (complete) {
            stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in));
            stream.avail_in = e.compressedSize;
            stream.next_out = reinterpret_cast<Bytef *>(e.data.data());
            stream.avail_out = e.size + 1;
            complete = inflate(&stream, Z_FINISH) == Z_STREAM_END && stream.total_out == e.size;
            inflateEnd(&stream);
        }
        e.data.truncate(int(e.size));
        if (!complete) {
            error = QStringLiteral("damaged entry \"%1\"").arg(name);
            return false;
        }
    }
    if (crc32(0, reinterpret_cast<const Bytef *>(e.data.constData()), e.size) != e.crc) {
        error = QStringLiteral("damaged entry \"%1\" (CRC)").arg(name);
        return false;
    }
    return true;
}

// Qt's reader must see the same entries: plain files under the same names.
// It also refuses entries made on systems whose attributes it cannot read.
bool sameAsQtReader(QZipReader &reader, const QVector<Entry> &entries, QString &error)
{
    if (reader.status() != QZipReader::NoError || reader.count() != entries.size()) {
        error = QStringLiteral("unreadable archive");
        return false;
    }
    for (int i = 0; i < entries.size(); ++i) {
        const QZipReader::FileInfo info = reader.entryInfoAt(i);
        if (!info.isFile || info.isDir || info.isSymLink
            || info.filePath != QString::fromLatin1(entries.at(i).rawName)) {
            error = QStringLiteral("\"%1\" is not a plain file")
                        .arg(printable(entries.at(i).rawName));
            return false;
        }
    }
    return true;
}

bool readPackage(const QByteArray &zip, QVector<Entry> &entries, QString &error)
{
    QBuffer buffer;
    buffer.setData(zip);
    buffer.open(QIODevice::ReadOnly);
    QZipReader reader(&buffer);
    qDebug().noquote() << "isReadable:" << reader.isReadable();
    qDebug().noquote() << "count:" << reader.count();

    qint64 directoryOffset = 0;
    if (!readDirectory(zip, entries, directoryOffset, error))
        return false;
    // Names first, so that a hostile name is reported as such.
    QStringList names;
    for (Entry &e : entries) {
        if (!isPlainFile(e)) {
            error = QStringLiteral("\"%1\" is not a plain file").arg(printable(e.rawName));
            return false;
        }
        e.name = checkedName(e.rawName, error);
        if (e.name.isEmpty())
            return false;
        if (names.contains(e.name)) {
            error = QStringLiteral("\"%1\" occurs twice").arg(e.name);
            return false;
        }
        names << e.name;
    }
    if (!names.contains(QLatin1String("v2ray.exe"))) {
        error = QStringLiteral("no v2ray.exe in the archive");
        return false;
    }
    if (!sameAsQtReader(reader, entries, error))
        return false;
    qint64 total = 0;
    for (Entry &e : entries) {
        total += e.size;
        if (e.size > maxEntrySize || total > maxTotalSize) {
            error = QStringLiteral("\"%1\" is too large").arg(e.name);
            return false;
        }
        if (!readData(zip, directoryOffset, e, error))
            return false;
    }
    return true;
}

fs::path fsPath(const QString &path)
{
    return fs::u8path(QDir::toNativeSeparators(path).toStdString());
}

bool writeStaged(const QString &path, const Entry &e, QString &error)
{
    const QFile::Permissions data = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser
        | QFile::WriteUser | QFile::ReadGroup | QFile::ReadOther;
    const QFile::Permissions program
        = data | QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther;
    // Committing syncs the file, so a file moved into place is complete on disk.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(e.data) != e.data.size() || !file.commit()
        || !QFile::setPermissions(path, isProgram(e.name) ? program : data)) {
        error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

struct Placed
{
    QString target;
    QString previous;
    bool hadPrevious = false;
};

// Replaces target by staged in one rename. The older version is kept under a
// second name first (a hard link; a rename where the file system has none),
// so that a failed install can put it back. A folder in the way is not moved.
bool moveIntoPlace(const QString &staged, const QString &target, const QString &previous,
    QVector<Placed> &placed, QString &error)
{
    std::error_code ec;
    Placed p { target, previous, false };
    const fs::file_status status = fs::symlink_status(fsPath(target), ec);
    if (ec && status.type() != fs::file_type::not_found) {
        error = QStringLiteral("cannot look at %1: %2")
                    .arg(target, QString::fromStdString(ec.message()));
        return false;
    }
    if (fs::exists(status)) {
        if (!fs::is_regular_file(status) && !fs::is_symlink(status)) {
            error = QStringLiteral("%1 is in the way").arg(target);
            return false;
        }
        fs::create_hard_link(fsPath(target), fsPath(previous), ec);
        if (ec) {
            ec.clear();
            fs::rename(fsPath(target), fsPath(previous), ec);
        }
        if (ec) {
            error = QStringLiteral("cannot keep %1: %2")
                        .arg(target, QString::fromStdString(ec.message()));
            return false;
        }
        p.hadPrevious = true;
    }
    placed << p;
    fs::rename(fsPath(staged), fsPath(target), ec);
    if (ec) {
        error = QStringLiteral("cannot replace %1: %2")
                    .arg(target, QString::fromStdString(ec.message()));
        return false;
    }
    return true;
}

void putBack(const QVector<Placed> &placed)
{
    for (auto it = placed.crbegin(); it != placed.crend(); ++it) {
        std::error_code ec;
        if (it->hadPrevious)
            fs::rename(fsPath(it->previous), fsPath(it->target), ec);
        else
            fs::remove(fsPath(it->target), ec);
        if (ec)
            qCritical().noquote() << "V2Ray package: cannot put back" << it->target << ":"
                                  << QString::fromStdString(ec.message());
    }
}

bool install(QVector<Entry> &entries, const QString &targetDir, QString &error)
{
    // The programs go last and v2ray.exe, the one the client checks for, at
    // the very end: it never appears beside files of the older package.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        const auto rank = [](const QString &name) {
            return name == QLatin1String("v2ray.exe") ? 2 : isProgram(name) ? 1 : 0;
        };
        return rank(a.name) != rank(b.name) ? rank(a.name) < rank(b.name) : a.name < b.name;
    });
    // Inside the target folder, so that every move is a rename within one
    // file system; removed with whatever it still holds on every way out.
    QTemporaryDir staging(targetDir + QStringLiteral("/.v2ray-install-XXXXXX"));
    if (!staging.isValid()) {
        error = QStringLiteral("cannot make a temporary folder in %1").arg(targetDir);
        return false;
    }
    const QString newDir = staging.path() + QStringLiteral("/new/");
    const QString previousDir = staging.path() + QStringLiteral("/previous/");
    if (!QDir().mkpath(newDir) || !QDir().mkpath(previousDir)) {
        error = QStringLiteral("cannot make a temporary folder in %1").arg(targetDir);
        return false;
    }
    for (const Entry &e : qAsConst(entries)) {
        if (!writeStaged(newDir + e.name, e, error))
            return false;
    }
    QVector<Placed> placed;
    for (const Entry &e : qAsConst(entries)) {
        if (!moveIntoPlace(newDir + e.name, targetDir + QLatin1Char('/') + e.name,
                previousDir + e.name, placed, error)) {
            putBack(placed);
            return false;
        }
    }
    return true;
}

} // namespace

bool extractV2RayPackage(const QByteArray &zip, const QString &targetDir, QString *error)
{
    QString reason;
    QVector<Entry> entries;
    const bool done = readPackage(zip, entries, reason) && install(entries, targetDir, reason);
    if (!done)
        qCritical().noquote() << "V2Ray package not installed:" << reason;
    else
        qInfo().noquote() << "V2Ray package installed:" << entries.size() << "files in"
                          << targetDir;
    if (error)
        *error = done ? QString() : reason;
    return done;
}
