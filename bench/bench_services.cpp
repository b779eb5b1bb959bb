// Online services: (1) a catalogue of 2,000 and of 20,000 locations through the view model's
// catalogue object as the program runs it, at a start (a new view model: empty lists, a tray
// menu that never listed a location) and at a refresh (the same catalogue again, merged into
// the lists that show it): fetched over HTTPS from the local fixture server, read and built in
// the catalogue's worker, stored and applied, until the list shows it, alternating with curl
// fetching the same two documents, with the ratio's spread and the GUI thread's steps (their
// sum and the longest); (2) applying a refreshed catalogue alone, from memory, in the GUI
// thread through the real view model (merge into its locations, validLocations, the tray menu,
// favourites) at 2,000 and 20,000 locations; (3) one latency round of 20,000 results reaching
// the view model's handler of the catalogue's pingMeasured as queued events from another
// thread; (4) the read-and-build of 2,000 alone, from memory; (5) the latency of 100 loopback
// servers measured through the ping threads and the ping stand-in, beside the ideal for 5 pings
// at a time. Every case starts from the settings of a new installation.
//
// The benchmark starts its own fixture server (the tests' FixtureServer) on
// 127.0.0.1 with a certificate authority made for the run, which this process
// and curl trust for the run only. Nothing leaves the loopback interface. It skips with a message
// when openssl, python3, curl or the ping stand-in is missing.
#include "app/model.h"
#include "benchspread.h"
#include "cataloguedocuments.h"
#include "core/alog.h"
#include "core/settingoption.h"
#include "core/settings.h"
#include "fixtureserver.h"
#include "guisteps.h"
#include "newinstallationsettings.h"
#include "platform/win/winsim.h"
#include "services/getlocations.h"
#include "services/getlocationsworker.h"
#include "services/locationsparser.h"
#include "system/systemhelper.h"
#include "testcertificates.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

const int desktopCount = 1900;
const int ikeCount = 100;
const int latencyServers = 100;

void quietHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        fprintf(stderr, "%s\n", qPrintable(message));
}

// Keeps the catalogue's per-location log lines (and, under a QCoreApplication,
// one pixmap warning per flag) off the console while it lives. The program's own
// log is set up first, with its settings of a new installation (no detailed
// debug: info lines are left out), so the code under test sees the log it has
// in the program.
QtMessageHandler installQuietHandler()
{
    ALog::start();
    ALog::setInfoEnabled(false);
    return qInstallMessageHandler(quietHandler);
}

struct QuietLog
{
    QtMessageHandler previous = installQuietHandler();
    ~QuietLog() { qInstallMessageHandler(previous); }
};

// The local HTTPS peer of the benchmarks, started once per run.
class Fixture
{
public:
    static Fixture &get()
    {
        static Fixture fixture;
        return fixture;
    }

    QString error;
    QString caPath;
    QString desktopUrl;
    QString ikeUrl;
    qint64 bytes = 0;

    void serve(const QByteArray &desktop, const QByteArray &ike)
    {
        writeFile("desktop.json", desktop);
        writeFile("ike.json", ike);
        bytes = desktop.size() + ike.size();
    }

private:
    Fixture()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty()) {
            error = QStringLiteral("needs openssl and python3");
            return;
        }
        const QString d = dir.path();
        if (!certs.create(d + QStringLiteral("/pki"), {}, &error))
            return;
        caPath = certs.caCertificate();
        // This process trusts the run's CA, the way the system roots are trusted
        // by the program; fetchUrlSync itself is unchanged.
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setCaCertificates(conf.caCertificates() + QSslCertificate::fromPath(caPath));
        QSslConfiguration::setDefaultConfiguration(conf);

        if (!server.start(d, certs, QStringLiteral("127.0.0.1"), { 0, -1, -1 }, &error))
            return;
        server.setRoutes({ { QStringLiteral("/api/locations-desktop.json"),
                               QJsonObject { { QStringLiteral("body_file"),
                                   d + QStringLiteral("/desktop.json") } } },
            { QStringLiteral("/api/ike-winmac.json"),
                QJsonObject {
                    { QStringLiteral("body_file"), d + QStringLiteral("/ike.json") } } } });
        const QString base = QStringLiteral("https://127.0.0.1:%1/api/").arg(server.ports().https);
        desktopUrl = base + QStringLiteral("locations-desktop.json");
        ikeUrl = base + QStringLiteral("ike-winmac.json");
    }

    void writeFile(const char *name, const QByteArray &content)
    {
        QFile f(dir.path() + QLatin1Char('/') + QLatin1String(name));
        f.open(QIODevice::WriteOnly);
        f.write(content);
    }

    QTemporaryDir dir;
    TestCertificates certs;
    FixtureServer server;
};

