/*
 * Every copy of a request and every Watch share one State. Under the same mutex, request() sets
 * the flag and runs the watchers, sleepFor waits with the flag as its predicate, and a Watch
 * either runs at once or registers. So a watcher is never missed between the check and the raise.
 */
#include "services/stoprequest.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

struct StopRequest::State
{
    std::mutex mutex;
    std::condition_variable raised;
    std::atomic<bool> requested { false };
    std::map<unsigned long long, std::function<void()>> watchers;
    unsigned long long nextWatcher = 0;
};

StopRequest::StopRequest()
    : m_state(std::make_shared<State>())
{ }

void StopRequest::request()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // exchange lets only the first raise run the watchers and notify the sleepers.
    if (m_state->requested.exchange(true))
        return;
    for (const auto &watcher : m_state->watchers)
        watcher.second();
    m_state->raised.notify_all();
}

bool StopRequest::isRequested() const
{
    return m_state->requested;
}

bool StopRequest::sleepFor(int ms) const
{
    std::unique_lock<std::mutex> lock(m_state->mutex);
    return m_state->raised.wait_for(
        lock, std::chrono::milliseconds(ms), [this] { return m_state->requested.load(); });
}

StopRequest::Watch::Watch(const StopRequest &request, std::function<void()> onStop)
    : m_state(request.m_state)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->requested) {
        onStop();
        return;
    }
    // Ids start at 1, so a Watch whose callback ran at once keeps id 0, and its destructor erases
    // nothing.
    m_id = ++m_state->nextWatcher;
    m_state->watchers.emplace(m_id, std::move(onStop));
}

StopRequest::Watch::~Watch()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->watchers.erase(m_id);
}
