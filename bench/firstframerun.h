#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

#include <functional>

// One start of a program for the start-up benchmark, timed from the program's start (its exec,
// after the benchmark's fork of itself) to the first frame that the program marks
// ("ZAVIX_FIRST_FRAME <CLOCK_MONOTONIC ns>" on its standard output, see app/firstframemarker.h),
// then ended with SIGTERM as a user's session ends it.
//
// The process enters, before the program runs, the network namespace `netns` (by its name
// under /var/run/netns), a mount namespace of its own where `hosts` and `roots` are bound over
// /etc/hosts and /etc/ssl/certs (the local service's names and trusted roots, as its
// run-in-client wrapper gives them), and a System V IPC namespace of its own, so that no other
// copy's single-instance lock is found. The same steps for every program timed: the difference
// between two programs is the programs'. Needs root.
//
// Before the SIGTERM, the program's resident memory (VmRSS) is read: right after the first frame,
// or, with `settled` given, once that condition holds after it (asked again every few
// milliseconds until the timeout, while the program runs).
class FirstFrameRun
{
public:
    struct Place
    {
        QString netns;
        QString hosts;
        QString roots;
        QString workingDirectory;
        QProcessEnvironment environment;
    };

    struct Result
    {
        double firstFrameMs = -1; // -1 when no frame was marked
        // From before the benchmark's fork to the program's exec: what the figure leaves out.
        double beforeExecMs = -1;
        double rssMb = -1; // -1 when it could not be read
        int exitCode = -1; // after SIGTERM; -2 when it crashed or was killed
        QString error;
    };

    static Result run(const QString &program, const Place &place,
        const std::function<bool()> &settled = {}, int timeoutMs = 60000);
};
