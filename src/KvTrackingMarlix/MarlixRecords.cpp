/*
 * Looks up a solution's frame record with find at both map levels, not operator[], so a missing
 * trackable or solution gives null and a lookup never inserts an empty entry.
 */
#include "KvTrackingMarlix/MarlixRecords.h"

namespace mvr::marlix {

SolutionFrame* findSolution(TrackableMap& trackables, int id, int solution)
{
    auto t = trackables.find(id);
    if (t == trackables.end())
        return nullptr;
    auto s = t->second.find(solution);
    return s == t->second.end() ? nullptr : &s->second;
}

const SolutionFrame* findSolution(const TrackableMap& trackables, int id, int solution)
{
    auto t = trackables.find(id);
    if (t == trackables.end())
        return nullptr;
    auto s = t->second.find(solution);
    return s == t->second.end() ? nullptr : &s->second;
}

} // namespace mvr::marlix
