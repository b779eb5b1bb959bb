#pragma once

#include "servicedocuments.h"
#include "servicefixture.h"
#include "testnamespace.h"
#include "xserver.h"

#include <QCoreApplication>
#include <QtTest>

#include <cstdio>
#include <sys/mount.h>

// The exit code by which CTest reports a test as skipped (SKIP_RETURN_CODE).
constexpr int shellTestSkipped = 77;

// The surroundings of a test that runs the real program with its window: private mount,
// network and System V IPC namespaces (the single-instance lock and the local server of the
// runs meet nothing else on the machine), an empty /tmp of their own (the lock's key files,
// the server's socket file, the X server's socket), and a virtual X server on display :0.
// The namespaces are entered before Qt starts any thread; without the rights for them, or
// without Xvfb, the test is skipped.
inline bool enterShellTestNamespaces(QString *error)
{
    if (!TestNamespace::enter(error) || !TestNamespace::enterIpc(error))
        return false;
    if (mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
        *error = QStringLiteral("cannot mount a private /tmp");
        return false;
    }
    return true;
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
