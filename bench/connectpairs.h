#pragma once

#include "connecttimeline.h"
#include "tunnelbenchsupport.h"

#include <QVector>

#include <benchmark/benchmark.h>

#include <functional>

// What the two connect cases share: the pairs of a connect through the client and the real
// OpenVPN alone, measured inside a fixture's client namespace, and their report.
namespace TunnelBench {

// Pairs after one that is not counted (the first connect of a run fills caches);
// ZAVIX_BENCH_PAIRS sets another number (a quick look).
int connectPairCount();

struct ConnectPair
{
    double clientMs = 0;
    double aloneMs = 0;
    QVector<ConnectTimeline::Step> timeline;
};

using MeasurePairs = std::function<void(benchmark::State &, HeldFixture &, QVector<ConnectPair> &)>;

// Runs one connect case from the settings of a new installation: holds `fixtureScript` up,
// measures inside its client namespace, checks that no thread is left in there, and reports
// the pairs' ratios (spread, quartiles, ratio of the means) and the timeline of the pair at the
// median under `name`.
void runConnectCase(benchmark::State &state, const char *name, const QString &fixtureScript,
    const MeasurePairs &measurePairs);

} // namespace TunnelBench
