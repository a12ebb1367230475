// The two IPv4 addresses of the tracking board on its own network: the
// default one and the alternative that the server settings (BFIN 1) select.
// Both are settings: "KIVORA_BOARD_ADDRESS" and "KIVORA_BOARD_ADDRESS_ALTERNATE"
// replace them (the board simulator on loopback, in tests and the
// demonstration); without them the board's private addresses apply.
#pragma once

#include "Platform/Environment/Environment.h"

#include <string>

namespace mvr {

inline constexpr const char* kBoardDefaultAddress = "192.168.50.2";
inline constexpr const char* kBoardAlternateAddress = "192.168.51.2";
// The board connection always uses this port.
inline constexpr int kBoardPort = 7772;
// "KIVORA_BOARD_SCP_PORT" moves the board's SCP transfers off port 22 (the
// demonstration on the host's loopback, where the host's own sshd holds 22).
inline constexpr const char* kBoardScpPortVariable = "KIVORA_BOARD_SCP_PORT";

inline std::string boardAddressSetting(const char* variable, const char* fallback)
{
    return kivora::platform::getEnvOr(variable, fallback);
}

// The address BFIN 0 selects.
inline std::string boardDefaultAddress()
{
    return boardAddressSetting("KIVORA_BOARD_ADDRESS", kBoardDefaultAddress);
}

// The address BFIN 1 selects.
inline std::string boardAlternateAddress()
{
    return boardAddressSetting("KIVORA_BOARD_ADDRESS_ALTERNATE", kBoardAlternateAddress);
}

// The SCP port a setting's text names: a whole number from 1 to 65535, else
// 0 (the protocol's own port); `valid` tells a malformed text from none.
inline int boardScpPortFrom(const char* text, bool* valid = nullptr)
{
    if (valid)
        *valid = true;
    if (!text || !*text)
        return 0;
    long port = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9' || port > 65535) {
            port = -1;
            break;
        }
        port = port * 10 + (*c - '0');
    }
    if (port < 1 || port > 65535) {
        if (valid)
            *valid = false;
        return 0;
    }
    return static_cast<int>(port);
}

}  // namespace mvr
