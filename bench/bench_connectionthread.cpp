// Request hand-over of the connection thread: the time from askState(Connect) to the view
// model showing Connected, and from askState(Disconnect) to Disconnected, for a remote-access
// tunnel over the RAS stand-in that dials without delay and hangs up at once, with the
// protection steps that touch nothing (no kill switch, DNS left alone, no IPv6 block). What is
// left is the worker's polling: it pauses up to 100 ms between passes; a request ends the pause
// at once, the dial's Connected event waits for the next pass; the hang-up waits 200 ms before
// it first looks.
// Target: connect within 250 ms, disconnect within 350 ms on average.
#include "connection/connection.h"
#include "connection/connectionthread.h"
#include "connection/tests/fakeviewmodel.h"
#include "core/settings.h"
#include "newinstallationsettings.h"
#include "platform/ras/rasstandin.h"
#include "platform/win/winsim.h"
#include "system/systemhelper.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

namespace {

bool waitForVisual(FakeViewModel &model, Constants::ConnectState state)
{
    QElapsedTimer timer;
    timer.start();
    while (model.visual.load() != int(state)) {
        if (timer.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents();
        QThread::usleep(200);
    }
    return true;
}

void BM_ConnectionThreadRasRoundTrip(benchmark::State &state)
{
    NewInstallationSettings newInstallation;
    QTemporaryDir stateDir;
    WinSim::setStateDir(stateDir.path());
    WinSim::writeState(WinSim::defaultState());
    SystemHelper::instance();
    RasStandIn::reset();
    RasStandIn::DialScript script;
    script.steps = {};
    script.stepDelayMs = 0;
    script.hangUpDelayMs = 0;
    RasStandIn::setDialScript(script);
    Settings::instance()->setValue("blockIPv6", "false");

    FakeViewModel model;
    model.doNotChangeDNS = true;
    ConnectionThread thread(&model);
    thread.start();
    if (!thread.waitInitializeCompleted(30)) {
        state.SkipWithError("the connection thread did not start");
        return;
    }
    Connection *connection = thread.connection();
    connection->setProtocol(Protocol::Ptr(new Protocol(Constants::ProtocolType_PPTP)));
    connection->setConnectionHost("198.51.100.7");
    connection->setOptionDoNotChangeDNS(true);

    double connectMs = 0;
    double disconnectMs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        thread.askState(Constants::RequestedAction_Connect);
        if (!waitForVisual(model, Constants::ConnectState_Connected)) {
            state.SkipWithError("no Connected");
            break;
        }
        connectMs += timer.nsecsElapsed() / 1e6;
        while (thread.waitWorkCompleted(1)) { }
        timer.restart();
        thread.askState(Constants::RequestedAction_Disconnect);
        if (!waitForVisual(model, Constants::ConnectState_Disconnected)) {
            state.SkipWithError("no Disconnected");
            break;
        }
        disconnectMs += timer.nsecsElapsed() / 1e6;
        while (thread.waitWorkCompleted(1)) { }
    }
    if (state.iterations() > 0) {
        state.counters["connect_ms"] = connectMs / double(state.iterations());
        state.counters["disconnect_ms"] = disconnectMs / double(state.iterations());
    }
    thread.finalize();
    RasStandIn::reset();
}

} // namespace

BENCHMARK(BM_ConnectionThreadRasRoundTrip)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->UseRealTime();
