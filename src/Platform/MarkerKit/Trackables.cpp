/*
 * Keeps the process's trackables and the injected results in one shared object and implements the
 * TT_ calls on it. A call locks the mutex, lets an injected result take the place of its normal
 * work, and then addresses a trackable by its position in the list. File reading and writing
 * happen outside the lock on separate lists. IDs stay unique because both ways of adding a
 * trackable check them under the lock.
 */
#include "Platform/MarkerKit/Trackables.h"
#include "Platform/MarkerKit/KitInternal.h"

#include "Platform/MarkerKit/TrackableFile.h"

#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kivora::platform::MarkerKit {

namespace {

using simulation::TrackableOperation;

// The mutex guards both containers and is not recursive, so the helpers below leave locking to
// their callers. A trackable's index is its position in the vector.
struct Kit {
    std::mutex mutex;
    std::vector<KitTrackable> trackables;
    std::map<TrackableOperation, int> faults;
};

// Never destroyed, so that calls from static destructors still find it.
Kit& kit()
{
    static Kit* instance = new Kit;
    return *instance;
}

// The fault set for an operation, 0 when none; the caller holds the mutex.
int fault(Kit& k, TrackableOperation operation)
{
    const auto it = k.faults.find(operation);
    return it == k.faults.end() ? 0 : it->second;
}

// Null for an index outside the list. The pointer holds only while the mutex is held and the list
// is not changed.
KitTrackable* at(Kit& k, int index)
{
    if (index < 0 || static_cast<size_t>(index) >= k.trackables.size())
        return nullptr;
    return &k.trackables[static_cast<size_t>(index)];
}

// Cuts the text to size - 1 bytes, so the zeroed last byte remains as terminator: a 40-byte name
// keeps 31 bytes in mName. A null text gives an empty one; size must be at least 1.
void copyText(char* buffer, size_t size, const char* text)
{
    std::memset(buffer, 0, size);
    if (text)
        std::memcpy(buffer, text, strnlen(text, size - 1));
}

bool idInUse(const Kit& k, int id)
{
    for (const KitTrackable& t : k.trackables) {
        if (t.id == id)
            return true;
    }
    return false;
}

} // namespace

void TT_ClearTrackableList()
{
    Kit& k = kit();
    std::lock_guard lock(k.mutex);
    if (fault(k, TrackableOperation::ClearTrackableList))
        return;
    k.trackables.clear();
}

// Adds all trackables of the file or none. An injected result is returned before the file is
// touched, and the reason text from the reader is dropped.
int TT_AddTrackables(const char* path)
{
    if (!path)
        return KIT_INVALID_ARGUMENT;
    Kit& k = kit();
    {
        std::lock_guard lock(k.mutex);
        if (const int result = fault(k, TrackableOperation::Add))
            return result;
    }
    // Read outside the lock: the list is only touched once the file is whole.
    std::vector<KitTrackable> loaded;
    std::string error;
    const int result = readTrackableFile(path, loaded, error);
    if (result != KIT_SUCCESS)
        return result;
    std::lock_guard lock(k.mutex);
    // Must finish before the first push_back, or a clash late in the file would leave half of it
    // in the list. It runs under the second lock because the list may have changed during the
    // read.
    for (const KitTrackable& t : loaded) {
        if (idInUse(k, t.id))
            return KIT_ID_IN_USE;
    }
    for (KitTrackable& t : loaded)
        k.trackables.push_back(std::move(t));
    return KIT_SUCCESS;
}

// Copies the list under the lock and writes the copy without it, so a slow disk does not hold up
// other calls. Changes made meanwhile are not in the file.
int TT_SaveTrackables(const char* path)
{
    if (!path || !*path)
        return KIT_INVALID_ARGUMENT;
    Kit& k = kit();
    std::vector<KitTrackable> copy;
    {
        std::lock_guard lock(k.mutex);
        if (const int result = fault(k, TrackableOperation::Save))
            return result;
        copy = k.trackables;
    }
    return writeTrackableFile(path, copy);
}

// Builds and checks the trackable before locking, so a bad argument is reported even when a result
// is injected. The name also fills mModelName.
int TT_CreateTrackable(const char* name, int id, int markerCount, const float* markerList)
{
    if (!name || markerCount < 0 || markerCount > kMaxTrackableMarkers || (markerCount > 0 && !markerList))
        return KIT_INVALID_ARGUMENT;
    KitTrackable trackable;
    trackable.id = id;
    for (int i = 0; i < markerCount; ++i) {
        // The list is flat, three floats per marker: marker 1 takes elements 3, 4 and 5.
        const std::array<float, 3> xyz{markerList[3 * i], markerList[3 * i + 1], markerList[3 * i + 2]};
        if (!std::isfinite(xyz[0]) || !std::isfinite(xyz[1]) || !std::isfinite(xyz[2]))
            return KIT_INVALID_ARGUMENT;
        trackable.markers.push_back(xyz);
    }
    copyText(trackable.settings.mName, sizeof trackable.settings.mName, name);
    copyText(trackable.settings.mModelName, sizeof trackable.settings.mModelName, name);
    Kit& k = kit();
    std::lock_guard lock(k.mutex);
    if (const int result = fault(k, TrackableOperation::Create))
        return result;
    if (idInUse(k, id))
        return KIT_ID_IN_USE;
    k.trackables.push_back(std::move(trackable));
    return KIT_SUCCESS;
}

