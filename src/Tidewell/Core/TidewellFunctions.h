// The SDK core's entry point and opcode handlers. kvtwEntry (the exported
// function of the core library) calls tidewellEntry.
#pragma once

#include "Tidewell/Core/KVTidewell.h"
#include "Tidewell/Core/TidewellContext.h"

#include <cstdint>

namespace kivora {

// Dispatches one opcode: KVTW_ERROR_NOT_INITIALIZED for every opcode but
// KVTW_INITIALIZE while no context exists, KVTW_ERROR_NOT_IMPLEMENTED for
// an opcode the table does not define, else the handler's status. A call
// that ends in an exception (memory that cannot be had, a plug-in that
// throws) answers KVTW_ERROR_INVALID_PARAMETER.
int tidewellEntry(int reserved, uint32_t opcode, void* record);

// Whether the table defines the opcode (0x32 and 0xBB are defined: they
// always answer KVTW_ERROR_NOT_IMPLEMENTED).
bool isDefinedOpcode(uint32_t opcode);

// The context, null while the core is not initialised.
KVTWContext* tidewellContext();

// What the next KVTW_INITIALIZE makes its context with (tests); until set,
// the defaults.
void setTidewellServices(const TidewellServices& services);
void resetTidewellServices();

} // namespace kivora
