#include "connectpairs.h"

#include "benchspread.h"
#include "newinstallationsettings.h"
#include "system/systemhelper.h"

#include <cstdio>

namespace TunnelBench {

int connectPairCount()
{
    const int asked = qEnvironmentVariableIntValue("ZAVIX_BENCH_PAIRS");
    return asked > 0 ? asked : 41;
}

void runConnectCase(benchmark::State &state, const char *name, const QString &fixtureScript,
    const MeasurePairs &measurePairs)
{
    NewInstallationSettings newInstallation;
    QuietLog quiet;
    HeldFixture fixture(fixtureScript);
    std::unique_ptr<NamespaceEntry> inside;
    QString error;
    if (!startInside(fixture, inside, &error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    QVector<ConnectPair> measured;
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
    for (const ConnectPair &pair : qAsConst(measured)) {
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
    for (const ConnectPair &pair : qAsConst(measured)) {
        clientSum += pair.clientMs;
        aloneSum += pair.aloneMs;
    }
    state.counters["client_ms_mean"] = clientSum / measured.size();
    state.counters["openvpn_alone_ms_mean"] = aloneSum / measured.size();
    state.counters["ratio_of_means"] = clientSum / aloneSum;
    labelEveryRatio(state, "ratios", ratios);
    const ConnectPair &middle = measured.at(indexOfMedian(ratios));
    fprintf(stderr, "%s: the pair at the median, %.0f ms beside %.0f ms alone:\n%s", name,
        middle.clientMs, middle.aloneMs, qPrintable(ConnectTimeline::format(middle.timeline)));
}

} // namespace TunnelBench
