// Connect overhead of the OpenVPN driver: the time from the connect request to
// Connected through QOpenVPN2 (stand-in, management client, credential
// prompts), beside the real OpenVPN started by hand with the same
// configuration and the same credentials against the same server, alternating
// in one run. The server lives in the network namespaces of the tunnel test
// fixture; this thread enters the client namespace for the measurement.
// Needs root and /dev/net/tun; skipped otherwise. Target: overhead < 20 %.
#include "connection/configfilewriter.h"
#include "connection/qopenvpn2.h"
#include "connection/tests/tunnelfixture.h"
#include "core/settings.h"
#include "platform/win/winsim.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {

// The fixture in --hold mode: namespaces and servers stay up while it runs.
class HeldFixture
{
public:
    QHash<QString, QString> env;
    QString error;

    bool start()
    {
        const QString script
            = QFileInfo(QStringLiteral(__FILE__))
                  .absoluteDir()
                  .filePath(QStringLiteral("../connection/tests/tunnel-fixture.sh"));
        process.start(QStringLiteral("bash"), { script, QStringLiteral("--hold") });
        QByteArray out;
        while (process.waitForReadyRead(20000)) {
            out += process.readAllStandardOutput();
            if (out.contains("READY\n") || out.contains("UNAVAILABLE"))
                break;
        }
        if (!out.contains("READY\n")) {
            error = QStringLiteral("needs root, /dev/net/tun and openvpn (network namespaces)");
            return false;
        }
        for (const QByteArray &line : out.split('\n')) {
            const int eq = line.indexOf('=');
            if (eq > 0)
                env.insert(QString::fromLocal8Bit(line.left(eq)),
                    QString::fromLocal8Bit(line.mid(eq + 1)));
        }
        return true;
    }

    ~HeldFixture()
    {
        if (process.state() != QProcess::NotRunning) {
            process.closeWriteChannel();
            if (!process.waitForFinished(20000))
                process.kill();
        }
    }

private:
    QProcess process;
};

// Moves the calling thread (and the processes it starts) into a named network
// namespace and back.
class NamespaceEntry
{
public:
    explicit NamespaceEntry(const QString &name)
    {
        home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = ::open(
            QByteArray("/var/run/netns/" + name.toLocal8Bit()).constData(), O_RDONLY | O_CLOEXEC);
        entered = home >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
        if (target >= 0)
            ::close(target);
    }
    ~NamespaceEntry()
    {
        if (entered)
            ::setns(home, CLONE_NEWNET);
        if (home >= 0)
            ::close(home);
    }
    bool entered = false;

private:
    int home = -1;
};

bool prepareTemplates(const QString &dir, const QString &pki)
{
    ConfigFileWriter init(dir); // makes sure the resources are registered
    return TunnelFixture::writeTemplates(dir, pki);
}

// The real program alone: started, timed until it reports the tunnel up.
double connectByHand(const QString &dir, const QString &credentials)
{
    QProcess openvpn;
    openvpn.setWorkingDirectory(dir);
    openvpn.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    QString program = QStandardPaths::findExecutable(QStringLiteral("openvpn"));
    if (program.isEmpty())
        program = QStandardPaths::findExecutable(
            QStringLiteral("openvpn"), { QStringLiteral("/usr/sbin"), QStringLiteral("/sbin") });
    openvpn.start(program,
        { "--ignore-unknown-option", "dhcp-renew", "--config", "config.ovpn", "--auth-user-pass",
            credentials, "--auth-nocache" });
    QByteArray out;
    double ms = -1;
    while (openvpn.waitForReadyRead(20000)) {
        out += openvpn.readAll();
        if (out.contains("Initialization Sequence Completed")) {
            ms = timer.nsecsElapsed() / 1e6;
            break;
        }
    }
    openvpn.terminate();
    if (!openvpn.waitForFinished(15000))
        openvpn.kill();
    return ms;
}

void dropDebugLines(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        fprintf(stderr, "%s\n", qPrintable(message));
}

// The driver logs every management line; a benchmark run shows warnings only.
class QuietLog
{
public:
    QuietLog() { previous = qInstallMessageHandler(dropDebugLines); }
    ~QuietLog() { qInstallMessageHandler(previous); }

private:
    QtMessageHandler previous = nullptr;
};

void BM_OpenVpnConnectOverhead(benchmark::State &state)
{
    QuietLog quiet;
    HeldFixture fixture;
    if (!fixture.start()) {
        state.SkipWithError(qPrintable(fixture.error));
        return;
    }
    NamespaceEntry inside(fixture.env.value(QStringLiteral("ZAVIX_NETNS_CLIENT")));
    if (!inside.entered) {
        state.SkipWithError("cannot enter the client network namespace");
        return;
    }
    QTemporaryDir work;
    WinSim::setStateDir(work.filePath(QStringLiteral("winsim")));
    const QString templates = work.filePath(QStringLiteral("templates"));
    QDir().mkpath(templates);
    const QString pki = fixture.env.value(QStringLiteral("ZAVIX_TUNNEL_DIR"));
    ConfigFileWriter writer(work.path(), templates + QLatin1Char('/'));
    if (!prepareTemplates(templates, pki)
        || !writer.makeOVPNFile(256, QStringLiteral("UDP"),
            fixture.env.value(QStringLiteral("ZAVIX_TUNNEL_UDP_PORT")),
            fixture.env.value(QStringLiteral("ZAVIX_TUNNEL_SERVER")), true, QString(), false,
            QString(), QString(), {}, QString())) {
        state.SkipWithError("cannot write config.ovpn");
        return;
    }
    const QString user = fixture.env.value(QStringLiteral("ZAVIX_TUNNEL_USER"));
    const QString password = fixture.env.value(QStringLiteral("ZAVIX_TUNNEL_PASSWORD"));
    const QString credentials = work.filePath(QStringLiteral("credentials"));
    {
        QFile f(credentials);
        f.open(QIODevice::WriteOnly);
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        f.write((user + QLatin1Char('\n') + password + QLatin1Char('\n')).toLocal8Bit());
    }
    Settings::instance()->valueOrInit(QStringLiteral("useOpenVPNInsteadOpenSSL"), false);

    OpenVpnConnectParams params;
    params.protocol = Constants::ProtocolType_OPENVPN256;
    params.serverIP = fixture.env.value(QStringLiteral("ZAVIX_TUNNEL_SERVER"));
    params.username = user;
    params.password = password;
    params.ovpnFile = QStringLiteral("config.ovpn");
    params.configPath = work.path();
    params.bWithReconnect = true;

    double clientTotal = 0;
    double handTotal = 0;
    int rounds = 0;
    for (auto _ : state) {
        QOpenVPN2 driver;
        QElapsedTimer timer;
        timer.start();
        const bool up = driver.connect(params);
        const double clientMs = timer.nsecsElapsed() / 1e6;
        driver.disconnect();
        const double handMs = connectByHand(work.path(), credentials);
        if (!up || handMs < 0) {
            state.SkipWithError("a connect failed");
            break;
        }
        state.SetIterationTime(clientMs / 1000.0);
        clientTotal += clientMs;
        handTotal += handMs;
        ++rounds;
    }
    if (rounds > 0) {
        state.counters["client_ms"] = clientTotal / rounds;
        state.counters["openvpn_alone_ms"] = handTotal / rounds;
        state.counters["overhead_pct"] = 100.0 * (clientTotal - handTotal) / handTotal;
    }
}

} // namespace

BENCHMARK(BM_OpenVpnConnectOverhead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
