// The console's debug page ("Debug"): asks the tracking server to save
// camera debug images into a folder under a root name and image type, and
// starts and stops the server's recording of input data.
#pragma once

#include "KvSorvine/Pages/SorvineParamBase.h"

class wxComboBox;

namespace kivora::sorvine {

class SaveDebugImage : public SorvineParamBase {
public:
    enum : int {
        IDD = 143,
        IDC_IMAGE_TYPE = 1212,
        IDC_DOWNLOAD = 1213,
        IDC_BROWSE = 1214,
        IDC_DIRECTORY = 1215,
        IDC_ROOT_NAME = 1216,
        IDC_RECORD_FILE = 1217,
        IDC_REQUESTED = 1269,
        IDC_REALTIME = 1270,
    };
    static constexpr const char* kErrorCaption = "Download Error";

    SaveDebugImage(wxWindow* parent, SorvinePageHost* host, mvr::VexalClient* client, int index = kDebugPage);
    void OnInitDialog();
    // The host's cycle: the recording state.
    void update();

    void onBrowse();
    void onDownload();

private:
    void updateDownloadEnable();
    wxComboBox* m_type = nullptr;
};

} // namespace kivora::sorvine
