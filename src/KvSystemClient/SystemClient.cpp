/*
 * Offers a plain client interface over one mvr::VexalClient, which connect creates and starts and
 * disconnect destroys. Requests go through m_connection and fail while it is null, so connect has
 * to succeed first. Replies arrive as fixed-size byte records whose fields are picked out by
 * offset into the SC structures, and setters fill the same kind of record in the other direction.
 * After a restart or reset the caller can have the call wait until the server reports its parts
 * ready. Hardware detection, the client's own version and folder, and the display model list need
 * no connection.
 */
#include "KvSystemClient/SystemClient.h"

#include "Internal/Reporting/Logger.h"
#include "Internal/Settings/Settings.h"
#include "KvClientBase/ByteFields.h"
#include "KvVexalBase/CameraNumbering.h"
#include "KvVexalBase/VexalHardwareConnection.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <exception>
#include <thread>
#include <unistd.h>


namespace kivora::system {

namespace {

// The maker's display models: EDID manufacturer id and product code.
constexpr const char* kKivoraEdids[] = {"KVR0100", "KVR0101", "KVR0102", "KVR0200",
                                        "KVR0201", "KVR0300", "KVR0301"};

using mvr::loadField;
using mvr::storeField;

// Pose requests name the record of the server's pose store by its key; the
// server files the tracking module's poses under key 0 only (for the stylus
// the key is the stylus id, also 0).
constexpr int32_t kPoseRecordKey = 0;

void copyPosePart(SCGlassesState& out, const uint8_t* record)
{
    // The pose is copied as one block from byte 4, and the remaining fields are read singly. Bytes
    // 84 to 87 are passed over, so the time, a double, starts on an 8-byte boundary at 88.
    std::memcpy(out.pose, record + 4, sizeof out.pose);
    out.values[0] = loadField<uint32_t>(record, 68);
    out.values[1] = loadField<uint32_t>(record, 72);
    out.values[2] = loadField<uint32_t>(record, 76);
    out.value = loadField<float>(record, 80);
    out.time = loadField<double>(record, 88);
}

void copyStylusButtons(SCStylusState& state, const uint8_t* record)
{
    // The button count is a single byte, unlike the 32-bit words for the button bits and the tap
    // state.
    state.buttonCount = record[mvr::kStylusButtonCountOffset];
    state.buttonBits = loadField<uint32_t>(record, mvr::kStylusButtonBitsOffset);
    state.tapState = loadField<uint32_t>(record, mvr::kStylusTapStateOffset);
}

void copyText(char* buffer, size_t size, const std::string& text)
{
    // A null buffer or zero size makes the copy do nothing, which lets connect be called without
    // room for an error text. The test also keeps size - 1 below from wrapping around.
    if (!buffer || size == 0)
        return;
    // One byte is kept for the terminator and longer text is cut: with size 8, "Failed to" is
    // stored as its first seven characters.
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// The client camera indices (what camera requests carry) of the two
// cameras of one device, left first, from the one camera-numbering table.
void deviceCameras(bool glasses, int32_t& left, int32_t& right)
{
    // The first argument of cameraPositionCode is the inverse of glasses, and the second is true
    // for the left camera.
    left = mvr::cameraByPositionCode(mvr::cameraPositionCode(!glasses, true))->clientIndex;
    right = mvr::cameraByPositionCode(mvr::cameraPositionCode(!glasses, false))->clientIndex;
}

std::string defaultClientName()
{
    char text[64];
    // Only the low 16 bits of the process id are used, so the suffix is always four hex digits:
    // process 70000 is 0x11170 and gives SystemClient_D1170.
    std::snprintf(text, sizeof text, "SystemClient_D%04X", static_cast<unsigned>(getpid()) & 0xFFFFu);
    return text;
}

}  // namespace

SystemClient::SystemClient(const char* name, const SystemClientOptions& options)
    : m_name(name && *name ? name : defaultClientName()), m_options(options)
{
    // This is set on construction because connect later takes the log path and name from the same
    // logger and passes them to the core client.
    Logger::getInstance()->setLogSubdirectory("MVVexal");
}

SystemClient::~SystemClient()
{
    disconnect();
}

// ---- connection -------------------------------------------------------------

bool SystemClient::connect(const char* options)
{
    return connect(options, 0, nullptr, false);
}

bool SystemClient::connect(const char* options, uint32_t errorSize, char* errorText)
{
    return connect(options, errorSize, errorText, false);
}

bool SystemClient::connect(const char* options, uint32_t errorSize, char* errorText, bool imageChannel)
{
    // With a connection already in place the call succeeds without looking at its arguments. To
    // change the options or add the image channel, disconnect first.
    if (m_connection)
        return true;
    try {
        std::string settingsPath;
        // A path given in the options wins. Otherwise Settings looks it up, and a null result
        // becomes an empty string, since std::string must not be built from a null pointer.
        if (m_options.settingsPath) {
            settingsPath = m_options.settingsPath;
        } else {
            Settings settings(true);
            const char* path = settings.getFilePath(settings.getFileIndex());
            settingsPath = path ? path : "";
        }
        Logger* logger = Logger::getInstance();
        // The new client stays in a local pointer until Start has succeeded. If Start fails or
        // something throws, m_connection is still null and a later connect can try again.
        auto connection = std::make_unique<mvr::VexalClient>(
            m_name, settingsPath.c_str(), logger->getLogFilePath(), logger->getLogName(), options ? options : "",
            "KVTrackingServer_D.exe", "VexalIpc", imageChannel, m_options.client, m_options.service);
        mvr::VersionEntry serverVersion{};
        mvr::VersionEntry clientVersion{};
        std::string text;
        if (!connection->Start(serverVersion, clientVersion, text)) {
            connection.reset();
            char message[1024];
            // The reason is in a local string, so it outlives the client that was just destroyed.
            // The message is cut at 1023 characters.
            std::snprintf(message, sizeof message, "Failed to start the core Tracker Client: %s", text.c_str());
            KV_ERROR("%s", message);
            copyText(errorText, errorSize, message);
        } else {
            m_connection = std::move(connection);
        }
    } catch (const std::exception& e) {
        // The text is passed as an argument, not as the format, so a percent sign in it is not
        // interpreted.
        KV_ERROR("%s", e.what());
        copyText(errorText, errorSize, e.what());
    } catch (...) {
        // An exception that is not a std::exception carries no text to pass on, so the caller gets
        // a fixed sentence.
        copyText(errorText, errorSize, std::string("Unknown failure connecting to the ") + "Kivora Tracking Server");
    }
    return m_connection != nullptr;
}

void SystemClient::disconnect()
{
    // Resetting an empty pointer does nothing, so the call may be repeated, and the destructor can
    // rely on it whether or not connect ever succeeded.
    m_connection.reset();
}

bool SystemClient::isServerReady(uint32_t flags)
{
    // Asking for no part at all is answered with false, not with a trivial true.
    if (!m_connection || flags == 0)
        return false;
    uint32_t ready = 0;
    if (!m_connection->getServerReady(ready))
        return false;
    // The reply packs one ready byte per part, and byte i in memory belongs to kParts[i], so the
    // order of the table must not change. On a little-endian machine 0x01010001 has a zero in byte
    // 1, which means that the stylus is not ready.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&ready);
    struct Part {
        uint32_t flag;
        const char* line;
    };
    static constexpr Part kParts[] = {
        {kReadyStation, "Ready Check: Fenna Not Ready"},
        {kReadyStylus, "Ready Check: Stylus Not Ready"},
        {kReadyTracking, "Ready Check: Tracking Not Ready"},
        {kReadyVersion, "Ready Check: Version Data Not Ready"},
    };
    // Parts that were not asked for are skipped. The first missing part ends the check, so a
    // single call logs at most one line even if several are missing.
    for (size_t i = 0; i < 4; ++i) {
        if ((flags & kParts[i].flag) && bytes[i] == 0) {
            KV_DEV_STATUS("%s", kParts[i].line);
            return false;
        }
    }
    return true;
}

// Each wait keeps its own state on the caller's stack, so that concurrent
// waits of several threads never share or re-arm one timer. The last check
// runs once after the cap has passed.
bool SystemClient::waitUntilServerReady()
{
    const auto start = std::chrono::steady_clock::now();
    const auto cap = std::chrono::milliseconds(m_options.readyWaitCapMs);
    // A period of zero or less would turn the wait into a busy loop, so it is raised to 1 ms.
    const auto period = std::chrono::milliseconds(std::max(1, m_options.readyWaitPeriodMs));
    auto next = start + period;
    while (true) {
        // Sleeping until fixed points in time keeps the time spent in a check from being added to
        // the period. The first check comes one period after the call, so even without a
        // connection the call waits that long before it returns false.
        std::this_thread::sleep_until(next);
        next += period;
        if (!m_connection)
            return false;
        // The time is taken before the check, so one full check still happens after the cap. With
        // a cap of 1000 ms and a period of 300 ms the checks fall at about 300, 600, 900 and 1200
        // ms, and the last one decides.
        const bool late = std::chrono::steady_clock::now() - start > cap;
        if (isServerReady(kReadyAll))
            return true;
        if (late)
            return false;
    }
}

bool SystemClient::isHardwarePresent(bool& detectionFailed)
{
    return isLocalHardwarePresent(detectionFailed);
}

bool SystemClient::isLocalHardwarePresent(bool& detectionFailed)
{
    // The flag starts as true, so if the detection leaves it untouched the caller sees a failed
    // detection and not a firm answer.
    detectionFailed = true;
    return mvr::VexalHardwareConnection::Detected(&detectionFailed);
}

bool SystemClient::restartService(bool wait)
{
    if (!m_connection || !m_connection->restartService())
        return false;
    // Without waiting, true means only that the request went through. With waiting, the result is
    // that of the ready check, so a server that comes up too late gives false. The two resets
    // below work the same way.
    return wait ? waitUntilServerReady() : true;
}

bool SystemClient::resetDisplay(bool wait)
{
    if (!m_connection || !m_connection->resetDisplay(1))
        return false;
    return wait ? waitUntilServerReady() : true;
}

bool SystemClient::resetTracking(bool wait)
{
    if (!m_connection || !m_connection->resetTracking(0))
        return false;
    return wait ? waitUntilServerReady() : true;
}

bool SystemClient::resetDisplayAndService(bool wait)
{
    // The restart is waited for even when wait is false, because the display reset goes to the
    // restarted server. If the server does not become ready within the cap, no display reset is
    // sent.
    if (!restartService(true))
        return false;
    return resetDisplay(wait);
}

bool SystemClient::refreshXmlSettings()
{
    if (!m_connection)
        return false;
    Settings settings(true);
    return m_connection->refreshXmlSettings(settings.getFilePath(settings.getFileIndex()));
}

// ---- poses --------------------------------------------------------------------

bool SystemClient::getPoseState(int target, SCStylusState& state, int)
{
    // The state is cleared before anything can fail, so a caller that ignores the result sees
    // default values and not an older pose. The unnamed last parameter has no effect.
    state = SCStylusState{};
    if (!m_connection || target < 0 || target > 2)
        return false;
    uint8_t record[mvr::kStylusStateRecordSize] = {};
    // The target picks the message (0 stylus, 1 glasses, 2 secondary); the
    // request carries the record key of the server's pose store.
    if (!m_connection->getPoseState(target, record, kPoseRecordKey))
        return false;
    copyPosePart(state.pose, record);
    // Button and slider fields are read for the stylus alone; for the other two targets they keep
    // their defaults.
    if (target == mvr::kRequestTargetStylus) {
        copyStylusButtons(state, record);
        state.sliderPosition = loadField<float>(record, mvr::kStylusSliderPositionOffset);
        state.sliderPressed = loadField<uint32_t>(record, mvr::kStylusSliderPressedOffset);
        state.sliderThirdValue = loadField<double>(record, mvr::kStylusSliderThirdOffset);
    }
    return true;
}

// The pose of the glasses or the secondary device: the target picks the
// message, the request carries the pose store's record key.
bool SystemClient::devicePose(int target, SCGlassesState& state)
{
    state = SCGlassesState{};
    // The stylus record size serves as the buffer for these devices too, but only the pose part is
    // read from it.
    uint8_t record[mvr::kStylusStateRecordSize] = {};
    if (!m_connection || !m_connection->getPoseState(target, record, kPoseRecordKey))
        return false;
    copyPosePart(state, record);
    return true;
}

bool SystemClient::getGlassesState(SCGlassesState& state, int)
{
    return devicePose(mvr::kRequestTargetGlasses, state);
}

bool SystemClient::getSecondaryState(SCGlassesState& state, int)
{
    return devicePose(mvr::kRequestTargetSecondary, state);
}

bool SystemClient::getStylusState(SCStylusState& state, int)
{
    state = SCStylusState{};
    uint8_t record[mvr::kStylusStateRecordSize] = {};
    if (!m_connection || !m_connection->getStylusState(record, mvr::kRequestTargetStylus))
        return false;
    // A successful request is not enough here: the record must also mark its state as valid. This
    // path fills the pose and buttons, and the slider fields stay at their defaults; getPoseState
    // fills them for the stylus.
    if (loadField<int32_t>(record, mvr::kStylusStateValidOffset) != 1)
        return false;
    copyPosePart(state.pose, record);
    copyStylusButtons(state, record);
    return true;
}

bool SystemClient::getStylusTapState(bool& down, int)
{
    down = false;
    SCStylusState state;
    if (!getStylusState(state))
        return false;
    // Only the value 1 means that the tip is down. Any other tap state gives false in down, while
    // the call itself still succeeds.
    down = state.tapState == 1;
    return true;
}

bool SystemClient::getStylusSliderState(double& position, bool& pressed, double& third, int)
{
    uint8_t record[mvr::kStylusStateRecordSize] = {};
    if (!m_connection || !m_connection->getStylusState(record, mvr::kRequestTargetStylus))
        return false;
    // The outputs are written only after the request has succeeded, so on failure they keep the
    // caller's values. The position is stored as a float and widened, while the third value is a
    // double already.
    position = loadField<float>(record, mvr::kStylusSliderPositionOffset);
    pressed = loadField<uint32_t>(record, mvr::kStylusSliderPressedOffset) == 1;
    third = loadField<double>(record, mvr::kStylusSliderThirdOffset);
    return true;
}

bool SystemClient::isStylusButtonPressed(bool& pressed, uint32_t button, uint32_t* count, uint32_t* bits, int)
{
    // Without a connection the expression stops before the request, so pressed, count and bits are
    // left as the caller set them.
    return m_connection &&
           m_connection->isStylusButtonPressed(pressed, button, count, bits, mvr::kRequestTargetStylus);
}

bool SystemClient::getUsingSecondaryInputDevice(bool& using_)
{
    using_ = false;
    return m_connection && m_connection->getUsingSecondaryInputDevice(using_);
}

bool SystemClient::getDisplayAngles(double& first, double& second, double& third)
{
    first = second = third = 0.0;
    uint8_t record[mvr::kStationStateRecordSize] = {};
    if (!m_connection || !m_connection->getVelmoraState(record, false))
        return false;
    // The three angles are the first three doubles of the station record, at bytes 0, 8 and 16.
    first = loadField<double>(record, 0);
    second = loadField<double>(record, 8);
    third = loadField<double>(record, 16);
    return true;
}

// ---- stylus devices -------------------------------------------------------------

namespace {

// Motor and LED replies: the i32 at 4 is 1 when the values at 8 are valid.
bool copyDeviceValues(const uint8_t* record, uint32_t (&values)[4])
{
    // When the mark is missing the values are not touched, so the callers return the zeros they
    // set beforehand together with false.
    if (loadField<int32_t>(record, 4) != 1)
        return false;
    // The array is passed by reference, so sizeof covers all four words, 16 bytes, and not the
    // size of a pointer.
    std::memcpy(values, record + 8, sizeof values);
    return true;
}

void fillDeviceValues(uint8_t* record, const uint32_t (&values)[4])
{
    // Writing the 1 at byte 4 marks the values as valid, the same mark that copyDeviceValues
    // demands in a reply.
    storeField<int32_t>(record, 4, 1);
    std::memcpy(record + 8, values, sizeof values);
}

}  // namespace

bool SystemClient::getStylusMotorState(SCStylusMotorState& state, int)
{
    state = SCStylusMotorState{};
    uint8_t record[mvr::kStylusMotorRecordSize] = {};
    if (!m_connection || !m_connection->getStylusMotorState(record, mvr::kRequestTargetStylus))
        return false;
    return copyDeviceValues(record, state.values);
}

bool SystemClient::setStylusMotorState(const SCStylusMotorState& state, int)
{
    uint8_t record[mvr::kStylusMotorRecordSize] = {};
    fillDeviceValues(record, state.values);
    return m_connection && m_connection->setStylusMotorState(record, mvr::kRequestTargetStylus);
}

bool SystemClient::getStylusLedState(SCStylusLedState& state, int)
{
    state = SCStylusLedState{};
    uint8_t record[mvr::kStylusLedRecordSize] = {};
    if (!m_connection || !m_connection->getStylusLedState(record, mvr::kRequestTargetStylus))
        return false;
    return copyDeviceValues(record, state.values);
}

bool SystemClient::setStylusLedState(const SCStylusLedState& state, int)
{
    uint8_t record[mvr::kStylusLedRecordSize] = {};
    fillDeviceValues(record, state.values);
    return m_connection && m_connection->setStylusLedState(record, mvr::kRequestTargetStylus);
}

bool SystemClient::startStylusMotorEffect(uint32_t effect, int)
{
    uint8_t record[mvr::kStylusHapticRecordSize] = {};
    // An effect differs from a raw effect in the second and fourth words. Effect 5 is sent as 1,
    // 0, 5, 0 here and as 1, 1, 5, 1 by startStylusMotorRawEffect.
    fillDeviceValues(record, {1, 0, effect, 0});
    return m_connection && m_connection->startStylusHapticEffect(record, mvr::kRequestTargetStylus);
}

bool SystemClient::startStylusMotorRawEffect(uint32_t effect, int)
{
    uint8_t record[mvr::kStylusHapticRecordSize] = {};
    fillDeviceValues(record, {1, 1, effect, 1});
    return m_connection && m_connection->startStylusHapticEffect(record, mvr::kRequestTargetStylus);
}

// ---- camera sensors ---------------------------------------------------------------

bool SystemClient::sensorExposure(bool glasses, int& exposure)
{
    // A failed read leaves the exposure at 1, not at 0.
    exposure = 1;
    if (!m_connection)
        return false;
    int32_t left = 0;
    int32_t right = 0;
    deviceCameras(glasses, left, right);
    uint8_t record[mvr::kCameraImagerRecordSize] = {};
    // The left camera speaks for the pair; the right one is not asked.
    if (!m_connection->getCameraImager(record, left))
        return false;
    // The record keeps the exposure as a double, and the cast drops the fraction: 12.9 is reported
    // as 12.
    exposure = static_cast<int>(loadField<double>(record, 16));
    return true;
}

bool SystemClient::setSensorExposure(bool glasses, int exposure)
{
    // Both limits are allowed values. The range is tested before the connection, so a bad value is
    // logged even when not connected.
    if (exposure < kMinSensorExposure || exposure > kMaxSensorExposure) {
        KV_ERROR("Sensor exposure %d is outside %d to %d", exposure, kMinSensorExposure, kMaxSensorExposure);
        return false;
    }
    if (!m_connection)
        return false;
    int32_t left = 0;
    int32_t right = 0;
    deviceCameras(glasses, left, right);
    uint8_t record[mvr::kCameraImagerRecordSize] = {};
    // The current record is read first so that only the exposure at byte 16 changes and the rest
    // goes back as it was. Both cameras get this record, so the right one also takes over the left
    // one's other imager fields.
    if (!m_connection->getCameraImager(record, left))
        return false;
    storeField<double>(record, 16, static_cast<double>(exposure));
    // Both writes are made before the results are combined, so a failure on the left camera does
    // not keep the right one from being set.
    const bool first = m_connection->setCameraImager(record, left);
    const bool second = m_connection->setCameraImager(record, right);
    return first && second;
}

bool SystemClient::getGlassesSensorExposure(int& exposure)
{
    return sensorExposure(true, exposure);
}

bool SystemClient::setGlassesSensorExposure(const int& exposure)
{
    return setSensorExposure(true, exposure);
}

bool SystemClient::getStylusSensorExposure(int& exposure)
{
    return sensorExposure(false, exposure);
}

bool SystemClient::setStylusSensorExposure(const int& exposure)
{
    return setSensorExposure(false, exposure);
}

bool SystemClient::sensorSerials(bool glasses, int& left, int& right)
{
    left = right = 0;
    if (!m_connection)
        return false;
    int32_t cameras[2];
    deviceCameras(glasses, cameras[0], cameras[1]);
    int* outputs[2] = {&left, &right};
    for (int i = 0; i < 2; ++i) {
        uint8_t record[mvr::kCameraInfoRecordSize] = {};
        // The cameras are asked left first. If the right one fails, the call returns false
        // although left already holds its serial number.
        if (!m_connection->getCameraInfo(record, cameras[i]))
            return false;
        *outputs[i] = loadField<int32_t>(record, 64);
    }
    return true;
}

bool SystemClient::getSerialNumberGlassesSensors(int& left, int& right)
{
    return sensorSerials(true, left, right);
}

bool SystemClient::getSerialNumberStylusSensors(int& left, int& right)
{
    return sensorSerials(false, left, right);
}

bool SystemClient::getStylusVersion(SCStylusHardwareVersionState& version)
{
    version = SC_STYLUS_VERSION_UNKNOWN;
    uint8_t record[mvr::kSerialNumberRecordSize] = {};
    if (!m_connection || !m_connection->getStylusSerialNumber(record))
        return false;
    // The hardware numbers 4 and 6 both count as version 4, while 8 is version 5 and 9 is version
    // 6. Any other number leaves the version unknown but still returns true, so true means that
    // the record was read, not that the version was recognised.
    switch (loadField<int32_t>(record, 72)) {
    case 4:
    case 6:
        version = SC_STYLUS_VERSION_4;
        break;
    case 8:
        version = SC_STYLUS_VERSION_5;
        break;
    case 9:
        version = SC_STYLUS_VERSION_6;
        break;
    default:
        break;
    }
    return true;
}

bool SystemClient::getSerialNumber(SCSerialNumberType type, char* buffer, uint32_t size)
{
    if (!m_connection)
        return false;
    uint8_t record[mvr::kSerialNumberRecordSize] = {};
    bool ok = false;
    switch (type) {
    case SC_SERIAL_SYSTEM:
        ok = m_connection->getSystemSerialNumber(record);
        break;
    case SC_SERIAL_STYLUS:
        ok = m_connection->getStylusSerialNumber(record);
        break;
    case SC_SERIAL_DISPLAY:
        ok = m_connection->getLcdSerialNumber(record);
        break;
    default:
        KV_ERROR("Invalid Serial Number Type: %d", static_cast<int>(type));
        return false;
    }
    if (!ok)
        return false;
    // The search stops after 64 bytes, so a serial number that fills its field without a
    // terminator is not read past its end.
    const size_t length = strnlen(reinterpret_cast<const char*>(record), 64);
    // A short buffer is refused and the text is not cut: a serial number of 4 characters needs at
    // least 5 bytes.
    if (!buffer || size < length + 1) {
        KV_ERROR("Cannot copy the Serial Number into the supplied buffer because the supplied buffer size (%ud) is "
                 "less than the string length (%ud)",
                 size, static_cast<unsigned>(length));
        return false;
    }
    if (length == 0) {
        // An empty serial number is a success, and the whole buffer is zeroed, not just its first
        // byte.
        std::memset(buffer, 0, size);
    } else {
        std::memcpy(buffer, record, length);
        buffer[length] = '\0';
    }
    return true;
}

// ---- settings and versions ------------------------------------------------------

bool SystemClient::getStylusTapHoldThreshold(double& seconds, int)
{
    return m_connection && m_connection->getStylusTapHoldThreshold(seconds);
}

bool SystemClient::setStylusTapHoldThreshold(double seconds, int)
{
    return m_connection && m_connection->setStylusTapHoldThreshold(seconds);
}

bool SystemClient::getMoveEventThreshold(SCMoveEventThresholdState& state, int)
{
    uint8_t record[mvr::kMoveEventThresholdRecordSize] = {};
    if (!m_connection || !m_connection->getMoveEventThreshold(record))
        return false;
    // The bytes are copied as they stand, so SCMoveEventThresholdState must keep the record's
    // field layout and must not grow beyond the record.
    std::memcpy(&state, record, sizeof state);
    return true;
}

bool SystemClient::setMoveEventThreshold(const SCMoveEventThresholdState& state, int)
{
    uint8_t record[mvr::kMoveEventThresholdRecordSize];
    // Here the record's size sets the length, so the structure must not be smaller than the record
    // either. Together with the getter this ties the two sizes to each other.
    std::memcpy(record, &state, sizeof record);
    return m_connection && m_connection->setMoveEventThreshold(record);
}

bool SystemClient::getStylusSliderMoveEventDistanceThreshold(double& distance, int)
{
    return m_connection && m_connection->getSliderMoveEventDistanceThreshold(distance);
}

bool SystemClient::setStylusSliderMoveEventDistanceThreshold(double distance, int)
{
    return m_connection && m_connection->setSliderMoveEventDistanceThreshold(distance);
}

bool SystemClient::getVersionCollectionState(SCVersionCollectionState& state)
{
    state = SCVersionCollectionState{};
    mvr::VersionCollection collection{};
    if (!m_connection || !m_connection->getVersionCollection(collection))
        return false;
    // Entries are matched by position, so both collections must list the same components in the
    // same order.
    for (size_t i = 0; i < 11; ++i) {
        const mvr::VersionEntry& in = collection.entries[i];
        SCVersionEntry& out = state.entries[i];
        out.major = in.major;
        out.minor = in.minor;
        out.build = in.build;
        out.revision = in.revision;
        out.crc32 = in.checksum;
        out.fileTime = in.fileTime;
        out.fileLength = in.fileLength;
        // The description may fill its 96 bytes without a terminator, so the length is bounded. No
        // terminator is written here; after a shorter text it comes from clearing the state at the
        // top.
        const size_t n = strnlen(in.description, 96);
        std::memcpy(out.description, in.description, n);
    }
    return true;
}

bool SystemClient::getSystemClientVersion(int& major, int& minor, int& build, int& revision, int& buildNumber)
{
    // The numbers are fixed in the code, 4.3.0.38822 with build number 28, so the call describes
    // this client and not the server, and it cannot fail.
    major = static_cast<int>(std::strtol("4", nullptr, 10));
    minor = static_cast<int>(std::strtol("3", nullptr, 10));
    build = static_cast<int>(std::strtol("0", nullptr, 10));
    revision = static_cast<int>(std::strtol("38822", nullptr, 10));
    buildNumber = static_cast<int>(std::strtol("28", nullptr, 10));
    return true;
}

bool SystemClient::getSystemClientPath(char* buffer, uint64_t size)
{
    if (!buffer || size == 0)
        return false;
    Dl_info info{};
    std::string folder;
    // Looking up the address of a function of this class yields the file that this code was loaded
    // from, be it a shared library or the program itself.
    if (dladdr(reinterpret_cast<void*>(&SystemClient::getSystemClientPath), &info) && info.dli_fname) {
        folder = info.dli_fname;
        const size_t slash = folder.find_last_of('/');
        // The file name is cut off at the last slash: /opt/app/lib/client.so gives /opt/app/lib. A
        // name without a slash gives an empty folder, and the call still returns true.
        folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
    }
    copyText(buffer, static_cast<size_t>(size), folder);
    return true;
}

uint64_t SystemClient::getNumKivoraEdidStrings()
{
    // The count follows from the table, so adding a model needs no second change.
    return sizeof kKivoraEdids / sizeof kKivoraEdids[0];
}

const char* SystemClient::getKivoraEdidStringByIndex(uint64_t index)
{
    // Valid indices run from 0 to 6. Beyond that the caller gets an empty string and not a null
    // pointer.
    return index < getNumKivoraEdidStrings() ? kKivoraEdids[index] : "";
}

uint32_t SystemClient::getFirstKivoraSerialNumber()
{
    return m_connection ? m_connection->getFirstDisplaySerialNumber() : 0;
}

bool SystemClient::saveDebugData(SCDebuggingCriteria& criteria)
{
    // The file count is checked before the loop below uses it to index both the criteria's names
    // and the record.
    if (!m_connection || criteria.folder[0] == '\0' || criteria.fileCount > SC_DEBUGGING_MAX_FILES)
        return false;
    // The server's support-bundle record: +8 the image type (the criteria's
    // flags, 4 segmented or 6 greyscale), +12 the folder, +276 the file
    // count, +280 the names of 261 characters; the answer's +12 holds the
    // path of the bundle.
    constexpr size_t kImageType = 8, kFolder = 12, kCount = 276, kFiles = 280, kName = 261;
    // The record starts zeroed and at most 260 characters are copied per name, so each name is
    // followed by a zero byte within its 261. File 2, for example, starts at 280 + 2 * 261 = 802.
    uint8_t record[mvr::kSaveLogfilesRecordSize] = {};
    storeField<int32_t>(record, kImageType, criteria.flags);
    std::memcpy(record + kFolder, criteria.folder, strnlen(criteria.folder, 260));
    storeField<uint32_t>(record, kCount, criteria.fileCount);
    for (uint32_t i = 0; i < criteria.fileCount; ++i)
        std::memcpy(record + kFiles + kName * i, criteria.files[i], strnlen(criteria.files[i], 260));
    // The same record carries the request and the answer: the bundle's path comes back in the
    // place where the folder was sent.
    const bool ok = m_connection->saveLogfilesAndDebugImages(record);
    const char* answer = reinterpret_cast<const char*>(record + kFolder);
    const std::string path(answer, strnlen(answer, 260));
    // The result is tested first, because after a failed call byte 12 can still hold the requested
    // folder, which may well exist. The path must also be visible to this process, or the bundle
    // counts as not delivered.
    if (!ok || path.empty() || access(path.c_str(), F_OK) != 0) {
        // No message box here: the failure goes to the log.
        KV_DEV_ERROR("Failed to download the file: %s", path.c_str());
        return false;
    }
    copyText(criteria.resultPath, sizeof criteria.resultPath, path);
    KV_DEV_STATUS("The downloaded file, \"%s\" was successfully transferred.", path.c_str());
    return true;
}

// ---- handlers and listeners ----------------------------------------------------------

bool SystemClient::beginLeftRightDetection()
{
    // The three detection calls pass straight through. Without a connection they return false and
    // leave the caller's variables unchanged.
    return m_connection && m_connection->beginLeftRightDetection();
}

bool SystemClient::endLeftRightDetection(bool& found, uint32_t& side, double& seconds)
{
    return m_connection && m_connection->endLeftRightDetection(found, side, seconds);
}

bool SystemClient::getLeftRightDetectionState(bool& found, uint32_t& side, double& seconds)
{
    return m_connection && m_connection->getLeftRightDetectionState(found, side, seconds);
}

// Move handlers take the request numbering (0 stylus, 1 glasses, 2
// secondary); the lists are named by device, so the numbering of the
// pushed events (0 glasses, 1 stylus) never enters here.
bool SystemClient::addMoveHandler(int target, const SystemClientEvents::MoveEventHandler& handler)
{
    switch (target) {
    case mvr::kRequestTargetStylus:
        return addStylusMoveHandler(handler);
    case mvr::kRequestTargetGlasses:
        return addGlassesMoveHandler(handler);
    case mvr::kRequestTargetSecondary:
        return addSecondaryMoveHandler(handler);
    default:
        return false;
    }
}

bool SystemClient::removeMoveHandler(int target, const SystemClientEvents::MoveEventHandler& handler)
{
    // Each device has its own handler list, so a handler must be removed with the target it was
    // added under. An unknown target gives false here as in addMoveHandler.
    switch (target) {
    case mvr::kRequestTargetStylus:
        return removeStylusMoveHandler(handler);
    case mvr::kRequestTargetGlasses:
        return removeGlassesMoveHandler(handler);
    case mvr::kRequestTargetSecondary:
        return removeSecondaryMoveHandler(handler);
    default:
        return false;
    }
}

// The macro writes one add and one remove method per handler kind; a Name of Foo gives addFoo and
// removeFoo. Handlers are not kept in this class, so one added before connect is refused with
// false and has to be added again afterwards.
#define KV_SYSTEM_CLIENT_DEFINE_PAIR(Name, Argument)                                                     \
    bool SystemClient::add##Name(Argument handler) { return m_connection && m_connection->add##Name(handler); } \
    bool SystemClient::remove##Name(Argument handler)                                                     \
    {                                                                                                     \
        return m_connection && m_connection->remove##Name(handler);                                        \
    }
KV_SYSTEM_CLIENT_FORWARDED_PAIRS(KV_SYSTEM_CLIENT_DEFINE_PAIR)
#undef KV_SYSTEM_CLIENT_DEFINE_PAIR

// ---- factory --------------------------------------------------------------------------

SystemClient* SystemClientFactory::createSystemClientInternal(const char* name)
{
    // No exception leaves the factory: if the allocation or the constructor throws, the caller
    // gets null. The new client is not connected yet.
    try {
        return new SystemClient(name);
    } catch (...) {
        return nullptr;
    }
}

void SystemClientFactory::destroySystemClientInternal(SystemClient*& client)
{
    // The pointer is taken by reference and set to null after the delete, so a second call with
    // the same variable does nothing. Deleting the client also ends its connection through the
    // destructor.
    if (client) {
        delete client;
        client = nullptr;
    }
}

}  // namespace kivora::system
