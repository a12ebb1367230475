// The tester's modal "Version Information" dialog: the eleven entries of
// the system's version collection (version, file date, description).
#pragma once

#include "Tidewell/SystemClientStub/SystemClientStub.h"

#include <wx/dialog.h>

#include <cstdint>
#include <string>

namespace kivora::testers {

struct VersionDialogRow {
    const char* label;
    int version;
    int date;
    int description;
    bool shown;
};
// Entries 0 to 10 in order.
const VersionDialogRow (&versionDialogRows())[11];

class VersionDialog : public wxDialog {
public:
    static constexpr const char* kTitle = "Version Information";
    VersionDialog(SystemClientHandle client, wxWindow* parent);

    // Fills the rows when the collection could be read; true then.
    bool fill();

private:
    SystemClientHandle m_client;
};

} // namespace kivora::testers
