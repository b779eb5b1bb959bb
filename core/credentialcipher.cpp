/*
 * Encrypts and decrypts stored values in the layout the header describes: encrypt picks the
 * payload by the compression mode, adds integrity bytes by the integrity mode, puts a random byte
 * in front and runs the whole body through a XOR chain with the eight key bytes; decrypt undoes
 * those steps in reverse order. Both refuse to work until setKey has filled keyBytes. Integrity
 * data is computed over the payload as stored, after compression, so decrypt checks it before
 * inflating. Failures return an empty array, and most also record their reason in lastErrorValue.
 */
#include "core/credentialcipher.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QRandomGenerator>

#include <zlib.h>

namespace {

// Written as byte 0 and required by decrypt; the three flag bits below share byte 1.
const char kVersion = 3;
const char kFlagCompressed = 0x01;
const char kFlagChecksum = 0x02;
const char kFlagHash = 0x04;
// Sizes of the integrity fields: the qChecksum value as two big-endian bytes, and a SHA-1 digest.
const int kChecksumSize = 2;
const int kHashSize = 20;

// Same bytes as qCompress(data, 9): a 4-byte big-endian length of the input,
// then a zlib stream.
QByteArray compressLevel9(const QByteArray &data)
{
    // Example: an input of 300 bytes gives the header 00 00 01 2C before the zlib stream.
    QByteArray out(4, '\0');
    const quint32 n = quint32(data.size());
    out[0] = char((n >> 24) & 0xff);
    out[1] = char((n >> 16) & 0xff);
    out[2] = char((n >> 8) & 0xff);
    out[3] = char(n & 0xff);
    // An empty input is the four zero bytes alone, the form uncompressPayload accepts as empty.
    if (data.isEmpty())
        return out;
    // compressBound is zlib's worst-case output size, so compress2 has room for any input;
    // afterwards bound holds the real size, used to trim.
    uLongf bound = compressBound(uLong(data.size()));
    out.resize(4 + int(bound));
    if (compress2(reinterpret_cast<Bytef *>(out.data() + 4), &bound,
            reinterpret_cast<const Bytef *>(data.constData()), uLong(data.size()), 9)
        != Z_OK)
        return QByteArray();
    out.resize(4 + int(bound));
    return out;
}

// Undoes compressLevel9. Unlike qUncompress it tells a damaged payload from an
// empty one, and it never allocates more than the stream really produces.
bool uncompressPayload(const QByteArray &data, QByteArray &out)
{
    out.clear();
    // Fewer than four bytes cannot even hold the length header.
    if (data.size() < 4)
        return false;
    const auto *p = reinterpret_cast<const uchar *>(data.constData());
    const quint64 expected
        = (quint64(p[0]) << 24) | (quint64(p[1]) << 16) | (quint64(p[2]) << 8) | quint64(p[3]);
    // Header only: valid just for a stated length of 0, the output compressLevel9 gives for an
    // empty input.
    if (data.size() == 4)
        return expected == 0;
    // The size is read out of the stored value: a few kilobytes of zlib stream can claim and
    // really inflate to a gigabyte. No value this program stores comes near the limit.
    if (expected > quint64(CredentialCipher::maxPlainBytes))
        return false;

    z_stream zs {};
    if (inflateInit(&zs) != Z_OK)
        return false;
    zs.next_in = const_cast<Bytef *>(p + 4);
    zs.avail_in = uInt(data.size() - 4);
    const int chunk = 64 * 1024;
    int ret = Z_OK;
    while (ret == Z_OK) {
        const int have = out.size();
        // Each round allows at most one byte beyond the stated size, so a stream that inflates to
        // more than its header claims is caught after one surplus byte instead of being read on.
        // Example: expected 10 gives room 11 in the first round; 11 bytes out make the size 11,
        // greater than 10, and the loop stops.
        const int room = int(qMin<quint64>(quint64(chunk), expected - quint64(have) + 1));
        out.resize(have + room);
        zs.next_out = reinterpret_cast<Bytef *>(out.data() + have);
        zs.avail_out = uInt(room);
        ret = inflate(&zs, Z_NO_FLUSH);
        // Trims the buffer to what inflate actually produced in this round.
        out.resize(have + room - int(zs.avail_out));
        if (quint64(out.size()) > expected)
            break;
        if (ret == Z_OK && zs.avail_in == 0 && zs.avail_out != 0)
            break; // input ends before the stream does
    }
    inflateEnd(&zs);
    // Success needs all three: the zlib end marker, exactly the stated size, and no input left
    // after the stream.
    if (ret != Z_STREAM_END || quint64(out.size()) != expected || zs.avail_in != 0) {
        out.clear();
        return false;
    }
    return true;
}

QByteArray checksumBytes(const QByteArray &payload)
{
    // Stored big-endian, the order decrypt compares it in.
    const quint16 sum = qChecksum(payload.constData(), uint(payload.size()));
    QByteArray out(2, '\0');
    out[0] = char((sum >> 8) & 0xff);
    out[1] = char(sum & 0xff);
    return out;
}

} // namespace

