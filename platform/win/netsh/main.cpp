// Stand-in of the Windows "netsh" command over the shared state:
//   netsh interface ip|ipv4|ipv6 show dns|dnsservers [name=]<adapter>
//   netsh interface ip|ipv4|ipv6 set  dns|dnsservers [name=]<adapter> static <addr>|none [primary]
//   [validate=no] netsh interface ip|ipv4|ipv6 set  dns|dnsservers [name=]<adapter> dhcp
//   [validate=no] netsh interface ip|ipv4|ipv6 add  dns|dnsservers [name=]<adapter>
//   [address=]<addr> | address= <addr>
//                                     [index=<n> | <n>] [validate=no]
//   netsh advfirewall firewall add rule name=<n> <key>=<value>...
//   netsh advfirewall firewall delete|del rule name=<n>
//   netsh advfirewall firewall show rule name=<n> [verbose]
// Windows-like output; exit code 0 on success and 1 on an unknown command,
// adapter, malformed address or (deleting) no matching rule.
#include "platform/win/netstate.h"
#include "platform/win/winsim.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <cstdio>

namespace {

// What a command prints and the exit code main returns; a successful set or add leaves out empty.
struct Result
{
    int rc = 0;
    QString out;
};

// Strips one pair of enclosing double quotes, so "\"Wi-Fi\"" becomes Wi-Fi; a lone quote is left
// as it is.
QString unquote(QString text)
{
    if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"')))
        text = text.mid(1, text.size() - 2);
    return text;
}

// "name=Wi-Fi" and "Wi-Fi" both name the adapter.
QString valueOf(const QString &arg, const char *key)
{
    // The key is matched case-insensitively, so NAME=Wi-Fi also yields Wi-Fi.
    const QString prefix = QLatin1String(key) + QLatin1Char('=');
    return arg.startsWith(prefix, Qt::CaseInsensitive) ? unquote(arg.mid(prefix.size()))
                                                       : unquote(arg);
}

Result notFound(const QStringList &args)
{
    return { 1,
        QStringLiteral("The following command was not found: %1.\r\n")
            .arg(args.join(QLatin1Char(' '))) };
}

// Matches the alias case-insensitively and returns the first match's index, or -1.
int findAdapter(const QJsonArray &interfaces, const QString &name)
{
    for (int i = 0; i < interfaces.size(); ++i) {
        if (interfaces.at(i).toObject().value("alias").toString().compare(name, Qt::CaseInsensitive)
            == 0)
            return i;
    }
    return -1;
}

bool validAddress(const QString &text, bool v6)
{
    if (v6) {
        std::array<uint8_t, 16> bytes {};
        return WinSim::parseIpv6(text, &bytes);
    }
    uint32_t value = 0;
    return WinSim::parseIpv4(text, &value);
}

// An entry "DHCP" in dns4 or dns6 switches the output to the dhcpDns4 or dhcpDns6 list, and any
// static entries beside it are dropped. The indent puts the second and later servers in the same
// column as the first.
QString showDns(const QJsonObject &adapter, bool v6)
{
    const QString alias = adapter.value("alias").toString();
    const QJsonArray entries = adapter.value(v6 ? "dns6" : "dns4").toArray();
    const QString indent = QStringLiteral("                                          ");
    QString text = QStringLiteral("\r\nConfiguration for interface \"%1\"\r\n").arg(alias);
    QStringList servers;
    bool dhcp = false;
    for (const QJsonValue &e : entries) {
        if (e.toString().compare(QLatin1String("DHCP"), Qt::CaseInsensitive) == 0)
            dhcp = true;
        else
            servers << e.toString();
    }
    if (dhcp) {
        servers.clear();
        for (const QJsonValue &e : adapter.value(v6 ? "dhcpDns6" : "dhcpDns4").toArray())
            servers << e.toString();
        text += QStringLiteral("    DNS servers configured through DHCP:  ");
    } else {
        text += QStringLiteral("    Statically Configured DNS Servers:    ");
    }
    // An empty list prints as "None".
    if (servers.isEmpty())
        servers << QStringLiteral("None");
    text += servers.join(QStringLiteral("\r\n") + indent) + QStringLiteral("\r\n");
    text += QStringLiteral("    Register with which suffix:           Primary only\r\n\r\n");
    return text;
}

// Show reads the state only. Set and add validate their arguments first and then change the
// adapter inside one updateState call.
Result interfaceCommand(const QStringList &args)
{
    // args: interface <ctx> <verb> <keyword> <adapter> ...
    if (args.size() < 5)
        return notFound(args);
    const QString context = args.at(1).toLower();
    const QString verb = args.at(2).toLower();
    const QString keyword = args.at(3).toLower();
    if ((context != QLatin1String("ip") && context != QLatin1String("ipv4")
            && context != QLatin1String("ipv6"))
        || (keyword != QLatin1String("dns") && keyword != QLatin1String("dnsservers")))
        return notFound(args);
    const bool v6 = context == QLatin1String("ipv6");
    const char *key = v6 ? "dns6" : "dns4";
    // The adapter argument may carry a name= prefix.
    const QString adapterName = valueOf(args.at(4), "name");
    const QStringList rest = args.mid(5);

    if (verb == QLatin1String("show")) {
        const QJsonArray interfaces = WinSim::readState().value("interfaces").toArray();
        const int index = findAdapter(interfaces, adapterName);
        if (index < 0)
            return { 1, QStringLiteral("Element not found.\r\n\r\n") };
        return { 0, showDns(interfaces.at(index).toObject(), v6) };
    }

    Result result;
    QJsonArray newEntries;
    int position = -1;
    QString address;
    // Set replaces the whole list: "dhcp" stores just the marker "DHCP", and "static none" stores
    // an empty list.
    if (verb == QLatin1String("set")) {
        if (rest.isEmpty())
            return notFound(args);
        // Accepts "static" as well as "source=static".
        const QString mode = valueOf(rest.at(0), "source").toLower();
        if (mode == QLatin1String("dhcp")) {
            newEntries.append(QStringLiteral("DHCP"));
        } else if (mode == QLatin1String("static") && rest.size() >= 2) {
            address = valueOf(rest.at(1), "address");
            if (address.compare(QLatin1String("none"), Qt::CaseInsensitive) != 0) {
                if (!validAddress(address, v6))
                    return { 1,
                        QStringLiteral("The specified DNS server is not a valid IP "
                                       "address: %1\r\n")
                            .arg(address) };
                newEntries.append(address);
            }
        } else {
            return notFound(args);
        }
    } else if (verb == QLatin1String("add")) {
        int i = 0;
        if (i < rest.size()
            && rest.at(i).compare(QLatin1String("address="), Qt::CaseInsensitive) == 0)
            ++i; // "address=" followed by the address as the next argument
        if (i >= rest.size())
            return notFound(args);
        address = valueOf(rest.at(i++), "address");
        if (!validAddress(address, v6))
            return { 1,
                QStringLiteral("The specified DNS server is not a valid IP address: %1\r\n")
                    .arg(address) };
        // An optional position follows the address, as "index=2" or "2", and it must be at least
        // 1. A validate= argument in that place is skipped, and any further arguments are ignored.
        if (i < rest.size()
            && !rest.at(i).startsWith(QLatin1String("validate="), Qt::CaseInsensitive)) {
            bool ok = false;
            position = valueOf(rest.at(i), "index").toInt(&ok);
            if (!ok || position < 1)
                return notFound(args);
        }
    } else {
        return notFound(args);
    }

    // The adapter is looked up again inside the update, because the state may have changed since
    // the arguments were read. On error the lambda sets result and returns false; on success
    // result keeps its empty rc 0.
    WinSim::updateState([&](QJsonObject &state) {
        QJsonArray interfaces = state.value("interfaces").toArray();
        const int index = findAdapter(interfaces, adapterName);
        if (index < 0) {
            result = { 1, QStringLiteral("Element not found.\r\n\r\n") };
            return false;
        }
        QJsonObject adapter = interfaces.at(index).toObject();
        if (verb == QLatin1String("add")) {
            QJsonArray entries = adapter.value(key).toArray();
            if (entries.contains(QStringLiteral("DHCP")))
                entries = QJsonArray(); // adding a server makes the list static
            // A duplicate is compared exactly, so the same address spelled another way is added
            // again.
            if (entries.contains(address)) {
                result = { 1, QStringLiteral("The object already exists.\r\n\r\n") };
                return false;
            }
            // An index past the end appends. With entries [a, b, c], index 2 gives at = 1 and [a,
            // new, b, c], index 9 gives at = 3, and no index appends.
            const int at = position < 1 ? entries.size() : qMin(position - 1, entries.size());
            entries.insert(at, address);
            newEntries = entries;
        }
        // For set, newEntries was built before the update; for add it is the merged list from
        // above.
        adapter.insert(key, newEntries);
        interfaces.replace(index, adapter);
        state.insert("interfaces", interfaces);
        return true;
    });
    return result;
}

// Like Windows: one block per rule of that name, fields padded to one column.
Result showRules(const QString &name)
{
    const QJsonArray rules = WinSim::readState().value("firewall").toArray();
    // Pads "key:" to 38 characters so values line up, e.g. "Enabled:" plus 30 blanks.
    auto field = [](const QString &key, const QString &value) {
        return (key + QLatin1Char(':')).leftJustified(38) + value + QStringLiteral("\r\n");
    };
    // Upper-cases only the first letter, so tcp becomes Tcp; icmpv6 is the one special case.
    auto capitalised = [](QString value) {
        if (value.compare(QLatin1String("icmpv6"), Qt::CaseInsensitive) == 0)
            return QStringLiteral("ICMPv6");
        if (!value.isEmpty())
            value[0] = value.at(0).toUpper();
        return value;
    };
    QString text = QStringLiteral("\r\n");
    int shown = 0;
    // Rules with the same name are each shown. Enabled, Profiles, LocalIP and RemoteIP are printed
    // as fixed text, not read from the rule, and a rule without a protocol shows Any.
    for (const QJsonValue &value : rules) {
        const QJsonObject rule = value.toObject();
        if (rule.value("name").toString().compare(name, Qt::CaseInsensitive) != 0)
            continue;
        ++shown;
        text += field(QStringLiteral("Rule Name"), rule.value("name").toString());
        text += QString(70, QLatin1Char('-')) + QStringLiteral("\r\n");
        text += field(QStringLiteral("Enabled"), QStringLiteral("Yes"));
        text += field(QStringLiteral("Direction"), capitalised(rule.value("dir").toString()));
        text += field(QStringLiteral("Profiles"), QStringLiteral("Domain,Private,Public"));
        text += field(QStringLiteral("LocalIP"), QStringLiteral("Any"));
        text += field(QStringLiteral("RemoteIP"), QStringLiteral("Any"));
        text += field(
            QStringLiteral("Protocol"), capitalised(rule.value("protocol").toString("any")));
        text += field(QStringLiteral("Action"), capitalised(rule.value("action").toString()));
        text += QStringLiteral("\r\n");
    }
    if (!shown)
        return { 1, QStringLiteral("\r\nNo rules match the specified criteria.\r\n\r\n") };
    return { 0, text + QStringLiteral("Ok.\r\n\r\n") };
}

// The fifth argument must carry the name= prefix, unlike the adapter argument of interface
// commands.
Result firewallCommand(const QStringList &args)
{
    // args: advfirewall firewall <verb> rule name=<n> ...
    if (args.size() < 5 || args.at(1).toLower() != QLatin1String("firewall")
        || args.at(3).toLower() != QLatin1String("rule")
        || !args.at(4).startsWith(QLatin1String("name="), Qt::CaseInsensitive))
        return notFound(args);
    const QString verb = args.at(2).toLower();
    const QString name = valueOf(args.at(4), "name");
    if (verb == QLatin1String("add")) {
        QJsonObject rule { { "name", name } };
        // Every further argument must be key=value with a non-empty key. Keys are lower-cased so
        // DIR=in is stored as dir, and a repeated key keeps its last value.
        for (const QString &arg : args.mid(5)) {
            const int eq = arg.indexOf(QLatin1Char('='));
            if (eq <= 0)
                return notFound(args);
            rule.insert(arg.left(eq).toLower(), unquote(arg.mid(eq + 1)));
        }
        // Without dir and action nothing is stored.
        if (!rule.contains("dir") || !rule.contains("action"))
            return { 1, QStringLiteral("A specified value is not valid.\r\n\r\n") };
        // Appends without checking for an existing rule of that name, so names can repeat; show
        // then lists each of them and delete removes them all.
        WinSim::updateState([&](QJsonObject &state) {
            QJsonArray rules = state.value("firewall").toArray();
            rules.append(rule);
            state.insert("firewall", rules);
            return true;
        });
        return { 0, QStringLiteral("Ok.\r\n\r\n") };
    }
    if (verb == QLatin1String("delete") || verb == QLatin1String("del")) {
        int deleted = 0;
        WinSim::updateState([&](QJsonObject &state) {
            QJsonArray rules = state.value("firewall").toArray();
            // Walks backwards so that removeAt does not shift the rules still to be checked.
            for (int i = rules.size() - 1; i >= 0; --i) {
                if (rules.at(i).toObject().value("name").toString().compare(
                        name, Qt::CaseInsensitive)
                    == 0) {
                    rules.removeAt(i);
                    ++deleted;
                }
            }
            state.insert("firewall", rules);
            // Reports false when no rule matched.
            return deleted > 0;
        });
        if (!deleted)
            return { 1, QStringLiteral("\r\nNo rules match the specified criteria.\r\n\r\n") };
        return { 0, QStringLiteral("\r\nDeleted %1 rule(s).\r\nOk.\r\n\r\n").arg(deleted) };
    }
    if (verb == QLatin1String("show"))
        return showRules(name);
    return notFound(args);
}

} // namespace

// Runs one netsh command. It records the command in the journal and prints its output, and its
// return value is the process exit code.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    // Before anything changes.
    const QJsonObject filesBefore = WinSim::watchedFiles();
    Result result;
    // The first argument picks the command group, case-insensitively; no arguments at all counts
    // as a command not found.
    const QString group = args.isEmpty() ? QString() : args.first().toLower();
    if (group == QLatin1String("interface"))
        result = interfaceCommand(args);
    else if (group == QLatin1String("advfirewall"))
        result = firewallCommand(args);
    else
        result = notFound(args);
    // The journal gets an entry for every call, unknown commands included, with the exact
    // arguments, exit code and output. The snapshot of the watched files is added only when it
    // holds something.
    QJsonObject entry { { "who", "netsh" }, { "args", QJsonArray::fromStringList(args) },
        { "rc", result.rc }, { "out", result.out } };
    if (!filesBefore.isEmpty())
        entry.insert(QStringLiteral("filesBefore"), filesBefore);
    WinSim::journal(entry);
    // Prints in the local 8-bit encoding with the \r\n line ends kept, as Windows prints them.
    std::fputs(result.out.toLocal8Bit().constData(), stdout);
    return result.rc;
}
