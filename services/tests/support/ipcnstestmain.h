#pragma once

#include "testnamespace.h"

#include <QApplication>
#include <QtTest>

#include <cstdio>

// main() of a test that runs in a System V IPC namespace of its own, entered
// before Qt starts any thread; without the rights for it the test is skipped.
#define ZAVIX_IPCNS_TEST_MAIN(TestObject)                                                          \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        QString nsError;                                                                           \
        if (!TestNamespace::enterIpc(&nsError)) {                                                  \
            std::fprintf(stderr, "SKIPPED: %s\n", qPrintable(nsError));                            \
            return testSkippedExitCode;                                                            \
        }                                                                                          \
        QApplication app(argc, argv);                                                              \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
