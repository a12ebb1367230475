#pragma once

#include <string>

namespace mvr {
class ServerStylusState;
}

namespace testertest {

// Writes user settings that allow the stylus LED and motor into folder and
// applies them to the server's stylus; false when it is no stylus state.
bool allowStylusOutputs(mvr::ServerStylusState* stylus, const std::string& folder);

} // namespace testertest
