#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Symmetric cipher of the values the client keeps on disk (stored credentials,
// the stored server and proxy lists). Stored form, before base64:
//   byte 0   version, always 3
//   byte 1   flags: 0x01 payload compressed, 0x02 checksum, 0x04 SHA-1 digest
//   byte 2.. body = random byte, integrity data (0, 2 or 20 bytes), payload,
//            run through a XOR chain with the key bytes.
// It obscures rather than protects: the files that hold its output are kept
// readable by their owner only.
class CredentialCipher
{
public:
    enum CompressionMode {
        CompressionMode_Auto = 0,
        CompressionMode_Always = 1,
        CompressionMode_Never = 2
    };
    enum IntegrityMode {
        IntegrityMode_None = 0,
        IntegrityMode_Checksum = 1,
        IntegrityMode_Hash = 2
    };
    enum CipherError {
        CipherError_None = 0,
        CipherError_NoKey = 1,
        CipherError_BadVersion = 2,
        CipherError_Integrity = 3,
        // The payload claimed to be compressed but does not decompress.
        CipherError_Decompress = 4
    };

    // The largest plain value decrypt() inflates a compressed payload to; a payload that states
    // a larger size is refused (CipherError_Decompress). The largest value stored is the stored
    // server list: two service documents of at most 16 MiB each.
    static constexpr int maxPlainBytes = 64 * 1024 * 1024;

    CredentialCipher();
    explicit CredentialCipher(quint64 key);

    void setKey(quint64 key);
    void setCompressionMode(CompressionMode mode) { compressionMode = mode; }
    void setIntegrityMode(IntegrityMode mode) { integrityMode = mode; }
    CipherError lastError() const { return lastErrorValue; }

    QByteArray encrypt(const QByteArray &plain);
    QByteArray encrypt(const QString &plain);
    QString encryptToString(const QByteArray &plain);
    QString encryptToString(const QString &plain);

    QByteArray decrypt(const QByteArray &cipher);
    QByteArray decrypt(const QString &cipher);
    QString decryptToString(const QByteArray &cipher);
    QString decryptToString(const QString &cipher);

private:
    void splitKey();

    quint64 key = 0;
    QByteArray keyBytes;
    CompressionMode compressionMode = CompressionMode_Auto;
    IntegrityMode integrityMode = IntegrityMode_Checksum;
    CipherError lastErrorValue = CipherError_None;
};
