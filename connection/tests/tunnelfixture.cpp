#include "tunnelfixture.h"

#include <QHostAddress>
#include <QTcpServer>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace TunnelFixture {

void enter(int argc, char **argv)
{
    if (getenv("ZAVIX_NETNS_FIXTURE"))
        return;
    std::vector<char *> args;
    args.push_back(const_cast<char *>("bash"));
    args.push_back(const_cast<char *>(ZAVIX_TUNNEL_FIXTURE));
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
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
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace TunnelFixture
