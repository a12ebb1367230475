// The client requests that are answered at once, on the server's event
// thread under the handler's lock: server state, poses and tracking data,
// cameras, the tracking module's settings, the stylus, the display station
// and left/right detection.
#include "KvServerBase/Clients/IpcMsgHandlerServer.h"

#include "Internal/Reporting/Logger.h"
#include "KvServerBase/Clients/PoseMath.h"
#include "KvServerBase/Station/FennaState.h"
#include "KvServerBase/Stylus/StylusState.h"
#include "KvServerBase/VexalServerEvents.h"
#include "KvVexalBase/ITracking.h"
#include "KvVexalBase/TFtp.h"
#include "KvVexalBase/VexalEvents.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace mvr {

namespace {

// Copies the bytes out instead of casting the payload pointer, so the offset needs no alignment
// for T. T must be trivially copyable, and the caller must keep offset + sizeof(T) within the
// payload: readAt<double>(m, 8) takes bytes 8 to 15.
template <typename T>
T readAt(const IpcMessage& message, size_t offset)
{
    T value{};
    std::memcpy(&value, message.payload + offset, sizeof value);
    return value;
}

// The counterpart of readAt. T sets how many bytes go on the wire, so callers that pass a bare 1
// or 0 spell the type out.
template <typename T>
void writeAt(IpcMessage& message, size_t offset, const T& value)
{
    std::memcpy(message.payload + offset, &value, sizeof value);
}

// Fills the payload from byte 0 for sizeof record bytes and leaves whatever follows untouched. The
// record goes out as raw memory, so its layout is part of the protocol.
template <typename Record>
void putRecord(IpcMessage& reply, const Record& record)
{
    std::memcpy(reply.payload, &record, sizeof record);
}

// Returns a copy, so a handler can clear or correct fields without changing the message it was
// given.
template <typename Record>
Record payloadRecord(const IpcMessage& message)
{
    Record record{};
    std::memcpy(&record, message.payload, sizeof record);
    return record;
}

// The cast gives null both for a null state and for a state of another class, so callers need just
// one test before they use the stylus.
StylusState* realStylus(ServerStylusState* state) { return dynamic_cast<StylusState*>(state); }

}  // namespace

