#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// What a run of the client leaves on the machine, read from outside: the protection in the
// stand-in state and the processes of its program folder.

// The sections of the stand-in state kept in `stateDir` that the protection changes: routes,
// interfaces with their DNS servers, firewall rules (a section not written yet as the
// stand-ins see it: their default).
QJsonObject protectionState(const QString &stateDir);

// The routes of the stand-in state `state` with `gateway` as the next hop of its IPv4 default
// route: as a section for ProgramFolder::setState. The stand-in machine then names the gateway
// that the network the program runs in really has, so that routes through it succeed.
QJsonObject routesWithDefaultGateway(const QJsonObject &state, const QString &gateway);

// Whether the kill switch's half routes are in `sections`.
bool hasHalfRoutes(const QJsonObject &sections);

// The live processes of a run from `folder`: started from it, or working in it (the real
// OpenVPN and V2Ray under the stand-ins); `except` (the client itself, say) left out, and
// with `programs` given, only those whose program has one of these file names.
QList<qint64> processesOf(
    const QString &folder, qint64 except = 0, const QStringList &programs = QStringList());

// The file names of the tunnel's programs: the OpenVPN stand-ins, OpenVPN and V2Ray.
QStringList tunnelPrograms();

// The standard output of `program` (looked for in PATH, then in /usr/sbin and /sbin) run with
// `args`, waited for at most 10 s.
QByteArray runProgram(const QString &program, const QStringList &args);

// The real OpenVPN of the tunnel of a run from `folder` (0: none).
qint64 clientOpenVpn(const QString &folder);

// The real OpenVPN servers in the network namespaces `namespaces` (their names under
// /run/netns): the local service's sites'.
QList<qint64> openVpnsIn(const QStringList &namespaces);

// Processes held stopped (SIGSTOP), as a program that does not answer, until resumed
// (SIGCONT); resumed at the latest when the object goes.
class HeldProcesses
{
public:
    HeldProcesses() = default;
    ~HeldProcesses() { resumeAll(); }
    HeldProcesses(const HeldProcesses &) = delete;
    HeldProcesses &operator=(const HeldProcesses &) = delete;
    void stop(const QList<qint64> &pids);
    void resumeAll();

private:
    QList<qint64> stopped;
};

// What the real OpenVPN changes in this network namespace: routes of every table and the
// devices (a TUN device while a tunnel is up).
QByteArray namespaceNetwork();
