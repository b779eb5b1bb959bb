// The Linux side of the Windows stand-in layer: where the stand-ins live,
// which state folder they share, how Windows command names are resolved, and
// the shared state and journal that tests seed and observe. Nothing here is
// called by the client's own logic except resolveProgram (the command runner)
// and, implicitly, the library loading done when this library is loaded.
// See platform/README.md.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace WinSim {

// The folder that holds the stand-in programs ("route.exe", "netsh.exe", ...)
// and the libraries "libIphlpapi.so"/"libWs2_32.so": the folder of this
// library, which the build places in the program folder.
QString standInDir();

// The state folder shared by every stand-in of one run: ZAVIX_WINSIM_DIR when
// set, else "<standInDir>/winsim-state". Created on first use.
QString stateDir();

// Points this process, and every program it starts afterwards, at another
// state folder (tests use one folder each so that they can run in parallel).
void setStateDir(const QString &dir);

// The one mapping from Windows command names to stand-ins: a program text
// without a folder ("route", "netsh", "ping", "schtasks.exe", ...) names a
// stand-in in standInDir(), with ".exe" appended when missing; it is never
// looked up on PATH. Texts with a folder are returned unchanged.
QString resolveProgram(const QString &program);

// Shared state (one JSON document). readState gives the default seed when the
// folder holds no state yet. updateState runs `change` under an exclusive
// cross-process lock and writes the result atomically when it returns true.
QJsonObject defaultState();
QJsonObject readState();
QJsonObject readStateFrom(const QString &dir); // a given state folder
void writeState(const QJsonObject &state);
bool updateState(const std::function<bool(QJsonObject &)> &change);

// The journal: one JSON object per command or call, in order. Each stand-in
// program records {"who": "route", "args": [...], "rc": n, "out": "..."}; the
// libraries record {"who": "iphlpapi"|"shell32"|..., "call": "...", ...}.
void journal(const QJsonObject &entry);
QList<QJsonObject> journalEntries();
// The files the state names under journal.watchFiles, each path with its content (null when
// it cannot be read). A command stand-in reads them as it starts, before it changes
// anything, and journals them with its run ("filesBefore"): what was on disk before the
// change, such as the client's record of it.
QJsonObject watchedFiles();
void clearJournal();

// Named events across processes. Waits until the event `name` (created with
// CreateEventW by any process of this state folder) is signalled. Returns 1
// when signalled, 0 on time-out (timeoutMs < 0 waits without limit), -1 when
// no event of that name exists. An auto-reset event is reset by the wait.
int waitForNamedEvent(const QString &name, int timeoutMs);

} // namespace WinSim
