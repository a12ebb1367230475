/*
 * Turns what enumeration reports about one monitor into a fixed record, and works out where a
 * pointing ray meets its surface. Construction runs in a set order: the id strings are stored, an
 * EDID block is matched against them, the type is looked up from that block's identity, and the
 * type picks the angle source. After that the record is only read, while angle and hardware
 * presence are asked of the source on each call. The ray test combines the record, the current
 * angle and the manager's virtual screen bounds.
 */
#include "Tidewell/Displays/Display.h"

#include "Tidewell/Displays/DisplayEdid.h"
#include "Tidewell/Displays/DisplayManager.h"
#include "Tidewell/Displays/DisplaySystemClient.h"
#include "Tidewell/Displays/EulerAngles.h"

#include <glm/glm.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace kivora {

namespace {

// The maker's panels of 0.52128 m x 0.29322 m.
constexpr const char* kKnownKivoraPanels[] = {"KVR0100", "KVR0101", "KVR0102"};
constexpr float kKnownPanelWidth = 0.52128f;
constexpr float kKnownPanelHeight = 0.29322f;

// Room the system client's id strings are fetched into.
constexpr size_t kIdBufferSize = 256;

// Atomic, so displays made on different threads still get different ids; the first id is 1.
uint64_t nextDisplayId()
{
    static std::atomic<uint64_t> counter{0};
    return ++counter;
}

// Gives getAttributeString a string that outlives the call, since it returns by reference.
const std::string& emptyString()
{
    static const std::string empty;
    return empty;
}

}  // namespace

// Exact, case-sensitive match on manufacturer and product code joined, such as "KVR" + "0100".
bool isKnownKivoraPanel(const std::string& manufacturerAndProduct)
{
    for (const char* id : kKnownKivoraPanels)
        if (manufacturerAndProduct == id)
            return true;
    return false;
}

// The manager is still inside refresh() when it makes a display, so the constructor only stores
// the reference and asks it nothing.
Display::Display(const DisplayManager& manager, int number, int adapterIndex, int monitorIndex,
                 const platform::DisplayAdapter& adapter, const platform::DisplayMonitor& monitor,
                 const std::vector<const std::vector<uint8_t>*>& edidBlocks, IDisplaySystemClient* client)
    : m_manager(manager), m_id(nextDisplayId()), m_number(number), m_adapterIndex(adapterIndex),
      m_monitorIndex(monitorIndex)
{
    m_attributes[KVTW_DISPLAY_ATTRIBUTE_ADAPTER_NAME] = adapter.name;
    m_attributes[KVTW_DISPLAY_ATTRIBUTE_ADAPTER_STRING] = adapter.description;
    m_attributes[KVTW_DISPLAY_ATTRIBUTE_ADAPTER_ID] = adapter.deviceId;
    // In an id of the form PCI\VEN_xxxx&DEV_yyyy the vendor is at 8, the device at 17.
    m_attributes[KVTW_DISPLAY_ATTRIBUTE_ADAPTER_VENDOR_ID] = safeSubstring(adapter.deviceId, 8, 4);
    m_attributes[KVTW_DISPLAY_ATTRIBUTE_ADAPTER_DEVICE_ID] = safeSubstring(adapter.deviceId, 17, 4);
    m_attributes[KVTW_DISPLAY_ATTRIBUTE_ADAPTER_KEY] = adapter.registryKey;
    m_attributes[KVTW_DISPLAY_ATTRIBUTE_MONITOR_NAME] = monitor.name;
    m_attributes[KVTW_DISPLAY_ATTRIBUTE_MONITOR_STRING] = monitor.description;
    m_attributes[KVTW_DISPLAY_ATTRIBUTE_MONITOR_ID] = monitor.deviceId;
    m_attributes[KVTW_DISPLAY_ATTRIBUTE_MONITOR_VENDOR_ID] = safeSubstring(monitor.deviceId, 8, 4);
    m_attributes[KVTW_DISPLAY_ATTRIBUTE_MONITOR_DEVICE_ID] = safeSubstring(monitor.deviceId, 17, 4);
    m_attributes[KVTW_DISPLAY_ATTRIBUTE_MONITOR_KEY] = monitor.registryKey;

    m_position[0] = monitor.x;
    m_position[1] = monitor.y;
    m_resolution[0] = monitor.width;
    m_resolution[1] = monitor.height;
    m_refreshRate = float(monitor.refreshHz);
    // Without an accepted EDID block the size is what the desktop reports
    // (0 when it reports none).
    m_size[0] = float(std::max(0, monitor.widthMm)) / 1000.0f;
    m_size[1] = float(std::max(0, monitor.heightMm)) / 1000.0f;

    // The order matters: readEdid compares with the monitor id stored above, findType needs the
    // manufacturer and product readEdid stores, and the source depends on the type.
    readEdid(edidBlocks);
    findType(client);
    if (m_type == KVTW_DISPLAY_TYPE_KIVORA)
        m_source = std::make_unique<DisplaySourceKivora>(client);
    else
        m_source = std::make_unique<DisplaySourceGeneric>();
}

