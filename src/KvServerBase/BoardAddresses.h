// The two private IPv4 addresses of the tracking board on its own network:
// the default one and the alternative that the server settings (BFIN 1) can
// select. The board link uses the same two.
#pragma once

namespace mvr {

inline constexpr const char* kBoardDefaultAddress = "192.168.50.2";
inline constexpr const char* kBoardAlternateAddress = "192.168.51.2";
// The board connection always uses this port.
inline constexpr int kBoardPort = 7772;

}  // namespace mvr
