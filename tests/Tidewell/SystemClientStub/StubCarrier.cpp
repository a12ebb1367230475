// A deliverable that links the stub, as the SDK core and the tracker
// plug-ins do; it exports only its own entry.
#include "Tidewell/SystemClientStub/SystemClientStub.h"

extern "C" __attribute__((visibility("default"))) int stubCarrierLoad()
{
    return scLoadSystemClient();
}
