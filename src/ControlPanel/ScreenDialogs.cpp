/*
 * Fills an already constructed dialog from its XRC layout; the escape button and the fitted size
 * are set only once loading succeeded.
 */
#include "ControlPanel/ScreenDialogs.h"

#include "Internal/Reporting/Logger.h"

#include <wx/dialog.h>
#include <wx/xrc/xmlres.h>

bool loadScreenLayout(wxDialog& dialog, wxWindow* parent, const char* layoutName, const char* escapeButton)
{
    if (!wxXmlResource::Get()->LoadDialog(&dialog, parent, layoutName)) {
        KV_ERROR("Error loading %s from XRC.", layoutName);
        return false;
    }
    dialog.SetEscapeId(XRCID(escapeButton));
    dialog.Fit();
    return true;
}