// curl fetching the two documents in one process, as the yardstick: the time of its two
// transfers as it reports them itself (from the start of each transfer to its end, the TLS
// handshake included), so that its own start (about 16 ms here, that the client does not pay)
// stays out of the figure alike at every size; `processMs` is the whole run, its start
// included. False when curl fails.
bool curlFetch(const QString &curl, const Fixture &fixture, double *transfersMs, double *processMs)
{
    QProcess p;
    p.setWorkingDirectory(QDir::tempPath());
    QElapsedTimer timer;
    timer.start();
    p.start(curl,
        { "-sf", "--cacert", fixture.caPath, "-w", "%{time_total}\n", "-o", "/dev/null",
            fixture.desktopUrl, "-o", "/dev/null", fixture.ikeUrl });
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return false;
    *processMs = timer.nsecsElapsed() / 1e6;
    const QList<QByteArray> lines = p.readAllStandardOutput().trimmed().split('\n');
    double total = 0;
    for (const QByteArray &line : lines) {
        bool ok = false;
        total += line.trimmed().toDouble(&ok) * 1000;
        if (!ok)
            return false;
    }
    *transfersMs = total;
    return lines.size() == 2;
}

// The real view model, made once for the cases below in a scratch stand-in state; its worker
// drives only the Windows stand-ins there.
struct ViewModelBench
{
    // `handlers`: the catalogue's results and latencies wired to the view model.
    explicit ViewModelBench(bool handlers = true)
    {
        WinSim::setStateDir(work.filePath(QStringLiteral("winsim")));
        WinSim::writeState(WinSim::defaultState());
        model.reset(new Model(nullptr));
        if (handlers)
            model->setupGetLocationsHandlers();
    }
    ~ViewModelBench() { model->shutdown(); }

    // A freshly read catalogue of `count` locations, as the catalogue's worker hands it over.
    static void catalogue(int count, QList<Location::Ptr> &locations, QList<Region::Ptr> &regions)
    {
        static QMap<int, QString> documents;
        if (!documents.contains(count))
            documents.insert(count,
                QString::fromUtf8(
                    CatalogueDocuments::desktop(count - ikeCount, QStringLiteral("127.0."))));
        static const QString ike = QString::fromUtf8(CatalogueDocuments::ike(ikeCount));
        QMap<QString, Location::Ptr> map;
        parseLocationsStr(documents.value(count), map, regions);
        parseLocationsVpns(ike, map, regions);
        locations = map.values();
    }

    NewInstallationSettings newInstallation;
    QuietLog quiet;
    QTemporaryDir work;
    std::unique_ptr<Model> model;
};

// The program folder's stored catalogue ("locations.old"), which the cases that apply a
// catalogue as the program does write: what it held before is put back afterwards.
class KeptStoredCatalogue
{
public:
    KeptStoredCatalogue()
    {
        QFile stored(Settings::oldLocationsPath());
        existed = stored.open(QIODevice::ReadOnly);
        content = stored.readAll();
    }
    ~KeptStoredCatalogue()
    {
        QFile stored(Settings::oldLocationsPath());
        if (!existed)
            stored.remove();
        else if (stored.open(QIODevice::WriteOnly | QIODevice::Truncate))
            stored.write(content);
    }

private:
    bool existed = false;
    QByteArray content;
};

