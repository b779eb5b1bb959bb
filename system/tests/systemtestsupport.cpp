/*
 * Test helpers that build, change and read back the simulated Windows state kept by WinSim, and
 * record log messages. seed assembles a machine from adapter and routeRow objects. useFreshState
 * points WinSim at a folder of the current test and writes that state there. setSection and its
 * wrappers replace one top-level key, and routeTexts, adapterState, commandsOf and protectionSteps
 * read the state and journal back. capture, once installed as Qt's message handler, appends every
 * message under one std::mutex, so the lists keep the order in which threads logged.
 */
#include "systemtestsupport.h"

#include "system/systemhelper.h"

#include <QDir>
#include <QRegExp>
#include <QTest>
#include <mutex>

namespace {

// std::mutex (not QMutex) so that the thread sanitizer sees the locking.
std::mutex g_logMutex;
// Every message goes to g_log; warning and critical ones also go to g_warnings. Both lists are
// guarded by g_logMutex.
QStringList g_log;
QStringList g_warnings;

void capture(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    std::lock_guard<std::mutex> locker(g_logMutex);
    g_log << message;
    if (type == QtWarningMsg || type == QtCriticalMsg)
        g_warnings << message;
}

} // namespace

namespace SystemTest {

QJsonObject routeRow(
    const QString &dest, int prefix, const QString &nextHop, int ifIndex, int metric)
{
    // "protocol" is the same for every row; callers choose only the other five fields.
    return QJsonObject { { "dest", dest }, { "prefix", prefix }, { "nextHop", nextHop },
        { "ifIndex", ifIndex }, { "metric", metric }, { "protocol", 3 } };
}

QJsonObject adapter(int index, const QString &alias, bool hardware, bool connected,
    const QJsonArray &dns4, const QJsonArray &dns6)
{
    QJsonObject o { { "index", index }, { "alias", alias }, { "hardware", hardware },
        { "connected", connected } };
    // An empty list leaves its key out entirely rather than storing an empty array; dns4Of then
    // returns an empty list.
    if (!dns4.isEmpty())
        o.insert("dns4", dns4);
    if (!dns6.isEmpty())
        o.insert("dns6", dns6);
    return o;
}

QJsonObject seed(const QJsonObject &defaultV4, const QJsonObject &defaultV6)
{
    // The "interfaces" and "routes" sections of the default state are replaced whole, not merged.
    QJsonObject state = WinSim::defaultState();
    QJsonObject ethernet = adapter(2, "Ethernet", true, true, { "DHCP" }, { "DHCP" });
    ethernet.insert("address", "10.0.0.5/24");
    ethernet.insert("dhcpDns4", QJsonArray { "10.0.0.1" });
    state.insert("interfaces",
        QJsonArray { adapter(1, "Loopback Pseudo-Interface 1", false, true), ethernet,
            adapter(3, "Wi-Fi", true, true, { "192.0.2.53", "192.0.2.54" }),
            adapter(4, "TAP-Windows Adapter", false, true, { "10.8.0.1" }) });
    state.insert("routes", QJsonArray { defaultV4, defaultV6 });
    return state;
}

QStringList dns4Of(const QString &alias)
{
    QStringList list;
    for (const QJsonValue &v : adapterState(alias).value("dns4").toArray())
        list << v.toString();
    return list;
}

void restartHelper()
{
    // finalize runs before release, as SystemHelper requires. If no object exists yet, instance()
    // creates one just so it can be ended.
    SystemHelper::instance()->finalize();
    SystemHelper::release();
}

void useFreshState(const QString &root, const QJsonObject &state)
{
    QString name = QString::fromLatin1(QTest::currentTestFunction());
    if (QTest::currentDataTag())
        name += QLatin1Char('-') + QString::fromLatin1(QTest::currentDataTag());
    // For example, function "timeout" with data tag "kill flag" becomes "timeout-kill_flag", so
    // each data row gets its own folder.
    name.replace(QRegExp(QStringLiteral("[^A-Za-z0-9_-]")), QStringLiteral("_"));
    const QString dir = root + QLatin1Char('/') + name;
    // Anything an earlier run of the same test left behind is removed before the new state is
    // written.
    QDir(dir).removeRecursively();
    WinSim::setStateDir(dir);
    WinSim::writeState(state);
}

void setSection(const QString &key, const QJsonValue &value)
{
    WinSim::updateState([&](QJsonObject &state) {
        state.insert(key, value);
        return true;
    });
}

void setRoutes(const QJsonArray &routes)
{
    setSection(QStringLiteral("routes"), routes);
}

void setInterfaces(const QJsonArray &interfaces)
{
    setSection(QStringLiteral("interfaces"), interfaces);
}

QStringList routeTexts()
{
    QStringList texts;
    for (const QJsonValue &v : WinSim::readState().value("routes").toArray()) {
        const QJsonObject o = v.toObject();
        texts << QStringLiteral("%1/%2>%3@%4")
                     .arg(o.value("dest").toString())
                     .arg(o.value("prefix").toInt())
                     .arg(o.value("nextHop").toString())
                     .arg(o.value("ifIndex").toInt());
    }
    return texts;
}

QList<QStringList> commandsOf(const QString &who)
{
    QList<QStringList> commands;
    for (const QJsonObject &entry : WinSim::journalEntries()) {
        // Entries keep journal order; runs of other programs are skipped.
        if (entry.value("who").toString() != who)
            continue;
        QStringList args;
        for (const QJsonValue &v : entry.value("args").toArray())
            args << v.toString();
        commands << args;
    }
    return commands;
}

QJsonObject adapterState(const QString &alias)
{
    for (const QJsonValue &v : WinSim::readState().value("interfaces").toArray()) {
        if (v.toObject().value("alias").toString() == alias)
            return v.toObject();
    }
    // An unknown alias yields an empty object, which has no "dns4" key.
    return QJsonObject();
}

QJsonObject protectionState()
{
    const QJsonObject state = WinSim::readState();
    return QJsonObject { { "routes", state.value("routes") },
        { "interfaces", state.value("interfaces") }, { "firewall", state.value("firewall") } };
}

QStringList protectionSteps()
{
    QStringList steps;
    for (const QJsonObject &entry : WinSim::journalEntries()) {
        QStringList args;
        for (const QJsonValue &v : entry.value("args").toArray())
            args << v.toString();
        QString step;
        const QString who = entry.value("who").toString();
        // A second argument naming either half of the IPv4 space marks a kill-switch route; any
        // other destination is the host route. "add" gives "+", every other verb gives "-".
        if (who == QLatin1String("route") && args.size() >= 2) {
            const bool half = args.at(1) == QLatin1String("0.0.0.0/1")
                || args.at(1) == QLatin1String("128.0.0.0/1");
            step = QLatin1String(half ? "killSwitch" : "hostRoute")
                + QLatin1String(args.at(0) == QLatin1String("add") ? "+" : "-");
        } else if (who == QLatin1String("netsh") && args.value(0) == QLatin1String("interface")) {
            step = QStringLiteral("dns");
        } else if (who == QLatin1String("netsh") && args.value(0) == QLatin1String("advfirewall")) {
            step = QLatin1String(
                args.value(2) == QLatin1String("del") ? "ipv6Unblock" : "ipv6Block");
        }
        // Repeats collapse: adding both halves gives one "killSwitch+". Entries with no step, such
        // as a ping, do not break a run.
        if (!step.isEmpty() && (steps.isEmpty() || steps.last() != step))
            steps << step;
    }
    return steps;
}

void installLogCapture()
{
    // Messages no longer reach Qt's default output once capture replaces the handler.
    qInstallMessageHandler(capture);
}

QStringList capturedLog()
{
    std::lock_guard<std::mutex> locker(g_logMutex);
    // The copy is taken under the lock, so callers can walk it while other threads keep logging.
    return g_log;
}

QStringList capturedWarnings()
{
    std::lock_guard<std::mutex> locker(g_logMutex);
    return g_warnings;
}

void clearCapturedLog()
{
    std::lock_guard<std::mutex> locker(g_logMutex);
    g_log.clear();
    g_warnings.clear();
}

} // namespace SystemTest
