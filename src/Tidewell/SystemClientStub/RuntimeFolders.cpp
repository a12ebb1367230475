/*
 * Forwards to getSdkRuntimePath and keeps no copy of its own.
 */
#include "Tidewell/SystemClientStub/RuntimeFolders.h"

namespace kivora {

const char* getRuntimeFolder()
{
    return getSdkRuntimePath();
}

} // namespace kivora
