// What the kit's parts share inside the library.
#pragma once

#include <vector>

#include "Platform/MarkerKit/TrackableFile.h"
#include "Platform/MarkerKit/Trackables.h"

namespace kivora::platform::MarkerKit::detail {

// A copy of the trackable list.
std::vector<KitTrackable> trackableSnapshot();
// The result injected for an operation, 0 when none.
int injectedResult(simulation::TrackableOperation operation);

} // namespace kivora::platform::MarkerKit::detail
