#include "app/bringrunningapplicationtofront.h"

#include "core/catchall.h"
#include "core/constants.h"

#include <QDebug>
#include <QLocalSocket>
#include <QScopedPointer>

void bringRunningApplicationToFront()
{
    try {
        qDebug().noquote() << "bringRunningApplicationToFront";
        QScopedPointer<QLocalSocket> socket(new QLocalSocket);
        socket->connectToServer(ipcServerName, QIODevice::ReadWrite);
    }
    CATCHALL("bringRunningApplicationToFront")
}
