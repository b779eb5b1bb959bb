#pragma once

#include <functional>
#include <memory>

// A request to stop, raised by the owner of background work and observed by that work: a
// synchronous fetch aborts its reply at once, a pause between passes ends early, a loop stops
// before its next step. Copies share one request, so the owner keeps one and hands copies to
// what it starts; a request once raised stays raised (a new piece of work takes a new one).
//
// Threads: every member may be called from any thread.
class StopRequest
{
    struct State;

public:
    // A new request, not raised.
    StopRequest();

    // Raises the request; later calls do nothing. Wakes every pause and calls every watcher's
    // callback, in the calling thread.
    void request();
    bool isRequested() const;

    // Sleeps `ms` milliseconds, less when the request is raised meanwhile; true when it is
    // raised.
    bool sleepFor(int ms) const;

    // While it exists, `onStop` is called once when the request is raised: in the raising
    // thread, or at once in the constructing thread when it is raised already. The callback
    // runs under the request's lock, so it must be short and non-blocking (posting an event is
    // the intended use) and must not use the request. Once the watcher is destroyed its
    // callback is neither running nor called again, so it may capture objects that die with
    // the watcher's scope.
    class Watch
    {
    public:
        Watch(const StopRequest &request, std::function<void()> onStop);
        ~Watch();
        Watch(const Watch &) = delete;
        Watch &operator=(const Watch &) = delete;

    private:
        std::shared_ptr<State> m_state;
        unsigned long long m_id = 0;
    };

private:
    std::shared_ptr<State> m_state;
};
