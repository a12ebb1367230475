/*
 * Shows the system's version entries as a fixed grid of read-only text fields. One static table of
 * rows drives both halves of the work: the constructor creates the controls from it, and fill()
 * then addresses them again by the ids in the same table. The controls must therefore exist before
 * fill() runs, and entry i of the client's collection must belong to row i of the table. Without a
 * valid client, or when the request fails, the fields keep the text they had, which is none in a
 * new dialog.
 */
#include "SystemClientTest/VersionDialog.h"

#include "DialogBase/DialogControls.h"
#include "KvVexalBase/VersionCollection.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstring>
#include <memory>

namespace kivora::testers {

const VersionDialogRow (&versionDialogRows())[11]
{
    static const VersionDialogRow rows[11] = {
        {"Tracker Server:", 1143, 1174, 1196, true},  {"Hardware:", 1141, 1163, 1186, true},
        {"Windows:", 1142, 1164, 1187, true},         {"BIOS:", 1145, 1165, 1188, true},
        {"Embedded OS:", 1146, 1166, 1189, true},     {"Firmware:", 1147, 1167, 1190, true},
        {"Display:", 1149, 1168, 1191, true},         {"Oskel ROM:", 1150, 1169, 1192, true},
        {"Marlix Tools:", 1151, 1170, 1193, true},    {"Marlix SDK:", 1152, 1171, 1194, true},
        {"Display Tables:", 1153, 1172, 1195, false},
    };
    return rows;
}

VersionDialog::VersionDialog(SystemClientHandle client, wxWindow* parent)
    : wxDialog(parent, wxID_ANY, kTitle, wxDefaultPosition, wxSize(760, 380)), m_client(client)
{
    int y = 10;
    for (const VersionDialogRow& row : versionDialogRows()) {
        auto* label = new wxStaticText(this, wxID_ANY, row.label, wxPoint(10, y + 4));
        wxWindow* edits[3] = {
            new wxTextCtrl(this, row.version, wxEmptyString, wxPoint(120, y), wxSize(120, 24), wxTE_READONLY),
            new wxTextCtrl(this, row.date, wxEmptyString, wxPoint(246, y), wxSize(150, 24), wxTE_READONLY),
            new wxTextCtrl(this, row.description, wxEmptyString, wxPoint(402, y), wxSize(340, 24),
                           wxTE_READONLY)};
        label->Show(row.shown);
        for (wxWindow* e : edits)
            e->Show(row.shown);
        // Only a shown row moves y on, so the hidden one leaves no gap: ten shown rows take y from
        // 10 to 290, which puts the button at 296.
        if (row.shown)
            y += 28;
    }
    new wxButton(this, wxID_OK, "OK", wxPoint(660, y + 6), wxSize(80, 28));
    fill();
}

bool VersionDialog::fill()
{
    if (!scIsValidHandle(m_client))
        return false;
    auto state = std::make_unique<SCVersionCollectionState>();
    if (scGetVersionCollectionState(m_client, state.get()) != SCTW_OK)
        return false;
    for (size_t i = 0; i < 11; ++i) {
        const SCVersionEntry& entry = state->entries[i];
        const VersionDialogRow& row = versionDialogRows()[i];
        setTextIfChanged(this, row.version,
                         formatText("%d.%d.%d.%d", int(entry.major), int(entry.minor), int(entry.build),
                                    int(entry.revision)));
        setTextIfChanged(this, row.date, wxString::FromUTF8(mvr::formatFileTimeDate(entry.fileTime)));
        // The length is bounded by the size of the array, so a description that fills it
        // completely needs no terminating null.
        setTextIfChanged(this, row.description,
                         wxString::FromUTF8(std::string(
                             entry.description, strnlen(entry.description, sizeof entry.description))));
    }
    return true;
}

} // namespace kivora::testers
