#pragma once

#include "servicedocuments.h"
#include "servicefixture.h"
#include "testnamespace.h"
#include "xserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

// The exit code by which CTest reports a test as skipped (SKIP_RETURN_CODE).
constexpr int shellTestSkipped = 77;

// The surroundings of a test that runs the real program with its window: private mount,
// network and System V IPC namespaces (the single-instance lock and the local server of the
// runs meet nothing else on the machine), an empty temporary folder of its own (TMPDIR, for
// the test and the programs it starts: the lock's key files, the server's socket file) and an
// empty X socket folder, a virtual X server on a free display, and the service's documents served
// under its host names (the program's background refresh finds them at once, so that a run
// ends as soon as it is closed).
// The namespaces are entered before Qt starts any thread; without the rights for them, or
// without Xvfb, the test is skipped.
inline bool mountEmptyFolder(const QByteArray &path, QString *error)
{
    if (mount("tmpfs", path.constData(), "tmpfs", 0, "mode=1777") != 0) {
        *error
            = QStringLiteral("cannot mount an empty folder over ") + QString::fromLocal8Bit(path);
        return false;
    }
    return true;
}

// With `ownNetwork` false the test keeps the network it was started in (the local service's
// client namespace) and takes private mount and IPC namespaces only.
inline bool enterShellTestNamespaces(QString *error, bool ownNetwork = true)
{
    if (ownNetwork && !TestNamespace::enter(error))
        return false;
    if (!ownNetwork
        && (unshare(CLONE_NEWNS) != 0
            || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)) {
        *error = QStringLiteral("cannot enter a private mount namespace (needs root)");
        return false;
    }
    if (!TestNamespace::enterIpc(error))
        return false;
    // World-writable with the sticky bit, as /tmp is (a test runs a copy as another user).
    static QByteArray temp = QFile::encodeName(QDir::tempPath()) + "/zavix-shell-XXXXXX";
    if (!mkdtemp(temp.data())) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    std::atexit([] {
        umount2(temp.constData(), MNT_DETACH);
        rmdir(temp.constData());
    });
    if (!mountEmptyFolder(temp, error))
        return false;
    qputenv("TMPDIR", temp);
    // The X server's sockets; the folder is the same for every display.
    QDir().mkpath(QStringLiteral("/tmp/.X11-unix"));
    return mountEmptyFolder("/tmp/.X11-unix", error);
}

// The rest of a shell test's run once its namespaces are entered: the application, a virtual X
// server of its own (skipped without Xvfb) and the test object, made with the X server.
template<class TestObject> int runShellTestOnOwnDisplay(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    XServer xserver;
    QString error;
    if (!xserver.start(&error)) {
        std::fprintf(stderr, "SKIPPED: %s\n", qPrintable(error));
        return shellTestSkipped;
    }
    int result = 0;
    {
        TestObject tc(&xserver);
        result = QTest::qExec(&tc, argc, argv);
    }
    xserver.stop();
    return result;
}

#define ZAVIX_SHELL_TEST_MAIN(TestObject)                                                          \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        QString surroundingsError;                                                                 \
        if (!enterShellTestNamespaces(&surroundingsError)) {                                       \
            std::fprintf(stderr, "SKIPPED: %s\n", qPrintable(surroundingsError));                  \
            return shellTestSkipped;                                                               \
        }                                                                                          \
        QCoreApplication app(argc, argv);                                                          \
        XServer xserver;                                                                           \
        if (!xserver.start(&surroundingsError)) {                                                  \
            std::fprintf(stderr, "SKIPPED: %s\n", qPrintable(surroundingsError));                  \
            return shellTestSkipped;                                                               \
        }                                                                                          \
        ServiceFixture services;                                                                   \
        const QJsonObject routes = serviceDocumentRoutes(&surroundingsError);                      \
        if (routes.isEmpty() || !services.setUp(&surroundingsError, false)) {                      \
            std::fprintf(                                                                          \
                stderr, "cannot serve the documents: %s\n", qPrintable(surroundingsError));        \
            return 1;                                                                              \
        }                                                                                          \
        services.server.setRoutes(routes);                                                         \
        int result = 0;                                                                            \
        {                                                                                          \
            TestObject tc(&xserver);                                                               \
            QTEST_SET_MAIN_SOURCE_PATH                                                             \
            result = QTest::qExec(&tc, argc, argv);                                                \
        }                                                                                          \
        xserver.stop();                                                                            \
        return result;                                                                             \
    }
