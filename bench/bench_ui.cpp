// The user interface as users see it, measured process by process on a private X display with
// Mesa's software OpenGL:
//
// (1) start-up: the program a user starts (bin/zavix, from a scratch program folder of its own,
//     inside the local service's client namespace so that the service answers it as it answers
//     a user), process start to the first frame that shows its page, beside a minimal Qt Quick
//     window program (bin/zavix-bare-window) started the same way; the two alternate, pair
//     after pair, after one warm-up pair; both mark the frame with the same code
//     (app/firstframemarker.h, enabled by the environment);
// (2) resident memory of the same program after its start, once it shows its page and has
//     applied the service's catalogue of 2,000 locations (its log says so, after the service
//     answered its fetch), beside the same window after its first frame, both started as in
//     (1); and, as a second yardstick, the UI harness (build/tests/zavix-ui-harness: the real
//     main window over the real view model, the Windows stand-ins and a seeded catalogue)
//     beside a minimal window after the same start (--minimal) and that window alone (--bare);
// (3) frame times while the location selector scrolls from top to bottom through 2,000
//     locations of one region, one eighth of its height per frame.
//
// The programs run in namespaces of their own, so the cases need root; they skip with a
// message without it, without Xvfb, the local service or the programs.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSaveFile>
#include <QStringList>

#include "benchspread.h"
#include "cataloguedocuments.h"
#include "firstframerun.h"
#include "programfolder.h"
#include "tunnelbenchsupport.h"
#include "xserver.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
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

// Replaces `path` whole: a reader sees the old content or the new, never a part.
bool writeWhole(const QString &path, const QByteArray &content)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size()
        && file.commit();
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
class RealProgram
{
public:
    RealProgram()
        : service(QStringLiteral("scripts/local-service.sh"))
    { }

    // False, with the reason in `error`, when a program, the display or the service is missing.
    bool prepare()
    {
        if (geteuid() != 0) {
            error = QStringLiteral("needs root (the programs run in namespaces of their own)");
            return false;
        }
        if (!QFile::exists(QStringLiteral(ZAVIX_BARE_WINDOW))) {
            error = QStringLiteral("bin/zavix-bare-window is not built");
            return false;
        }
        if (qEnvironmentVariableIsEmpty("ZAVIX_BIN_DIR"))
            qputenv("ZAVIX_BIN_DIR", ZAVIX_PROGRAM_DIR);
        if (!display.error.empty()) {
            error = QString::fromStdString(display.error);
            return false;
        }
        if (!service.start()) {
            error = service.error;
            return false;
        }
        if (!folder.prepare(&error, QStringLiteral("zavix")))
            return false;
        QDir().mkpath(folder.path(QStringLiteral("tmp")));
        place.netns = service.env.value(QStringLiteral("ZAVIX_NETNS_CLIENT"));
        place.hosts = service.env.value(QStringLiteral("ZAVIX_SERVICE_HOSTS"));
        place.roots = service.env.value(QStringLiteral("ZAVIX_SERVICE_ROOTS"));
        place.workingDirectory = folder.scratch();
        place.environment = folder.environment();
        place.environment.insert(QStringLiteral("DISPLAY"), display.xserver.display());
        // The single-instance server's socket and every other temporary file: in the folder.
        place.environment.insert(QStringLiteral("TMPDIR"), folder.path(QStringLiteral("tmp")));
        programs[0] = folder.program();
        programs[1] = QStringLiteral(ZAVIX_BARE_WINDOW);
        return true;
    }

    // One start of program `k` (0 zavix, 1 the window); false, with the reason in `error`,
    // when it failed or zavix did not end with 0 on SIGTERM.
    bool run(int k, FirstFrameRun::Result *result, const std::function<bool()> &settled = {})
    {
        *result = FirstFrameRun::run(programs[k], place, settled);
        if (!result->error.isEmpty())
            error = result->error;
        else if (k == 0 && result->exitCode != 0)
            error = QStringLiteral("zavix ended with %1 on SIGTERM").arg(result->exitCode);
        return error.isEmpty();
    }

    Display display;
    TunnelBench::HeldFixture service;
    ProgramFolder folder;
    FirstFrameRun::Place place;
    QString programs[2];
    QString error;
};

