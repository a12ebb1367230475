// The board's version answer: six fixed-width texts, not necessarily
// terminated, turned into the board entries of the version collection.
#include "KvServerBase/Board/BfinMessenger.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvr::BfinVersionResponse answer{};
    std::memcpy(&answer, data, std::min(size, sizeof answer));
    mvr::VersionCollection collection{};
    const int32_t boardId = mvr::fillBoardVersionEntries(answer, collection);
    if (boardId != -1 && (boardId < 2 || boardId > 8))
        std::abort();
    for (const mvr::VersionEntry& entry : collection.entries)
        if (entry.description[sizeof entry.description - 1] != '\0')
            std::abort();
    (void)mvr::bfinBoardModelCode(boardId);
    return 0;
}
