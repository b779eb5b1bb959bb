// System layer: the cost of one "route" command through the command runner
// (start of the stand-in program, state change, journal), the kill switch on
// and off (four commands), and one process search over this machine's real
// process list. Everything runs against a private stand-in state folder: no
// real route, DNS server or firewall rule is touched. Settings of a new installation (the
// commands' log lines are composed, then kept off the console).
#include "newinstallationsettings.h"
#include "platform/win/winsim.h"
#include "system/systemhelper.h"
#include "tunnelbenchsupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

QTemporaryDir &stateFolder()
{
    static QTemporaryDir dir;
    static bool seeded = false;
    if (!seeded) {
        WinSim::setStateDir(dir.path());
        WinSim::writeState(WinSim::defaultState());
        seeded = true;
    }
    return dir;
}

void BM_RoutePrintCommand(benchmark::State &state)
{
    NewInstallationSettings newInstallation;
    TunnelBench::QuietLog quiet;
    stateFolder();
    QString output;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            SystemHelper::execCommand("route", { "print" }, output, -1, true, false));
}
BENCHMARK(BM_RoutePrintCommand)->Unit(benchmark::kMillisecond);

void BM_KillSwitchOnOff(benchmark::State &state)
{
    NewInstallationSettings newInstallation;
    TunnelBench::QuietLog quiet;
    stateFolder();
    SystemHelper *helper = SystemHelper::instance();
    for (auto _ : state) {
        helper->removeDefaultRoute("198.51.100.7");
        helper->restoreDefaultRoute(true);
    }
    helper->finalize();
    SystemHelper::release();
}
BENCHMARK(BM_KillSwitchOnOff)->Unit(benchmark::kMillisecond);

void BM_ProcessSearch(benchmark::State &state)
{
    NewInstallationSettings newInstallation;
    TunnelBench::QuietLog quiet;
    stateFolder();
    SystemHelper *helper = SystemHelper::instance();
    const QString exe = QCoreApplication::applicationDirPath() + "/openvpn-openssl.exe";
    for (auto _ : state)
        benchmark::DoNotOptimize(helper->isProcessRunning(nullptr, exe, 0));
    helper->finalize();
    SystemHelper::release();
}
BENCHMARK(BM_ProcessSearch)->Unit(benchmark::kMillisecond);

} // namespace
