#include <QCoreApplication>

#include <benchmark/benchmark.h>

// The cases use Qt objects (models, sockets, processes), so they run inside a
// Qt application object on the main thread.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
