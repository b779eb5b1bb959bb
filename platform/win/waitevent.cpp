// winsim-wait-event <name> [timeout-ms]: waits for a named event of the
// stand-in layer. Exit 0 when it is signalled, 1 on time-out, 2 when no
// event of that name exists.
#include "platform/win/winsim.h"

#include <QString>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fputs("usage: winsim-wait-event <name> [timeout-ms]\n", stderr);
        return 2;
    }
    const int timeout = argc > 2 ? std::atoi(argv[2]) : -1;
    const int result = WinSim::waitForNamedEvent(QString::fromLocal8Bit(argv[1]), timeout);
    return result == 1 ? 0 : (result == 0 ? 1 : 2);
}
