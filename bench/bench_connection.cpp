// Connect overhead of the OpenVPN driver: the time from the connect request to
// Connected through QOpenVPN2 (stand-in, management client, credential
// prompts), beside the real OpenVPN started by hand with the same
// configuration and the same credentials against the same server, in
// alternating pairs; the figure is the median of the pairs' ratios (OpenVPN's
// own time varies by hundreds of milliseconds here), and the timeline of the
// pair at the median is printed after the case. The server lives in the
// network namespaces of the tunnel test fixture; this thread enters the client
// namespace for the measurement. Settings of a new installation. Needs root
// and /dev/net/tun; skipped otherwise. Target: under 1.1x OpenVPN alone.
#include "connection/configfilewriter.h"
#include "connection/qopenvpn2.h"
#include "connection/tests/tunnelfixture.h"
#include "connectpairs.h"
#include "platform/win/winsim.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

using namespace TunnelBench;

const int pairs = connectPairCount();

bool prepareTemplates(const QString &dir, const QString &pki)
{
    ConfigFileWriter init(dir); // makes sure the resources are registered
    return TunnelFixture::writeTemplates(dir, pki);
}

// The pairs of one run, inside the client namespace.
void measurePairs(benchmark::State &state, HeldFixture &fixture, QVector<ConnectPair> &measured)
{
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

    OpenVpnConnectParams params;
    params.protocol = Constants::ProtocolType_OPENVPN256;
    params.serverIP = fixture.env.value(QStringLiteral("ZAVIX_TUNNEL_SERVER"));
    params.username = user;
    params.password = password;
    params.ovpnFile = QStringLiteral("config.ovpn");
    params.configPath = work.path();
    params.bWithReconnect = true;

    ConnectTimeline timeline;
    bool warmedUp = false;
    int index = 0;
    for (auto _ : state) {
        ConnectPair pair;
        const int phase = phaseOfPair(index++, pairs);
        for (;;) {
            QOpenVPN2 driver;
            waitForPhase(phase);
            QElapsedTimer timer;
            timer.start();
            timeline.start();
            const bool up = driver.connect(params);
            pair.clientMs = timer.nsecsElapsed() / 1e6;
            timeline.mark(QStringLiteral("connect() returns"));
            pair.timeline = timeline.steps();
            driver.disconnect();
            waitForPhase(phase);
            pair.aloneMs = connectOpenVpnAlone(work.path(), credentials);
            if (!up || pair.aloneMs < 0) {
                state.SkipWithError("a connect failed");
                return;
            }
            if (warmedUp)
                break;
            warmedUp = true;
        }
        state.SetIterationTime(pair.clientMs / 1000.0);
        measured << pair;
    }
}

void BM_OpenVpnConnectOverhead(benchmark::State &state)
{
    runConnectCase(state, "BM_OpenVpnConnectOverhead",
        QStringLiteral("connection/tests/tunnel-fixture.sh"), measurePairs);
}

} // namespace

BENCHMARK(BM_OpenVpnConnectOverhead)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(pairs);
