// The user interface as users see it, measured process by process on a private X display with
// Mesa's software OpenGL:
//
// (1) start-up: the program a user starts (bin/zavix, from a scratch program folder of its own,
//     inside the local service's client namespace so that the service answers it as it answers
//     a user), process start to the first frame that shows its page, beside a minimal Qt Quick
//     window program (bin/zavix-bare-window) started the same way; the two alternate, pair
//     after pair, after one warm-up pair; both mark the frame with the same code
//     (app/firstframemarker.h, enabled by the environment);
// (2) resident memory after start with a catalogue of 2,000 locations, with the UI harness
//     (build/tests/zavix-ui-harness: the real main window over the real view model, the
//     Windows stand-ins and a seeded catalogue), beside a minimal window after the same start
//     (--minimal) and that window alone (--bare);
// (3) frame times while the location selector scrolls from top to bottom through 2,000
//     locations of one region, one eighth of its height per frame.
//
// The programs run in namespaces of their own, so the cases need root; they skip with a
// message without it, without Xvfb, the local service or the programs.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include "benchspread.h"
#include "firstframerun.h"
#include "programfolder.h"
#include "tunnelbenchsupport.h"
#include "xserver.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <time.h>
#include <unistd.h>

namespace {

const int starts = 7;
// Pairs of the start-up case after its warm-up pair.
const int startPairs = 9;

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

// The program a user starts and the yardstick, each from the same scratch folder, the same
// namespaces and environment; the program keeps its settings and cache there from one start to
// the next, as a user's installation does.
void BM_UiStartup(benchmark::State &state)
{
    if (geteuid() != 0) {
        state.SkipWithError("needs root (the programs run in namespaces of their own)");
        return;
    }
    if (!QFile::exists(QStringLiteral(ZAVIX_BARE_WINDOW))) {
        state.SkipWithError("bin/zavix-bare-window is not built");
        return;
    }
    if (qEnvironmentVariableIsEmpty("ZAVIX_BIN_DIR"))
        qputenv("ZAVIX_BIN_DIR", ZAVIX_PROGRAM_DIR);
    Display display;
    if (!display.error.empty()) {
        state.SkipWithError(display.error.c_str());
        return;
    }
    TunnelBench::HeldFixture service(QStringLiteral("scripts/local-service.sh"));
    if (!service.start()) {
        state.SkipWithError(qPrintable(service.error));
        return;
    }
    ProgramFolder folder;
    QString error;
    if (!folder.prepare(&error, QStringLiteral("zavix"))) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    QDir().mkpath(folder.path(QStringLiteral("tmp")));
    FirstFrameRun::Place place;
    place.netns = service.env.value(QStringLiteral("ZAVIX_NETNS_CLIENT"));
    place.hosts = service.env.value(QStringLiteral("ZAVIX_SERVICE_HOSTS"));
    place.roots = service.env.value(QStringLiteral("ZAVIX_SERVICE_ROOTS"));
    place.workingDirectory = folder.scratch();
    place.environment = folder.environment();
    place.environment.insert(QStringLiteral("DISPLAY"), display.xserver.display());
    // The single-instance server's socket and every other temporary file: in the folder.
    place.environment.insert(QStringLiteral("TMPDIR"), folder.path(QStringLiteral("tmp")));
    const QString programs[] = { folder.program(), QStringLiteral(ZAVIX_BARE_WINDOW) };

    for (auto _ : state) {
        QVector<double> values[2];
        QVector<double> ratios;
        for (int pair = -1; pair < startPairs; ++pair) {
            double ms[2];
            // Which goes first alternates, so that neither always starts after the other's end.
            for (int i = 0; i < 2; ++i) {
                const int k = (pair + 2 + i) % 2;
                const FirstFrameRun::Result run = FirstFrameRun::run(programs[k], place);
                if (!run.error.isEmpty() || (k == 0 && run.exitCode != 0)) {
                    const QString why = run.error.isEmpty()
                        ? QStringLiteral("zavix ended with %1 on SIGTERM").arg(run.exitCode)
                        : run.error;
                    state.SkipWithError(qPrintable(why));
                    return;
                }
                ms[k] = run.firstFrameMs;
            }
            if (pair < 0)
                continue;
            values[0] << ms[0];
            values[1] << ms[1];
            ratios << ms[0] / ms[1];
        }
        state.SetIterationTime(median(values[0]) / 1000);
        state.counters["first_frame_ms_zavix"] = median(values[0]);
        state.counters["first_frame_ms_bare"] = median(values[1]);
        state.counters["ratio"] = median(ratios);
        reportSpread(state, "ratio", ratios);
        reportSpread(state, "zavix_ms", values[0]);
        reportSpread(state, "bare_ms", values[1]);
        labelEvery(state, "pair ratios", ratios);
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
