#include "platform/ras/rasstandin.h"
#include "platform/ras/rasstandin_p.h"

#include <QCryptographicHash>

namespace RasStandInPrivate {

State &state()
{
    // A function-local static is built on the first call, and C++ makes that initialisation
    // thread-safe. It is destroyed at program exit, which runs ~State.
    static State instance;
    return instance;
}

State::~State()
{
    // A std::thread that is still joinable when destroyed calls std::terminate, so the threads
    // must be joined here before the links that own them go away.
    std::unique_lock<std::mutex> lock(mutex);
    stopAll(lock);
}

bool State::isForced(RasStandIn::Call call, DWORD *result) const
{
    // ERROR_SUCCESS doubles as "not forced", because setResult removes the entry rather than
    // storing success. In that case *result is left untouched.
    const DWORD value = forced.value(call, ERROR_SUCCESS);
    if (value == ERROR_SUCCESS)
        return false;
    *result = value;
    return true;
}

void State::refresh(Link &link)
{
    // Dead is final; nothing here ever clears it.
    if (link.dead)
        return;
    const auto now = Clock::now();
    // The handle dies hangUpDelayMs after RasHangUpW; with -1 a hung-up link never dies here.
    // Example: a delay of 300 and a hang-up at t leave the handle valid until t+300 ms.
    if (link.hungUp && link.script.hangUpDelayMs >= 0
        && now >= link.hungUpAt + std::chrono::milliseconds(link.script.hangUpDelayMs))
        link.dead = true;
    // A drop counts only for a connected link that was not hung up, so after a hang-up only the
    // hang-up delay decides. Example: dropAfterMs 30 kills the link 30 ms after connectedAt.
    if (link.connected && !link.hungUp
        && (link.dropped
            || (link.script.dropAfterMs >= 0
                && now >= link.connectedAt + std::chrono::milliseconds(link.script.dropAfterMs))))
        link.dead = true;
}

Link *State::liveLink(HRASCONN handle)
{
    // Handles are link ids cast to pointers. An unknown handle gives nullptr, just as a dead one
    // does.
    const auto it = links.find(reinterpret_cast<quintptr>(handle));
    if (it == links.end())
        return nullptr;
    refresh(*it->second);
    return it->second->dead ? nullptr : it->second.get();
}

void State::stopAll(std::unique_lock<std::mutex> &lock)
{
    // The threads are moved out so they can be joined without the mutex held. Their Link objects
    // stay in the map with non-joinable threads.
    std::vector<std::thread> threads;
    for (auto &pair : links) {
        pair.second->stop = true;
        if (pair.second->thread.joinable())
            threads.push_back(std::move(pair.second->thread));
    }
    changed.notify_all();
    lock.unlock();
    for (auto &thread : threads)
        thread.join();
    // The mutex is taken again so the caller holds it on return, as on entry. Other threads may
    // have changed the state while it was released.
    lock.lock();
}

QString fromWide(const WCHAR *text, int maxChars)
{
    int length = 0;
    // Stops at the first 0 or after maxChars, so a full buffer without a terminator gives maxChars
    // characters.
    while (length < maxChars && text[length] != 0)
        ++length;
    return QString::fromUtf16(text, length);
}

void toWide(const QString &text, WCHAR *target, int capacity)
{
    // Truncates to capacity-1 UTF-16 units and always writes a terminator, so capacity must be at
    // least 1. Example: "abcdef" with capacity 4 gives "abc".
    const int length = qMin(text.size(), capacity - 1);
    for (int i = 0; i < length; ++i)
        target[i] = text.at(i).unicode();
    target[length] = 0;
}

} // namespace RasStandInPrivate

using namespace RasStandInPrivate;

QList<RasStandIn::Device> RasStandIn::defaultDevices()
{
    // What a Windows installation lists: the WAN miniports of each VPN kind and a non-VPN one.
    return { { "vpn", "WAN Miniport (IKEv2)" }, { "vpn", "WAN Miniport (PPTP)" },
        { "vpn", "WAN Miniport (L2TP)" }, { "PPPoE", "WAN Miniport (PPPOE)" } };
}

QList<RASCONNSTATE> RasStandIn::defaultSteps()
{
    return { RASCS_OpenPort, RASCS_PortOpened, RASCS_ConnectDevice, RASCS_DeviceConnected,
        RASCS_AllDevicesConnected, RASCS_Authenticate, RASCS_Authenticated, RASCS_Projected };
}

void RasStandIn::reset()
{
    State &s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    // The threads are stopped before clear(), so no notification thread outlives its Link.
    s.stopAll(lock);
    s.links.clear();
    s.devices = defaultDevices();
    s.script = DialScript();
    s.forced.clear();
    s.phoneBook.clear();
    s.journal.clear();
}

void RasStandIn::setDevices(const QList<Device> &devices)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.devices = devices;
}

void RasStandIn::setDialScript(const DialScript &script)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.script = script;
}

void RasStandIn::setResult(Call call, DWORD result)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (result == ERROR_SUCCESS)
        s.forced.remove(call);
    else
        s.forced.insert(call, result);
}

void RasStandIn::dropLinks()
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto &pair : s.links) {
        // Only links that are up are affected; a dial still in progress or a hung-up link keeps
        // its state.
        if (pair.second->connected && !pair.second->hungUp)
            pair.second->dropped = true;
    }
}

std::optional<RasStandIn::Entry> RasStandIn::entry(const QString &name)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Keys are lower-cased, so "Zavix" and "zavix" find the same entry.
    const auto it = s.phoneBook.constFind(name.toLower());
    if (it == s.phoneBook.constEnd())
        return std::nullopt;
    return *it;
}

QByteArray RasStandIn::secretHash(const QString &secret)
{
    return QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256).toHex();
}

QStringList RasStandIn::journal()
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Copies that share no data with the journal, which other threads go on extending.
    QStringList copy;
    copy.reserve(s.journal.size());
    for (const QString &line : qAsConst(s.journal))
        copy.append(QString::fromUtf16(line.utf16(), line.size()));
    return copy;
}

void RasStandIn::clearJournal()
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.journal.clear();
}

int RasStandIn::liveLinks()
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    int count = 0;
    for (auto &pair : s.links) {
        // Refreshing here lets the count drop for deadlines that passed while nobody queried the
        // handle.
        s.refresh(*pair.second);
        if (!pair.second->dead)
            ++count;
    }
    return count;
}

bool RasStandIn::waitForNotifications(int timeoutMs)
{
    State &s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    // The predicate is checked at once and on every wake. With no links, or none notifying, the
    // call returns true immediately; otherwise it returns false only when the timeout passes with
    // some link still notifying.
    return s.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&s] {
        for (const auto &pair : s.links) {
            if (pair.second->notifying)
                return false;
        }
        return true;
    });
}
