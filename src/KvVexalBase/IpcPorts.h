// The TCP port an IPC mailbox name selects.
#pragma once

#include <cstring>

namespace mvr {

inline int mailboxNameToPort(const char* name)
{
    if (!name)
        return 60050;
    if (std::strstr(name, "BF9F1445-1680-4937-8AA0-45750BD47671_C2SMailbox"))
        return 50010;
    if (std::strstr(name, "_S2CMailbox"))
        return 50050;
    return 60050;
}

}  // namespace mvr
