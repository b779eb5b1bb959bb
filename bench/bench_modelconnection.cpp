// Connect click to Connected through the real view model: the time from vpnConnectDisconnect()
// to the model's connection state Connected (checks, "config.ovpn" written, the request handed
// to the worker thread, OpenVPN started through the stand-in and driven over its management
// interface, the state queued back to the GUI thread), beside the real OpenVPN started by hand
// with the configuration the model wrote, against the same server of the local service,
// alternating in one run. The model is built after this thread has entered the service's
// client namespace, so its worker and the programs it starts are in there too. Needs root and
// /dev/net/tun; skipped otherwise. Target: under 1.2x OpenVPN alone.
#include "app/model.h"
#include "benchspread.h"
#include "core/settings.h"
#include "domain/itemlifetime.h"
#include "platform/win/winsim.h"
#include "system/systemhelper.h"
#include "tunnelbenchsupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

namespace {

using namespace TunnelBench;

bool waitForState(Model &model, Constants::ConnectState state)
{
    return QTest::qWaitFor([&] { return model.connectionState() == state; }, 30000);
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

void BM_ModelConnectClick(benchmark::State &state)
{
    QuietLog quiet;
    HeldFixture service(QStringLiteral("scripts/local-service.sh"));
    std::unique_ptr<NamespaceEntry> inside;
    QString error;
    if (!startInside(service, inside, &error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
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
    // The settings of a new installation where they matter here (the build's program folder
    // keeps the settings of whatever ran there before): the IPv6 block on, the kill switch
    // off, OpenSSL.
    Settings::instance()->setValue(QStringLiteral("useOpenVPNInsteadOpenSSL"), false);
    Settings::instance()->setValue(QStringLiteral("blockIPv6"), QStringLiteral("true"));
    Settings::instance()->setValue(QStringLiteral("VpnDropProtection"), QStringLiteral("false"));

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

    double clientTotal = 0;
    double aloneTotal = 0;
    int rounds = 0;
    QVector<double> ratios;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        model.vpnConnectDisconnect();
        const bool up = waitForState(model, Constants::ConnectState_Connected);
        const double clientMs = timer.nsecsElapsed() / 1e6;
        model.vpnConnectDisconnect();
        const bool down = waitForState(model, Constants::ConnectState_Disconnected);
        QFile::remove(work.filePath(QStringLiteral("config.ovpn")));
        QFile::copy(programDir + QStringLiteral("/config.ovpn"),
            work.filePath(QStringLiteral("config.ovpn")));
        const double aloneMs = connectOpenVpnAlone(work.path(), credentials);
        if (!up || !down || aloneMs < 0) {
            state.SkipWithError("a connect failed");
            break;
        }
        state.SetIterationTime(clientMs / 1000.0);
        clientTotal += clientMs;
        aloneTotal += aloneMs;
        ratios << clientMs / aloneMs;
        ++rounds;
    }
    reportSpread(state, "ratio", ratios);
    if (rounds > 0) {
        state.counters["client_ms"] = clientTotal / rounds;
        state.counters["openvpn_alone_ms"] = aloneTotal / rounds;
        state.counters["ratio"] = clientTotal / aloneTotal;
    }
    model.shutdown();
}

} // namespace

BENCHMARK(BM_ModelConnectClick)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
