/*
 * Hands out small records that stand for objects and takes them back, so that a pointer coming
 * from outside can be checked before it is read. Each table keeps two views that must change
 * together: a map from object to record and a set of the live records. The release paths drop the
 * map entry themselves and leave the rest to retire(), which takes the record out of the set and
 * gives it to the pool. The pool is shared by all tables of the process; its lock guards its own
 * storage and queue, not the tables.
 */
#include "Tidewell/Core/HandleTable.h"

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace kivora {

namespace {

// Handle records of the process. Released ones wait in a queue and are
// reused oldest first once more than kReuseDelay wait; all are freed when
// the library goes.
class HandlePool {
public:
    KVTWObject* allocate()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_released.size() > HandleTable::kReuseDelay) {
            KVTWObject* record = m_released.front();
            m_released.pop_front();
            return record;
        }
        m_records.push_back(std::make_unique<KVTWObject>());
        return m_records.back().get();
    }
    void release(KVTWObject* record)
    {
        record->type = -1;
        record->object = nullptr;
        std::lock_guard<std::mutex> lock(m_lock);
        m_released.push_back(record);
    }

private:
    std::mutex m_lock;
    // Owned through unique_ptr so that a record keeps its address when the vector grows; the queue
    // and the holders of handles rely on that address.
    std::vector<std::unique_ptr<KVTWObject>> m_records;
    std::deque<KVTWObject*> m_released;
};

HandlePool& pool()
{
    static HandlePool instance;
    return instance;
}

} // namespace

HandleTable::~HandleTable()
{
    clear();
}

KVTWObject* HandleTable::getOrCreate(void* object, int type)
{
    if (!object)
        return nullptr;
    const auto found = m_byObject.find(object);
    if (found != m_byObject.end()) {
        if (found->second->type == type)
            return found->second;
        KVTWObject* stale = found->second;
        m_byObject.erase(found);
        retire(stale);
    }
    KVTWObject* handle = pool().allocate();
    handle->type = type;
    handle->object = object;
    m_byObject.emplace(object, handle);
    m_live.insert(handle);
    return handle;
}

int HandleTable::release(KVTWObject* handle)
{
    if (!isLive(handle))
        return -1;
    // The map entry goes first: retire() sets the record's object to null, and the key would be
    // lost.
    m_byObject.erase(handle->object);
    retire(handle);
    return 0;
}

void HandleTable::releaseObject(const void* object)
{
    const auto found = m_byObject.find(object);
    if (found == m_byObject.end())
        return;
    KVTWObject* handle = found->second;
    m_byObject.erase(found);
    retire(handle);
}

void HandleTable::releaseType(int type)
{
    for (auto it = m_byObject.begin(); it != m_byObject.end();) {
        if (it->second->type == type) {
            retire(it->second);
            it = m_byObject.erase(it);
        } else {
            ++it;
        }
    }
}

void HandleTable::clear()
{
    for (auto& [object, handle] : m_byObject)
        retire(handle);
    m_byObject.clear();
}

void* HandleTable::resolve(const void* handle, int type) const
{
    if (!isLive(handle))
        return nullptr;
    const auto* record = static_cast<const KVTWObject*>(handle);
    return record->type == type ? record->object : nullptr;
}

void HandleTable::retire(KVTWObject* handle)
{
    m_live.erase(handle);
    pool().release(handle);
}

} // namespace kivora
