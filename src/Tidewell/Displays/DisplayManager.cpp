/*
 * Builds the list of attached monitors in one pass, files each under its type and measures the
 * rectangle they span; lookups and ray tests then read that stored result until the next refresh.
 * The list owns the displays, and the per-type lists only point into it. A single shared instance
 * is made on first request from services stored beforehand, so these must be set before anything
 * asks for it.
 */
#include "Tidewell/Displays/DisplayManager.h"

#include <algorithm>
#include <cstdlib>

namespace kivora {

namespace {

// The instance is deleted only by deleteInstance: left alive at process exit
// it is never torn down after the system client it uses.
struct InstanceState {
    DisplayManager* instance = nullptr;
    // Not owned; it must stay valid while an instance exists.
    IDisplaySystemClient* client = nullptr;
    DisplayManager::Enumerator enumerate;
};

InstanceState& instanceState()
{
    static InstanceState state;
    return state;
}

}  // namespace

DisplayManager::DisplayManager(IDisplaySystemClient* client, Enumerator enumerate)
    : m_client(client), m_enumerate(std::move(enumerate))
{
    // Calling an empty std::function would throw, so the platform's enumeration stands in.
    if (!m_enumerate)
        m_enumerate = [] { return platform::enumerateDisplays(); };
    // Comes last because it uses both the client and the enumerator.
    refresh();
}

DisplayManager::~DisplayManager() = default;

void DisplayManager::refresh()
{
    // Cleared before the displays, so no list points at a destroyed one.
    for (auto& list : m_byType)
        list.clear();
    m_displays.clear();

    // Must live to the end of the loops, as the block pointers below point into it; displays copy
    // what they need.
    const std::vector<platform::DisplayAdapter> adapters = m_enumerate();
    // Every monitor's EDID block is a candidate for every display; its own
    // block is tried first.
    std::vector<const std::vector<uint8_t>*> allBlocks;
    for (const auto& adapter : adapters)
        for (const auto& monitor : adapter.monitors)
            allBlocks.push_back(&monitor.edid);

    // Only attached monitors of attached adapters become displays; the
    // indices count the others too.
    for (size_t a = 0; a < adapters.size(); ++a) {
        const platform::DisplayAdapter& adapter = adapters[a];
        if (!adapter.attached)
            continue;
        for (size_t m = 0; m < adapter.monitors.size(); ++m) {
            const platform::DisplayMonitor& monitor = adapter.monitors[m];
            if (!monitor.attached)
                continue;
            // Blocks are told apart by address, not content, so the monitor's own is not listed
            // twice.
            std::vector<const std::vector<uint8_t>*> candidates{&monitor.edid};
            for (const auto* block : allBlocks)
                if (block != &monitor.edid)
                    candidates.push_back(block);
            // Numbers start at 1 and have no gaps, unlike the indices: if adapter 0 is detached,
            // display 1 can have adapter index 1.
            auto display = std::make_unique<Display>(*this, int(m_displays.size()) + 1, int(a), int(m),
                                                     adapter, monitor, candidates, m_client);
            const int type = display->getType();
            if (type >= 0 && type < KVTW_NUM_DISPLAY_TYPES)
                m_byType[type].push_back(display.get());
            // Moving the unique_ptr leaves the display where it is, so the pointer just filed by
            // type stays valid.
            m_displays.push_back(std::move(display));
        }
    }

    // Starting from 0 makes the rectangle take in the desktop origin, and an empty list span 0 x
    // 0. Two 1920-wide monitors at x = -1920 and x = 0 give left -1920, right 1920, width 3840.
    m_left = m_top = m_right = m_bottom = 0;
    for (const auto& display : m_displays) {
        int position[2], resolution[2];
        display->getPosition(position);
        display->getResolution(resolution);
        m_left = std::min(m_left, position[0]);
        m_top = std::min(m_top, position[1]);
        m_right = std::max(m_right, position[0] + resolution[0]);
        m_bottom = std::max(m_bottom, position[1] + resolution[1]);
    }
    m_width = std::abs(m_right - m_left);
    m_height = std::abs(m_bottom - m_top);
}

int DisplayManager::getNumDisplays() const
{
    return int(m_displays.size());
}

int DisplayManager::getNumDisplaysByType(int type) const
{
    if (type < 0 || type >= KVTW_NUM_DISPLAY_TYPES)
        return 0;
    return int(m_byType[type].size());
}

// Where displays overlap, the one enumerated first wins.
Display* DisplayManager::findDisplayAtPoint(int x, int y) const
{
    for (const auto& display : m_displays) {
        int position[2], resolution[2];
        display->getPosition(position);
        display->getResolution(resolution);
        // 64-bit sums: a mode at the edge of the int range cannot overflow.
        if (position[0] <= x && int64_t(x) < int64_t(position[0]) + resolution[0] && position[1] <= y &&
            int64_t(y) < int64_t(position[1]) + resolution[1])
            return display.get();
    }
    return nullptr;
}

Display* DisplayManager::findDisplayByIndex(int index) const
{
    if (index < 0 || index >= getNumDisplays())
        return nullptr;
    return m_displays[size_t(index)].get();
}

Display* DisplayManager::findDisplayByType(int type, int index) const
{
    // An unknown type counts 0 displays, so this test also guards the array access below.
    if (index < 0 || index >= getNumDisplaysByType(type))
        return nullptr;
    return m_byType[type][size_t(index)];
}

void DisplayManager::getVirtualScreenTopLeft(int* left, int* top) const
{
    if (left)
        *left = m_left;
    if (top)
        *top = m_top;
}

void DisplayManager::getVirtualScreenSize(int* width, int* height) const
{
    if (width)
        *width = m_width;
    if (height)
        *height = m_height;
}

// List order decides, not distance. The caller must start with hit false, because a miss
// everywhere leaves the result as it was.
void DisplayManager::intersect(const float* matrix, KVDisplayIntersectionInfo* result) const
{
    if (!matrix || !result)
        return;
    for (const auto& display : m_displays)
        if (display->intersect(matrix, result))
            return;
}

void DisplayManager::intersectByType(const float* matrix, int type, KVDisplayIntersectionInfo* result) const
{
    if (!matrix || !result || type < 0 || type >= KVTW_NUM_DISPLAY_TYPES)
        return;
    for (const Display* display : m_byType[type])
        if (display->intersect(matrix, result))
            return;
}

// The first call enumerates the monitors; the reference holds until deleteInstance.
DisplayManager& DisplayManager::getInstance()
{
    InstanceState& state = instanceState();
    if (!state.instance)
        state.instance = new DisplayManager(state.client, state.enumerate);
    return *state.instance;
}

// Lets a caller find out without causing an instance to be made.
bool DisplayManager::hasInstance()
{
    return instanceState().instance != nullptr;
}

// The client must still be alive, because Kivora displays release their sessions here. The stored
// services stay, so a later getInstance builds a new list with them.
void DisplayManager::deleteInstance()
{
    InstanceState& state = instanceState();
    delete state.instance;
    state.instance = nullptr;
}

void DisplayManager::setInstanceServices(IDisplaySystemClient* client, Enumerator enumerate)
{
    InstanceState& state = instanceState();
    state.client = client;
    state.enumerate = std::move(enumerate);
}

}  // namespace kivora
