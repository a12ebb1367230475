// A stereo viewport and its frustum made through kvtwEntry, as an
// application makes them.
#pragma once

#include "Tidewell/Core/KVTidewell.h"

namespace kivoratest {

struct SdkViewport {
    KVTWObject* viewport = nullptr;
    KVTWObject* frustum = nullptr;
};

// A viewport of width x height at the desktop's origin; both handles null
// when a call failed.
inline SdkViewport makeSdkViewport(KVTWEntryFunc entry, KVTWContext* context, int width, int height)
{
    SdkViewport made;
    KVTWObjectOutRecord create{context, &made.viewport};
    KVTWIntPairRecord size{nullptr, width, height};
    KVTWObjectOutRecord getFrustum{nullptr, &made.frustum};
    if (entry(1, KVTW_CREATE_VIEWPORT, &create) != KVTW_OK)
        return {};
    size.handle = getFrustum.handle = made.viewport;
    if (entry(1, KVTW_SET_VIEWPORT_SIZE, &size) != KVTW_OK || entry(1, KVTW_GET_FRUSTUM, &getFrustum) != KVTW_OK)
        return {};
    return made;
}

}  // namespace kivoratest