void BM_UiStartup(benchmark::State &state)
{
    RealProgram real;
    if (!real.prepare()) {
        state.SkipWithError(qPrintable(real.error));
        return;
    }
    for (auto _ : state) {
        QVector<double> values[2];
        QVector<double> beforeExec[2];
        QVector<double> ratios;
        for (int pair = -1; pair < startPairs; ++pair) {
            double ms[2];
            double fork[2];
            // Which goes first alternates, so that neither always starts after the other's end.
            for (int i = 0; i < 2; ++i) {
                const int k = (pair + 2 + i) % 2;
                FirstFrameRun::Result run;
                if (!real.run(k, &run)) {
                    state.SkipWithError(qPrintable(real.error));
                    return;
                }
                ms[k] = run.firstFrameMs;
                fork[k] = run.beforeExecMs;
            }
            if (pair < 0)
                continue;
            values[0] << ms[0];
            values[1] << ms[1];
            beforeExec[0] << fork[0];
            beforeExec[1] << fork[1];
            ratios << ms[0] / ms[1];
        }
        state.SetIterationTime(median(values[0]) / 1000);
        // Left out of the figure: the benchmark's fork of itself and the namespaces entered.
        state.counters["before_exec_ms_zavix"] = median(beforeExec[0]);
        state.counters["before_exec_ms_bare"] = median(beforeExec[1]);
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

// The service's catalogue becomes `count` locations: the two documents are written beside the
// service's own and every address that serves a catalogue document serves them instead.
bool serveCatalogue(const QHash<QString, QString> &service, int count, QString *error)
{
    const QString documents = service.value(QStringLiteral("ZAVIX_SERVICE_DOCUMENTS"));
    const QString scenarioPath = service.value(QStringLiteral("ZAVIX_SERVICE_SCENARIO"));
    const QString desktop = documents + QStringLiteral("/locations-desktop-%1.json").arg(count);
    const QString ike = documents + QStringLiteral("/ike-winmac-%1.json").arg(count);
    const int ikeCount = 100;
    QFile scenarioFile(scenarioPath);
    if (!writeWhole(
            desktop, CatalogueDocuments::desktop(count - ikeCount, QStringLiteral("127.0.")))
        || !writeWhole(ike, CatalogueDocuments::ike(ikeCount))
        || !scenarioFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot write the catalogue into ") + documents;
        return false;
    }
    QJsonObject scenario = QJsonDocument::fromJson(scenarioFile.readAll()).object();
    QJsonObject routes = scenario.value(QStringLiteral("routes")).toObject();
    int served = 0;
    for (auto it = routes.begin(); it != routes.end(); ++it) {
        QString file;
        if (it.key().endsWith(QLatin1String("/locations-desktop.json")))
            file = desktop;
        else if (it.key().endsWith(QLatin1String("/ike-winmac.json")))
            file = ike;
        if (file.isEmpty())
            continue;
        QJsonObject reply = it.value().toObject();
        reply.insert(QStringLiteral("body_file"), file);
        it.value() = reply;
        ++served;
    }
    if (served == 0) {
        *error = QStringLiteral("the service's scenario serves no catalogue");
        return false;
    }
    scenario.insert(QStringLiteral("routes"), routes);
    if (!writeWhole(scenarioPath, QJsonDocument(scenario).toJson())) {
        *error = QStringLiteral("cannot rewrite ") + scenarioPath;
        return false;
    }
    return true;
}

// How many requests for the desktop catalogue the service answered, by its access log.
int catalogueFetches(const QString &accessLog)
{
    QFile file(accessLog);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    int fetches = 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.value(QStringLiteral("path"))
                .toString()
                .endsWith(QLatin1String("/locations-desktop.json"))
            && entry.value(QStringLiteral("status")).toInt() == 200)
            ++fetches;
    }
    return fetches;
}

// For a start of zavix that begins now: holds once the service has answered a fetch of the
// catalogue for it and the program's log (emptied by each start before its window shows) says
// that a catalogue of `count` locations reached its lists. Without the fetch, a catalogue it
// stored in an earlier start could be the one applied.
std::function<bool()> catalogueApplied(const QString &log, const QString &accessLog, int count)
{
    const int before = catalogueFetches(accessLog);
    const QByteArray line = "] [D] locations applied: " + QByteArray::number(count) + "\r\n";
    return [=] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(line)
            && catalogueFetches(accessLog) > before;
    };
}

// Resident memory of the program a user starts, with the service's catalogue of 2,000
// locations applied and its page on the screen, beside the yardstick after its first frame.
void BM_UiMemory2000Locations(benchmark::State &state)
{
    RealProgram real;
    if (!real.prepare()) {
        state.SkipWithError(qPrintable(real.error));
        return;
    }
    QString error;
    if (!serveCatalogue(real.service.env, 2000, &error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    const QString log = real.folder.path(QStringLiteral("log.txt"));
    const QString accessLog = real.service.env.value(QStringLiteral("ZAVIX_SERVICE_ACCESS_LOG"));
    for (auto _ : state) {
        QVector<double> values[2];
        QVector<double> ratios;
        for (int pair = -1; pair < starts; ++pair) {
            double mb[2];
            for (int i = 0; i < 2; ++i) {
                const int k = (pair + 2 + i) % 2;
                FirstFrameRun::Result run;
                std::function<bool()> settled;
                if (k == 0)
                    settled = catalogueApplied(log, accessLog, 2000);
                if (!real.run(k, &run, settled)) {
                    state.SkipWithError(qPrintable(real.error));
                    return;
                }
                mb[k] = run.rssMb;
            }
            if (pair < 0)
                continue;
            values[0] << mb[0];
            values[1] << mb[1];
            ratios << mb[0] / mb[1];
        }
        state.counters["rss_mb_zavix"] = median(values[0]);
        state.counters["rss_mb_bare"] = median(values[1]);
        state.counters["ratio"] = median(ratios);
        reportSpread(state, "ratio", ratios);
        reportSpread(state, "zavix_mb", values[0]);
        reportSpread(state, "bare_mb", values[1]);
        labelEveryRatio(state, "pair ratios", ratios);
    }
}
BENCHMARK(BM_UiMemory2000Locations)->Unit(benchmark::kMillisecond)->Iterations(1);

// The UI harness beside a minimal window after the same start (--minimal) and that window
// alone (--bare), with a seeded catalogue of 2,000 locations: what the user interface itself
// holds, without the program's network, service and latency work.
void BM_UiHarnessMemory2000Locations(benchmark::State &state)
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
BENCHMARK(BM_UiHarnessMemory2000Locations)->Unit(benchmark::kMillisecond)->Iterations(1);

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