// Destroying m_source gives back the session a Kivora source holds, so the system client must
// still be alive here.
Display::~Display() = default;

// If no block matches, the manufacturer, product, serial and interface strings stay empty and the
// desktop's size stands.
void Display::readEdid(const std::vector<const std::vector<uint8_t>*>& edidBlocks)
{
    const std::string& monitorId = m_attributes[KVTW_DISPLAY_ATTRIBUTE_MONITOR_ID];
    for (const std::vector<uint8_t>* block : edidBlocks) {
        DisplayEdidFields fields;
        if (!block || !parseDisplayEdid(*block, fields) || !edidMatchesMonitorId(fields, monitorId))
            continue;
        m_attributes[KVTW_DISPLAY_ATTRIBUTE_MANUFACTURER_NAME] = fields.manufacturer;
        m_attributes[KVTW_DISPLAY_ATTRIBUTE_PRODUCT_CODE] = fields.productCode;
        m_attributes[KVTW_DISPLAY_ATTRIBUTE_SERIAL_NUMBER] = fields.serialNumber;
        m_attributes[KVTW_DISPLAY_ATTRIBUTE_VIDEO_INTERFACE] = fields.videoInterface;
        m_size[0] = fields.width;
        m_size[1] = fields.height;
        // EDID sizes are whole millimetres, so 0.52128 m could arrive as 0.521 at best; the exact
        // panel size replaces it.
        if (isKnownKivoraPanel(fields.manufacturer + fields.productCode)) {
            m_size[0] = kKnownPanelWidth;
            m_size[1] = kKnownPanelHeight;
        }
        return;
    }
}

void Display::findType(IDisplaySystemClient* client)
{
    m_type = KVTW_DISPLAY_TYPE_GENERIC;
    if (!client)
        return;
    size_t count = 0;
    // A non-zero status means the table cannot be read, and the display stays generic.
    if (client->getNumKivoraEdidStrings(&count) != 0)
        return;
    const std::string identity = m_attributes[KVTW_DISPLAY_ATTRIBUTE_MANUFACTURER_NAME] +
                                 m_attributes[KVTW_DISPLAY_ATTRIBUTE_PRODUCT_CODE];
    for (size_t i = 0; i < count; ++i) {
        char buffer[kIdBufferSize] = {};
        // A failed read ends the search but keeps a match already found.
        if (client->getKivoraEdidStringByIndex(i, buffer, sizeof buffer) != 0)
            return;
        // Guarantees a terminator for the comparison below, even if the client filled all 256
        // bytes.
        buffer[sizeof buffer - 1] = '\0';
        // Without the empty test, a display with no accepted EDID would match an empty table
        // entry.
        if (!identity.empty() && identity == buffer)
            m_type = KVTW_DISPLAY_TYPE_KIVORA;
    }
}

