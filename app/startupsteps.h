#pragma once

#include <QString>
#include <QStringList>

#include <exception>

// The steps of the program's start-up and end that qMain (main.cpp) runs in
// order, kept apart so that qMain reads as the list of steps.

// The switch test: an argument whose first character is a dash and whose
// second is `c`, or whose second is a dash and third is `c`. Only the leading
// characters count, so "-X", "--X" and "-Xanything" all match X. Logs every
// argument it looks at ("argv# i is ...").
bool hasArg(int argc, char **argv, char c);

// The path of the running executable, read from the system (not from argv[0],
// which may be a bare name found on PATH or a link); `argv0` when the system
// cannot tell.
QString runningExecutablePath(const char *argv0);

// Tells the system to end this process before others of the default level
// when the session ends.
void raiseShutdownLevel();

// Settles software rendering before the application object exists, from the
// switch and the settings file beside `executable`, which it only reads. Sets
// AA_UseSoftwareOpenGL when on; returns whether it is on. `remember` tells
// whether the program's own file should remember the switch for later runs
// (it was given and that file exists), which the start-up writes once this
// copy is the one that runs. The application name must be set (it names the
// program's own file).
bool chooseSoftwareRendering(bool switchGiven, const QString &executable, bool *remember);

// The process environment for the log; values of variables whose names mark
// them as secrets are hidden.
QStringList environmentForLog();

// Takes over the settings file of an older version found below the program
// folder (the last one found wins); for a new, empty store only.
void importOlderSettingsFile();

// The restart after a crash: logs the kept exception by its kind and starts
// this program's own executable again, detached, with "--X". Does nothing
// when no exception was kept.
void restartAfterCrash(std::exception_ptr exception);