// Without a key keyBytes stays empty, so encrypt and decrypt refuse with CipherError_NoKey until
// setKey is called.
CredentialCipher::CredentialCipher() = default;

CredentialCipher::CredentialCipher(quint64 key)
{
    setKey(key);
}

void CredentialCipher::setKey(quint64 newKey)
{
    key = newKey;
    splitKey();
}

void CredentialCipher::splitKey()
{
    // Little-endian split: keyBytes[0] is the lowest byte, e.g. key 0x0102030405060708 gives
    // keyBytes[0] = 0x08 and keyBytes[7] = 0x01.
    keyBytes.resize(8);
    for (int i = 0; i < 8; ++i)
        keyBytes[i] = char((key >> (8 * i)) & 0xff);
}

QByteArray CredentialCipher::encrypt(const QByteArray &plain)
{
    if (keyBytes.isEmpty()) {
        qWarning() << "No key set.";
        lastErrorValue = CipherError_NoKey;
        return QByteArray();
    }

    char flags = 0;
    QByteArray payload;
    // Always keeps the compressed form even when it is longer; Auto keeps it only when strictly
    // shorter, so an empty plain value, whose compressed form is 4 bytes, is stored uncompressed;
    // Never stores the plain bytes.
    if (compressionMode == CompressionMode_Always) {
        payload = compressLevel9(plain);
        flags = kFlagCompressed;
    } else if (compressionMode == CompressionMode_Auto) {
        QByteArray compressed = compressLevel9(plain);
        if (compressed.size() < plain.size()) {
            payload = compressed;
            flags = kFlagCompressed;
        } else {
            payload = plain;
        }
    } else {
        payload = plain;
    }

    // IntegrityMode_None adds neither bytes nor a flag.
    QByteArray integrity;
    if (integrityMode == IntegrityMode_Checksum) {
        flags |= kFlagChecksum;
        integrity = checksumBytes(payload);
    } else if (integrityMode == IntegrityMode_Hash) {
        flags |= kFlagHash;
        integrity = QCryptographicHash::hash(payload, QCryptographicHash::Sha1);
    }

    QByteArray body;
    body.reserve(1 + integrity.size() + payload.size());
    // The random byte comes from the global generator instead of a qrand
    // sequence reseeded with the time at every construction: reseeding would
    // restart the calling thread's sequence under its other users, and qrand is
    // deprecated. Readers drop this byte, so stored values are unaffected.
    body.append(char(QRandomGenerator::global()->generate() & 0xff));
    body.append(integrity);
    body.append(payload);

    // Each byte is XORed with key byte i % 8 and with the previous cipher byte, so a change in one
    // byte alters every later one. Example with key bytes 0x10, 0x20 and body 0x01, 0x02:
    // 0x01^0x10^0 = 0x11, then 0x02^0x20^0x11 = 0x33.
    char previous = 0;
    char *b = body.data();
    const char *k = keyBytes.constData();
    for (int i = 0, n = body.size(); i < n; ++i) {
        b[i] = char(b[i] ^ k[i % 8] ^ previous);
        previous = b[i];
    }

    QByteArray result;
    result.reserve(2 + body.size());
    // Version and flags stay outside the chain, so decrypt can read them before it knows anything
    // else.
    result.append(kVersion);
    result.append(flags);
    result.append(body);
    lastErrorValue = CipherError_None;
    return result;
}

