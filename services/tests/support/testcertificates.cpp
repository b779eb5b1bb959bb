#include "testcertificates.h"

#include "testnamespace.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace {

bool openssl(const QString &dir, const QStringList &args, QString *error, QByteArray *out = nullptr)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QStringLiteral("openssl ") + args.join(QLatin1Char(' ')) + QLatin1String(": ")
            + QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return true;
}

const QStringList ecKey { QStringLiteral("-newkey"), QStringLiteral("ec"),
    QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
    QStringLiteral("-nodes") };

} // namespace

bool TestCertificates::makeAuthority(const QString &prefix, QString *error) const
{
    return openssl(m_dir,
        QStringList { QStringLiteral("req"), QStringLiteral("-x509") } + ecKey
            + QStringList { QStringLiteral("-keyout"), prefix + QStringLiteral(".key"),
                QStringLiteral("-out"), prefix + QStringLiteral(".pem"), QStringLiteral("-days"),
                QStringLiteral("2"), QStringLiteral("-subj"),
                QStringLiteral("/CN=Zavix test ") + prefix, QStringLiteral("-addext"),
                QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                QStringLiteral("keyUsage=critical,keyCertSign,cRLSign") },
        error);
}

bool TestCertificates::makeServer(const QString &caPrefix, const QString &prefix,
    const QStringList &dnsNames, QString *error) const
{
    QStringList alt { QStringLiteral("IP:127.0.0.1"), QStringLiteral("IP:::1") };
    for (const QString &name : dnsNames)
        alt << QStringLiteral("DNS:") + name;
    QFile ext(m_dir + QLatin1Char('/') + prefix + QStringLiteral(".ext"));
    if (!ext.open(QIODevice::WriteOnly)) {
        *error = ext.errorString();
        return false;
    }
    ext.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName="
        + alt.join(QLatin1Char(',')).toLatin1() + "\n");
    ext.close();
    return openssl(m_dir,
               QStringList { QStringLiteral("req") } + ecKey
                   + QStringList { QStringLiteral("-keyout"), prefix + QStringLiteral(".key"),
                       QStringLiteral("-out"), prefix + QStringLiteral(".csr"),
                       QStringLiteral("-subj"), QStringLiteral("/CN=zavix-test-server") },
               error)
        && openssl(m_dir,
            { QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                prefix + QStringLiteral(".csr"), QStringLiteral("-CA"),
                caPrefix + QStringLiteral(".pem"), QStringLiteral("-CAkey"),
                caPrefix + QStringLiteral(".key"), QStringLiteral("-CAcreateserial"),
                QStringLiteral("-out"), prefix + QStringLiteral(".pem"), QStringLiteral("-days"),
                QStringLiteral("2"), QStringLiteral("-extfile"), prefix + QStringLiteral(".ext") },
            error);
}

bool TestCertificates::create(const QString &dir, const QStringList &dnsNames, QString *error)
{
    m_dir = dir;
    QDir().mkpath(dir);
    return makeAuthority(QStringLiteral("ca"), error)
        && makeServer(QStringLiteral("ca"), QStringLiteral("server"), dnsNames, error)
        && makeAuthority(QStringLiteral("untrusted-ca"), error)
        && makeServer(
            QStringLiteral("untrusted-ca"), QStringLiteral("untrusted-server"), dnsNames, error);
}

bool TestCertificates::installAsSystemRoots(QString *error) const
{
    // OpenSSL and Qt find roots in /etc/ssl/certs by subject hash ("<hash>.0") and
    // in the bundle file; the test directory offers both, with the test CA only.
    QByteArray hash;
    if (!openssl(m_dir,
            { QStringLiteral("x509"), QStringLiteral("-hash"), QStringLiteral("-noout"),
                QStringLiteral("-in"), caCertificate() },
            error, &hash))
        return false;
    const QString roots = m_dir + QStringLiteral("/roots");
    QDir().mkpath(roots);
    if (!QFile::copy(caCertificate(),
            roots + QLatin1Char('/') + QString::fromLatin1(hash.trimmed()) + QStringLiteral(".0"))
        || !QFile::copy(caCertificate(), roots + QStringLiteral("/ca-certificates.crt"))) {
        *error = QStringLiteral("cannot copy the test CA");
        return false;
    }
    return TestNamespace::bindMount(roots, QStringLiteral("/etc/ssl/certs"), error);
}
