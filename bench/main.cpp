#include "guisteps.h"

#include <QApplication>

#include <benchmark/benchmark.h>

// The cases use Qt objects (models, sockets, processes, item images, the view model with its
// tray icon), so they run inside a widget application object on the main thread; without a
// display the offscreen platform serves. The object times the main thread's event deliveries
// for the cases that report the GUI thread's steps (guisteps.h).
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    BenchApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
