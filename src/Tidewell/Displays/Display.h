// One monitor attached to the desktop: its adapter, identity strings, place
// on the virtual desktop, display mode, physical size and display type, and
// the source of its angle and hardware presence.
#pragma once

#include "Platform/Display/Display.h"
#include "Tidewell/Displays/DisplaySource.h"
#include "Tidewell/Displays/DisplayTypes.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kivora {

class DisplayManager;
class IDisplaySystemClient;

class Display {
public:
    // `edidBlocks` are the EDID blocks to try, the monitor's own first; the
    // first one that parses and belongs to this monitor is taken. `client`
    // (may be null) tells the maker's displays apart and serves their source.
    Display(const DisplayManager& manager, int number, int adapterIndex, int monitorIndex,
            const platform::DisplayAdapter& adapter, const platform::DisplayMonitor& monitor,
            const std::vector<const std::vector<uint8_t>*>& edidBlocks, IDisplaySystemClient* client);
    ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    int getType() const { return m_type; }
    int getNumber() const { return m_number; }
    int getAdapterIndex() const { return m_adapterIndex; }
    int getMonitorIndex() const { return m_monitorIndex; }
    // Empty for an index outside the attribute range.
    const std::string& getAttributeString(int index) const;
    // Each pair is copied to the destination; a null destination is skipped.
    void getSize(float* size) const;
    void getPosition(int* position) const;
    void getResolution(int* resolution) const;
    float getRefreshRate() const { return m_refreshRate; }
    void getAngle(float* angle) const;
    bool isHardwarePresent() const;

    // Intersects the pointing ray (-Z) of a pose, a column-major 4x4 matrix,
    // with the display's surface; the result is changed only on a hit, and
    // the answer is whether it hit.
    bool intersect(const float* matrix, KVDisplayIntersectionInfo* result) const;

    // An identity of this object that no later display of the process
    // carries, so that caches keyed by it never mistake a new display for an
    // old one.
    uint64_t getId() const { return m_id; }

private:
    void readEdid(const std::vector<const std::vector<uint8_t>*>& edidBlocks);
    void findType(IDisplaySystemClient* client);

    const DisplayManager& m_manager;
    uint64_t m_id;
    std::unique_ptr<IDisplaySource> m_source;
    int m_type = KVTW_DISPLAY_TYPE_GENERIC;
    int m_number;
    int m_adapterIndex;
    int m_monitorIndex;
    std::array<std::string, KVTW_NUM_DISPLAY_ATTRIBUTES> m_attributes;
    int m_position[2] = {0, 0};
    int m_resolution[2] = {0, 0};
    // Nothing sets the size of a display whose EDID was not accepted: 0 x 0.
    float m_size[2] = {0.0f, 0.0f};
    float m_refreshRate = 0.0f;
};

// The maker's display ids whose panel size the core knows better than their
// EDID: 0.52128 m x 0.29322 m.
bool isKnownKivoraPanel(const std::string& manufacturerAndProduct);

}  // namespace kivora
