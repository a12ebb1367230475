// The requests of the client: one client-to-server message each, sent and
// waited for (the reply carries the request's sequence number) or only
// posted. Outputs are the caller's records; a failed wait zeroes them or
// leaves them alone as each request's comment in the header says.
#include "Internal/Reporting/Logger.h"
#include "Internal/Settings/Settings.h"
#include "KvClientBase/ByteFields.h"
#include "KvClientBase/VexalClient.h"

#include <cstring>

namespace mvr {

namespace {

// Offsets count bytes from the start of the payload. Going through loadField lets a single reply
// field be read without declaring a struct for the whole record.
template <typename T> T payloadAt(const IpcMessage& message, size_t offset)
{
    return loadField<T>(message.payload, offset);
}

template <typename T> void putAt(IpcMessage& message, size_t offset, const T& value)
{
    storeField(message.payload, offset, value);
}

// Returns 0 for an index outside 0 to 2. getPoseState takes that as a refusal and sends nothing,
// so none of the ids returned here may have the value 0.
uint32_t poseRequestId(int index)
{
    switch (index) {
    case 0:
        return C2S_GET_STYLUS_POSE;
    case 1:
        return C2S_GET_GLASSES_POSE;
    case 2:
        return C2S_GET_SECONDARY_POSE;
    default:
        return 0;
    }
}

// Keeps the index order of poseRequestId, so index 1 means the glasses in both, and a change to
// one switch usually needs the same change in the other.
uint32_t trackableRequestId(int index)
{
    switch (index) {
    case 0:
        return C2S_GET_STYLUS_TRACKABLE;
    case 1:
        return C2S_GET_GLASSES_TRACKABLE;
    case 2:
        return C2S_GET_SECONDARY_TRACKABLE;
    default:
        return 0;
    }
}

}  // namespace

// ---- common steps ---------------------------------------------------------

std::unique_ptr<IpcMessage> VexalClient::makeRequest(uint32_t id, const void* payload, size_t bytes, size_t offset)
{
    auto message = std::make_unique<IpcMessage>(); // value-initialised: all zero
    message->messageId = id;
    // Copies the payload only when it is present, not empty and ends within kIpcMaxPayloadSize;
    // otherwise the message is returned with its id and a zero payload. A double at offset 8 fills
    // bytes 8 to 15 and leaves bytes 0 to 7 zero.
    if (payload && bytes && offset + bytes <= kIpcMaxPayloadSize)
        std::memcpy(message->payload + offset, payload, bytes);
    return message;
}

// The reply comes back in the same message object. After a true result the payload holds the
// server's answer, so anything needed from the request has to be read before this call.
bool VexalClient::exchange(IpcMessage& message, int milliseconds)
{
    // Zero or a negative time selects the default wait, so a configured wait of 0 passed in by a
    // caller does not mean "do not wait".
    const int wait = milliseconds > 0 ? milliseconds : m_timing.requestWaitMs;
    return sendIpcMessageWait(message, static_cast<uint32_t>(wait));
}

// Takes ownership of the request, waits, and copies the start of the reply to out, which must have
// room for that many bytes. The copy begins at payload byte 0 wherever the request put its
// argument. The zero flag decides what a failed wait does: true clears out, false leaves the
// caller's last values.
bool VexalClient::requestInto(std::unique_ptr<IpcMessage> message, void* out, size_t bytes, bool zero,
                              int milliseconds)
{
    if (!exchange(*message, milliseconds)) {
        if (zero)
            std::memset(out, 0, bytes);
        return false;
    }
    std::memcpy(out, message->payload, bytes);
    return true;
}

// Takes ownership of the message, which is freed on return. True means only that postIpcMessage
// succeeded; no reply is read, so the setters built on this cannot tell whether the server applied
// the value.
bool VexalClient::postRequest(std::unique_ptr<IpcMessage> message)
{
    return postIpcMessage(*message);
}

// The caller's record with its first i32 replaced (target or camera index).
bool VexalClient::postTargeted(uint32_t id, const void* record, size_t bytes, int32_t first)
{
    // The record is copied first and the index then written over bytes 0 to 3 of the copy, so the
    // order matters and the caller's record stays as it was. A record that starts with 0 and is
    // sent with target 2 goes out starting with 2.
    auto message = makeRequest(id, record, bytes);
    putAt(*message, 0, first);
    return postRequest(std::move(message));
}

// ---- requests that wait ---------------------------------------------------

bool VexalClient::getServerReady(uint32_t& flags)
{
    return requestInto(makeRequest(C2S_GET_SERVER_READY), &flags, sizeof flags, true);
}

bool VexalClient::getServerStatus(ServerStatusRecord& status)
{
    return requestInto(makeRequest(C2S_GET_SERVER_STATUS), &status, sizeof status, true);
}

// A wrong index and a failed wait both return false with the record unchanged, so the result does
// not tell the two apart.
bool VexalClient::getPoseState(int index, ByteRecord<kStylusStateRecordSize>& record, int32_t target)
{
    const uint32_t id = poseRequestId(index);
    if (id == 0)
        return false;
    // Only the stylus reply is copied at the full stylus size. For the other two, whatever follows
    // the first kPoseRecordSize bytes of the record keeps what the caller had there, even on
    // success.
    const size_t bytes = index == 0 ? kStylusStateRecordSize : kPoseRecordSize;
    return requestInto(makeRequest(id, &target, sizeof target), record, bytes, false);
}

bool VexalClient::getStylusState(ByteRecord<kStylusStateRecordSize>& record, int32_t target)
{
    return getPoseState(0, record, target);
}

bool VexalClient::getGlassesState(ByteRecord<kStylusStateRecordSize>& record, int32_t target)
{
    return getPoseState(1, record, target);
}

bool VexalClient::getSecondaryState(ByteRecord<kStylusStateRecordSize>& record, int32_t target)
{
    return getPoseState(2, record, target);
}

// Unlike getPoseState, this copies the whole record for each valid index. On false the record
// keeps its earlier contents.
bool VexalClient::getCameraTrackables(int index, ByteRecord<kCameraTrackablesRecordSize>& record, int32_t target)
{
    const uint32_t id = trackableRequestId(index);
    if (id == 0)
        return false;
    return requestInto(makeRequest(id, &target, sizeof target), record, sizeof record, false);
}

bool VexalClient::getStylusTrackable(ByteRecord<kCameraTrackablesRecordSize>& record, int32_t target)
{
    return getCameraTrackables(0, record, target);
}

bool VexalClient::getGlassesTrackable(ByteRecord<kCameraTrackablesRecordSize>& record, int32_t target)
{
    return getCameraTrackables(1, record, target);
}

bool VexalClient::getSecondaryTrackable(ByteRecord<kCameraTrackablesRecordSize>& record, int32_t target)
{
    return getCameraTrackables(2, record, target);
}

// A failed wait clears the record. A caller that edits this state and sends it back with
// setStylusMotorState must check the result first, or it would post a record built on zeros.
bool VexalClient::getStylusMotorState(ByteRecord<kStylusMotorRecordSize>& record, int32_t target)
{
    return requestInto(makeRequest(C2S_GET_STYLUS_MOTOR, &target, sizeof target), record, sizeof record, true);
}

bool VexalClient::getStylusAlgorithm(ByteRecord<kStylusAlgorithmRecordSize>& record, int32_t target)
{
    return requestInto(makeRequest(C2S_GET_STYLUS_ALGORITHM, &target, sizeof target), record, sizeof record, true);
}

bool VexalClient::getStylusLedState(ByteRecord<kStylusLedRecordSize>& record, int32_t target)
{
    return requestInto(makeRequest(C2S_GET_STYLUS_LED, &target, sizeof target), record, sizeof record, true);
}

bool VexalClient::getTrackingData(ByteRecord<kTrackingDataRecordSize>& record)
{
    return requestInto(makeRequest(C2S_GET_TRACKING_DATA), record, sizeof record, false);
}

bool VexalClient::getCameraLocation(ByteRecord<kCameraLocationRecordSize>& record, int32_t camera)
{
    // The camera index travels at payload byte 104 and the bytes before it go out as zero. The
    // reply is still copied from byte 0.
    return requestInto(makeRequest(C2S_GET_CAMERA_LOCATION, &camera, sizeof camera, 104), record, sizeof record,
                       false);
}

bool VexalClient::getCameraInfo(ByteRecord<kCameraInfoRecordSize>& record, int32_t camera)
{
    // Here the index takes bytes 80 to 83. The offset belongs to this one message:
    // getCameraLocation uses 104 and getCameraImager uses 0.
    return requestInto(makeRequest(C2S_GET_CAMERA_INFO, &camera, sizeof camera, 80), record, sizeof record, false);
}

bool VexalClient::getCameraImager(ByteRecord<kCameraImagerRecordSize>& record, int32_t camera)
{
    return requestInto(makeRequest(C2S_GET_CAMERA_IMAGER, &camera, sizeof camera), record, sizeof record, false);
}

bool VexalClient::getLeftRightDetectState(ByteRecord<kLeftRightStateRecordSize>& record)
{
    return requestInto(makeRequest(C2S_GET_LEFT_RIGHT_DETECT_STATE), record, sizeof record, false);
}

bool VexalClient::getTrackingStatistics(ByteRecord<kTrackingStatisticsRecordSize>& record)
{
    return requestInto(makeRequest(C2S_GET_TRACKING_STATISTICS), record, sizeof record, false);
}

bool VexalClient::getTrackingFlags(ByteRecord<kTrackingFlagsRecordSize>& record)
{
    return requestInto(makeRequest(C2S_GET_TRACKING_FLAGS), record, sizeof record, false);
}

bool VexalClient::getServerInfo(ServerInfoRecord& info)
{
    return requestInto(makeRequest(C2S_GET_SERVER_INFO), &info, sizeof info, false);
}

bool VexalClient::getPingEnable(bool& enabled)
{
    auto message = makeRequest(C2S_GET_PING_ENABLE);
    if (!exchange(*message))
        return false;
    // Only the exact value 1 counts as enabled, so replies of 0 and 2 both give false. After a
    // failed wait the output is not touched.
    enabled = payloadAt<int32_t>(*message, 0) == 1;
    return true;
}

bool VexalClient::getSystemSerialNumber(ByteRecord<kSerialNumberRecordSize>& record)
{
    return requestInto(makeRequest(C2S_GET_SYSTEM_SERIAL), record, sizeof record, true);
}

bool VexalClient::getStylusSerialNumber(ByteRecord<kSerialNumberRecordSize>& record)
{
    return requestInto(makeRequest(C2S_GET_STYLUS_SERIAL), record, sizeof record, true);
}

bool VexalClient::getLcdSerialNumber(ByteRecord<kSerialNumberRecordSize>& record)
{
    const bool ok = requestInto(makeRequest(C2S_GET_LCD_SERIAL), record, sizeof record, true);
    // This number comes from getFirstDisplaySerialNumber, not from the reply. It is written after
    // requestInto, which fills or clears the whole record and would overwrite it, so bytes 64 to
    // 67 are set even when the result is false.
    const uint32_t serial = getFirstDisplaySerialNumber();
    std::memcpy(record + 64, &serial, sizeof serial);
    return ok;
}

bool VexalClient::get2dBlobCriteria(int index, ByteRecord<kBlobCriteriaRecordSize>& record)
{
    // A bad index leaves the record alone, whereas a failed wait further down clears it.
    if (index != 0 && index != 1)
        return false;
    const uint32_t id = index == 0 ? C2S_GET_STYLUS_BLOB_CRITERIA : C2S_GET_GLASSES_BLOB_CRITERIA;
    return requestInto(makeRequest(id), record, sizeof record, true);
}

bool VexalClient::getMaxDeltaPosition(ByteRecord<kMaxDeltaPositionRecordSize>& record)
{
    return requestInto(makeRequest(C2S_GET_MAX_DELTA_POSITION), record, sizeof record, true);
}

// Does its own exchange because the double sits at payload byte 8, while requestInto copies from
// byte 0. The failure branch therefore has to clear the output itself.
bool VexalClient::getStylusTapHoldThreshold(double& seconds)
{
    auto message = makeRequest(C2S_GET_TAP_HOLD_THRESHOLD);
    if (!exchange(*message)) {
        seconds = 0.0;
        return false;
    }
    seconds = payloadAt<double>(*message, 8);
    return true;
}

bool VexalClient::getMoveEventThreshold(ByteRecord<kMoveEventThresholdRecordSize>& record)
{
    return requestInto(makeRequest(C2S_GET_MOVE_EVENT_THRESHOLD), record, sizeof record, true);
}

bool VexalClient::getSliderMoveEventDistanceThreshold(double& distance)
{
    return requestInto(makeRequest(C2S_GET_SLIDER_MOVE_THRESHOLD), &distance, sizeof distance, true);
}

bool VexalClient::getBlobGutter(int32_t camera, ByteRecord<kBlobGutterRecordSize>& record)
{
    return requestInto(makeRequest(C2S_GET_BLOB_GUTTER, &camera, sizeof camera), record, sizeof record, true);
}

bool VexalClient::getRecordData(ByteRecord<kRecordDataRecordSize>& record)
{
    return requestInto(makeRequest(C2S_GET_RECORD_DATA), record, sizeof record, true);
}

// The value is the reply to C2S_GET_CLIENT_COUNT. After a failed wait it keeps what the caller had
// in it.
bool VexalClient::getReservedValue(uint32_t& value)
{
    return requestInto(makeRequest(C2S_GET_CLIENT_COUNT), &value, sizeof value, false);
}

bool VexalClient::getUsingSecondaryInputDevice(bool& using_)
{
    auto message = makeRequest(C2S_GET_USING_SECONDARY_INPUT);
    if (!exchange(*message))
        return false;
    using_ = payloadAt<int32_t>(*message, 0) == 1;
    return true;
}

bool VexalClient::getVerificationMode(bool& on)
{
    auto message = makeRequest(C2S_GET_VERIFICATION_MODE);
    if (!exchange(*message))
        return false;
    on = payloadAt<int32_t>(*message, 0) == 1;
    return true;
}

bool VexalClient::getVerificationData(ByteRecord<kVerificationDataRecordSize>& record)
{
    return requestInto(makeRequest(C2S_GET_VERIFICATION_DATA), record, sizeof record, false);
}

bool VexalClient::getStylusDimensions(double& first, double& second, int32_t target)
{
    auto message = makeRequest(C2S_GET_STYLUS_DIMENSIONS, &target, sizeof target);
    if (!exchange(*message))
        return false;
    // The two values are floats at bytes 4 and 8 of the reply, widened to double here. Reading
    // them as doubles would take in neighbouring bytes.
    first = payloadAt<float>(*message, 4);
    second = payloadAt<float>(*message, 8);
    return true;
}

bool VexalClient::setLeftRightDetect(const ByteRecord<kLeftRightStateRecordSize>& record)
{
    auto message = makeRequest(C2S_SET_LEFT_RIGHT_DETECT, record, sizeof record);
    // Read before the exchange, because the reply replaces the request in the same payload. Read
    // afterwards, the reply would be compared with itself and always match.
    const int32_t requested = payloadAt<int32_t>(*message, 0);
    if (!exchange(*message, m_timing.leftRightDetectWaitMs))
        return false;
    // Asking for 1 and getting back 0 gives false although the wait itself succeeded, so false can
    // mean either no reply or a different state.
    return payloadAt<int32_t>(*message, 0) == requested;
}

// The record is both input and output. makeRequest has copied it before requestInto writes to it,
// so the overlap does no harm, but a failed wait clears it and a retry has to fill it in again.
bool VexalClient::requestFileTransfer(ByteRecord<kFileTransferRecordSize>& record)
{
    return requestInto(makeRequest(C2S_FILE_TRANSFER, record, sizeof record), record, sizeof record, true,
                       m_timing.longRequestWaitMs);
}

bool VexalClient::saveLogfilesAndDebugImages(ByteRecord<kSaveLogfilesRecordSize>& record)
{
    return requestInto(makeRequest(C2S_SAVE_LOGFILES_AND_DEBUG_IMAGES, record, sizeof record), record,
                       sizeof record, true, m_timing.longRequestWaitMs);
}

bool VexalClient::refreshXmlSettings(const char* path)
{
    // The buffer starts as zeros and strncpy writes at most 260 characters, so the last byte stays
    // zero and the text is terminated. A longer path is cut; all 261 bytes are sent in either
    // case.
    char text[261] = {};
    if (path) {
        std::strncpy(text, path, sizeof text - 1);
    } else {
        // Without a path the request names the file at the settings' own file index. If
        // getFilePath gives null, the text stays empty and the request is still sent.
        kivora::Settings settings(false);
        const char* inUse = settings.getFilePath(settings.getFileIndex());
        if (inUse)
            std::strncpy(text, inUse, sizeof text - 1);
    }
    auto message = makeRequest(C2S_REFRESH_XML_SETTINGS, text, sizeof text);
    return exchange(*message);
}

// True means that a reply arrived in time; the payload of the reply is not examined.
bool VexalClient::convertTrackableFile(const ByteRecord<kTrackableConvertRecordSize>& record)
{
    auto message = makeRequest(C2S_CONVERT_TRACKABLE_FILE, record, sizeof record);
    return exchange(*message);
}

// Picks one button out of a full stylus state reply. False covers a failed wait, a state not
// marked valid and a button out of range, and in all of these pressed keeps its old value.
bool VexalClient::isStylusButtonPressed(bool& pressed, uint32_t button, uint32_t* buttonCount, uint32_t* buttonBits,
                                        int32_t target)
{
    auto message = makeRequest(C2S_GET_STYLUS_POSE, &target, sizeof target);
    if (!exchange(*message))
        return false;
    if (payloadAt<int32_t>(*message, kStylusStateValidOffset) != 1)
        return false;
    const uint32_t count = message->payload[kStylusButtonCountOffset];
    // Filled before the range check, so a caller asking for a button that does not exist still
    // learns the count. The bits are handed out only once the check has passed.
    if (buttonCount)
        *buttonCount = count;
    // Buttons count from 0: with a count of 2, button 1 passes and button 2 is refused. The second
    // test caps the index at 2 whatever count the reply gives, which also keeps the shift below
    // within 32 bits.
    if (button >= count || button >= 3)
        return false;
    // With bits 6 (binary 110), button 1 gives mask 2 and is pressed, while button 0 gives mask 1
    // and is not.
    const uint32_t mask = 1u << button;
    const uint32_t bits = payloadAt<uint32_t>(*message, kStylusButtonBitsOffset);
    if (buttonBits)
        *buttonBits = bits;
    pressed = (bits & mask) != 0;
    return true;
}

// Fetches the arguments from the running server before restarting the service with them, since
// they have to be in hand before it goes down. Without a reply there is no restart.
bool VexalClient::restartService()
{
    auto message = makeRequest(C2S_GET_SERVER_PROCESS_INFO);
    if (!exchange(*message))
        return false;
    int32_t count = payloadAt<int32_t>(*message, 0);
    // Clamping the count from the reply to 0 to 25 keeps the loop below byte 4 + 25 * 261 = 6529.
    // A negative count becomes 0 and the service is restarted with an empty argument list.
    count = std::max(0, std::min(count, 25));
    std::vector<std::string> arguments;
    for (int32_t entry = 0; entry < count; ++entry) {
        // Each entry is a fixed slot of 261 bytes behind the 4-byte count, so entry 2 starts at 4
        // + 522 = 526. strnlen stops at the end of the slot, so a text without a terminator does
        // not run into the next one.
        const char* text = reinterpret_cast<const char*>(message->payload + 4 + 261 * entry);
        arguments.emplace_back(text, strnlen(text, 261));
    }
    if (m_service->restart(2500, arguments, nullptr) != 0)
        return false;
    // The flag is raised first so that it is already set when the reset manager starts, and
    // lowered again if the manager does not start. The result is true either way, because the
    // service restart itself succeeded.
    setResetting(true);
    if (!startResetManager())
        setResetting(false);
    return true;
}

// ---- requests that are only posted ----------------------------------------

bool VexalClient::setStylusMotorState(const ByteRecord<kStylusMotorRecordSize>& record, int32_t target)
{
    return postTargeted(C2S_SET_STYLUS_MOTOR, record, sizeof record, target);
}

bool VexalClient::startStylusHapticEffect(const ByteRecord<kStylusHapticRecordSize>& record, int32_t target)
{
    return postTargeted(C2S_SET_HAPTIC_EFFECT, record, sizeof record, target);
}

bool VexalClient::setStylusAlgorithm(const ByteRecord<kStylusAlgorithmRecordSize>& record, int32_t target)
{
    return postTargeted(C2S_SET_STYLUS_ALGORITHM, record, sizeof record, target);
}

bool VexalClient::setStylusLedState(const ByteRecord<kStylusLedRecordSize>& record, int32_t target)
{
    return postTargeted(C2S_SET_STYLUS_LED, record, sizeof record, target);
}

bool VexalClient::setCameraImager(const ByteRecord<kCameraImagerRecordSize>& record, int32_t camera)
{
    return postTargeted(C2S_SET_CAMERA_IMAGER, record, sizeof record, camera);
}

bool VexalClient::setMarlixDisplayImagesInternal(bool on)
{
    // Holding the shared_ptr for the whole call keeps the object alive between the two
    // expectConnection calls, even if the client lets go of its own reference meanwhile.
    std::shared_ptr<VexalCamShmClient> camShm = getCamShmClient();
    if (!camShm) {
        KV_DEV_ERROR("Can't change display images state since no CamShmClient exists yet");
        return false;
    }
    auto message = makeRequest(C2S_SET_CAMERA_IMAGE_STREAM);
    // Byte 28 is the on or off switch. The listener id written at byte 392 is taken from the
    // CamShmClient, which is why the request cannot be built without one.
    message->payload[28] = on ? 1 : 0;
    putAt(*message, 392, static_cast<int32_t>(camShm->getIpcListenerId()));
    // The connection is accepted only once the server has been asked for it.
    if (on)
        camShm->expectConnection(true);
    const bool posted = postRequest(std::move(message));
    // The expectation was set before the post, so a server that connects at once is not turned
    // away. A failed post withdraws it again; when switching off, it is withdrawn only after the
    // post has been tried.
    if (!on || !posted)
        camShm->expectConnection(false);
    return posted;
}

bool VexalClient::setPingEnable(bool on)
{
    const int32_t value = on ? 1 : 0;
    const bool posted = postRequest(makeRequest(C2S_SET_PING_ENABLE, &value, sizeof value));
    // The monitor is created only once the request to turn pings on has been posted. Switching off
    // only posts the value and does nothing to a monitor here.
    if (posted && on)
        createPingCheckMonitor();
    return posted;
}

bool VexalClient::saveDebugImages(const ByteRecord<kSaveDebugImagesRecordSize>& record)
{
    return postRequest(makeRequest(C2S_SAVE_DEBUG_IMAGES, record, sizeof record));
}

bool VexalClient::set2dBlobCriteria(int index, const ByteRecord<kBlobCriteriaRecordSize>& record)
{
    if (index != 0 && index != 1)
        return false;
    const uint32_t id = index == 0 ? C2S_SET_STYLUS_BLOB_CRITERIA : C2S_SET_GLASSES_BLOB_CRITERIA;
    return postRequest(makeRequest(id, record, sizeof record));
}

bool VexalClient::setMaxDeltaPosition(const ByteRecord<kMaxDeltaPositionRecordSize>& record)
{
    return postRequest(makeRequest(C2S_SET_MAX_DELTA_POSITION, record, sizeof record));
}

bool VexalClient::setStylusTapHoldThreshold(double seconds)
{
    // The value goes to bytes 8 to 15, where getStylusTapHoldThreshold reads it; both offsets have
    // to change together.
    return postRequest(makeRequest(C2S_SET_TAP_HOLD_THRESHOLD, &seconds, sizeof seconds, 8));
}

bool VexalClient::setMoveEventThreshold(const ByteRecord<kMoveEventThresholdRecordSize>& record)
{
    return postRequest(makeRequest(C2S_SET_MOVE_EVENT_THRESHOLD, record, sizeof record));
}

bool VexalClient::setSliderMoveEventDistanceThreshold(double distance)
{
    return postRequest(makeRequest(C2S_SET_SLIDER_MOVE_THRESHOLD, &distance, sizeof distance));
}

bool VexalClient::setBlobGutter(int32_t camera, const ByteRecord<kBlobGutterRecordSize>& record)
{
    return postTargeted(C2S_SET_BLOB_GUTTER, record, sizeof record, camera);
}

bool VexalClient::setRecordData(bool start)
{
    // Sent as a four-byte integer, so the message holds exactly 1 or 0 in the form
    // setVerificationMode and setPingEnable also use.
    const int32_t value = start ? 1 : 0;
    return postRequest(makeRequest(C2S_SET_RECORD_DATA, &value, sizeof value));
}

bool VexalClient::setVerificationMode(bool on)
{
    const int32_t value = on ? 1 : 0;
    return postRequest(makeRequest(C2S_SET_VERIFICATION_MODE, &value, sizeof value));
}

// Posts C2S_REBOOT_VELMORA with the value in the first four bytes; the "Reboot Velmora" button of
// FennaStats passes 0.
bool VexalClient::resetDisplay(int32_t value)
{
    return postRequest(makeRequest(C2S_REBOOT_VELMORA, &value, sizeof value));
}

bool VexalClient::resetTracking(int32_t value)
{
    return postRequest(makeRequest(C2S_RESET_TRACKING, &value, sizeof value));
}

bool VexalClient::setDisplayGamma(int32_t preset)
{
    return postRequest(makeRequest(C2S_SET_DISPLAY_GAMMA, &preset, sizeof preset));
}

bool VexalClient::setDisplayOverdrive(int32_t preset)
{
    return postRequest(makeRequest(C2S_SET_DISPLAY_OVERDRIVE, &preset, sizeof preset));
}

bool VexalClient::setStylusAccelRange(int32_t range)
{
    return postRequest(makeRequest(C2S_SET_STYLUS_ACCEL_RANGE, &range, sizeof range));
}

}  // namespace mvr
