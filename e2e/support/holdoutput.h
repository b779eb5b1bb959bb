#pragma once

#include <QMap>
#include <QProcess>
#include <QString>

// What a fixture script prints in --hold mode (scripts/local-service.sh,
// connection/tests/tunnel-fixture.sh): its values as KEY=VALUE lines, then "READY"; or
// "UNAVAILABLE <reason>" when this machine cannot run it (no root, no TUN, a program missing).
struct HoldOutput
{
    enum Status { Ready, Unavailable, Failed };
    Status status = Failed;
    QMap<QString, QString> values; // when Ready
    QString reason; // why it is Unavailable or Failed
};

// Reads the standard output of `process` (a started fixture) until READY or UNAVAILABLE, or
// until it ends or `timeoutMs` have passed (Failed then).
HoldOutput readHoldOutput(QProcess &process, int timeoutMs);
