// The handler lists of targets and capabilities: vectors of delegates
// guarded by the owning target's critical section. Inside the library only.
#pragma once

#include "Internal/Reporting/Logger.h"
#include "Platform/Kernel/CriticalSection.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace mvvexal {

// Appends the delegate unless an equal one (same object, same function) is
// listed. False only without a critical section.
template <typename D> bool addHandler(kivora::platform::CriticalSection* section, std::vector<D>& list, const D& handler)
{
    if (!section)
        return false;
    std::lock_guard lock(*section);
    if (std::find(list.begin(), list.end(), handler) == list.end())
        list.push_back(handler);
    return true;
}

// Erases the equal delegate when listed. False only without a critical
// section.
template <typename D>
bool removeHandler(kivora::platform::CriticalSection* section, std::vector<D>& list, const D& handler)
{
    if (!section)
        return false;
    std::lock_guard lock(*section);
    const auto found = std::find(list.begin(), list.end(), handler);
    if (found != list.end())
        list.erase(found);
    return true;
}

// Calls every bound delegate of the list with the record, under the
// critical section. The walk goes over a copy taken under the lock, so a
// handler may add or remove handlers of the same lists. An exception from a
// handler is logged (developer error, `format` with `label`) and the next
// handler is still called.
template <typename D, typename Args>
void fireHandlers(kivora::platform::CriticalSection* section, const std::vector<D>& list, const Args& args,
                  const char* format, const char* label)
{
    if (!section)
        return;
    std::lock_guard lock(*section);
    const std::vector<D> handlers = list;
    for (const D& handler : handlers) {
        if (!handler.isBound())
            continue;
        try {
            handler(args);
        } catch (...) {
            KV_DEV_ERROR(format, label);
        }
    }
}

} // namespace mvvexal