// Fills m_requestHandlers with one callable per request id. The handlers hold the small helper
// lambdas by value, so these outlive this call, and they reach the server through the Self& they
// are passed. A handler returns false when it gives up without answering; otherwise it returns the
// result of sending the reply, or true where a request has no reply.
void IpcMsgHandlerServer::installRequestHandlers()
{
    using Self = IpcMsgHandlerServer;
    // Looks the sender up first: an unknown one gets nothing.
    auto known = [](Self& h, const IpcMessage& m) {
        // The index is dropped because only the outcome matters here. Handlers that need the
        // client's slot do the lookup themselves.
        size_t index = 0;
        return h.getClientIdxFromSenderId(m.senderId, index);
    };
    // Stores a copy of the same handler under each id, and that handler then tells the requests
    // apart by m.messageId. Adding an id a second time replaces the earlier handler.
    auto add = [this](std::initializer_list<uint32_t> ids, RequestHandler handler) {
        for (uint32_t id : ids)
            m_requestHandlers[id] = handler;
    };
    // Null means either that there is no tracking object or that it has no module, so each caller
    // has to decide what a missing module means for its request.
    auto module = [](Self& h) -> ITracking* {
        ServerTracking* t = h.m_tracking.load();
        return t ? t->module() : nullptr;
    };
    // Sends whatever the payload holds at this moment, so it must be filled first. The result of
    // the send becomes the handler's own result.
    auto reply = [](Self& h, const IpcMessage& m, IpcMessage& r, uint32_t id) {
        r.messageId = id;
        return h.replyToSender(m.senderId, r);
    };

    // ---- server state ----
    add({C2S_GET_SERVER_READY}, [=](Self& h, const IpcMessage& m, IpcMessage& r) {
        if (!known(h, m))
            return false;
        ReadyFlags flags = h.m_status.ready;
        // Works on the copy, so the stored status keeps its own flag. The && binds tighter than
        // ?:, so the client sees 1 only when both the status flag and m_versionReady are set; a
        // flag of 1 with m_versionReady false goes out as 0.
        flags.versionReady = flags.versionReady && h.m_versionReady ? 1 : 0;
        putRecord(r, flags);
        return reply(h, m, r, S2C_SERVER_READY);
    });
    add({C2S_GET_SERVER_STATUS}, [=](Self& h, const IpcMessage& m, IpcMessage& r) {
        if (!known(h, m))
            return false;
        ServerStatusRecord status = h.m_status;
        // Combined the same way as in the server-ready reply, so that both requests report the
        // same version state.
        status.ready.versionReady = status.ready.versionReady && h.m_versionReady ? 1 : 0;
        putRecord(r, status);
        return reply(h, m, r, S2C_SERVER_STATUS);
    });
    add({C2S_GET_VELMORA_STATE}, [=](Self& h, const IpcMessage& m, IpcMessage& r) {
        if (!known(h, m))
            return false;
        // With no station state, or one of another class, the record is skipped but the reply is
        // still sent, so the client is not left waiting.
        if (auto* fenna = dynamic_cast<FennaState*>(h.m_fenna)) {
            FennaStateRecord record{};
            fenna->getStateRecord(record);
            putRecord(r, record);
        }
        return reply(h, m, r, S2C_VELMORA_STATE);
    });
    add({C2S_GET_TRACKING_FLAGS}, [=](Self& h, const IpcMessage& m, IpcMessage& r) {
        if (!known(h, m))
            return false;
        // Starts zeroed, so without a module both device flags read as absent. The stylus count
        // comes from the handler's own list and is filled in either way.
        TrackingFlagsRecord flags{};
        if (ITracking* t = module(h)) {
            flags.hasTracker = t->HasTracker();
            flags.hasSecondaryInputDevice = t->HasSecondaryInputDevice();
        }
        flags.stylusCount = static_cast<int32_t>(h.m_stylusStates.size());
        putRecord(r, flags);
        return reply(h, m, r, S2C_TRACKING_FLAGS);
    });
    add({C2S_GET_USING_SECONDARY_INPUT}, [=](Self& h, const IpcMessage& m, IpcMessage& r) {
        if (!known(h, m))
            return false;
        ITracking* t = module(h);
        writeAt<int32_t>(r, 0, t && t->GetUsingSecondaryInputDevice() ? 1 : 0);
        return reply(h, m, r, S2C_USING_SECONDARY_INPUT);
    });
    add({C2S_GET_SERVER_INFO}, [=](Self& h, const IpcMessage& m, IpcMessage& r) {
        if (!known(h, m))
            return false;
        putRecord(r, h.m_serverInfo);
        return reply(h, m, r, S2C_SERVER_INFO);
    });
    add({C2S_GET_VERSION_COLLECTION}, [=](Self& h, const IpcMessage& m, IpcMessage& r) {
        if (!known(h, m))
            return false;
        putRecord(r, *h.m_versions);
        return reply(h, m, r, S2C_VERSION_COLLECTION);
    });
    add({C2S_GET_CLIENT_COUNT}, [=](Self& h, const IpcMessage& m, IpcMessage& r) {
        if (!known(h, m))
            return false;
        writeAt<uint32_t>(r, 0, static_cast<uint32_t>(h.m_clients.size()));
        return reply(h, m, r, S2C_CLIENT_COUNT);
    });
    add({C2S_GET_SERVER_PROCESS_INFO}, [=](Self& h, const IpcMessage& m, IpcMessage& r) {
        size_t index = 0;
        if (!h.getClientIdxFromSenderId(m.senderId, index))
            return false;
        putRecord(r, h.m_processRecord);
        r.messageId = S2C_SERVER_PROCESS_INFO;
        // The slot is already known from the lookup, so the reply goes straight to that client's
        // sender. A client without one makes the request fail.
        IpcClient* sender = h.m_clients[index].sender.get();
        return sender && sender->postMessage(r);
    });
    add({C2S_REFRESH_XML_SETTINGS}, [=](Self& h, const IpcMessage& m, IpcMessage& r) {
        size_t index = 0;
        if (!h.getClientIdxFromSenderId(m.senderId, index))
            return false;
        // The path need not be terminated within its field; strnlen stops the read after 260 bytes
        // at the latest.
        const std::string path(reinterpret_cast<const char*>(m.payload),
                               ::strnlen(reinterpret_cast<const char*>(m.payload), 260));
        // The server reads the file a client names only when that client may.
        const auto identity = h.clientIdentity(index);
        // An empty path names no file, so it skips the permission check and is posted as it is. A
        // named path needs a known identity first, because the && stops before asLocalIdentity
        // when there is none.
        if (path.empty() ||
            (identity && asLocalIdentity(identity, [&] { return ::access(path.c_str(), R_OK) == 0; })))
            h.m_server.postEvent(XmlSettingsEvent(path));
        else
            KV_DEV_ERROR("Settings file refused: the client may not read it.");
        // Sent for accepted and refused paths alike: it confirms that the request arrived, not
        // that the settings were reloaded.
        r.messageId = S2C_REFRESH_XML_SETTINGS_ACK;
        IpcClient* sender = h.m_clients[index].sender.get();
        return sender && sender->postMessage(r);
    });
    add({C2S_SET_CAMERA_IMAGE_STREAM}, [=](Self& h, const IpcMessage& m, IpcMessage&) {
        // The image listener must belong to a registered client and sit on
        // an image port: nobody else may make the server connect anywhere.
        const int32_t port = readAt<int32_t>(m, offsetof(CameraImageStreamRecord, listenerId));
        if (!known(h, m)) {
            KV_DEV_ERROR("Camera image stream request from an unregistered sender refused.");
            return false;
        }
        if (port < kImageListenerFirstPort || port > 65535) {
            KV_DEV_ERROR("Camera image stream request for port %d refused.", static_cast<int>(port));
            return false;
        }
        const bool on = m.payload[offsetof(CameraImageStreamRecord, send)] != 0;
        h.m_server.postEvent(CreateDisplayImagerServerEvent(
            std::string(h.m_serverInfo.channelName, ::strnlen(h.m_serverInfo.channelName, sizeof h.m_serverInfo.channelName)),
            port, on));
        return true;
    });

    // ---- poses and tracking data ----
    add({C2S_GET_GLASSES_POSE, C2S_GET_SECONDARY_POSE, C2S_GET_STYLUS_POSE},
        [=](Self& h, const IpcMessage& m, IpcMessage& r) {
            if (!known(h, m))
                return false;
            // The first four bytes select the object for all three requests: a stylus index for
            // the stylus pose, a key into the pose store for the other two.
            const int32_t key = readAt<int32_t>(m, 0);
            if (m.messageId == C2S_GET_STYLUS_POSE) {
                // The cast turns a negative key into a very large index, for example -1 into
                // 4294967295.
                StylusState* stylus = realStylus(h.stylusState(static_cast<uint32_t>(key)));
                if (!stylus)
                    return false;
                uint8_t record[kStylusStateRecordSize] = {};
                stylus->getPoseRecord(record);
                std::memcpy(r.payload, record, sizeof record);
                return reply(h, m, r, S2C_STYLUS_POSE);
            }
            // The stylus request has returned by now, so anything that is not the glasses request
            // is the secondary one.
            const int target = m.messageId == C2S_GET_GLASSES_POSE ? kStoreGlasses : kStoreSecondary;
            // Uses find rather than operator[], so that asking for an unknown key does not add an
            // empty entry to the store. Such a request fails without a reply.
            const auto entry = h.m_poseStore[target].find(key);
            if (entry == h.m_poseStore[target].end())
                return false;
            std::memcpy(r.payload, entry->second.pose.data(), sizeof(PoseRecord));
            return reply(h, m, r, m.messageId == C2S_GET_GLASSES_POSE ? S2C_GLASSES_POSE : S2C_SECONDARY_POSE);
        });
    add({C2S_GET_GLASSES_TRACKABLE, C2S_GET_STYLUS_TRACKABLE, C2S_GET_SECONDARY_TRACKABLE},
        [=](Self& h, const IpcMessage& m, IpcMessage& r) {
            if (!known(h, m))
                return false;
            // The target picks the store, but all three requests are answered with the same reply
            // id, so the id alone does not tell a client which kind of trackable it received.
            const int target = m.messageId == C2S_GET_GLASSES_TRACKABLE  ? kStoreGlasses
                               : m.messageId == C2S_GET_STYLUS_TRACKABLE ? kStoreStylus
                                                                         : kStoreSecondary;
            const auto entry = h.m_poseStore[target].find(readAt<int32_t>(m, 0));
            if (entry == h.m_poseStore[target].end())
                return false;
            putRecord(r, entry->second.trackable);
            return reply(h, m, r, S2C_CAMERA_TRACKABLES);
        });
    add({C2S_GET_TRACKING_DATA}, [=](Self& h, const IpcMessage& m, IpcMessage& r) {
        if (!known(h, m))
            return false;
        putRecord(r, *h.m_blobs);
        return reply(h, m, r, S2C_TRACKING_DATA);
    });
    add({C2S_GET_TRACKING_STATISTICS}, [=](Self& h, const IpcMessage& m, IpcMessage& r) {
        if (!known(h, m))
            return false;
        putRecord(r, h.m_statistics);
        return reply(h, m, r, S2C_TRACKING_STATISTICS);
    });

    // ---- cameras ----
    auto camera = [](const IpcMessage& m, size_t offset) -> std::optional<CameraNumbering> {
        // The offset is a parameter because the camera index sits at different places in the
        // different requests. An index with no numbering is logged and comes back as an empty
        // optional, which the handlers turn into a failure without a reply.
        const int32_t index = readAt<int32_t>(m, offset);
        auto numbering = cameraByClientIndex(index);
        if (!numbering)
            KV_DEV_ERROR("Illegal camera=%d in messageId=%ld.", static_cast<int>(index),
                         static_cast<long>(m.messageId));
        return numbering;
    };
    add({C2S_GET_CAMERA_LOCATION}, [=](Self& h, const IpcMessage& m, IpcMessage& r) {
        if (!known(h, m))
            return false;
        const auto c = camera(m, kCameraLocationRequestIndexOffset);
        if (!c)
            return false;
        // recordNumber counts from 1 and the array from 0, so record 1 is element 0. The record
        // must be a copy: turning the stored pose itself would add the pitch again on every
        // request.
        CameraLocationRecord record = h.m_cameraLocations[size_t(c->recordNumber - 1)];
        float pose[16];
        // The sixteen floats of the pose start four bytes into the record. They pass through a
        // local array so that turnPose gets properly typed floats.
        std::memcpy(pose, reinterpret_cast<uint8_t*>(&record) + 4, sizeof pose);
        // The pitch is read for each request, so the answer follows the current pitch while the
        // stored location stays unturned.
        turnPose(pose, h.getPitchDegrees());
        std::memcpy(reinterpret_cast<uint8_t*>(&record) + 4, pose, sizeof pose);
        putRecord(r, record);
        return reply(h, m, r, S2C_CAMERA_LOCATION);
    });
    add({C2S_GET_CAMERA_INFO}, [=](Self& h, const IpcMessage& m, IpcMessage& r) {
        if (!known(h, m))
            return false;
        const auto c = camera(m, kCameraInfoRequestIndexOffset);
        if (!c)
            return false;
        putRecord(r, h.m_cameraInfos[size_t(c->recordNumber - 1)]);
        return reply(h, m, r, S2C_CAMERA_INFO);
    });
    add({C2S_GET_CAMERA_IMAGER, C2S_SET_CAMERA_IMAGER}, [=](Self& h, const IpcMessage& m, IpcMessage& r) {
        if (!known(h, m))
            return false;
        const auto c = camera(m, 0);
        if (!c)
            return false;
        if (m.messageId == C2S_GET_CAMERA_IMAGER) {
            putRecord(r, h.m_cameraImagers[size_t(c->recordNumber - 1)]);
            return reply(h, m, r, S2C_CAMERA_IMAGER);
        }
        // Without a module the new values are dropped, yet the request still counts as handled. A
        // set request gets no reply.
        if (ITracking* t = module(h))
            t->SetCameraImager(c->stylusCamera, c->leftCamera, payloadRecord<CameraImagerRecord>(m));
        return true;
    });

    // ---- tracking-module settings ----
    add({C2S_GET_GLASSES_BLOB_CRITERIA, C2S_SET_GLASSES_BLOB_CRITERIA, C2S_GET_STYLUS_BLOB_CRITERIA,
         C2S_SET_STYLUS_BLOB_CRITERIA},
        [=](Self& h, const IpcMessage& m, IpcMessage& r) {
            if (!known(h, m))
                return false;
            ITracking* t = module(h);
            BlobCriteriaRecord criteria = payloadRecord<BlobCriteriaRecord>(m);
            switch (m.messageId) {
            case C2S_SET_GLASSES_BLOB_CRITERIA:
                if (t)
                    t->SetGlassesBlobCriteria(criteria.values);
                return true;
            case C2S_SET_STYLUS_BLOB_CRITERIA:
                if (t)
                    t->SetStylusBlobCriteria(criteria.values);
                return true;
            default:
                // Until here the record holds the client's own bytes. Clearing it keeps them out
                // of the answer and makes a missing module read as all zeros.
                criteria = BlobCriteriaRecord{};
                // The default branch sees just the two get requests, since the set ids have their
                // own cases and no other id is registered with this handler. The else therefore
                // means the stylus criteria.
                if (t && m.messageId == C2S_GET_GLASSES_BLOB_CRITERIA)
                    t->GetGlassesBlobCriteria(criteria.values);
                else if (t)
                    t->GetStylusBlobCriteria(criteria.values);
                putRecord(r, criteria);
                return reply(h, m, r,
                             m.messageId == C2S_GET_GLASSES_BLOB_CRITERIA ? S2C_GLASSES_BLOB_CRITERIA
                                                                          : S2C_STYLUS_BLOB_CRITERIA);
            }
        });
    add({C2S_GET_MAX_DELTA_POSITION, C2S_SET_MAX_DELTA_POSITION}, [=](Self& h, const IpcMessage& m, IpcMessage& r) {
        if (!known(h, m))
            return false;
        ITracking* t = module(h);
        MaxDeltaRecord delta = payloadRecord<MaxDeltaRecord>(m);
        if (m.messageId == C2S_SET_MAX_DELTA_POSITION) {
            if (t)
                t->SetMaxDeltaPositionMm(delta.millimetres);
            return true;
        }
        // Cleared for the same reason as the blob criteria: the request's bytes must not come back
        // as if they were the current setting.
        delta = MaxDeltaRecord{};
        if (t)
            t->GetMaxDeltaPositionMm(delta.millimetres);
        putRecord(r, delta);
        return reply(h, m, r, S2C_MAX_DELTA_POSITION);
    });
    add({C2S_GET_BLOB_GUTTER, C2S_SET_BLOB_GUTTER}, [=](Self& h, const IpcMessage& m, IpcMessage& r) {
        if (!known(h, m))
            return false;
        ITracking* t = module(h);
        // A missing module fails the request here, for get and set alike, whereas the position
        // limit above is then answered with zeros.
        if (!t)
            return false;
        BlobGutterRecord gutter = payloadRecord<BlobGutterRecord>(m);
        if (m.messageId == C2S_SET_BLOB_GUTTER) {
            t->SetBlobGutter(gutter.camera, gutter);
            return true;
        }
        // The record is not cleared before a get, because gutter.camera from the request chooses
        // the camera. If the module has no answer, the client gets no reply.
        if (!t->GetBlobGutter(gutter.camera, gutter))
            return false;
        putRecord(r, gutter);
        return reply(h, m, r, S2C_BLOB_GUTTER);
    });
    add({C2S_CONVERT_TRACKABLE_FILE}, [=](Self& h, const IpcMessage& m, IpcMessage& r) {
        if (!known(h, m))
            return false;
        ITracking* t = module(h);
        if (!t)
            return false;
        const auto request = payloadRecord<TrackableConversionRecord>(m);
        size_t index = 0;
        // The result can be ignored: known() has just found this sender, so the index is valid.
        h.getClientIdxFromSenderId(m.senderId, index);
        const auto identity = h.clientIdentity(index);
        // The module's files are opened with the client's rights.
        if (identity)
            asLocalIdentity(identity, [&] {
                // The first field of the request gives the direction: 1 converts from XML to
                // Marlix, any other value from Marlix to XML.
                if (readAt<int32_t>(m, 0) == 1)
                    t->ConvertTrackable_XmlToMarlix(request);
                else
                    t->ConvertTrackable_MarlixToXml(request);
                return true;
            });
        else
            KV_DEV_ERROR("Trackable conversion refused: the client's user is unknown.");
        // The reply carries no outcome. It is the same zeroed record after a conversion, a failed
        // one or a refusal.
        std::memset(r.payload, 0, sizeof(TrackableConversionRecord));
        return reply(h, m, r, S2C_TRACKABLE_FILE_CONVERTED);
    });
    add({C2S_SAVE_DEBUG_IMAGES}, [=](Self& h, const IpcMessage& m, IpcMessage&) {
        if (!known(h, m))
            return false;
        DebugImagesRecord request = payloadRecord<DebugImagesRecord>(m);
        // The handle value in the client's message is not passed on to the module.
        request.eventHandle = 0;
        // Forces both names to end inside their arrays. A name that fills its field completely
        // loses its last character.
        request.folder[sizeof request.folder - 1] = '\0';
        request.rootName[sizeof request.rootName - 1] = '\0';
        size_t index = 0;
        h.getClientIdxFromSenderId(m.senderId, index);
        const auto identity = h.clientIdentity(index);
        ITracking* t = module(h);
        if (t && identity)
            asLocalIdentity(identity, [&] { return t->SaveDebugImages(request); });
        else if (t)
            KV_DEV_ERROR("Debug images refused: the client's user is unknown.");
        return true;
    });
    add({C2S_GET_VERIFICATION_MODE, C2S_SET_VERIFICATION_MODE}, [=](Self& h, const IpcMessage& m, IpcMessage& r) {
        if (!known(h, m))
            return false;
        ITracking* t = module(h);
        if (m.messageId == C2S_SET_VERIFICATION_MODE) {
            // Just the value 1 turns the mode on; any other number, 2 included, turns it off.
            if (t)
                t->SetVerificationMode(readAt<int32_t>(m, 0) == 1);
            return true;
        }
        writeAt<int32_t>(r, 0, t && t->IsVerificationMode() ? 1 : 0);
        return reply(h, m, r, S2C_VERIFICATION_MODE);
    });
    add({C2S_GET_VERIFICATION_DATA}, [=](Self& h, const IpcMessage& m, IpcMessage& r) {
        if (!known(h, m))
            return false;
        ITracking* t = module(h);
        if (!t)
            return false;
        // Allocated on the heap to keep the record off the event thread's stack. The memset also
        // zeroes any padding, which putRecord copies along with the fields.
        auto data = std::make_unique<TrackingVerificationData>();
        std::memset(static_cast<void*>(data.get()), 0, sizeof *data);
        t->GetVerificationData(*data);
        putRecord(r, *data);
        return reply(h, m, r, S2C_VERIFICATION_DATA);
    });

    // ---- stylus ----
    auto stylusOf = [](Self& h, const IpcMessage& m) { return realStylus(h.stylusState(readAt<uint32_t>(m, 0))); };
    add({C2S_GET_STYLUS_ALGORITHM, C2S_SET_STYLUS_ALGORITHM}, [=](Self& h, const IpcMessage& m, IpcMessage& r) {
        if (!known(h, m))
            return false;
        // The stylus index is the first four bytes of each request in this group. A stylus that
        // does not exist, or is of another class, ends the request without a reply.
        StylusState* s = stylusOf(h, m);
        if (!s)
            return false;
        if (m.messageId == C2S_SET_STYLUS_ALGORITHM) {
            const int32_t index = readAt<int32_t>(m, 4);
            // An index other than 0 or 1 leaves the current algorithm in place, but the request is
            // still reported as handled.
            if (index == 0 || index == 1)
                s->setAlgorithmIndex(index);
            return true;
        }
        const int32_t index = s->getAlgorithmIndex();
        // The index travels at byte 4 in both directions. The client sees 0, 1 or -1, the last
        // standing for any other value the stylus reports.
        writeAt<int32_t>(r, 4, index == 0 || index == 1 ? index : -1);
        return reply(h, m, r, S2C_STYLUS_ALGORITHM);
    });
    add({C2S_GET_STYLUS_LED, C2S_SET_STYLUS_LED, C2S_GET_STYLUS_MOTOR, C2S_SET_STYLUS_MOTOR, C2S_GET_HAPTIC_EFFECT,
         C2S_SET_HAPTIC_EFFECT},
        [=](Self& h, const IpcMessage& m, IpcMessage& r) {
            if (!known(h, m))
                return false;
            StylusState* s = stylusOf(h, m);
            if (!s)
                return false;
            // The get branches pass this record on still filled from the request, so a field the
            // stylus does not write goes back as the client sent it.
            StylusOutputRecord record = payloadRecord<StylusOutputRecord>(m);
            switch (m.messageId) {
            case C2S_SET_STYLUS_LED:
                s->setLedState(record);
                return true;
            case C2S_SET_STYLUS_MOTOR:
                s->setMotorState(record, true);
                return true;
            case C2S_SET_HAPTIC_EFFECT:
                s->setHapticLraState(record);
                return true;
            case C2S_GET_HAPTIC_EFFECT:
                return true;
            case C2S_GET_STYLUS_LED:
                s->getLedState(record);
                putRecord(r, record);
                return reply(h, m, r, S2C_STYLUS_LED);
            default:
                s->getMotorState(record);
                putRecord(r, record);
                return reply(h, m, r, S2C_STYLUS_MOTOR);
            }
        });
    add({C2S_GET_TAP_HOLD_THRESHOLD, C2S_SET_TAP_HOLD_THRESHOLD}, [=](Self& h, const IpcMessage& m, IpcMessage& r) {
        if (!known(h, m))
            return false;
        StylusState* s = stylusOf(h, m);
        if (!s)
            return false;
        if (m.messageId == C2S_SET_TAP_HOLD_THRESHOLD) {
            // The stylus keeps the threshold a thousand times larger than the client's value: 0.25
            // is stored as 250, and the get request turns it back into 0.25.
            s->setTapHoldThreshold(readAt<double>(m, 8) * 1000.0);
            return true;
        }
        writeAt<double>(r, 8, s->getTapHoldThreshold() * 0.001);
        return reply(h, m, r, S2C_TAP_HOLD_THRESHOLD);
    });
    add({C2S_GET_STYLUS_DIMENSIONS}, [=](Self& h, const IpcMessage& m, IpcMessage& r) {
        if (!known(h, m))
            return false;
        StylusState* s = stylusOf(h, m);
        if (!s)
            return false;
        float first = 0.0f, second = 0.0f;
        s->getStylusDimensions(&first, &second);
        writeAt<float>(r, 4, first);
        writeAt<float>(r, 8, second);
        return reply(h, m, r, S2C_STYLUS_DIMENSIONS);
    });
    add({C2S_SET_STYLUS_ACCEL_RANGE}, [=](Self& h, const IpcMessage& m, IpcMessage&) {
        if (!known(h, m) || !h.m_boardMessenger)
            return false;
        // The range is changed while the tracking LEDs are switched off. They are switched on
        // again afterwards, whatever their state was before.
        h.m_boardMessenger->setStylusTrackingLeds(false);
        h.m_boardMessenger->setStylusAccel(readAt<int32_t>(m, 0), 400);
        h.m_boardMessenger->setStylusTrackingLeds(true);
        return true;
    });

    // ---- display station ----
    add({C2S_REBOOT_VELMORA}, [=](Self& h, const IpcMessage& m, IpcMessage& r) {
        if (!known(h, m))
            return false;
        // Without a board link nothing is rebooted, but the client still receives the
        // acknowledgement.
        if (h.m_boardMessenger)
            h.m_boardMessenger->requestVelmoraReboot();
        return reply(h, m, r, S2C_REBOOT_VELMORA_ACK);
    });
    add({C2S_RESET_TRACKING}, [=](Self& h, const IpcMessage& m, IpcMessage& r) {
        if (!known(h, m))
            return false;
        ServerTracking* t = h.m_tracking.load();
        ITracking* mod = module(h);
        if (h.m_boardMessenger && t) {
            // The module's own readiness counts when there is one; otherwise the tracking object
            // is asked.
            const bool wasReady = mod ? mod->IsTrackingReady() : t->IsTrackingReady();
            // Readiness is withdrawn before the reset is requested, so that tracking does not pass
            // for ready while the reset is under way.
            if (wasReady && mod)
                mod->SetTrackingReady(false);
            // The reset request must stay first in this condition: && stops at the first false, so
            // behind wasReady it would be skipped when tracking was not ready. Readiness is given
            // back here only if the request failed; after a successful one it stays withdrawn.
            if (!h.m_boardMessenger->requestTrackingReset() && wasReady && mod)
                mod->SetTrackingReady(true);
        }
        writeAt<int32_t>(r, 0, 0);
        return reply(h, m, r, S2C_RESET_TRACKING_ACK);
    });

    // ---- left/right detection ----
    auto boardUp = [](Self& h) { return h.m_boardMessenger && h.m_boardMessenger->isConnected(); };
    add({C2S_GET_LEFT_RIGHT_DETECT_STATE}, [=](Self& h, const IpcMessage& m, IpcMessage& r) {
        if (!known(h, m))
            return false;
        LeftRightStateRecord record{};
        auto* fenna = dynamic_cast<FennaState*>(h.m_fenna);
        // Both a live board link and a station state are needed. Otherwise the zeroed record is
        // sent, so the client always gets an answer it can read.
        if (boardUp(h) && fenna) {
            double seconds = 0.0;
            int32_t side = 0;
            record.state = fenna->getLeftRightState(&seconds, &side) ? 1 : 0;
            record.detectorValue = static_cast<uint32_t>(side);
            record.secondsSinceChange = seconds;
        }
        putRecord(r, record);
        return reply(h, m, r, S2C_LEFT_RIGHT_DETECT_STATE);
    });
    add({C2S_SET_LEFT_RIGHT_DETECT}, [=](Self& h, const IpcMessage& m, IpcMessage& r) {
        size_t index = 0;
        if (!h.getClientIdxFromSenderId(m.senderId, index))
            return false;
        // The value 1 starts detection and any other value ends it.
        const bool begin = readAt<int32_t>(m, 0) == 1;
        if (boardUp(h)) {
            // The board link answers the client later with this sequence number.
            return h.m_boardMessenger->requestLeftRightDetect(begin, h.m_clients[index].id,
                                                              static_cast<int32_t>(m.sequenceNumber));
        }
        // With the board down, a start request is posted as an event so that the need is
        // remembered, while an end request has nothing to undo. Both are answered at once with a
        // zeroed state.
        if (begin) {
            KV_DEV_STATUS("Blackfin not present/alive when enable LR detect request was made");
            h.m_server.postEvent(CacheLeftRightNeededEvent());
        }
        putRecord(r, LeftRightStateRecord{});
        return reply(h, m, r, S2C_LEFT_RIGHT_DETECT_STATE);
    });
    add({C2S_SET_LEFT_RIGHT_LISTENER}, [=](Self& h, const IpcMessage& m, IpcMessage& r) {
        size_t index = 0;
        if (!h.getClientIdxFromSenderId(m.senderId, index))
            return false;
        const int32_t listener = readAt<int32_t>(m, 0);
        h.m_clients[index].leftRightListener = listener;
        // Zero removes the listener and needs no event; any other value registers it and tells the
        // server.
        if (listener)
            h.m_server.postEvent(LeftRightListenerEvent());
        writeAt<int32_t>(r, 0, 0);
        return reply(h, m, r, S2C_LEFT_RIGHT_LISTENER_ACK);
    });

    // ---- worker-thread requests, serials, recording, log bundle ----
    add({C2S_FILE_TRANSFER}, [](Self& h, const IpcMessage& m, IpcMessage& r) {
        return h.processFileTransferRequest(m, r);
    });
    add({C2S_GET_STYLUS_SERIAL, C2S_GET_SYSTEM_SERIAL, C2S_GET_LCD_SERIAL},
        [](Self& h, const IpcMessage& m, IpcMessage& r) { return h.processSerialNumberRequest(m, r); });
    add({C2S_GET_RECORD_DATA, C2S_SET_RECORD_DATA},
        [](Self& h, const IpcMessage& m, IpcMessage& r) { return h.processRecordData(m, r); });
    add({C2S_SAVE_LOGFILES_AND_DEBUG_IMAGES},
        [](Self& h, const IpcMessage& m, IpcMessage& r) { return h.processSaveLogFiles(m, r); });
}

