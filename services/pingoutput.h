#pragma once

#include <QString>

// Reads the latency in milliseconds from the output of the system "ping"
// command (Windows form): the digits after the last "=" of the last non-empty
// line, which on a reply is the average of the summary line. -1 when there is
// no value: the command failed (exit code not 0, which a time-out, an
// unreachable host and a killed command all give), or the last line is the
// packet count line (it carries a "%" after its last "="), which Windows prints
// last when no round-trip summary follows.
int parsePingOutput(const QString &output, int exitCode);
