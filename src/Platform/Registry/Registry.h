// A small file-backed key store in place of the Windows registry.
//
// Two stores: the current user's (a file of mode 0600) and the machine's
// (readable by all, written only by root). Both live in the folder
// $KIVORA_REGISTRY_ROOT when it is set ("user.reg", "machine.reg"); else
// the user's store is $XDG_CONFIG_HOME/kivora/registry.reg (or
// $HOME/.config/kivora/registry.reg) and the machine's
// /etc/kivora/registry.reg.
//
// Keys are paths such as "Software\Kivora\Runtime"; key and value names
// compare without regard to case. A value keeps its type and its bytes, so
// a reader can tell a 4-byte number from a longer value. Every write
// replaces the file atomically under a lock shared by all processes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivora::platform {

enum class RegistryHive { CurrentUser, LocalMachine };

enum class RegistryType : uint32_t { String = 1, Binary = 3, Dword = 4, Qword = 11 };

struct RegistryValue {
    RegistryType type = RegistryType::Binary;
    std::vector<uint8_t> data;
};

std::string registryFile(RegistryHive hive);

bool registryKeyExists(RegistryHive hive, const std::string& key);
// Creates the key (and nothing else) when missing.
bool registryCreateKey(RegistryHive hive, const std::string& key);
std::optional<RegistryValue> registryGetValue(RegistryHive hive, const std::string& key,
                                              const std::string& name);
// Writes the value, creating the key when missing. Writing the machine
// store fails (EACCES) unless the process runs as root.
bool registrySetValue(RegistryHive hive, const std::string& key, const std::string& name,
                      const RegistryValue& value);
bool registryDeleteValue(RegistryHive hive, const std::string& key, const std::string& name);

// Typed forms. A number is read only from a value of exactly 4 bytes (any
// type); a text from a String value (a trailing NUL is dropped).
std::optional<uint32_t> registryGetDword(RegistryHive hive, const std::string& key, const std::string& name);
bool registrySetDword(RegistryHive hive, const std::string& key, const std::string& name, uint32_t value);
std::optional<std::string> registryGetString(RegistryHive hive, const std::string& key,
                                             const std::string& name);
bool registrySetString(RegistryHive hive, const std::string& key, const std::string& name,
                       const std::string& value);

} // namespace kivora::platform
