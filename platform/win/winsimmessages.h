// The Linux side of window messages: the injector that plays the part of the
// Windows message loop for tests. It builds a message and hands it to the
// native event filters of the application's GUI thread as "windows_generic_MSG",
// as Qt's Windows event dispatcher does for every message it takes from the
// queue. See platform/README.md.
#pragma once

#include "platform/win/winuser.h"

namespace WinSim {

struct MessageResult
{
    bool handled = false; // a filter returned true (the message was consumed)
    LRESULT result = 0; // the value the filter wrote for the window procedure
};

// Delivers the message to the native event filters in the GUI thread and
// returns what they answered. Callable from any thread: from another thread
// the call is queued to the GUI thread and waits until it has run there (so
// the GUI thread must be processing events, not waiting for the caller).
// The message's `time` is filled with the milliseconds since boot when 0.
// Without an application object nothing is delivered ({false, 0}).
MessageResult injectMessage(const MSG &message);
MessageResult injectMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace WinSim