QByteArray CredentialCipher::encrypt(const QString &plain)
{
    // Text is enciphered as its UTF-8 bytes.
    return encrypt(plain.toUtf8());
}

QString CredentialCipher::encryptToString(const QByteArray &plain)
{
    // Base64 output is ASCII only, so Latin-1 carries it over unchanged.
    return QString::fromLatin1(encrypt(plain).toBase64());
}

QString CredentialCipher::encryptToString(const QString &plain)
{
    return QString::fromLatin1(encrypt(plain.toUtf8()).toBase64());
}

QByteArray CredentialCipher::decrypt(const QByteArray &cipher)
{
    if (keyBytes.isEmpty()) {
        qWarning() << "No key set.";
        lastErrorValue = CipherError_NoKey;
        return QByteArray();
    }
    // Shorter than version, flags and the random byte means there is no body to read.
    if (cipher.size() < 3)
        return QByteArray();
    if (cipher.at(0) != kVersion) {
        lastErrorValue = CipherError_BadVersion;
        qWarning() << "Invalid version or not a cyphertext.";
        return QByteArray();
    }

    const char flags = cipher.at(1);
    QByteArray body = cipher.mid(2);
    char previous = 0;
    char *b = body.data();
    const char *k = keyBytes.constData();
    // Inverse of the chain in encrypt: previous must be the cipher byte before it is overwritten,
    // hence c is kept first. With the example there, 0x33^0x20^0x11 gives back 0x02.
    for (int i = 0, n = body.size(); i < n; ++i) {
        const char c = b[i];
        b[i] = char(c ^ k[i % 8] ^ previous);
        previous = c;
    }
    // Drops the random first byte, which carries no data.
    body.remove(0, 1);

    // The checksum bit is tested before the hash bit; encrypt sets at most one of them.
    if (flags & kFlagChecksum) {
        if (body.size() < kChecksumSize) {
            lastErrorValue = CipherError_Integrity;
            return QByteArray();
        }
        const QByteArray stored = body.left(kChecksumSize);
        body.remove(0, kChecksumSize);
        // Recomputed over the payload while it is still compressed, matching what encrypt summed.
        if (stored != checksumBytes(body)) {
            lastErrorValue = CipherError_Integrity;
            return QByteArray();
        }
    } else if (flags & kFlagHash) {
        if (body.size() < kHashSize) {
            lastErrorValue = CipherError_Integrity;
            return QByteArray();
        }
        const QByteArray stored = body.left(kHashSize);
        body.remove(0, kHashSize);
        if (stored != QCryptographicHash::hash(body, QCryptographicHash::Sha1)) {
            lastErrorValue = CipherError_Integrity;
            return QByteArray();
        }
    }

    // Inflation comes last, after the integrity check, because the integrity data covers the
    // stored payload.
    if (flags & kFlagCompressed) {
        QByteArray expanded;
        if (!uncompressPayload(body, expanded)) {
            lastErrorValue = CipherError_Decompress;
            return QByteArray();
        }
        body = expanded;
    }

    lastErrorValue = CipherError_None;
    return body;
}

QByteArray CredentialCipher::decrypt(const QString &cipher)
{
    // Takes the base64 text that encryptToString produces.
    return decrypt(QByteArray::fromBase64(cipher.toLocal8Bit()));
}

QString CredentialCipher::decryptToString(const QByteArray &cipher)
{
    const QByteArray plain = decrypt(cipher);
    // A failed decrypt gives an empty string here; lastError tells it apart from an empty stored
    // value.
    return QString::fromUtf8(plain.constData(), plain.size());
}

QString CredentialCipher::decryptToString(const QString &cipher)
{
    const QByteArray plain = decrypt(cipher);
    return QString::fromUtf8(plain.constData(), plain.size());
}
