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
#include "benchspread.h"
#include "connection/configfilewriter.h"
#include "connection/qopenvpn2.h"
#include "connection/tests/tunnelfixture.h"
#include "connecttimeline.h"
#include "newinstallationsettings.h"
#include "platform/win/winsim.h"
#include "system/systemhelper.h"
#include "tunnelbenchsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

using namespace TunnelBench;

// Pairs after one that is not counted (the first connect of a run fills caches);
// ZAVIX_BENCH_PAIRS sets another number (a quick look).
const int pairs = qEnvironmentVariableIntValue("ZAVIX_BENCH_PAIRS") > 0
    ? qEnvironmentVariableIntValue("ZAVIX_BENCH_PAIRS")
    : 41;

bool prepareTemplates(const QString &dir, const QString &pki)
{
    ConfigFileWriter init(dir); // makes sure the resources are registered
    return TunnelFixture::writeTemplates(dir, pki);
}

struct Pair
{
    double clientMs = 0;
    double aloneMs = 0;
    QVector<ConnectTimeline::Step> timeline;
};

// The pairs of one run, inside the client namespace.
void measurePairs(benchmark::State &state, HeldFixture &fixture, QVector<Pair> &measured)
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
        Pair pair;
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
    NewInstallationSettings newInstallation;
    QuietLog quiet;
    HeldFixture fixture(QStringLiteral("connection/tests/tunnel-fixture.sh"));
    std::unique_ptr<NamespaceEntry> inside;
    QString error;
    if (!startInside(fixture, inside, &error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    QVector<Pair> measured;
    measurePairs(state, fixture, measured);
    // The system layer's watcher threads were started in here with it: it ends with the case.
    SystemHelper::instance()->finalize();
    SystemHelper::release();
    const QStringList left = inside->leave();
    if (!left.isEmpty()) {
        state.SkipWithError(
            qPrintable(QStringLiteral("threads left in the client namespace: ") + left.join(", ")));
        return;
    }
    if (measured.isEmpty())
        return;

    QVector<double> ratios, clientMs, aloneMs;
    for (const Pair &pair : qAsConst(measured)) {
        ratios << pair.clientMs / pair.aloneMs;
        clientMs << pair.clientMs;
        aloneMs << pair.aloneMs;
    }
    reportSpread(state, "ratio", ratios);
    reportQuartiles(state, "ratio", ratios);
    reportSpread(state, "client_ms", clientMs);
    reportSpread(state, "openvpn_alone_ms", aloneMs);
    // Over pairs that cover the second evenly, the means are what a connect at any moment
    // costs on average; their ratio counts the pairs that a second of OpenVPN's later.
    double clientSum = 0;
    double aloneSum = 0;
    for (const Pair &pair : qAsConst(measured)) {
        clientSum += pair.clientMs;
        aloneSum += pair.aloneMs;
    }
    state.counters["client_ms_mean"] = clientSum / measured.size();
    state.counters["openvpn_alone_ms_mean"] = aloneSum / measured.size();
    state.counters["ratio_of_means"] = clientSum / aloneSum;
    labelEveryRatio(state, "ratios", ratios);
    const Pair &middle = measured.at(indexOfMedian(ratios));
    fprintf(stderr,
        "BM_OpenVpnConnectOverhead: the pair at the median, %.0f ms beside %.0f ms alone:\n%s",
        middle.clientMs, middle.aloneMs, qPrintable(ConnectTimeline::format(middle.timeline)));
}

} // namespace

BENCHMARK(BM_OpenVpnConnectOverhead)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(pairs);
