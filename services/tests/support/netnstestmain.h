#pragma once

#include "testnamespace.h"

#include <QGuiApplication>
#include <QtTest>

#include <cstdio>

// main() of a test that runs in its own mount and network namespace: the
// namespace is entered before Qt starts any thread. A GUI application object
// (offscreen in tests), as in the program: locations load their flag images.
#define ZAVIX_NETNS_TEST_MAIN(TestObject)                                                          \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        QString nsError;                                                                           \
        if (!TestNamespace::enter(&nsError)) {                                                     \
            std::fprintf(stderr, "cannot enter a private namespace: %s\n", qPrintable(nsError));   \
            return 1;                                                                              \
        }                                                                                          \
        QGuiApplication app(argc, argv);                                                           \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
