// Shared helpers of the system-layer tests: a private stand-in state folder
// per test, seeding of routes and interfaces, the journal, and the log lines.
#pragma once

#include "platform/win/winsim.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

namespace SystemTest {

QJsonObject routeRow(
    const QString &dest, int prefix, const QString &nextHop, int ifIndex, int metric = 25);
QJsonObject adapter(int index, const QString &alias, bool hardware, bool connected,
    const QJsonArray &dns4 = {}, const QJsonArray &dns6 = {});

// The machine most system tests start from: Windows 10, a loopback pseudo-interface,
// "Ethernet" on DHCP (IPv4 and IPv6, address 10.0.0.5/24), "Wi-Fi" with two static DNS
// servers, a TAP adapter that is no hardware adapter, and the two default routes given.
QJsonObject seed(const QJsonObject &defaultV4, const QJsonObject &defaultV6);
// The IPv4 DNS entries of an adapter in the state.
QStringList dns4Of(const QString &alias);
// The process's system object ends (finalize and release); the next instance() makes a new
// one over the same state and settings file.
void restartHelper();

// A fresh state folder for the current test function, seeded with `state`.
void useFreshState(const QString &root, const QJsonObject &state);
void setRoutes(const QJsonArray &routes);
void setInterfaces(const QJsonArray &interfaces);
void setSection(const QString &key, const QJsonValue &value);

// The routes as "dest/prefix>nextHop@if" texts, in table order.
QStringList routeTexts();
// The argument lists of every run of one stand-in program ("route", "netsh").
QList<QStringList> commandsOf(const QString &who);
QJsonObject adapterState(const QString &alias);
// The parts of the state that the protection changes: routes, adapters (with their DNS
// servers) and firewall rules.
QJsonObject protectionState();
// The protection steps the journal shows, in order, one name per run of commands of one
// step: "hostRoute+"/"hostRoute-" (the route to the server), "killSwitch+"/"killSwitch-",
// "dns" (servers read, replaced or put back), "ipv6Block"/"ipv6Unblock".
QStringList protectionSteps();

// Log capture: every message of every thread, in order.
void installLogCapture();
QStringList capturedLog();
QStringList capturedWarnings(); // warning and critical messages only
void clearCapturedLog();

} // namespace SystemTest
