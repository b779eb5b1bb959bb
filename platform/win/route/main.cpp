// Stand-in of the Windows "route" command over the shared route table:
//   route [-p] [-4|-6] PRINT
//   route [-p] ADD    destination[/len] [MASK netmask] gateway [METRIC n] [IF index]
//   route      DELETE destination[/len] [MASK netmask] [gateway] [METRIC n] [IF index]
// Windows-like answers and exit codes: 0 on success, 1 when the route exists
// already, is not found, or the command is malformed. Every run is journaled.
// A test makes the command hang (never return, change nothing) for the verbs that the
// stand-in state's "route" section lists under "hang" ("add", "delete", "print"): the
// journal then has the run with "hang": true, written before it hangs.
#include "platform/win/netstate.h"
#include "platform/win/winsim.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <cstdio>

#include <unistd.h>

namespace {

// Printed after any parse failure and for ADD without a gateway; the CRLF line ends follow Windows
// console output.
const char *kUsage
    = "\r\nManipulates network routing tables.\r\n\r\n"
      "ROUTE [-f] [-p] [-4|-6] command [destination]\r\n"
      "                  [MASK netmask]  [gateway] [METRIC metric]  [IF interface]\r\n";

// Parsed command line. -1 marks prefix, metric or ifIndex as not given, and an empty gateway means
// none was given.
struct Command
{
    QString verb;
    bool hasDest = false;
    bool v6 = false;
    QString dest;
    int prefix = -1; // -1: not given
    QString gateway;
    int metric = -1;
    int ifIndex = -1;
};

bool parseDestination(const QString &text, Command *cmd, QString *error)
{
    QString address = text;
    int prefix = -1;
    const int slash = text.indexOf(QLatin1Char('/'));
    if (slash >= 0) {
        address = text.left(slash);
        bool ok = false;
        prefix = text.mid(slash + 1).toInt(&ok);
        if (!ok || prefix < 0) {
            *error = QStringLiteral("Bad destination address %1").arg(text);
            return false;
        }
    }
    // The family is picked by the presence of ':'. The same flag later picks the gateway parser
    // and the prefix limit of 128 or 32.
    cmd->v6 = address.contains(QLatin1Char(':'));
    if (cmd->v6) {
        std::array<uint8_t, 16> bytes {};
        if (!WinSim::parseIpv6(address, &bytes) || prefix > 128) {
            *error = QStringLiteral("Bad destination address %1").arg(text);
            return false;
        }
        cmd->dest = WinSim::formatIpv6(bytes.data());
    } else {
        uint32_t value = 0;
        if (!WinSim::parseIpv4(address, &value) || prefix > 32) {
            *error = QStringLiteral("Bad destination address %1").arg(text);
            return false;
        }
        cmd->dest = WinSim::formatIpv4(value);
    }
    cmd->prefix = prefix;
    cmd->hasDest = true;
    return true;
}

bool parse(const QStringList &args, Command *cmd, QString *error)
{
    int i = 0;
    // The options are checked case-insensitively and then skipped; none of them changes what the
    // command does.
    while (i < args.size() && args.at(i).startsWith(QLatin1Char('-'))) {
        const QString option = args.at(i).toLower();
        if (option != QLatin1String("-p") && option != QLatin1String("-4")
            && option != QLatin1String("-6")) {
            *error = QStringLiteral("Bad option %1").arg(args.at(i));
            return false;
        }
        ++i;
    }
    // No verb: false with no error text, so main prints the usage alone.
    if (i >= args.size())
        return false;
    cmd->verb = args.at(i++).toUpper();
    if (cmd->verb == QLatin1String("PRINT"))
        return true;
    if (cmd->verb != QLatin1String("ADD") && cmd->verb != QLatin1String("DELETE"))
        return false;
    if (i >= args.size() || !parseDestination(args.at(i++), cmd, error))
        return false;
    while (i < args.size()) {
        const QString word = args.at(i).toUpper();
        if ((word == QLatin1String("MASK") || word == QLatin1String("METRIC")
                || word == QLatin1String("IF"))
            && i + 1 < args.size()) {
            const QString value = args.at(i + 1);
            bool ok = true;
            if (word == QLatin1String("MASK")) {
                uint32_t mask = 0;
                const int prefix
                    = WinSim::parseIpv4(value, &mask) ? WinSim::maskToPrefix(mask) : -1;
                if (prefix < 0 || (cmd->prefix >= 0 && cmd->prefix != prefix)) {
                    *error = QStringLiteral("Bad mask %1").arg(value);
                    return false;
                }
                cmd->prefix = prefix;
            } else if (word == QLatin1String("METRIC")) {
                cmd->metric = value.toInt(&ok);
            } else {
                cmd->ifIndex = value.toInt(&ok);
            }
            if (!ok) {
                *error = QStringLiteral("Bad argument %1").arg(value);
                return false;
            }
            i += 2;
            continue;
        }
        // Any other word is taken as the gateway, and only one is allowed.
        if (!cmd->gateway.isEmpty()) {
            *error = QStringLiteral("Bad argument %1").arg(args.at(i));
            return false;
        }
        std::array<uint8_t, 16> bytes {};
        uint32_t value = 0;
        // The gateway must be of the destination's family and is stored in canonical form, like
        // the destination.
        const bool valid = cmd->v6 ? WinSim::parseIpv6(args.at(i), &bytes)
                                   : WinSim::parseIpv4(args.at(i), &value);
        if (!valid) {
            *error = QStringLiteral("Bad gateway address %1").arg(args.at(i));
            return false;
        }
        cmd->gateway = cmd->v6 ? WinSim::formatIpv6(bytes.data()) : WinSim::formatIpv4(value);
        ++i;
    }
    return true;
}

// Windows keeps the network part of a destination: 198.51.100.7/31 is stored
// as 198.51.100.6/31, which still covers the given address.
void normalise(Command *cmd)
{
    if (cmd->v6 || cmd->prefix < 0)
        return;
    uint32_t value = 0;
    // dest was already checked by parseDestination, so the result is not tested.
    WinSim::parseIpv4(cmd->dest, &value);
    cmd->dest = WinSim::formatIpv4(value & WinSim::prefixToMask(cmd->prefix));
}

bool contains(const QString &network, int prefix, const QString &address)
{
    uint32_t net = 0;
    uint32_t addr = 0;
    if (!WinSim::parseIpv4(network, &net) || !WinSim::parseIpv4(address, &addr))
        return false;
    const uint32_t mask = WinSim::prefixToMask(prefix);
    return (net & mask) == (addr & mask);
}

// The interface through which `gateway` is reached: the adapter whose own
// address range holds it, else the interface of a route that already uses it.
int interfaceForGateway(const QJsonObject &state, const QString &gateway)
{
    // Reads the "address" key ("a.b.c.d/len") straight from the JSON, since Interface has no such
    // field. slash > 0 requires text before the slash, and the first matching adapter wins.
    const QJsonArray interfaces = state.value("interfaces").toArray();
    for (const QJsonValue &value : interfaces) {
        const QString address = value.toObject().value("address").toString();
        const int slash = address.indexOf(QLatin1Char('/'));
        if (slash > 0 && contains(address.left(slash), address.mid(slash + 1).toInt(), gateway))
            return value.toObject().value("index").toInt();
    }
    // Fallback for gateways outside every adapter's range, IPv6 ones included: the first route
    // with that next hop decides.
    for (const WinSim::Route &r : WinSim::routes(state)) {
        if (r.nextHop == gateway)
            return r.ifIndex;
    }
    return -1;
}

int add(const Command &cmd, QString *out)
{
    int rc = 0;
    WinSim::updateState([&](QJsonObject &state) {
        WinSim::Route route;
        route.dest = cmd.dest;
        route.prefix = cmd.prefix >= 0 ? cmd.prefix : (cmd.v6 ? 128 : 32);
        route.nextHop = cmd.gateway;
        route.metric = cmd.metric >= 0 ? cmd.metric : 1;
        route.protocol = 3;
        route.ifIndex = cmd.ifIndex >= 0 ? cmd.ifIndex : interfaceForGateway(state, cmd.gateway);
        // An inferred index of -1, or an explicit IF that names no interface, fails the same way.
        if (route.ifIndex < 0 || !WinSim::findInterface(WinSim::interfaces(state), route.ifIndex)) {
            *out = QStringLiteral("The route addition failed: Either the interface index is wrong "
                                  "or the gateway does not lie on the same network as the "
                                  "interface. Check the IP Address Table for the machine.\r\n");
            rc = 1;
            return false;
        }
        QList<WinSim::Route> list = WinSim::routes(state);
        for (const WinSim::Route &r : list) {
            // sameAs ignores the metric, so adding the same route again with another metric still
            // fails as existing.
            if (r.sameAs(route)) {
                *out = QStringLiteral("The route addition failed: The object already exists.\r\n");
                rc = 1;
                return false;
            }
        }
        list.append(route);
        WinSim::setRoutes(state, list);
        *out = QStringLiteral(" OK!\r\n");
        return true;
    });
    return rc;
}

int remove(const Command &cmd, QString *out)
{
    int removed = 0;
    WinSim::updateState([&](QJsonObject &state) {
        QList<WinSim::Route> list = WinSim::routes(state);
        // Walks backwards so that removeAt does not shift entries not yet visited. Every match is
        // removed; prefix, gateway and interface narrow the match only when given.
        for (int i = list.size() - 1; i >= 0; --i) {
            const WinSim::Route &r = list.at(i);
            if (r.dest != cmd.dest || (cmd.prefix >= 0 && r.prefix != cmd.prefix)
                || (!cmd.gateway.isEmpty() && r.nextHop != cmd.gateway)
                || (cmd.ifIndex >= 0 && r.ifIndex != cmd.ifIndex))
                continue;
            list.removeAt(i);
            ++removed;
        }
        // The route list is rewritten only when something was removed.
        if (removed)
            WinSim::setRoutes(state, list);
        return removed > 0;
    });
    *out = removed ? QStringLiteral(" OK!\r\n")
                   : QStringLiteral("The route deletion failed: Element not found.\r\n");
    return removed ? 0 : 1;
}

QString print()
{
    // Only IPv4 routes are listed; the mask is rebuilt from the prefix, so prefix 24 shows
    // 255.255.255.0.
    QString text = QStringLiteral(
        "===========================================================================\r\n"
        "IPv4 Route Table\r\n"
        "===========================================================================\r\n"
        "Active Routes:\r\n"
        "Network Destination        Netmask          Gateway       Interface  Metric\r\n");
    for (const WinSim::Route &r : WinSim::routes(WinSim::readState())) {
        if (r.isV6())
            continue;
        const QString gateway
            = r.nextHop == QLatin1String("0.0.0.0") ? QStringLiteral("On-link") : r.nextHop;
        text += QStringLiteral("%1 %2 %3 %4 %5\r\n")
                    .arg(r.dest, 18)
                    .arg(WinSim::formatIpv4(WinSim::prefixToMask(r.prefix)), 16)
                    .arg(gateway, 16)
                    .arg(r.ifIndex, 10)
                    .arg(r.metric, 7);
    }
    text += QStringLiteral(
        "===========================================================================\r\n");
    return text;
}

// Whether the stand-in state makes commands of `verb` hang.
bool hangs(const QString &verb)
{
    // A missing section gives an empty array, so nothing hangs. The verb is lowered because parse
    // stores it in upper case.
    const QJsonArray verbs = WinSim::readState()
                                 .value(QStringLiteral("route"))
                                 .toObject()
                                 .value(QStringLiteral("hang"))
                                 .toArray();
    return verbs.contains(QJsonValue(verb.toLower()));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    // Before anything changes.
    const QJsonObject filesBefore = WinSim::watchedFiles();
    Command cmd;
    QString error;
    QString out;
    int rc = 0;
    const bool parsed = parse(args, &cmd, &error);
    // Only a well-formed command can hang. The journal entry is written first because the normal
    // one at the end is never reached, and pause is looped because it returns after each handled
    // signal.
    if (parsed && hangs(cmd.verb)) {
        WinSim::journal(QJsonObject {
            { "who", "route" }, { "args", QJsonArray::fromStringList(args) }, { "hang", true } });
        for (;;)
            ::pause();
    }
    if (!parsed) {
        out = (error.isEmpty() ? QString() : error + QStringLiteral("\r\n"))
            + QString::fromLatin1(kUsage);
        rc = 1;
    } else if (cmd.verb == QLatin1String("PRINT")) {
        out = print();
    } else if (cmd.verb == QLatin1String("ADD")) {
        // ADD without a gateway prints only the usage, leaves the state unchanged and exits 1.
        if (cmd.gateway.isEmpty()) {
            out = QString::fromLatin1(kUsage);
            rc = 1;
        } else {
            normalise(&cmd);
            rc = add(cmd, &out);
        }
    } else {
        // This branch is DELETE, the only verb parse accepts besides PRINT and ADD.
        normalise(&cmd);
        rc = remove(cmd, &out);
    }
    QJsonObject entry { { "who", "route" }, { "args", QJsonArray::fromStringList(args) },
        { "rc", rc }, { "out", out } };
    // The file snapshot is attached only when it holds something.
    if (!filesBefore.isEmpty())
        entry.insert(QStringLiteral("filesBefore"), filesBefore);
    WinSim::journal(entry);
    // The text goes to stdout in the local 8-bit encoding, and rc becomes the exit code.
    std::fputs(out.toLocal8Bit().constData(), stdout);
    return rc;
}
