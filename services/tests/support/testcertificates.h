#pragma once

#include <QString>
#include <QStringList>

// A throw-away certificate authority and server certificates, made when the
// test starts (scripts/fixture/pki.sh).
//
// `trusted` signs the certificate of the server the client must accept; it can
// be installed as the only trusted root inside the test's mount namespace.
// `untrusted` signs a second server certificate that no client trusts.
class TestCertificates
{
public:
    // Makes both authorities and a server certificate from each for `dnsNames`
    // (plus 127.0.0.1 and ::1) in `dir`.
    bool create(const QString &dir, const QStringList &dnsNames, QString *error);

    // Replaces the system's trusted roots (/etc/ssl/certs) by the trusted test
    // authority. Only inside a private mount namespace (TestNamespace).
    bool installAsSystemRoots(QString *error) const;

    QString caCertificate() const { return m_dir + QStringLiteral("/ca.crt"); }
    QString serverCertificate() const { return m_dir + QStringLiteral("/server.crt"); }
    QString serverKey() const { return m_dir + QStringLiteral("/server.key"); }
    QString untrustedCertificate() const { return m_dir + QStringLiteral("/untrusted-server.crt"); }
    QString untrustedKey() const { return m_dir + QStringLiteral("/untrusted-server.key"); }

private:
    bool makeServer(const QString &caPrefix, const QString &prefix, const QStringList &dnsNames,
        QString *error) const;
    QString m_dir;
};
