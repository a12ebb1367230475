// The console's transfer pages ("Upload" and "Download"): each row names a
// local file and moves it to or from the display station as one kind of
// board file through the tracking server; the download page also fetches
// the board's log files into a folder. Each transfer is checked: the
// server's result word, and after a download the file's size, then its
// word-wise CRC, against what the server reports.
#pragma once

#include "KvSorvine/Pages/SorvineParamBase.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kivora::sorvine {

// A local file's size (low 32 bits) and word-wise CRC, read whole as the
// transfer checks read it; nothing when it cannot be opened or read.
struct LocalFileSum {
    uint32_t size = 0;
    uint32_t crc = 0;
};
std::optional<LocalFileSum> readFileSum(const std::string& path);

class FileTransfer : public SorvineParamBase {
public:
    enum : int {
        IDD = 140,
        IDC_LOG_LABEL = 1206,
        IDC_LOG_FOLDER = 1193,
        IDC_LOG_BROWSE = 1192,
        IDC_LOG_DOWNLOAD = 1191,
        IDC_EXTRACT = 1208,
    };
    enum : int32_t {
        kKindMarlixCalibration = 5,
        kKindBoardLogs = 7,
        kKindTrevaneCalibration = 11,
    };
    static constexpr const char* kUploadCaption = "Upload Error";
    static constexpr const char* kDownloadCaption = "Download Error";
    static constexpr const char* kLogFolderTitle = "Target Directory to store Fenna Log Files";

    // A row: its label, path edit, browse and action buttons, and the
    // file chooser's description and extension with the transfer kind
    // (the calibration row's are chosen at each use).
    struct Row {
        const char* label;
        int path, browse, action;
        const char* description;
        const char* extension;
        int32_t kind;
    };
    // The ten file rows; the log folder row is the page's own.
    static const std::array<Row, 10>& rows();
    static constexpr size_t kCalibrationRow = 5;

    // The calibration row's description, extension and kind: the camera
    // tracking's file for a version 1 board without the marker tracking's
    // flag, else the marker tracking's.
    struct Calibration {
        const char* description;
        const char* extension;
        int32_t kind;
    };
    Calibration calibration() const;

    FileTransfer(wxWindow* parent, SorvinePageHost* host, mvr::VexalClient* client, int index, bool upload);
    void OnInitDialog();
    bool isUpload() const { return m_upload; }

    // A row's "...": the file chooser; the log folder's: the folder chooser.
    void onBrowse(size_t row);
    void onLogBrowse();
    // A row's action button: the transfer with the host's tick stopped.
    bool onAction(size_t row);
    bool onLogDownload();

    bool UploadFile(int pathId, int32_t kind);
    bool DownloadFile(int pathId, int32_t kind);

private:
    Row rowAt(size_t row) const;
    bool runUpload(const std::string& path, int32_t kind, std::string& error);
    bool runDownload(const std::string& path, int32_t kind, std::string& error);
    bool withTickStopped(const std::function<bool()>& transfer);
    void showError(const std::string& message);

    bool m_upload;
};

} // namespace kivora::sorvine