// ---- server information ----

void IpcMsgHandlerServer::buildServerInfo(bool trackingRequired)
{
    // Held until the record is complete, so that serverInfo() and cameraName() cannot see it half
    // filled.
    std::lock_guard lock(m_lock);
    m_trackingRequired = trackingRequired;
    // Cleared before the module is looked for, so without one the record is left empty with a
    // camera count of 0 rather than keeping old values.
    m_serverInfo = ServerInfoRecord{};
    ServerTracking* tracking = m_tracking.load();
    ITracking* module = tracking ? tracking->module() : nullptr;
    if (!module)
        return;
    std::snprintf(m_serverInfo.channelName, sizeof m_serverInfo.channelName, "%s", m_imageChannelName.c_str());
    const int count = std::min(module->GetCameraCount(), 3);
    m_serverInfo.cameraCount = count;
    for (int i = 0; i <= count && i < kCameraCount; ++i) {
        m_serverInfo.cameras[i].index = i;
        // snprintf cuts a name that is too long for its field and still terminates it.
        std::snprintf(m_serverInfo.cameras[i].name, sizeof m_serverInfo.cameras[i].name, "%s",
                      cameraNumberings()[size_t(i)].clientName);
    }
}

ServerInfoRecord IpcMsgHandlerServer::serverInfo() const
{
    // The return value is copied while the lock is held, so the caller can use it freely
    // afterwards.
    std::lock_guard lock(m_lock);
    return m_serverInfo;
}

std::string IpcMsgHandlerServer::cameraName(int index) const
{
    std::lock_guard lock(m_lock);
    // An index outside the range gives an empty string. After buildServerInfo() has found no
    // module the count is 0, so that holds for every index.
    if (index < 0 || index > 3 || index >= m_serverInfo.cameraCount)
        return {};
    return std::string(m_serverInfo.cameras[index].name,
                       ::strnlen(m_serverInfo.cameras[index].name, sizeof m_serverInfo.cameras[index].name));
}

}  // namespace mvr