// What the GUI thread and the user see of one catalogue run of the view model's catalogue
// object, as the program makes it: fetched, read and built in the catalogue's worker, then
// stored as the fallback of a later start and applied to the view model's lists (merge,
// validLocations, the tray menu, favourites).
struct CatalogueRun
{
    double workerMs = 0; // from the request until its result reaches the GUI thread
    double applyMs = 0; // from there until the list shows it
    double clientMs = 0; // from the request until the list shows it
    double storedMs = 0; // from the request until the stored file is written
    double guiMs = 0; // the GUI thread's steps in all, until everything has settled
    double maxStepMs = 0; // the longest of them
    int shown = 0;
    QString error;
};

// The view model with the catalogue object wired as the program wires it, with two marks
// around the view model's handler of a result: `received` hears of it before the handler
// runs, `applied` once it has returned.
struct CatalogueViewModel
{
    CatalogueViewModel()
        : bench(false)
    {
        GetLocations *catalogue = Model::getLocationsInstance();
        // The latency round is a case of its own (BM_LatencyRound20000InGuiThread): here its
        // 20,000 results would land among the GUI thread's steps in the middle of the figure.
        catalogue->setOptionDisableLatencyTest(SettingOption::Ptr(new SettingOption(true, false)));
        QObject::connect(catalogue, &GetLocations::locatoinsGetSuccessfully, &marks,
            [this] { receivedMs = GuiSteps::now(); });
        QObject::connect(catalogue, &GetLocations::locatoinsGetError, &marks,
            [this](const QList<QString> &errors) { failure = QStringList(errors).join('|'); });
        bench.model->setupGetLocationsHandlers();
        QObject::connect(catalogue, &GetLocations::locatoinsGetSuccessfully, &marks,
            [this] { appliedMs = GuiSteps::now(); });
        settle();
    }

