#pragma once

// Shared state of the RAS stand-in: used by the control side (rasstandin.cpp) and the entry
// points (rasapi32.cpp) only.

#include "platform/ras/rasstandin.h"

#include <QMap>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace RasStandInPrivate {

using Clock = std::chrono::steady_clock;

struct Link
{
    quintptr id = 0;
    QString entryName;
    QString deviceType;
    QString deviceName;
    QString phoneNumber;
    RasStandIn::DialScript script;
    RASCONNSTATE state = RASCS_OpenPort;
    DWORD error = ERROR_SUCCESS;
    bool connected = false;
    Clock::time_point connectedAt;
    bool hungUp = false;
    Clock::time_point hungUpAt;
    bool dropped = false;
    bool dead = false; // the handle is invalid
    bool stop = false; // the notification thread is to end without notifying further
    bool notifying = false;
    std::thread thread;
};

struct State
{
    std::mutex mutex;
    std::condition_variable changed;
    QList<RasStandIn::Device> devices = RasStandIn::defaultDevices();
    RasStandIn::DialScript script;
    QMap<RasStandIn::Call, DWORD> forced;
    QMap<QString, RasStandIn::Entry> phoneBook; // key: lower-cased entry name
    QStringList journal;
    std::map<quintptr, std::unique_ptr<Link>> links;
    quintptr nextId = 0x5a00;

    ~State();

    // Everything below expects `mutex` to be held.
    void log(const QString &line) { journal.append(line); }
    bool isForced(RasStandIn::Call call, DWORD *result) const;
    // Marks links dead whose hang-up completed or whose link dropped; returns the link of the
    // handle when its handle is still valid.
    Link *liveLink(HRASCONN handle);
    void refresh(Link &link);
    // Ends the notification threads; the lock is released while joining.
    void stopAll(std::unique_lock<std::mutex> &lock);
};

State &state();

QString fromWide(const WCHAR *text, int maxChars);
void toWide(const QString &text, WCHAR *target, int capacity);

} // namespace RasStandInPrivate
