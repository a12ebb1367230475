// The two folders the SDK core needs: the host program's and the runtime
// folder where the system installs its libraries and configuration.
#pragma once

// getExecutableFolder(): the folder holding the host program's executable.
#include "Internal/Common/FeatureFlags.h"

namespace kivora {

// The runtime folder (getSdkRuntimePath: the "Path64" value); "" when the
// registry has no usable value. Kept once found; while missing, every
// call reads the registry again. The text stays valid for the life of the
// process.
const char* getRuntimeFolder();

} // namespace kivora
