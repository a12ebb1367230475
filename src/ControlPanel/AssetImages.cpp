/*
 * Maps a component or alert kind to its picture. A table supplies the file name, a folder is put
 * in front of it, and loadPng reads the finished path. A kind outside its table gives an empty
 * name, so the path ends at the folder; that is no file, and the caller gets an invalid bitmap.
 */
#include "ControlPanel/AssetImages.h"

#include <wx/filefn.h>
#include <wx/image.h>
#include <wx/log.h>

namespace {

// Indexed by ComponentKind, so the order must follow the enum. A count raised without a new name
// here would leave a null pointer, from which no std::string can be made.
constexpr const char* kLabelFiles[kComponentKindCount] = {
    "FirmwareUpdater.png",   "StylusConfiguration.png", "MouseStylusEmulation.png",
    "StereoImagingTest.png", "HeadTrackingTest.png",    "StylusTrackingTest.png",
    "SoftwareUpdater.png",   "RestartKivoraDevice.png", "TrackingDiagnostics.png",
    "HelpAndSupport.png",    "SystemInformation.png",   "LanguageSelection.png",
};

// Same order as AlertKind; alertImageFile takes its upper bound from this array's length.
constexpr const char* kAlertFiles[] = {
    "ServerConnectionFailure.png",
    "DisplayConnectionFailure.png",
    "StylusReadinessFailure.png",
    "TrackingReadinessFailure.png",
    "DiagnosticsReadinessFailure.png",
    "TrackingTestIncomplete.png",
    "GenericFailure.png",
    "GenericSuccess.png",
};

} // namespace

std::string AssetImages::labelImageFile(ComponentKind kind)
{
    return kind >= 0 && kind < kComponentKindCount ? kLabelFiles[kind] : "";
}

std::string AssetImages::mainMenuIconFile(ComponentKind kind)
{
    const std::string label = labelImageFile(kind);
    // An empty label stays empty instead of becoming "Icon-"; kind 9 gives
    // "Icon-HelpAndSupport.png".
    return label.empty() ? label : "Icon-" + label;
}

std::string AssetImages::alertImageFile(AlertKind kind)
{
    constexpr int count = sizeof kAlertFiles / sizeof kAlertFiles[0];
    return kind >= 0 && kind < count ? kAlertFiles[kind] : "";
}

std::string AssetImages::labelImagePath(const std::string& languageCode, ComponentKind kind)
{
    return "Media/ControlPanel/Assets/Labels/" + languageCode + "/" + labelImageFile(kind);
}

wxBitmap AssetImages::loadPng(const std::string& path)
{
    const wxString file = wxString::FromUTF8(path);
    if (!wxFileExists(file))
        return wxBitmap();
    // Silences wxWidgets' log until return, so a damaged PNG shows no message.
    wxLogNull quiet;
    wxImage image;
    if (!image.LoadFile(file, wxBITMAP_TYPE_PNG))
        return wxBitmap();
    return wxBitmap(image);
}

wxBitmap AssetImages::loadLabelImage(const std::string& languageCode, ComponentKind kind)
{
    return loadPng(labelImagePath(languageCode, kind));
}

wxBitmap AssetImages::loadMainMenuIcon(ComponentKind kind)
{
    return loadPng("Media/ControlPanel/Assets/Images/MainMenu/" + mainMenuIconFile(kind));
}

wxBitmap AssetImages::loadAlertImage(AlertKind kind)
{
    return loadPng("Media/ControlPanel/Assets/Images/Alert/" + alertImageFile(kind));
}
