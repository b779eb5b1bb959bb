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
// A UDP server whose pushed options spell one of OpenVPN's state words and a
// prompt ("CONNECTED," and "PASSWORD:Verification Failed"), which OpenVPN's log
// shows as the options arrive.
int echoPort();
QString user();
QString password();
quint16 freeLoopbackPort();

QByteArray readFile(const QString &path);
bool writeFile(const QString &path, const QByteArray &data);

// Writes the client's configuration templates into folder with the CA and
// tls-crypt key of the PKI in pkiDir (the fixture's by default) in place of the
// built-in ones, so that a "config.ovpn" written from them reaches the fixture's
// servers.
bool writeTemplates(const QString &folder, const QString &pkiDir = dir());

} // namespace TunnelFixture

// Without the fixture (not root, no TUN device, no openvpn) the cases that
// need it skip themselves; when nothing else failed the program then exits
// with 77, which CTest reports as skipped (ZAVIX_TEST_SKIPPED), not passed.
#define ZAVIX_TUNNEL_TEST_MAIN(TestObject)                                                         \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        TunnelFixture::enter(argc, argv);                                                          \
        QCoreApplication app(argc, argv);                                                          \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        const int failures = QTest::qExec(&tc, argc, argv);                                        \
        return failures == 0 && !TunnelFixture::available() ? 77 : failures;                       \
    }
