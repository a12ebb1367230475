// The SDK core library's one export.
#include "Tidewell/Core/TidewellFunctions.h"

extern "C" __attribute__((visibility("default"))) int kvtwEntry(int reserved, uint32_t opcode, void* record)
{
    return kivora::tidewellEntry(reserved, opcode, record);
}
