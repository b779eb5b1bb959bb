// The user interface as users see it, measured process by process with the UI harness
// (build/tests/zavix-ui-harness: the real main window over the real view model, the Windows
// stand-ins and a seeded catalogue) on a private X display with Mesa's software OpenGL:
//
// (1) start-up: process start to the first frame that shows the standard skin's connect page,
//     beside a minimal Qt Quick window of the same size started the same way (same program,
//     same view model and seeding: --minimal) and beside that window alone (--bare), in the
//     same run, each the median of several starts after one warm-up start;
// (2) resident memory after start with a catalogue of 2,000 locations, beside the same two
//     windows;
// (3) frame times while the location selector scrolls from top to bottom through 2,000
//     locations of one region, one eighth of its height per frame.
//
// The harness enters namespaces of its own, so the cases need root; they skip with a message
// without it, without Xvfb or without the harness.
#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include "benchspread.h"
#include "xserver.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <time.h>
#include <unistd.h>

namespace {

const int starts = 7;

qint64 monotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

double median(QVector<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// A private X display for the harness runs (scripts/xserver.sh, as the tests have), removed
// with the object.
class Display
{
public:
    Display()
    {
        QString reason;
        if (!xserver.start(&reason))
            error = reason.toStdString();
    }

    XServer xserver;
    std::string error;
};

struct Run
{
    double firstFrameMs = -1;
    double rssMb = -1;
    QString scroll;
    bool ok = false;
};

class Harness
{
public:
    Harness()
    {
        if (geteuid() != 0)
            error = "needs root (the UI harness makes namespaces of its own)";
        else if (!QFile::exists(QStringLiteral(ZAVIX_UI_HARNESS)))
            error = "the UI harness is not built";
        else if (!display.error.empty())
            error = display.error.c_str();
    }

    Run run(const QStringList &arguments)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display.xserver.display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
        env.remove(QStringLiteral("QT_QUICK_BACKEND"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.setStandardErrorFile(QProcess::nullDevice());
        const qint64 start = monotonicNs();
        process.start(QStringLiteral(ZAVIX_UI_HARNESS), arguments);
        Run result;
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            return result;
        }
        const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
        for (const QByteArray &line : lines) {
            if (line.startsWith("ZAVIX_FIRST_FRAME "))
                result.firstFrameMs = (line.mid(18).toLongLong() - start) / 1e6;
            else if (line.startsWith("ZAVIX_RSS_KB "))
                result.rssMb = line.mid(13).toDouble() / 1024;
            else if (line.startsWith("ZAVIX_SCROLL "))
                result.scroll = QString::fromLatin1(line.mid(13));
        }
        result.ok = process.exitCode() == 0 && result.firstFrameMs > 0;
        return result;
    }

    Display display;
    const char *error = nullptr;
};

// The user interface, the minimal window after the same start, the minimal window alone.
const QStringList kinds[] = { {}, { QStringLiteral("--minimal") }, { QStringLiteral("--bare") } };

void reportBeside(benchmark::State &state, const char *what, const QVector<double> (&values)[3])
{
    const double ui = median(values[0]);
    const double minimal = median(values[1]);
    const double bare = median(values[2]);
    state.counters[std::string(what) + "_ui"] = ui;
    state.counters[std::string(what) + "_minimal"] = minimal;
    state.counters[std::string(what) + "_bare"] = bare;
    state.counters["ratio"] = minimal > 0 ? ui / minimal : 0;
    state.counters["ratio_bare"] = bare > 0 ? ui / bare : 0;
    // The starts ran interleaved: each round's own ratios give the spread.
    QVector<double> ratios, ratiosBare;
    for (int i = 0; i < values[0].size(); ++i) {
        ratios << values[0].at(i) / values[1].at(i);
        ratiosBare << values[0].at(i) / values[2].at(i);
    }
    reportSpread(state, "ratio", ratios);
    reportSpread(state, "ratio_bare", ratiosBare);
}

// Runs each kind `starts` times, interleaved, after one warm-up start of each; the value of
// a run is taken by `take`.
template<typename Take>
bool measureBeside(benchmark::State &state, Harness &harness, const QStringList &extra,
    QVector<double> (&values)[3], Take take)
{
    for (int round = -1; round < starts; ++round) {
        for (int k = 0; k < 3; ++k) {
            QStringList arguments = kinds[k] + extra;
            if (k == 2)
                arguments = kinds[k];
            arguments << QStringLiteral("--quit-when-ready");
            const Run run = harness.run(arguments);
            if (!run.ok) {
                state.SkipWithError("a harness run failed");
                return false;
            }
            if (round >= 0)
                values[k] << take(run);
        }
    }
    return true;
}

void BM_UiStartup(benchmark::State &state)
{
    Harness harness;
    if (harness.error) {
        state.SkipWithError(harness.error);
        return;
    }
    for (auto _ : state) {
        QVector<double> values[3];
        if (!measureBeside(state, harness, {}, values, [](const Run &r) { return r.firstFrameMs; }))
            return;
        state.SetIterationTime(median(values[0]) / 1000);
        reportBeside(state, "first_frame_ms", values);
    }
}
BENCHMARK(BM_UiStartup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_UiMemory2000Locations(benchmark::State &state)
{
    Harness harness;
    if (harness.error) {
        state.SkipWithError(harness.error);
        return;
    }
    const QStringList extra { QStringLiteral("--locations"), QStringLiteral("2000") };
    for (auto _ : state) {
        QVector<double> values[3];
        if (!measureBeside(state, harness, extra, values, [](const Run &r) { return r.rssMb; }))
            return;
        reportBeside(state, "rss_mb", values);
    }
}
BENCHMARK(BM_UiMemory2000Locations)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_UiScrollLocations2000(benchmark::State &state)
{
    Harness harness;
    if (harness.error) {
        state.SkipWithError(harness.error);
        return;
    }
    for (auto _ : state) {
        const Run run = harness.run({ QStringLiteral("--locations"), QStringLiteral("2000"),
            QStringLiteral("--one-region"), QStringLiteral("--scroll") });
        if (!run.ok || run.scroll.isEmpty() || run.scroll.startsWith(QLatin1String("error"))) {
            state.SkipWithError("the scroll run failed");
            return;
        }
        // "frames=N mean=.. p50=.. p95=.. max=.. over33=.."
        const QStringList fields = run.scroll.split(QLatin1Char(' '));
        for (const QString &field : fields) {
            const QStringList pair = field.split(QLatin1Char('='));
            if (pair.size() != 2)
                continue;
            const std::string name = pair.at(0).toStdString();
            const bool count = name == "frames" || name == "over33";
            state.counters[count ? name : name + "_ms"] = pair.at(1).toDouble();
        }
    }
}
BENCHMARK(BM_UiScrollLocations2000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
