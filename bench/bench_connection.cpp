// Connect overhead of the OpenVPN driver: the time from the connect request to
// Connected through QOpenVPN2 (stand-in, management client, credential
// prompts), beside the real OpenVPN started by hand with the same
// configuration and the same credentials against the same server, alternating
// in one run. The server lives in the network namespaces of the tunnel test
// fixture; this thread enters the client namespace for the measurement.
// Needs root and /dev/net/tun; skipped otherwise. Target: overhead < 20 %.
#include "benchspread.h"
#include "connection/configfilewriter.h"
#include "connection/qopenvpn2.h"
#include "connection/tests/tunnelfixture.h"
#include "core/settings.h"
#include "platform/win/winsim.h"
#include "tunnelbenchsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace TunnelBench;

bool prepareTemplates(const QString &dir, const QString &pki)
{
    ConfigFileWriter init(dir); // makes sure the resources are registered
    return TunnelFixture::writeTemplates(dir, pki);
}

void BM_OpenVpnConnectOverhead(benchmark::State &state)
{
    QuietLog quiet;
    HeldFixture fixture(QStringLiteral("connection/tests/tunnel-fixture.sh"));
    std::unique_ptr<NamespaceEntry> inside;
    QString error;
    if (!startInside(fixture, inside, &error)) {
        state.SkipWithError(qPrintable(error));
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
    if (!writeCredentials(credentials, user, password)) {
        state.SkipWithError("cannot write the credentials file");
        return;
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
    QVector<double> ratios;
    for (auto _ : state) {
        QOpenVPN2 driver;
        QElapsedTimer timer;
        timer.start();
        const bool up = driver.connect(params);
        const double clientMs = timer.nsecsElapsed() / 1e6;
        driver.disconnect();
        const double handMs = connectOpenVpnAlone(work.path(), credentials);
        if (!up || handMs < 0) {
            state.SkipWithError("a connect failed");
            break;
        }
        state.SetIterationTime(clientMs / 1000.0);
        clientTotal += clientMs;
        handTotal += handMs;
        ratios << clientMs / handMs;
        ++rounds;
    }
    reportSpread(state, "ratio", ratios);
    if (rounds > 0) {
        state.counters["client_ms"] = clientTotal / rounds;
        state.counters["openvpn_alone_ms"] = handTotal / rounds;
        state.counters["overhead_pct"] = 100.0 * (clientTotal - handTotal) / handTotal;
    }
}

} // namespace

BENCHMARK(BM_OpenVpnConnectOverhead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
