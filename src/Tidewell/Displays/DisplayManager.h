// The SDK core's list of the monitors attached to the desktop, in
// enumeration order and by display type, with the virtual screen they span.
#pragma once

#include "Platform/Display/Display.h"
#include "Tidewell/Displays/Display.h"
#include "Tidewell/Displays/DisplayTypes.h"

#include <functional>
#include <memory>
#include <vector>

namespace kivora {

class IDisplaySystemClient;

class DisplayManager {
public:
    // The adapters with their attached monitors; by default the machine's
    // (Platform/Display: the DRM connectors or the KIVORA_EDID_DIRECTORY folder).
    using Enumerator = std::function<std::vector<platform::DisplayAdapter>()>;

    // Enumerates once. `client` may be null (no system client: every display
    // is generic); it must outlive the manager.
    explicit DisplayManager(IDisplaySystemClient* client = nullptr, Enumerator enumerate = {});
    ~DisplayManager();
    DisplayManager(const DisplayManager&) = delete;
    DisplayManager& operator=(const DisplayManager&) = delete;

    // Discards every display (pointers to them die) and enumerates again.
    void refresh();

    int getNumDisplays() const;
    int getNumDisplaysByType(int type) const;  // 0 for an unknown type
    // The first display whose rectangle holds the point (right and bottom
    // edges excluded), or null.
    Display* findDisplayAtPoint(int x, int y) const;
    Display* findDisplayByIndex(int index) const;
    Display* findDisplayByType(int type, int index) const;

    void getVirtualScreenTopLeft(int* left, int* top) const;
    void getVirtualScreenSize(int* width, int* height) const;

    // Intersects the pose's pointing ray with the displays in list order and
    // stops at the first hit; the result changes only on a hit. A null
    // matrix does nothing.
    void intersect(const float* matrix, KVDisplayIntersectionInfo* result) const;
    void intersectByType(const float* matrix, int type, KVDisplayIntersectionInfo* result) const;

    // The core's one display list, made on first use with the services set
    // below, deleted at the core's shut-down.
    static DisplayManager& getInstance();
    static bool hasInstance();
    static void deleteInstance();
    // What the next instance is made with (takes effect at the next getInstance
    // after deleteInstance or before the first).
    static void setInstanceServices(IDisplaySystemClient* client, Enumerator enumerate);

private:
    IDisplaySystemClient* m_client;
    Enumerator m_enumerate;
    std::vector<std::unique_ptr<Display>> m_displays;
    std::vector<Display*> m_byType[KVTW_NUM_DISPLAY_TYPES];
    int m_left = 0, m_top = 0, m_right = 0, m_bottom = 0;
    int m_width = 0, m_height = 0;
};

}  // namespace kivora
