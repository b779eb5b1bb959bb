#pragma once

#include <QByteArray>
#include <QString>

// Tests that need real OpenVPN servers and a TUN device run inside the network
// namespaces of tunnel-fixture.sh. main() hands itself over to the fixture
// first; the fixture runs the same test binary again inside the client
// namespace and removes everything afterwards.
namespace TunnelFixture {

// Re-runs the program through the fixture unless already inside it; returns
// only when the program should go on (inside the fixture, or unavailable).
void enter(int argc, char **argv);

bool available();
QString dir();
QString server();
int udpPort();
int tcpPort();
QString user();
QString password();
quint16 freeLoopbackPort();

} // namespace TunnelFixture

#define ZAVIX_TUNNEL_TEST_MAIN(TestObject)                                                         \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        TunnelFixture::enter(argc, argv);                                                          \
        QCoreApplication app(argc, argv);                                                          \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
