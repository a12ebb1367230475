// A scripted system client for the display list: the maker's id table, the
// shared session and the display station's answers are set by the test, and
// every call is counted.
#pragma once

#include "Tidewell/Displays/DisplaySystemClient.h"

#include <cstring>
#include <string>
#include <vector>

namespace tidewelltest {

class FakeDisplaySystemClient : public kivora::IDisplaySystemClient {
public:
    static void* session() { return reinterpret_cast<void*>(uintptr_t(0x5e55)); }
    static void* allOnes() { return reinterpret_cast<void*>(~uintptr_t(0)); }

    std::vector<std::string> ids{"KVR0100", "KVR0200"};
    int countStatus = 0;
    int failFetchAt = -1;  // index whose fetch fails, -1 none
    void* sessionToGive = session();
    double roll = 7.0, pitch = 30.0, yaw = 11.0;
    int anglesStatus = 0;
    bool present = true;
    int presenceStatus = 0;

    int acquires = 0, releases = 0, angleCalls = 0, presenceCalls = 0, fetches = 0;
    void* lastReleased = nullptr;

    int getNumKivoraEdidStrings(size_t* count) override
    {
        if (countStatus != 0)
            return countStatus;
        *count = ids.size();
        return 0;
    }
    int getKivoraEdidStringByIndex(size_t index, char* buffer, size_t bufferSize) override
    {
        ++fetches;
        if (int(index) == failFetchAt)
            return 11;
        const std::string id = index < ids.size() ? ids[index] : std::string();
        std::strncpy(buffer, id.c_str(), bufferSize);
        return 0;
    }
    void* acquireSession() override
    {
        ++acquires;
        return sessionToGive;
    }
    void releaseSession(void* handle) override
    {
        ++releases;
        lastReleased = handle;
    }
    int getDisplayAngles(void* handle, double* r, double* p, double* y) override
    {
        ++angleCalls;
        if (handle != session() || *r != 0.0 || *p != 0.0 || *y != 0.0)
            return 6;  // the source must pass its session and cleared outputs
        if (anglesStatus != 0)
            return anglesStatus;
        *r = roll;
        *p = pitch;
        *y = yaw;
        return 0;
    }
    int isLocalHardwarePresent(bool* isPresent, bool* incomplete) override
    {
        ++presenceCalls;
        if (*isPresent || *incomplete)
            return 4;  // the source must clear both flags first
        *isPresent = present;
        *incomplete = false;
        return presenceStatus;
    }
};

}  // namespace tidewelltest
