#pragma once

#include <QString>
#include <QStringList>

// The exit code by which CTest reports a test as skipped (SKIP_RETURN_CODE,
// ZAVIX_TEST_SKIPPED of ZavixTesting.cmake).
constexpr int testSkippedExitCode = 77;

// A private mount and network namespace for one test process.
//
// The online-services tests talk to the service's real host names. Inside the
// namespace those names resolve to loopback through a bind-mounted /etc/hosts,
// the test certificate authority replaces the system's trusted roots, and the
// only network is the namespace's own loopback, so nothing can leave the machine
// and parallel tests cannot meet. Everything disappears with the process.
class TestNamespace
{
public:
    // Call first thing in main(), before any thread exists. Needs root: where
    // no namespace can be made at all, `unavailable` is set besides the error
    // (the test cannot run here, which is not a failure of it).
    static bool enter(QString *error, bool *unavailable = nullptr);

    // A private System V IPC namespace only (shared memory, semaphores), so
    // that the single-instance lock of a test never meets another copy on the
    // machine. Call first thing in main(). Needs root.
    static bool enterIpc(QString *error);

    // A tmpfs directory private to the namespace, made on first use.
    static QString scratchDir();

    // Bind-mounts `source` over `target` (a file over a file, a directory over a directory).
    static bool bindMount(const QString &source, const QString &target, QString *error);

    // Makes `names` resolve to `address` (plus localhost) through /etc/hosts.
    static bool resolveToLoopback(const QStringList &names, const QString &address, QString *error);

    // Gives the test its own empty program folder (tmpfs over the test binary's
    // folder), so the files the client keeps there start absent, and links the
    // listed programs of the build's program folder into it.
    static bool privateProgramFolder(const QStringList &programsToLink, QString *error);

    // The first folder on the way to `path` that other users may not pass (no execute bit for
    // others), or an empty text when there is none. A test that runs a program as another
    // user skips where the build lives in such a folder (a private checkout, for example).
    static QString closedToOthers(const QString &path);

    // Runs "ip" with the arguments inside the namespace.
    static bool ip(const QStringList &args, QString *error);
};
