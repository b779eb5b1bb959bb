#include "testcertificates.h"

#include "testnamespace.h"

#include <QDir>
#include <QProcess>

namespace {

// One function of the fixtures' certificate script (scripts/fixture/pki.sh),
// shared with the tunnel fixture and the local service.
bool pki(const QString &function, const QStringList &args, QString *error)
{
    QProcess p;
    p.start(QStringLiteral("bash"),
        QStringList { QStringLiteral("-c"), QStringLiteral("source \"$0\" && \"$@\""),
            QStringLiteral(ZAVIX_PKI_SCRIPT), function }
            + args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = function + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QLatin1String(": ")
            + QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    }
    return true;
}

} // namespace

bool TestCertificates::makeServer(const QString &caPrefix, const QString &prefix,
    const QStringList &dnsNames, QString *error) const
{
    QStringList args { m_dir, caPrefix, prefix, QStringLiteral("zavix-test-server"),
        QStringLiteral("IP:127.0.0.1"), QStringLiteral("IP:::1") };
    for (const QString &name : dnsNames)
        args << QStringLiteral("DNS:") + name;
    return pki(QStringLiteral("pki_server"), args, error);
}

bool TestCertificates::create(const QString &dir, const QStringList &dnsNames, QString *error)
{
    m_dir = dir;
    QDir().mkpath(dir);
    return pki(QStringLiteral("pki_authority"),
               { m_dir, QStringLiteral("ca"), QStringLiteral("Zavix test ca") }, error)
        && makeServer(QStringLiteral("ca"), QStringLiteral("server"), dnsNames, error)
        && pki(QStringLiteral("pki_authority"),
            { m_dir, QStringLiteral("untrusted-ca"), QStringLiteral("Zavix test untrusted-ca") },
            error)
        && makeServer(
            QStringLiteral("untrusted-ca"), QStringLiteral("untrusted-server"), dnsNames, error);
}

bool TestCertificates::installAsSystemRoots(QString *error) const
{
    // OpenSSL and Qt find roots in /etc/ssl/certs by subject hash and in the
    // bundle file; the trust store offers both, with the test CA only.
    const QString roots = m_dir + QStringLiteral("/roots");
    return pki(QStringLiteral("pki_trust_store"), { roots, caCertificate() }, error)
        && TestNamespace::bindMount(roots, QStringLiteral("/etc/ssl/certs"), error);
}