// Later trackables move down by one: after removing index 1 of 3, the former index 2 is index 1.
// Indices held by callers must be adjusted; IDs stay.
int TT_RemoveTrackable(int index)
{
    Kit& k = kit();
    std::lock_guard lock(k.mutex);
    if (const int result = fault(k, TrackableOperation::Remove))
        return result;
    if (!at(k, index))
        return KIT_INVALID_INDEX;
    k.trackables.erase(k.trackables.begin() + index);
    return KIT_SUCCESS;
}

// An injected result is returned in place of the count, so it looks like a number of trackables.
int TT_TrackableCount()
{
    Kit& k = kit();
    std::lock_guard lock(k.mutex);
    if (const int result = fault(k, TrackableOperation::TrackableCount))
        return result;
    return static_cast<int>(k.trackables.size());
}

int TT_TrackableID(int index)
{
    Kit& k = kit();
    std::lock_guard lock(k.mutex);
    if (const int result = fault(k, TrackableOperation::TrackableID))
        return result;
    const KitTrackable* t = at(k, index);
    return t ? t->id : -1;
}

const char* TT_TrackableName(int index)
{
    // Keeps the text alive after the lock is released. The pointer holds until the same thread
    // calls this function again; other threads have their own string.
    thread_local std::string name;
    Kit& k = kit();
    std::lock_guard lock(k.mutex);
    const KitTrackable* t = fault(k, TrackableOperation::TrackableName) ? nullptr : at(k, index);
    name = t ? std::string(t->settings.mName, strnlen(t->settings.mName, sizeof t->settings.mName))
             : std::string();
    return name.c_str();
}

// A bad index gives 0, the same as a trackable without markers.
int TT_TrackableMarkerCount(int index)
{
    Kit& k = kit();
    std::lock_guard lock(k.mutex);
    if (const int result = fault(k, TrackableOperation::TrackableMarkerCount))
        return result;
    const KitTrackable* t = at(k, index);
    return t ? static_cast<int>(t->markers.size()) : 0;
}

void TT_TrackableMarker(int index, int markerIndex, float& x, float& y, float& z)
{
    // Set first so that the early return for a bad index or an injected result leaves defined
    // values.
    x = y = z = 0.0f;
    Kit& k = kit();
    std::lock_guard lock(k.mutex);
    const KitTrackable* t = fault(k, TrackableOperation::TrackableMarker) ? nullptr : at(k, index);
    if (!t || markerIndex < 0 || static_cast<size_t>(markerIndex) >= t->markers.size())
        return;
    const auto& m = t->markers[static_cast<size_t>(markerIndex)];
    x = m[0];
    y = m[1];
    z = m[2];
}

// Changes KitTrackable::enabled, not the Enabled member of the settings; a bad index is ignored.
void TT_SetTrackableEnabled(int index, bool enabled)
{
    Kit& k = kit();
    std::lock_guard lock(k.mutex);
    if (fault(k, TrackableOperation::SetTrackableEnabled))
        return;
    if (KitTrackable* t = at(k, index))
        t->enabled = enabled;
}

bool TT_TrackableEnabled(int index)
{
    Kit& k = kit();
    std::lock_guard lock(k.mutex);
    if (fault(k, TrackableOperation::TrackableEnabled))
        return false;
    const KitTrackable* t = at(k, index);
    return t && t->enabled;
}

// Hands out a copy; on failure the caller's block is not written.
int TT_TrackableSettings(int index, cTrackableSettings& settings)
{
    Kit& k = kit();
    std::lock_guard lock(k.mutex);
    if (const int result = fault(k, TrackableOperation::GetSettings))
        return result;
    const KitTrackable* t = at(k, index);
    if (!t)
        return KIT_INVALID_INDEX;
    settings = t->settings;
    return KIT_SUCCESS;
}

// Replaces the whole block, so a caller that wants to change one member should fetch the current
// settings first.
int TT_SetTrackableSettings(int index, const cTrackableSettings& settings)
{
    Kit& k = kit();
    std::lock_guard lock(k.mutex);
    if (const int result = fault(k, TrackableOperation::SetSettings))
        return result;
    KitTrackable* t = at(k, index);
    if (!t)
        return KIT_INVALID_INDEX;
    t->settings = settings;
    // The caller's texts may lack their terminators.
    t->settings.mName[sizeof t->settings.mName - 1] = '\0';
    t->settings.mModelName[sizeof t->settings.mModelName - 1] = '\0';
    return KIT_SUCCESS;
}

namespace detail {

std::vector<KitTrackable> trackableSnapshot()
{
    Kit& k = kit();
    std::lock_guard lock(k.mutex);
    return k.trackables;
}

// Locks the mutex itself, so code that already holds it must call fault instead.
int injectedResult(TrackableOperation operation)
{
    Kit& k = kit();
    std::lock_guard lock(k.mutex);
    return fault(k, operation);
}

} // namespace detail

namespace simulation {

// The result stays in force for each later call of the operation until 0 is set for it or
// resetTrackables runs.
void failTrackableOperation(TrackableOperation operation, int result)
{
    Kit& k = kit();
    std::lock_guard lock(k.mutex);
    if (result == 0)
        k.faults.erase(operation);
    else
        k.faults[operation] = result;
}

// Clears the list directly, so an injected result for ClearTrackableList cannot prevent it.
void resetTrackables()
{
    Kit& k = kit();
    std::lock_guard lock(k.mutex);
    k.trackables.clear();
    k.faults.clear();
}

} // namespace simulation

} // namespace kivora::platform::MarkerKit