    // One turn of the GUI thread's event loop, as the program's loop takes them (deferred
    // deletes included); true when something was handled.
    static bool turn()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return QCoreApplication::instance()->thread()->eventDispatcher()->processEvents(
            QEventLoop::AllEvents);
    }

    // Lets what the GUI thread was left to do run, until nothing has come for 100 ms.
    static void settle(double quietMs = 100)
    {
        QElapsedTimer quiet;
        quiet.start();
        while (quiet.nsecsElapsed() / 1e6 < quietMs) {
            if (turn())
                quiet.restart();
            else
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

    // One run of the catalogue from `desktopUrls` and `ikeUrls`, until the list shows it and
    // everything it left settled. The stored file is removed first, so that its writing can be
    // seen.
    CatalogueRun run(const QStringList &desktopUrls, const QStringList &ikeUrls)
    {
        CatalogueRun result;
        QFile::remove(Settings::oldLocationsPath());
        receivedMs = appliedMs = -1;
        failure.clear();
        GetLocations *catalogue = Model::getLocationsInstance();
        GuiSteps::start();
        GuiSteps::call([&] { catalogue->restart(desktopUrls, ikeUrls); });
        double storedMs = -1;
        QElapsedTimer limit;
        limit.start();
        while ((appliedMs < 0 || storedMs < 0) && failure.isEmpty() && limit.elapsed() < 60000) {
            if (!turn())
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            if (storedMs < 0 && QFileInfo::exists(Settings::oldLocationsPath()))
                storedMs = GuiSteps::now();
        }
        settle();
        const QVector<GuiSteps::Step> steps = GuiSteps::stop();
        // For a closer look: the GUI thread's steps of a millisecond and more, each as its start
        // and its length in milliseconds from the request.
        if (qEnvironmentVariableIsSet("ZAVIX_BENCH_STEPS")) {
            QString line = QStringLiteral("steps over 1 ms (start+duration):");
            for (const GuiSteps::Step &step : steps) {
                if (step.ms >= 1)
                    line += QStringLiteral(" %1+%2")
                                .arg(step.startMs, 0, 'f', 1)
                                .arg(step.ms, 0, 'f', 1);
            }
            fprintf(stderr, "%s | received %.1f applied %.1f stored %.1f\n", qPrintable(line),
                receivedMs, appliedMs, storedMs);
        }
        if (!failure.isEmpty() || appliedMs < 0 || storedMs < 0) {
            result.error = failure.isEmpty() ? QStringLiteral("no catalogue within 60 s") : failure;
            return result;
        }
        result.workerMs = receivedMs;
        result.applyMs = appliedMs - receivedMs;
        result.clientMs = appliedMs;
        result.storedMs = storedMs;
        result.guiMs = GuiSteps::sumMs(steps);
        result.maxStepMs = GuiSteps::maxMs(steps);
        result.shown = bench.model->locations()->rowCount();
        return result;
    }

    ViewModelBench bench;
    // The context of the marks' connections: declared after the view model, so that it goes,
    // and they with it, before the view model does.
    QObject marks;
    double receivedMs = -1;
    double appliedMs = -1;
    QString failure;
};

// The figures of a catalogue case, each with its spread over the repetitions.
struct CatalogueFigures
{
    QVector<double> client, worker, apply, stored, gui, maxStep, curl, curlProcess, ratio;

    void add(const CatalogueRun &run, double curlMs, double curlProcessMs)
    {
        client << run.clientMs;
        worker << run.workerMs;
        apply << run.applyMs;
        stored << run.storedMs;
        gui << run.guiMs;
        maxStep << run.maxStepMs;
        curl << curlMs;
        curlProcess << curlProcessMs;
        ratio << run.clientMs / curlMs;
    }

    void report(benchmark::State &state) const
    {
        reportSpread(state, "client_ms", client);
        reportSpread(state, "worker_ms", worker);
        reportSpread(state, "apply_ms", apply);
        reportSpread(state, "stored_ms", stored);
        reportSpread(state, "gui_ms", gui);
        reportSpread(state, "gui_max_step_ms", maxStep);
        reportSpread(state, "curl_ms", curl);
        reportSpread(state, "curl_process_ms", curlProcess);
        reportSpread(state, "ratio", ratio);
        labelEvery(state, "client_ms", client);
    }
};

// A catalogue of `count` locations (count - 100 desktop ones, 100 IKEv2 ones) until the list
// shows it, beside curl's fetch of the same bytes, alternating, so that both see the same
// machine; the ratio of each pair gives the spread.
//
// Start: each run has a view model of its own, made before the figure, with empty lists and a
// tray menu that has never listed a location, as at the start of the program. Refresh: one view
// model that shows the catalogue already (one run before the figures), and each run brings the
// same catalogue again (new objects, as every refresh does) to be merged.
//
// The client's figure runs from the request to the view model's catalogue object until the
// view model's handler of the result has returned, the list showing it (`client_ms`): the
// worker's fetch, read and build until the result reaches the GUI thread (`worker_ms`), then
// what the GUI thread does before the list shows (`apply_ms`). Beside it: the GUI thread's steps
// from the request until everything the run left has settled (the stored file written, what was
// left to the event loop done): their sum (`gui_ms`) and the longest (`gui_max_step_ms`), and
// when the stored file was written (`stored_ms`).
void catalogueVsCurl(benchmark::State &state, bool refresh)
{
    const int count = int(state.range(0));
    Fixture &fixture = Fixture::get();
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (!fixture.error.isEmpty() || curl.isEmpty()) {
        state.SkipWithError(fixture.error.isEmpty() ? "needs curl" : qPrintable(fixture.error));
        return;
    }
    fixture.serve(CatalogueDocuments::desktop(count - ikeCount, QStringLiteral("127.0.")),
        CatalogueDocuments::ike(ikeCount));
    KeptStoredCatalogue keptStored;
    const QStringList desktopUrls { fixture.desktopUrl };
    const QStringList ikeUrls { fixture.ikeUrl };
    std::unique_ptr<CatalogueViewModel> held;
    if (refresh) {
        held.reset(new CatalogueViewModel);
        const CatalogueRun first = held->run(desktopUrls, ikeUrls);
        if (!first.error.isEmpty()) {
            state.SkipWithError(qPrintable(first.error));
            return;
        }
    }
    CatalogueFigures figures;
    int shown = 0;
    for (auto _ : state) {
        std::unique_ptr<CatalogueViewModel> fresh;
        if (!refresh)
            fresh.reset(new CatalogueViewModel);
        CatalogueViewModel &viewModel = refresh ? *held : *fresh;
        const CatalogueRun run = viewModel.run(desktopUrls, ikeUrls);
        if (!run.error.isEmpty()) {
            state.SkipWithError(qPrintable(run.error));
            return;
        }
        shown = run.shown;
        fresh.reset();
        double byCurl = 0;
        double curlProcess = 0;
        if (!curlFetch(curl, fixture, &byCurl, &curlProcess)) {
            state.SkipWithError("curl failed");
            return;
        }
        state.SetIterationTime(run.clientMs / 1000);
        figures.add(run, byCurl, curlProcess);
    }
    state.counters["locations_shown"] = shown;
    state.counters["bytes"] = double(fixture.bytes);
    figures.report(state);
}

void BM_CatalogueStartVsCurl(benchmark::State &state)
{
    catalogueVsCurl(state, false);
}
BENCHMARK(BM_CatalogueStartVsCurl)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(15);
BENCHMARK(BM_CatalogueStartVsCurl)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(7);

void BM_CatalogueRefreshVsCurl(benchmark::State &state)
{
    catalogueVsCurl(state, true);
}
BENCHMARK(BM_CatalogueRefreshVsCurl)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(15);
BENCHMARK(BM_CatalogueRefreshVsCurl)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(7);

// A refreshed catalogue applied in the GUI thread: the same locations as held (new objects,
// as every refresh brings), merged into the view model's list, then validLocations, the tray
// menu and the favourites made again. Every 50th location is a favourite.
void BM_CatalogueApplyInGuiThread(benchmark::State &state)
{
    const int count = int(state.range(0));
    ViewModelBench bench;
    QList<Location::Ptr> locations;
    QList<Region::Ptr> regions;
    ViewModelBench::catalogue(count, locations, regions);
    bench.model->onLocationsReceivedApply(locations, regions);
    for (int row = 0; row < bench.model->locations()->rowCount(); row += 50)
        bench.model->locations()->itemAt(row)->setFavorite(true);
    QVector<double> ms;
    for (auto _ : state) {
        state.PauseTiming();
        ViewModelBench::catalogue(count, locations, regions);
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        bench.model->onLocationsReceivedApply(locations, regions);
        ms << timer.nsecsElapsed() / 1e6;
    }
    state.counters["locations"] = bench.model->locations()->rowCount();
    state.counters["valid_locations"] = bench.model->validLocations()->rowCount();
    reportSpread(state, "apply_ms", ms);
}
BENCHMARK(BM_CatalogueApplyInGuiThread)
    ->Arg(2000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// One latency round: a result for each of 20,000 locations, in catalogue order, as the ping
// threads deliver them: GetLocations::onPingMeasured called in another thread (on the
// catalogue's own location objects, as the ping queue holds them), so that each result
// reaches the view model's handler as a queued event. The thread posts the whole round first;
// the figure is the GUI thread's time to receive and handle all of them. Target under 50 ms.
void BM_LatencyRound20000InGuiThread(benchmark::State &state)
{
    const int count = 20000;
    ViewModelBench bench;
    QList<Location::Ptr> locations;
    QList<Region::Ptr> regions;
    ViewModelBench::catalogue(count, locations, regions);
    bench.model->onLocationsReceivedApply(locations, regions);
    // The catalogue's objects: a second reading of the same document, as a refresh brings.
    QList<Location::Ptr> pinged;
    QList<Region::Ptr> pingedRegions;
    ViewModelBench::catalogue(count, pinged, pingedRegions);
    GetLocations *catalogue = Model::getLocationsInstance();
    const Location::Ptr last = bench.model->locations()->findById(pinged.last()->code());
    if (!last) {
        state.SkipWithError("the catalogue's last location is not in the view model");
        return;
    }
    QVector<double> ms;
    int round = 0;
    for (auto _ : state) {
        ++round;
        // The last result of a round is one no other round gives: when the view model holds
        // it, every result of the round has been handled (the events arrive in order).
        const int lastMs = 1000 + round;
        std::thread ping([&] {
            for (int i = 0; i < pinged.size() - 1; ++i)
                catalogue->onPingMeasured(pinged.at(i), 10 + (i + round) % 90);
            catalogue->onPingMeasured(pinged.last(), lastMs);
        });
        ping.join();
        QElapsedTimer timer;
        timer.start();
        while (last->pingMs() != lastMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        const double roundMs = timer.nsecsElapsed() / 1e6;
        state.SetIterationTime(roundMs / 1000);
        ms << roundMs;
    }
    state.counters["results"] = pinged.size();
    reportSpread(state, "round_ms", ms);
    labelEvery(state, "round_ms", ms);
}
BENCHMARK(BM_LatencyRound20000InGuiThread)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(7);

// Reading and building 2,000 locations alone, from memory.
void BM_CatalogueParseBuildOnly(benchmark::State &state)
{
    NewInstallationSettings newInstallation;
    const QString desktop
        = QString::fromUtf8(CatalogueDocuments::desktop(desktopCount, QStringLiteral("127.0.")));
    const QString ike = QString::fromUtf8(CatalogueDocuments::ike(ikeCount));
    QuietLog quiet;
    for (auto _ : state) {
        QMap<QString, Location::Ptr> map;
        QList<Region::Ptr> regions;
        parseLocationsStr(desktop, map, regions);
        parseLocationsVpns(ike, map, regions);
        benchmark::DoNotOptimize(map.size());
    }
}
BENCHMARK(BM_CatalogueParseBuildOnly)->Unit(benchmark::kMillisecond);

// 100 servers on 127.0.1.x, measured by GetLocations' ping threads; the time
// from the first ping started to the last one ended, against 100 / 5 pings
// one after another (what 5 pings at a time could do at best).
void BM_Latency100LoopbackServers(benchmark::State &state)
{
    NewInstallationSettings newInstallation;
    Fixture &fixture = Fixture::get();
    const QString standIn = WinSim::resolveProgram(QStringLiteral("ping"));
    if (!fixture.error.isEmpty() || !QFile::exists(standIn)) {
        state.SkipWithError(fixture.error.isEmpty()
                ? qPrintable("needs the ping stand-in " + standIn)
                : qPrintable(fixture.error));
        return;
    }
    QTemporaryDir stateDir;
    WinSim::setStateDir(stateDir.path());
    // The run must not leave its catalogue as the program folder's fallback.
    KeptStoredCatalogue keptStored;

    // The latency run needs no flag images (see above): plain numeric codes.
    fixture.serve(CatalogueDocuments::desktop(latencyServers, QStringLiteral("127.0."), false),
        CatalogueDocuments::ike(0));
    QuietLog quiet;

    QString output;
    QElapsedTimer single;
    single.start();
    const int singles = 20;
    for (int i = 0; i < singles; ++i)
        SystemHelper::execCommand(
            QStringLiteral("ping"), { "127.0.0.1", "-n", "1" }, output, 5000, true, true);
    const double onePingMs = double(single.elapsed()) / singles;

    double pingingMs = 0;
    QVector<double> totals, versusIdeal;
    const double idealMs = double(latencyServers) / 5 * onePingMs;
    for (auto _ : state) {
        WinSim::clearJournal();
        GetLocations locations(nullptr, { fixture.desktopUrl }, { fixture.ikeUrl });
        QObject receiver;
        int measured = 0;
        QObject::connect(&locations, &GetLocations::pingMeasured, &receiver,
            [&measured](const QString &, int ms) { measured += ms >= 0 ? 1 : 0; });
        locations.updateLocations();
        QElapsedTimer limit;
        limit.start();
        while (measured < latencyServers && limit.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        locations.stop();
        double first = 0, last = 0;
        for (const QJsonObject &e : WinSim::journalEntries()) {
            const double start = e.value("start").toDouble(), end = e.value("end").toDouble();
            first = first == 0 ? start : std::min(first, start);
            last = std::max(last, end);
        }
        pingingMs = last - first;
        state.SetIterationTime(pingingMs / 1000.0);
        totals << pingingMs;
        versusIdeal << (idealMs > 0 ? pingingMs / idealMs : 0);
        if (measured < latencyServers) {
            state.SkipWithError("not every server was measured");
            break;
        }
    }
    state.counters["one_ping_ms"] = onePingMs;
    state.counters["ideal_ms"] = idealMs;
    // Every iteration, not the last one alone.
    reportSpread(state, "total_ms", totals);
    reportSpread(state, "total_vs_ideal", versusIdeal);
    labelEvery(state, "total_ms", totals);
}
BENCHMARK(BM_Latency100LoopbackServers)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

} // namespace
