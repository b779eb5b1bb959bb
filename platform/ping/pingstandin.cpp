/*
 * Translates a Windows ping invocation into an iputils one and back: parsePingArguments fills a
 * PingRequest, linuxPingArguments builds the real command line from it, parseLinuxPing reads that
 * ping's output into a PingOutcome, and windowsPingOutput renders the outcome in the Windows
 * layout. The request's count stands in for the number sent when the Linux summary line is
 * missing.
 */
#include "pingstandin.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

namespace {

// Accepts only ASCII digits, so a sign, blanks or a fraction are refused rather than read in part;
// then an inclusive range check, and `out` is left untouched on failure.
bool parseInt(const std::string &text, int minValue, int maxValue, int &out)
{
    if (text.empty() || text.size() > 10)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value < minValue || value > maxValue)
        return false;
    out = static_cast<int>(value);
    return true;
}

// Drops one trailing '\r' per line, so CR LF and LF text give the same lines; a final newline adds
// no empty line.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        result.push_back(line);
    }
    return result;
}

bool startsWith(const std::string &text, const std::string &prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.224 ms"
bool parseReplyLine(const std::string &line, int &seq, PingReply &reply)
{
    // A reply needs " from ", "icmp_seq=" and "time="; in the example seq is 1, timeMs 0.224 and
    // ttl 64, and a line without "ttl=" keeps ttl 0.
    const auto seqPos = line.find("icmp_seq=");
    const auto timePos = line.find("time=");
    if (line.find(" from ") == std::string::npos || seqPos == std::string::npos
        || timePos == std::string::npos)
        return false;
    seq = std::atoi(line.c_str() + seqPos + 9);
    reply.timeMs = std::atof(line.c_str() + timePos + 5);
    const auto ttlPos = line.find("ttl=");
    reply.ttl = ttlPos == std::string::npos ? 0 : std::atoi(line.c_str() + ttlPos + 4);
    reply.received = true;
    return true;
}

// Truncates to whole milliseconds as the Windows output shows them: 0.224 gives 0 and 12.9 gives
// 12.
int wholeMs(double ms)
{
    return ms < 1.0 ? 0 : static_cast<int>(std::floor(ms));
}

} // namespace

bool isPlainHost(const std::string &host)
{
    // 253 characters is the longest host name allowed; a leading '-' is refused so the host can
    // never read as an option.
    if (host.empty() || host.size() > 253 || host[0] == '-')
        return false;
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '.' || c == ':' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

bool parsePingArguments(
    const std::vector<std::string> &args, PingRequest &request, std::string &error)
{
    bool haveHost = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // A switch is two or more characters led by '-' or '/'; a lone "-" counts as a host and
        // then fails isPlainHost.
        const bool isSwitch = arg.size() >= 2 && (arg[0] == '-' || arg[0] == '/');
        if (!isSwitch) {
            if (haveHost || !isPlainHost(arg)) {
                error = haveHost ? "Bad parameter " + arg + "."
                                 : "Ping request could not find host " + arg
                        + ". Please check the name and try again.";
                return false;
            }
            request.host = arg;
            haveHost = true;
            continue;
        }
        // Only the first character is the prefix, so "-n" and "/n" match but "--n" gives the name
        // "-n" and is refused.
        const std::string name = arg.substr(1);
        if (name == "4" || name == "6") {
            request.family = name == "4" ? 4 : 6;
            continue;
        }
        if (name != "n" && name != "w" && name != "l") {
            error = "Bad option " + arg + ".";
            return false;
        }
        if (i + 1 >= args.size()) {
            error = "Value must be supplied for option " + arg + ".";
            return false;
        }
        // The value is the next argument, consumed here; a repeated switch overwrites the earlier
        // value, as a later -4 or -6 overrides an earlier one.
        const std::string &value = args[++i];
        bool ok = false;
        if (name == "n")
            ok = parseInt(value, 1, 1000000, request.count);
        else if (name == "w")
            ok = parseInt(value, 1, 3600000, request.timeoutMs);
        else
            ok = parseInt(value, 0, 65500, request.size);
        if (!ok) {
            error = "Bad value for option " + arg + ", valid range is from 1 to 4294967295.";
            return false;
        }
    }
    if (!haveHost) {
        error = "IP address must be specified.";
        return false;
    }
    return true;
}

std::vector<std::string> linuxPingArguments(const PingRequest &request)
{
    char timeout[32];
    // iputils takes the reply time-out in seconds, so 4000 ms becomes "4.000" and 1 ms "0.001".
    std::snprintf(timeout, sizeof timeout, "%.3f", request.timeoutMs / 1000.0);
    std::vector<std::string> args { "-n", "-c", std::to_string(request.count), "-W", timeout, "-s",
        std::to_string(request.size) };
    if (request.family != 0)
        args.push_back(request.family == 4 ? "-4" : "-6");
    // The host has been checked by isPlainHost; "--" keeps it an operand regardless.
    args.push_back("--");
    args.push_back(request.host);
    return args;
}

