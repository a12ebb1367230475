// Feature flags (environment over registry), the runtime folder of the
// installed software, the folders and file names of the running module and
// program, and GUID helpers.
#pragma once

#include <cstdint>
#include <string>

namespace kivora {

// Reads a flag: the environment variable envName (when given) switches it
// on with "TRUE", "YES", "ON", "ENABLE", "ENABLED", "ACTIVE" (any case) or a
// leading number of 1 or more, and never off; otherwise the 4-byte value
// valueName under subKey of the current user's store, else of the machine's.
// Returns whether the flag is on; *value (when given) receives its number.
bool getFeatureFlag(const char* subKey, const char* valueName, const char* envName, int* value);
// Writes a flag: to the environment variable envName when given; else to the
// current user's value when it exists, else to the machine's key when this
// process may write it, else to a new value of the current user.
bool setFeatureFlag(const char* subKey, const char* valueName, int value, const char* envName);

bool getGlimraTracking(int* value);
bool getMarlixAcquisitionImages(int* value);
// The registry value alone (what setMarlixAcquisitionImages writes with
// processOnly false), without the environment; 0 when there is none.
bool getStoredMarlixAcquisitionImages(int* value);
bool getStationaryBlankingDisabled(int* value);
bool getLedGlasses(int* value);

// processOnly: set the flag's environment variable of this process (and of
// the processes it starts); otherwise write the registry.
bool setGlimraTracking(bool on, bool processOnly);
bool setGlimraTracking(int value, bool processOnly);
bool setMarlixAcquisitionImages(bool on, bool processOnly);
bool setMarlixAcquisitionImages(int value, bool processOnly);
bool setLedGlasses(bool on, bool processOnly);

// The runtime folder ("Path64" under "Software\Kivora\Runtime"), empty when
// not configured or unusable (relative, empty, 4,096 bytes or longer, not an
// existing folder); kept once found, asked again while empty. Every layer
// reads the runtime folder through this.
const char* getSdkRuntimePath();
// The folder of the module (program or library) that holds this code, and of
// the process's program; callers append "/" and a file name.
const char* getModuleFolder();
const char* getExecutableFolder();
// The full file name of the module that holds this code.
const char* getModulePath();
std::string getCurrentFolder();

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

// A new time-based (sequential) UUID.
GUID& createGuid(GUID& guid);
bool isEqualGuid(const GUID& a, const GUID& b);

} // namespace kivora
