// The two private IPv4 addresses of the tracking board on its own network:
// the default one and the alternative that the server settings (BFIN 1) can
// select. The board link uses the same two.
#pragma once

#include <cstdlib>
#include <string>

namespace mvr {

inline constexpr const char* kBoardDefaultAddress = "192.168.50.2";
inline constexpr const char* kBoardAlternateAddress = "192.168.51.2";
// The address BFIN 0 selects and the server programs start with: the value of
// KIVORA_BOARD_ADDRESS when it is set and not empty, else the default
// address. Demonstrations and tests point it at the board simulator on
// loopback.
inline std::string boardDefaultAddress()
{
    const char* value = std::getenv("KIVORA_BOARD_ADDRESS");
    return value && *value ? std::string(value) : std::string(kBoardDefaultAddress);
}
// The board connection always uses this port.
inline constexpr int kBoardPort = 7772;

}  // namespace mvr