PingOutcome parseLinuxPing(const std::string &output, int exitCode, int count)
{
    PingOutcome outcome;
    std::map<int, PingReply> bySeq;
    int transmitted = -1;
    for (const std::string &line : lines(output)) {
        // The header "PING host (address) ..." gives the numeric address between the first
        // parentheses.
        if (startsWith(line, "PING ")) {
            const auto open = line.find('(');
            const auto close = line.find(')', open);
            if (open != std::string::npos && close != std::string::npos)
                outcome.address = line.substr(open + 1, close - open - 1);
            continue;
        }
        int seq = 0;
        PingReply reply;
        if (parseReplyLine(line, seq, reply)) {
            // emplace keeps the first reply for a sequence number, so a duplicate reply does not
            // replace it.
            bySeq.emplace(seq, reply);
            continue;
        }
        const auto pos = line.find(" packets transmitted");
        if (pos != std::string::npos) {
            // The summary line starts with the count sent, as in "4 packets transmitted, 3
            // received".
            transmitted = std::atoi(line.c_str());
            continue;
        }
        // Errors from ping itself start "ping: "; resolution failures mark the host unknown, any
        // other error a failed transmit.
        if (startsWith(line, "ping: ")) {
            if (line.find("Name or service not known") != std::string::npos
                || line.find("Temporary failure in name resolution") != std::string::npos
                || line.find("No address associated") != std::string::npos)
                outcome.unknownHost = true;
            else
                outcome.transmitFailed = true;
        }
    }
    // An exit code other than 0 or 1 counts as a transmit failure unless the name failed to
    // resolve.
    if (exitCode != 0 && exitCode != 1 && !outcome.unknownHost)
        outcome.transmitFailed = true;
    // One entry per sequence number from 1 to the count sent: sent 4 with replies 1, 2 and 4 gives
    // received, received, empty, received.
    const int sent = transmitted >= 0 ? transmitted : count;
    for (int seq = 1; seq <= sent; ++seq) {
        auto it = bySeq.find(seq);
        outcome.replies.push_back(it == bySeq.end() ? PingReply {} : it->second);
    }
    return outcome;
}

std::string windowsPingOutput(const PingRequest &request, const PingOutcome &outcome, int &exitCode)
{
    std::ostringstream out;
    const char *crlf = "\r\n";
    exitCode = 1;
    if (outcome.unknownHost) {
        out << "Ping request could not find host " << request.host
            << ". Please check the name and try again." << crlf;
        return out.str();
    }
    const std::string address = outcome.address.empty() ? request.host : outcome.address;
    out << crlf << "Pinging " << request.host;
    if (address != request.host)
        out << " [" << address << "]";
    out << " with " << request.size << " bytes of data:" << crlf;

    int received = 0, minMs = 0, maxMs = 0, sumMs = 0;
    // On a transmit failure the replies are ignored and every requested ping prints a general
    // failure.
    const int sent = outcome.transmitFailed ? request.count : int(outcome.replies.size());
    for (int i = 0; i < sent; ++i) {
        const PingReply reply = outcome.transmitFailed ? PingReply {} : outcome.replies[i];
        if (!reply.received) {
            out << (outcome.transmitFailed ? "PING: transmit failed. General failure."
                                           : "Request timed out.")
                << crlf;
            continue;
        }
        const int ms = wholeMs(reply.timeMs);
        out << "Reply from " << address << ": bytes=" << request.size << " time"
            << (reply.timeMs < 1.0 ? "<1" : "=" + std::to_string(ms)) << "ms TTL=" << reply.ttl
            << crlf;
        // Statistics use the whole milliseconds and integer division: 12, 13 and 15 give an
        // average of 13.
        minMs = received == 0 ? ms : std::min(minMs, ms);
        maxMs = received == 0 ? ms : std::max(maxMs, ms);
        sumMs += ms;
        ++received;
    }
    const int lost = sent - received;
    // Loss is truncated to a whole percent: 1 lost of 3 gives 33%; nothing sent gives 0.
    const int lossPercent = sent > 0 ? lost * 100 / sent : 0;
    out << crlf << "Ping statistics for " << address << ":" << crlf;
    out << "    Packets: Sent = " << sent << ", Received = " << received << ", Lost = " << lost
        << " (" << lossPercent << "% loss)," << crlf;
    if (received > 0) {
        out << "Approximate round trip times in milli-seconds:" << crlf;
        out << "    Minimum = " << minMs << "ms, Maximum = " << maxMs
            << "ms, Average = " << sumMs / received << "ms" << crlf;
        // Exit code 0 needs at least one reply; otherwise it stays at the 1 set at the start.
        exitCode = 0;
    }
    return out.str();
}
