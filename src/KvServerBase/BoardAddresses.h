// The two IPv4 addresses of the tracking board on its own network: the
// default one and the alternative that the server settings (BFIN 1) select.
// Both are settings: "KIVORA_BOARD_ADDRESS" and "KIVORA_BOARD_ADDRESS_ALTERNATE"
// replace them (the board simulator on loopback, in tests and the
// demonstration); without them the board's private addresses apply.
#pragma once

#include <cstdlib>

namespace mvr {

inline constexpr const char* kBoardDefaultAddress = "192.168.50.2";
inline constexpr const char* kBoardAlternateAddress = "192.168.51.2";
// The board connection always uses this port.
inline constexpr int kBoardPort = 7772;

inline const char* boardAddressSetting(const char* variable, const char* fallback)
{
    const char* value = std::getenv(variable);
    return value && *value ? value : fallback;
}

// The address BFIN 0 selects.
inline const char* boardDefaultAddress()
{
    return boardAddressSetting("KIVORA_BOARD_ADDRESS", kBoardDefaultAddress);
}

// The address BFIN 1 selects.
inline const char* boardAlternateAddress()
{
    return boardAddressSetting("KIVORA_BOARD_ADDRESS_ALTERNATE", kBoardAlternateAddress);
}

}  // namespace mvr
