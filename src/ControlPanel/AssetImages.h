// The pictures of the control panel: every title, icon and message is a PNG
// below "Media/", relative to the working directory (start-up makes that
// the folder holding "Media"); localised titles come from a folder per
// language.
#pragma once

#include <wx/bitmap.h>

#include <string>

// The twelve main-menu entries: their label image (localised title) and
// main-menu icon.
enum ComponentKind : int {
    kFirmwareUpdater = 0,
    kStylusConfiguration = 1,
    kMouseStylusEmulation = 2,
    kStereoImagingTest = 3,
    kHeadTrackingTest = 4,
    kStylusTrackingTest = 5,
    kSoftwareUpdater = 6,
    kRestartKivoraDevice = 7,
    kTrackingDiagnostics = 8,
    kHelpAndSupport = 9,
    kSystemInformation = 10,
    kLanguageSelection = 11,
    kComponentKindCount = 12
};

// The message image of an alert.
enum AlertKind : int {
    ServerConnectionFailure = 0,
    DisplayConnectionFailure = 1,
    StylusReadinessFailure = 2,
    TrackingReadinessFailure = 3,
    DiagnosticsReadinessFailure = 4,
    TrackingTestIncomplete = 5,
    GenericFailure = 6,
    GenericSuccess = 7,
};

// The one button an alert offers.
enum AlertButtons : int { AlertBack = 0, AlertCancel = 1, AlertConfirm = 2 };

class AssetImages {
public:
    // The file names of a kind; empty for a value outside the tables.
    static std::string labelImageFile(ComponentKind kind);
    static std::string mainMenuIconFile(ComponentKind kind);
    static std::string alertImageFile(AlertKind kind);

    // "Media/ControlPanel/Assets/Labels/<code>/<label image file>".
    static std::string labelImagePath(const std::string& languageCode, ComponentKind kind);

    // Each loads its PNG; an invalid bitmap when the file is missing or
    // unreadable (nothing is reported).
    static wxBitmap loadLabelImage(const std::string& languageCode, ComponentKind kind);
    static wxBitmap loadMainMenuIcon(ComponentKind kind);
    static wxBitmap loadAlertImage(AlertKind kind);

private:
    static wxBitmap loadPng(const std::string& path);
};
