// The table of the handles the core has handed out: at most one per object,
// each naming its object and the object's type. A handle is used only while
// the table lists it, so a handle that was released (or a pointer that
// never was a handle) is refused instead of read.
//
// Released handle records are reused only after kReuseDelay other records
// were released since, so a handle the application kept after its object
// went does not turn into the handle of a newer object at once.
#pragma once

#include "Tidewell/Core/KVTidewell.h"

#include <cstddef>
#include <map>
#include <unordered_set>

namespace kivora {

class HandleTable {
public:
    static constexpr size_t kReuseDelay = 4096;

    HandleTable() = default;
    // Releases every handle.
    ~HandleTable();
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // The object's handle of that type, made when the object has none. Null
    // for a null object. A listed handle of another type for the same
    // object is a leftover of an object that went (an object never has two
    // types): it is released and replaced.
    KVTWObject* getOrCreate(void* object, int type);
    // 0 released; -1 for a null handle or one the table does not list.
    int release(KVTWObject* handle);
    // Releases the handle of the object, if it has one.
    void releaseObject(const void* object);
    // Releases every handle of that type.
    void releaseType(int type);
    void clear();

    // The handle's object when the table lists the handle with that type,
    // else null. The handle is not read unless it is listed.
    void* resolve(const void* handle, int type) const;
    bool isLive(const void* handle) const { return handle && m_live.count(handle) != 0; }
    size_t size() const { return m_byObject.size(); }

private:
    void retire(KVTWObject* handle);

    std::map<const void*, KVTWObject*> m_byObject;
    std::unordered_set<const void*> m_live;
};

} // namespace kivora
