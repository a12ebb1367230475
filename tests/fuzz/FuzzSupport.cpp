#include "FuzzSupport.h"

// Every target logs into a scratch folder of its own.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kvfuzz::useScratchLogFolder();
    return 0;
}
