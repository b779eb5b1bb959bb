#pragma once

#include "testnamespace.h"

#include <QGuiApplication>
#include <QtTest>

#include <cstdio>

// main() of a test that runs in its own mount and network namespace: the
// namespace is entered before Qt starts any thread. A GUI application object
// (offscreen in tests), as in the program: locations load their flag images.
// Where no namespace can be made (not root), the test reports itself skipped.
#define ZAVIX_NETNS_TEST_MAIN(TestObject)                                                          \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        QString nsError;                                                                           \
        bool nsUnavailable = false;                                                                \
        if (!TestNamespace::enter(&nsError, &nsUnavailable)) {                                     \
            std::fprintf(stderr, "%s: cannot enter a private namespace: %s\n",                     \
                nsUnavailable ? "SKIPPED" : "FAILED", qPrintable(nsError));                        \
            return nsUnavailable ? testSkippedExitCode : 1;                                        \
        }                                                                                          \
        QGuiApplication app(argc, argv);                                                           \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
