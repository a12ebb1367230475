// The read-mostly pages of the console, shared with the client statistics
// viewer where it has them: the version collection ("Version"), the
// threads' and messages' timing ("Timing") and the tracking module's
// verification target ("Verification").
#pragma once

#include "KvSorvine/Pages/SorvineParamBase.h"
#include "KvVexalBase/IpcRecords.h"
#include "KvVexalBase/VersionCollection.h"

#include <array>

namespace kivora::sorvine {

// The eleven components' versions, checksums, dates, sizes and texts.
class VersionData : public SorvineParamBase {
public:
    enum : int { IDD = 106, IDC_ROW8_LABEL = 1286 };
    // The console names row 8 by the version in entry 9; the statistics
    // viewer keeps its fixed caption.
    enum class Variant { Console, Statistics };
    struct Row {
        const char* caption;
        int version, crc, date, length, description;
    };
    static const std::array<Row, mvr::kVersionCollectionEntries>& rows();
    // Row 8's caption for a collection.
    static const char* row8Caption(const mvr::VersionCollection& collection);

    VersionData(wxWindow* parent, SorvinePageHost* host, mvr::VexalClient* client, int index = kVersionPage,
                Variant variant = Variant::Console);
    // Asks the collection (cached by the client after the first answer)
    // and fills the rows; false (nothing changed) when it fails.
    bool update(mvr::VersionCollection& scratch);

private:
    Variant m_variant;
};

// The server's, the tracking module's and the client's timing.
class TimingData : public SorvineParamBase {
public:
    enum : int {
        IDD = 142,
        IDC_BLACKFIN_CYCLE = 1135,
        IDC_BLACKFIN_WORKER = 1136,
        IDC_MARLIX_CYCLE = 1137,
        IDC_MARLIX_WORKER = 1138,
        IDC_SERVER_WRITER = 1149,
        IDC_VEXAL_CYCLE = 1143,
        IDC_VEXAL_WORKER = 1144,
        IDC_GLIMRA_FPS = 1071,
        IDC_SORVINE_UPDATE = 1134,
        IDC_CLIENT_WRITER = 1152,
        IDC_C2S_SEND = 1153,
        IDC_S2C_RECEIVE = 1154,
        IDC_ROUND_TRIP = 1155,
    };
    TimingData(wxWindow* parent, SorvinePageHost* host, mvr::VexalClient* client, int index = kTimingPage);
    void update(int averagePeriodMs, double frameRate, mvr::ServerStatusRecord& status);
};

// The verification target: "Enabled" switches the tracking module's
// verification mode; the pose, corners and segment lengths it measured.
class VerificationData : public SorvineParamBase {
public:
    enum : int { IDD = 154, IDC_ENABLED = 1237 };
    VerificationData(wxWindow* parent, SorvinePageHost* host, mvr::VexalClient* client,
                     int index = kVerificationPage);
    // The record of the host's verification request (35,592 bytes); now in
    // milliseconds of the performance clock.
    void update(const uint8_t* verification, double nowMs);
};

} // namespace kivora::sorvine
