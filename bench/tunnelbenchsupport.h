#pragma once

#include <QHash>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// What the benchmarks that time real OpenVPN tunnels share: a fixture script held up for the
// run, the entry of the measuring thread into the fixture's client network namespace, the
// yardstick (the real OpenVPN started by hand), and a quiet log.
namespace TunnelBench {

// A fixture script in --hold mode ("connection/tests/tunnel-fixture.sh" or
// "scripts/local-service.sh", relative to the source tree): namespaces and servers stay up
// while this object lives; its KEY=VALUE lines are in env.
class HeldFixture
{
public:
    explicit HeldFixture(const QString &scriptFromSourceRoot);
    ~HeldFixture();
    bool start();

    QHash<QString, QString> env;
    QString error;

private:
    QString script;
    QProcess process;
};

// Moves the calling thread (and the threads and processes it starts) into a named network
// namespace and back. A thread keeps the namespace of the thread that started it for its
// whole life: Qt's shared pool, which the view model's look-ups start, would serve the cases
// after this one from in here (their loopback is not this namespace's), so leave() ends the
// pool's threads first and then reports every thread that is still elsewhere.
class NamespaceEntry
{
public:
    explicit NamespaceEntry(const QString &name);
    ~NamespaceEntry();
    // Back where the thread came from, once the shared pool's threads have ended and no other
    // thread of this process is outside that namespace any more (waited for up to
    // `waitMs`: Qt's host look-ups keep pool threads of their own that end 30 s after their
    // last look-up). The threads still elsewhere then, "<id> (<name>)" each; empty when every
    // thread is back.
    QStringList leave(int waitMs = 60000);
    bool entered = false;

private:
    int home = -1;
};

// The threads of this process whose network namespace is not `homeNamespace` (as
// /proc/<pid>/task/<id>/ns/net reads, "net:[<inode>]"), "<id> (<name>)" each.
QStringList threadsOutside(const QString &homeNamespace);

// Starts `fixture` and moves the calling thread into its client namespace (`inside` holds the
// entry until the benchmark ends); false with the reason in `error` when either fails.
bool startInside(HeldFixture &fixture, std::unique_ptr<NamespaceEntry> &inside, QString *error);

// The user name and the password for OpenVPN's "--auth-user-pass", readable by the owner only.
bool writeCredentials(const QString &path, const QString &user, const QString &password);

// The real program alone with "config.ovpn" of `dir` and the user name and password in the
// file `credentials`: milliseconds from its start until it reports the tunnel up, -1 when it
// does not.
double connectOpenVpnAlone(const QString &dir, const QString &credentials);

// OpenVPN's timers count whole seconds of the wall clock (the configurations' "route-delay 1"
// among them), so its connect time depends on where in the second it starts: anywhere between
// about one and one and a half seconds here. A pair of connects measured at the same point of
// the second shares that luck, and pair i of n starts at its own point (spread over the second
// in a fixed shuffled order), so that every run covers the whole second alike.
int phaseOfPair(int pair, int pairs);
// Waits, with the calling thread's events flowing, until the wall clock is `phaseMs`
// milliseconds into a second.
void waitForPhase(int phaseMs);

// Keeps debug and info lines out of a benchmark's output while it lives.
class QuietLog
{
public:
    QuietLog();
    ~QuietLog();

private:
    QtMessageHandler previous = nullptr;
};

} // namespace TunnelBench
