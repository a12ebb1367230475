// The two folders the SDK core needs: the host program's and the runtime
// folder where the system installs its libraries and configuration.
#pragma once

namespace kivora {

// The folder holding the host program's executable, without a trailing
// "/"; no length limit applies. Computed once; empty (and tried again on
// the next call) only when the executable's path cannot be read.
const char* getExecutableFolder();

// The runtime folder (the "Path64" value, see scReadRuntimeFolder); "" when
// the registry has no usable value. Kept once found; while missing, every
// call reads the registry again. The text stays valid for the life of the
// process.
const char* getRuntimeFolder();

} // namespace kivora
