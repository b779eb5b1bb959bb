#pragma once

#include <string>
#include <vector>

// The Windows "ping" command line and output, mapped onto iputils ping.
//
// Only what the client and a person at a console use is accepted: the host and
// the switches -n (count), -w (reply time-out in ms), -l (payload size), -4 and -6,
// each also with "/" as prefix. Everything else is refused the way Windows does,
// with "Bad option" and exit code 1.
struct PingRequest
{
    std::string host;
    int count = 4;
    int timeoutMs = 4000;
    int size = 32;
    int family = 0; // 0 any, 4 or 6
};

struct PingReply
{
    bool received = false;
    double timeMs = 0;
    int ttl = 0;
};

struct PingOutcome
{
    std::string address; // numeric address iputils resolved the host to
    std::vector<PingReply> replies;
    bool unknownHost = false; // the name did not resolve
    bool transmitFailed = false; // no route, invalid address and the like
};

// Parses the Windows arguments; on failure fills `error` with the text that the
// Windows command prints and returns false.
bool parsePingArguments(
    const std::vector<std::string> &args, PingRequest &request, std::string &error);

// A host is passed on only when it is a plain host name or IP literal: letters,
// digits, '.', ':' and '-', not starting with '-', so that it can never become an
// option of the real ping.
bool isPlainHost(const std::string &host);

// The argument vector for /usr/bin/ping (without argv[0]).
std::vector<std::string> linuxPingArguments(const PingRequest &request);

// Reads the output of iputils ping (standard output and error) and its exit code.
PingOutcome parseLinuxPing(const std::string &output, int exitCode, int count);

// Renders the outcome as the Windows command prints it (CRLF line ends) and
// gives its exit code: 0 when at least one reply came back, else 1.
std::string windowsPingOutput(
    const PingRequest &request, const PingOutcome &outcome, int &exitCode);
