#include "app/bringrunningapplicationtofront.h"

#include "core/catchall.h"
#include "core/constants.h"
#include "platform/instance/instancechannel.h"

#include <QDebug>

namespace {

// Only a server whose backlog is full makes the connection wait.
constexpr int connectWaitMs = 2000;

} // namespace

void bringRunningApplicationToFront()
{
    try {
        qDebug().noquote() << "bringRunningApplicationToFront";
        // The connection is the request: nothing is sent or awaited. The socket file first, then
        // the name that needs no file (a cleaner of the temporary folder may have taken the
        // file, or this copy has another temporary folder than the running one).
        switch (InstanceChannel::knock(ipcServerName, connectWaitMs)) {
        case InstanceChannel::Reached::SocketFile:
            qDebug().noquote() << "the running copy was asked to show its window over"
                               << InstanceChannel::socketFilePath(ipcServerName);
            break;
        case InstanceChannel::Reached::AbstractName:
            qDebug().noquote() << "the running copy was asked to show its window over the"
                                  " abstract name"
                               << ipcServerName;
            break;
        case InstanceChannel::Reached::None:
            qDebug().noquote() << "no running copy answered on" << ipcServerName
                               << "(it may not listen yet)";
            break;
        }
    }
    CATCHALL("bringRunningApplicationToFront")
}
