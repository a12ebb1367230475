// The C library's environment is not safe to change while other threads read
// it, so every read and write of the environment in this project goes through here.
#pragma once

#include <optional>
#include <string>

namespace kivora::platform {

// A copy of the variable's value; nullopt when it is not set.
std::optional<std::string> getEnv(const char* name);

// The variable's value when it is set and not empty, else `fallback`.
std::string getEnvOr(const char* name, const std::string& fallback);

// Sets (overwriting) or removes a variable; false when the C library refuses
// (an empty name or one with '=', or no memory).
bool setEnv(const char* name, const std::string& value);
bool unsetEnv(const char* name);

} // namespace kivora::platform
