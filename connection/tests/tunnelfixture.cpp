/*
 * Reads the settings that the fixture script passes in environment variables, and re-runs the test
 * program through that script when they are absent, so enter() has to come first in main().
 * Outside the fixture the accessors give empty strings and zero ports. writeTemplates copies the
 * built-in configuration templates from the resources into a folder, putting the PKI's CA and
 * tls-crypt key in place of their own blocks.
 */
#include "tunnelfixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace TunnelFixture {

void enter(int argc, char **argv)
{
    // Any value of this variable means the process already runs inside the fixture, so the script
    // is not entered a second time.
    if (getenv("ZAVIX_NETNS_FIXTURE"))
        return;
    std::vector<char *> args;
    args.push_back(const_cast<char *>("bash"));
    args.push_back(const_cast<char *>(ZAVIX_TUNNEL_FIXTURE));
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    // On success execv replaces this process: bash runs the script with the program's whole argv,
    // argv[0] included, and the list ends with the null that execv needs. Only a failed exec
    // reaches the lines below.
    execv("/bin/bash", args.data());
    perror("tunnel fixture");
    _exit(1);
}

bool available()
{
    return qgetenv("ZAVIX_NETNS_FIXTURE") == "1";
}

QString dir()
{
    return QString::fromLocal8Bit(qgetenv("ZAVIX_TUNNEL_DIR"));
}

QString server()
{
    return QString::fromLocal8Bit(qgetenv("ZAVIX_TUNNEL_SERVER"));
}

int udpPort()
{
    return qEnvironmentVariableIntValue("ZAVIX_TUNNEL_UDP_PORT");
}

int tcpPort()
{
    return qEnvironmentVariableIntValue("ZAVIX_TUNNEL_TCP_PORT");
}

int echoPort()
{
    return qEnvironmentVariableIntValue("ZAVIX_TUNNEL_ECHO_PORT");
}

QString user()
{
    return QString::fromLocal8Bit(qgetenv("ZAVIX_TUNNEL_USER"));
}

QString password()
{
    return QString::fromLocal8Bit(qgetenv("ZAVIX_TUNNEL_PASSWORD"));
}

quint16 freeLoopbackPort()
{
    QTcpServer probe;
    // A port of 0 lets the system choose; when listen fails serverPort() is 0. The probe closes at
    // return, which frees the port for the caller.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened reads as an empty array.
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

bool writeTemplates(const QString &folder, const QString &pkiDir)
{
    if (!QDir().mkpath(folder))
        return false;
    const QByteArray ca = readFile(pkiDir + QStringLiteral("/ca.crt"));
    QByteArray key = readFile(pkiDir + QStringLiteral("/tc.key"));
    key = key.mid(key.indexOf("-----BEGIN"));
    // The greedy match with DotMatchesEverythingOption spans from the first "<ca>" to the last
    // "</tls-crypt>" line end, so everything between them, the blocks included, becomes the two
    // new blocks.
    const QRegularExpression blocks(
        QStringLiteral("<ca>.*</tls-crypt>\n"), QRegularExpression::DotMatchesEverythingOption);
    QDirIterator it(QStringLiteral(":/ovpnconfs"));
    while (it.hasNext()) {
        it.next();
        QString text = QString::fromLatin1(readFile(it.filePath()));
        text.replace(blocks,
            QStringLiteral("<ca>\n%1</ca>\n<tls-crypt>\n%2</tls-crypt>\n")
                .arg(QString::fromLatin1(ca), QString::fromLatin1(key)));
        if (!writeFile(folder + QLatin1Char('/') + it.fileName(), text.toLatin1()))
            return false;
    }
    return true;
}

} // namespace TunnelFixture
