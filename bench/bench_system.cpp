// System layer: the cost of one "route" command through the command runner
// (start of the stand-in program, state change, journal), the kill switch on
// and off (four commands), one process search over this machine's real
// process list, and the start of a command from a process the size of the
// client beside QProcess's start, and a command whose program floods its output until the
// time-out. Everything runs against a private stand-in state folder: no
// real route, DNS server or firewall rule is touched. Settings of a new installation (the
// commands' log lines are composed, then kept off the console).
#include "benchspread.h"
#include "newinstallationsettings.h"
#include "platform/win/winsim.h"
#include "system/systemhelper.h"
#include "tunnelbenchsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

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

// VmRSS of this process, in MB.
double residentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}

// The command runner's wait as it was with QProcess: the thread's events once, 1 ms asleep,
// until the process is NotRunning; the time from before the start to the end seen.
double qprocessCommandMs(const QString &program)
{
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, QStringList(), QIODevice::ReadWrite);
    while (process.state() != QProcess::NotRunning) {
        loop.processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return timer.nsecsElapsed() / 1e6;
}

// One command from a process of about 160 MB resident (the client with a catalogue shown):
// the command runner, which starts the program without copying the process's memory, beside
// Qt 5's QProcess in the runner's old wait, which forks; /bin/true, so that the start is what
// is measured. The two alternate, 30 pairs after one not counted.
void BM_CommandStartFrom160MB(benchmark::State &state)
{
    NewInstallationSettings newInstallation;
    TunnelBench::QuietLog quiet;
    const double wantedMb = 160;
    std::vector<char> ballast;
    const double haveMb = residentMb();
    if (haveMb < wantedMb) {
        ballast.resize(size_t((wantedMb - haveMb) * 1024 * 1024));
        std::memset(ballast.data(), 1, ballast.size()); // resident, not only reserved
    }
    const QString program = QStringLiteral("/bin/true");
    QVector<double> runnerMs, qprocessMs, ratios;
    bool counted = false;
    for (auto _ : state) {
        QString output;
        QElapsedTimer timer;
        timer.start();
        const int rc = SystemHelper::execCommand(program, {}, output, -1, true, false);
        const double runner = timer.nsecsElapsed() / 1e6;
        const double byQProcess = qprocessCommandMs(program);
        if (rc != 0) {
            state.SkipWithError("the command failed");
            return;
        }
        state.SetIterationTime(runner / 1000);
        if (!counted) {
            counted = true;
            continue;
        }
        runnerMs << runner;
        qprocessMs << byQProcess;
        ratios << runner / byQProcess;
    }
    state.counters["resident_mb"] = residentMb();
    reportSpread(state, "runner_ms", runnerMs);
    reportSpread(state, "qprocess_ms", qprocessMs);
    reportSpread(state, "ratio", ratios);
    reportQuartiles(state, "ratio", ratios);
}
BENCHMARK(BM_CommandStartFrom160MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(31);

// A program that writes without end (`yes`), through the command runner with a time-out of
// 500 ms and the kill flag, its log lines composed as a new installation has them (kept off the
// console): how long the runner takes to return, and how much output it then holds.
void BM_FloodingCommandTimeOut(benchmark::State &state)
{
    NewInstallationSettings newInstallation;
    TunnelBench::QuietLog quiet;
    stateFolder();
    QVector<double> returnedMs, heldMb;
    for (auto _ : state) {
        QString output;
        QElapsedTimer timer;
        timer.start();
        const int rc = SystemHelper::execCommand(
            QStringLiteral("/bin/sh"), { "-c", "exec yes" }, output, 500, false, true);
        const double ms = timer.nsecsElapsed() / 1e6;
        if (rc != -1) {
            state.SkipWithError("the command ended before its time-out");
            return;
        }
        state.SetIterationTime(ms / 1000);
        returnedMs << ms;
        heldMb << output.size() / 1e6;
    }
    reportSpread(state, "returned_ms", returnedMs);
    reportSpread(state, "output_mb", heldMb);
}
BENCHMARK(BM_FloodingCommandTimeOut)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
