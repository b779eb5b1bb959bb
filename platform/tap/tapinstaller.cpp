// Stand-in for the TAP-Windows driver installer. Run without arguments, as the client runs
// it, it adds one TAP adapter to the shared stand-in state (section "tap"), which the OpenVPN
// stand-in lists for "--show-adapters". The state can make it slow or fail:
//
//   "tap": {"adapters": n, "delayMs": n, "installFails": true}
//
// Every run is journaled: {"who":"tap-installer","program":<file name>,"args":[...],"rc":n}.
#include "platform/win/winsim.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QThread>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QJsonObject tap = WinSim::readState().value(QStringLiteral("tap")).toObject();
    const int delayMs = tap.value(QStringLiteral("delayMs")).toInt();
    if (delayMs > 0)
        QThread::msleep(static_cast<unsigned long>(delayMs));

    const bool fails = tap.value(QStringLiteral("installFails")).toBool();
    if (!fails) {
        WinSim::updateState([](QJsonObject &state) {
            QJsonObject section = state.value(QStringLiteral("tap")).toObject();
            // No section: the machine has the one adapter the listing shows by default.
            const int adapters = section.value(QStringLiteral("adapters")).toInt(1);
            section.insert(QStringLiteral("adapters"), adapters + 1);
            state.insert(QStringLiteral("tap"), section);
            return true;
        });
    }
    const int rc = fails ? 1 : 0;
    WinSim::journal(QJsonObject {
        { QStringLiteral("who"), QStringLiteral("tap-installer") },
        { QStringLiteral("program"),
            QFileInfo(QCoreApplication::applicationFilePath()).fileName() },
        { QStringLiteral("args"), QJsonArray::fromStringList(app.arguments().mid(1)) },
        { QStringLiteral("rc"), rc },
    });
    return rc;
}
