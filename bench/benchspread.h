#pragma once

#include <QVector>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>

// The spread of one figure over a case's repetitions: "<name>_min", "<name>_median" and
// "<name>_max" as counters, so that a ratio is never read from a mean alone.
inline void reportSpread(benchmark::State &state, const std::string &name, QVector<double> values)
{
    if (values.isEmpty())
        return;
    std::sort(values.begin(), values.end());
    state.counters[name + "_min"] = values.first();
    state.counters[name + "_median"] = values.at(values.size() / 2);
    state.counters[name + "_max"] = values.last();
}

// Every repetition's figure, in the order they ran, as the case's label ("name: a b c").
inline void labelEvery(
    benchmark::State &state, const std::string &name, const QVector<double> &values)
{
    std::string text = name + ":";
    for (double value : values) {
        char item[32];
        std::snprintf(item, sizeof(item), " %.1f", value);
        text += item;
    }
    state.SetLabel(text);
}

// The quartiles of a figure over a case's repetitions, "<name>_p25" and "<name>_p75" (nearest
// rank), beside reportSpread's extremes: how far the middle half of the figures spreads.
inline void reportQuartiles(
    benchmark::State &state, const std::string &name, QVector<double> values)
{
    if (values.isEmpty())
        return;
    std::sort(values.begin(), values.end());
    state.counters[name + "_p25"] = values.at(values.size() / 4);
    state.counters[name + "_p75"] = values.at(values.size() * 3 / 4);
}

// Where, in the order they ran, the repetition is whose figure reportSpread gives as the
// median.
inline int indexOfMedian(const QVector<double> &values)
{
    QVector<int> order(values.size());
    for (int i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(
        order.begin(), order.end(), [&](int a, int b) { return values.at(a) < values.at(b); });
    return order.isEmpty() ? -1 : order.at(order.size() / 2);
}

// labelEvery with two decimals (ratios).
inline void labelEveryRatio(
    benchmark::State &state, const std::string &name, const QVector<double> &values)
{
    std::string text = name + ":";
    for (double value : values) {
        char item[32];
        std::snprintf(item, sizeof(item), " %.2f", value);
        text += item;
    }
    state.SetLabel(text);
}