const std::string& Display::getAttributeString(int index) const
{
    if (index < 0 || index >= KVTW_NUM_DISPLAY_ATTRIBUTES)
        return emptyString();
    return m_attributes[size_t(index)];
}

void Display::getSize(float* size) const
{
    if (size) {
        size[0] = m_size[0];
        size[1] = m_size[1];
    }
}

void Display::getPosition(int* position) const
{
    if (position) {
        position[0] = m_position[0];
        position[1] = m_position[1];
    }
}

void Display::getResolution(int* resolution) const
{
    if (resolution) {
        resolution[0] = m_resolution[0];
        resolution[1] = m_resolution[1];
    }
}

void Display::getAngle(float* angle) const
{
    m_source->getDisplayAngle(angle);
}

// For a Kivora display this runs the client's detection and can block for as long as that takes.
bool Display::isHardwarePresent() const
{
    return m_source->isHardwarePresent();
}

// Works in the display's own frame, where the surface lies in the plane z = 0 with its centre at
// the origin; the inverse rotation brings the ray into that frame.
bool Display::intersect(const float* matrix, KVDisplayIntersectionInfo* result) const
{
    if (!matrix || !result)
        return false;
    float angle[3] = {90.0f, 0.0f, 0.0f};
    getAngle(angle);
    // Upright is 90 degrees, so it becomes no rotation; a tilt of 30 becomes -60 about X.
    const glm::mat4 rotation = eulerAngleYX(glm::radians(angle[1]), glm::radians(angle[0] - 90.0f));
    const glm::mat4 toDisplay = glm::inverse(rotation);
    const glm::vec4 origin = toDisplay * glm::vec4(matrix[12], matrix[13], matrix[14], 1.0f);
    // The ray runs along the pose's -Z axis.
    const glm::vec4 direction = toDisplay * -glm::vec4(matrix[8], matrix[9], matrix[10], 1.0f);
    // The ray runs parallel to the surface, and the division below would have no answer.
    if (direction.z == 0.0f)
        return false;
    // Solves origin.z + t * direction.z = 0: from z = 0.5 with direction z = -1, t is 0.5. It is
    // in metres only if the matrix's Z axis has unit length.
    const float t = -origin.z / direction.z;
    const float px = origin.x + t * direction.x;  // metres from the display centre, y up
    const float py = origin.y + t * direction.y;
    // u goes from 0 at the left edge to 1 at the right, v from 0 at the top to 1 at the bottom. On
    // a 0.52128 m wide panel, px = 0.13032 gives u = 0.75.
    const float u = 0.5f + px / m_size[0];
    const float v = 0.5f - py / m_size[1];
    // Written so that a NaN (a display of no size, a broken pose) misses.
    if (!(u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f))
        return false;
    result->distance = t;
    // Scaling by resolution - 1 keeps u = 1 on the last column: 1919 for a 1920-pixel display at
    // 0, while u = 0.5 truncates to 959.
    result->x = int(float(m_position[0]) + u * float(m_resolution[0] - 1));
    result->y = int(float(m_position[1]) + v * float(m_resolution[1] - 1));
    int virtualLeft = 0, virtualTop = 0, virtualWidth = 0, virtualHeight = 0;
    m_manager.getVirtualScreenTopLeft(&virtualLeft, &virtualTop);
    m_manager.getVirtualScreenSize(&virtualWidth, &virtualHeight);
    // Measured from the virtual screen's left edge, so columns left of 0 work too. With left 0 and
    // width 1920, column 959 becomes 32733.
    result->normalizedX =
        virtualWidth > 0 ? int(float(result->x - virtualLeft) * (65535.0f / float(virtualWidth))) : 0;
    result->normalizedY =
        virtualHeight > 0 ? int(float(result->y - virtualTop) * (65535.0f / float(virtualHeight))) : 0;
    result->hit = true;
    return true;
}

}  // namespace kivora
