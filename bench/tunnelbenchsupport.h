#pragma once

#include <QHash>
#include <QProcess>
#include <QString>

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
// namespace and back.
class NamespaceEntry
{
public:
    explicit NamespaceEntry(const QString &name);
    ~NamespaceEntry();
    bool entered = false;

private:
    int home = -1;
};

// Starts `fixture` and moves the calling thread into its client namespace (`inside` holds the
// entry until the benchmark ends); false with the reason in `error` when either fails.
bool startInside(HeldFixture &fixture, std::unique_ptr<NamespaceEntry> &inside, QString *error);

// The user name and the password for OpenVPN's "--auth-user-pass", readable by the owner only.
bool writeCredentials(const QString &path, const QString &user, const QString &password);

// The real program alone with "config.ovpn" of `dir` and the user name and password in the
// file `credentials`: milliseconds from its start until it reports the tunnel up, -1 when it
// does not.
double connectOpenVpnAlone(const QString &dir, const QString &credentials);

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
