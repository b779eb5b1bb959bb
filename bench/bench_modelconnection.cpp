// Connect click to Connected through the real view model: the time from vpnConnectDisconnect()
// to the model's connection state Connected (checks, "config.ovpn" written, the request handed
// to the worker thread, OpenVPN started through the stand-in and driven over its management
// interface, the protections after CONNECTED, the state queued back to the GUI thread), beside
// the real OpenVPN started by hand with the configuration the model wrote, against the same
// server of the local service, in alternating pairs. OpenVPN's own connect time varies by
// hundreds of milliseconds here, so the figure is the median of the pairs' ratios, with its
// quartiles and extremes; the timeline of the pair at the median is printed after the case.
// The model is built after this thread has entered the service's client namespace, so its
// worker and the programs it starts are in there too; no thread is left in there afterwards.
// Settings of a new installation. Needs root and /dev/net/tun; skipped otherwise.
// Target: under 1.2x OpenVPN alone.
#include "app/model.h"
#include "connectpairs.h"
#include "domain/itemlifetime.h"
#include "platform/win/winsim.h"
#include "system/systemhelper.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>

namespace {

using namespace TunnelBench;

const int pairs = connectPairCount();

// Waits for the model's state without polling (a poll would add its interval to the figure):
// the time of the change as the GUI thread sees it, -1 when it does not come in 30 s.
double waitForState(Model &model, Constants::ConnectState wanted, const QElapsedTimer &since)
{
    if (model.connectionState() == wanted)
        return since.nsecsElapsed() / 1e6;
    double at = -1;
    QEventLoop loop;
    const QMetaObject::Connection changed = QObject::connect(
        &model, &Model::connectionStateChanged, &loop, [&](Constants::ConnectState state) {
            if (state == wanted) {
                at = since.nsecsElapsed() / 1e6;
                loop.quit();
            }
        });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(changed);
    return at;
}

// The worker clears a request only once it has served it, a moment after the GUI thread has
// seen Connected; a click before that is refused (one request at a time). A call queued to the
// worker's thread runs in its first idle pass, which comes after the request is cleared.
bool waitForWorkerIdle(Model &model)
{
    std::atomic<bool> idle { false };
    QMetaObject::invokeMethod(
        model.connection(), [&idle] { idle = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&idle] { return idle.load(); }, 30000);
}

// The model writes its files beside the program, as the client does: whatever the build's
// program folder held before is put back afterwards.
class KeptFile
{
public:
    explicit KeptFile(const QString &path)
        : path(path)
    {
        QFile file(path);
        existed = file.open(QIODevice::ReadOnly);
        content = file.readAll();
    }
    ~KeptFile()
    {
        QFile::remove(path);
        QFile file(path);
        if (existed && file.open(QIODevice::WriteOnly))
            file.write(content);
    }

private:
    QString path;
    bool existed = false;
    QByteArray content;
};

// The pairs of one run, inside the client namespace, the model living and ending here.
void measurePairs(benchmark::State &state, HeldFixture &service, QVector<ConnectPair> &measured)
{
    QTemporaryDir work;
    WinSim::setStateDir(work.filePath(QStringLiteral("winsim")));
    WinSim::writeState(WinSim::defaultState());
    const QString programDir = SystemHelper::instance()->appDirPath();
    KeptFile keptConfig(programDir + QStringLiteral("/config.ovpn"));

    const QString user = service.env.value(QStringLiteral("ZAVIX_SERVICE_USER"));
    const QString password = service.env.value(QStringLiteral("ZAVIX_SERVICE_PASSWORD"));
    const QString credentials = work.filePath(QStringLiteral("credentials"));
    if (!writeCredentials(credentials, user, password)) {
        state.SkipWithError("cannot write the credentials file");
        return;
    }

    Model model(nullptr);
    const Region::Ptr region = Domain::makeItem<Region>(QStringLiteral("eu"));
    model.regions()->update({ region });
    const Location::Ptr location = Domain::makeItem<Location>(QStringLiteral("Amsterdam"),
        service.env.value(QStringLiteral("ZAVIX_SERVICE_SITES")).section(QLatin1Char(' '), 0, 0),
        QStringLiteral("nl3"));
    location->setRegion(region);
    model.locations()->update({ location });
    model.configureConnectionSettings(Model::afterLocationsReceived);
    model.userSelectProtocolById(Constants::ProtocolType_OPENVPN256);
    model.selectPortById(QStringLiteral("UDP-18000"));
    model.setUsername(user);
    model.setUserpassword(password);

    ConnectTimeline timeline;
    bool warmedUp = false;
    int index = 0;
    for (auto _ : state) {
        ConnectPair pair;
        const int phase = phaseOfPair(index++, pairs);
        for (;;) {
            waitForPhase(phase);
            QElapsedTimer timer;
            timer.start();
            timeline.start();
            model.vpnConnectDisconnect();
            pair.clientMs = waitForState(model, Constants::ConnectState_Connected, timer);
            timeline.mark(QStringLiteral("Connected shown (the model's state in the GUI thread)"));
            pair.timeline = timeline.steps();
            const bool idle = pair.clientMs >= 0 && waitForWorkerIdle(model);
            model.vpnConnectDisconnect();
            const bool down
                = idle && waitForState(model, Constants::ConnectState_Disconnected, timer) >= 0;
            QFile::remove(work.filePath(QStringLiteral("config.ovpn")));
            QFile::copy(programDir + QStringLiteral("/config.ovpn"),
                work.filePath(QStringLiteral("config.ovpn")));
            waitForPhase(phase);
            pair.aloneMs = connectOpenVpnAlone(work.path(), credentials);
            if (pair.clientMs < 0 || !down || pair.aloneMs < 0) {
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
    model.shutdown();
}

void BM_ModelConnectClick(benchmark::State &state)
{
    runConnectCase(
        state, "BM_ModelConnectClick", QStringLiteral("scripts/local-service.sh"), measurePairs);
}

} // namespace

BENCHMARK(BM_ModelConnectClick)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(pairs);
