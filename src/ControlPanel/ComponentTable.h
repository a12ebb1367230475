// Each screen of the main menu as a component: the kind of its icon and
// title, the XRC name of its title picture (null: none), the readiness
// level it checks (kNoReadinessCheck: always ready) and the XRC layout it
// loads once ready.
#pragma once

#include "ControlPanel/AssetImages.h"

struct ComponentEntry {
    ComponentKind kind;
    const char* titleImageName;
    int readinessLevel;
    const char* layoutName;
};

inline constexpr int kNoReadinessCheck = 0;

namespace components {

inline constexpr ComponentEntry kFirmwareUpdate{kFirmwareUpdater, "FirmwareUpdateTitleImage",
                                                kNoReadinessCheck, "FirmwareUpdateDialog"};
inline constexpr ComponentEntry kStylusConfigurationDialog{
    kStylusConfiguration, "StylusConfigurationTitleImage", 4, "StylusConfigurationDialog"};
inline constexpr ComponentEntry kMouseStylusEmulationDialog{
    kMouseStylusEmulation, "MouseStylusEmulationTitleImage", kNoReadinessCheck, "MouseStylusEmulationDialog"};
inline constexpr ComponentEntry kStereoImagingTestDialog{kStereoImagingTest, "StereoImagingTestTitleImage", 2,
                                                         "StereoImagingTestDialog"};
inline constexpr ComponentEntry kHeadTrackingTestFrame{kHeadTrackingTest, nullptr, 4, "TrackingTestFrame"};
inline constexpr ComponentEntry kStylusTrackingTestFrame{kStylusTrackingTest, nullptr, 4,
                                                         "TrackingTestFrame"};
inline constexpr ComponentEntry kSystemRestartDialog{kRestartKivoraDevice, "SystemRestartTitleImage", 1,
                                                     "SystemRestartDialog"};
inline constexpr ComponentEntry kTrackingDiagnosticsDialog{
    kTrackingDiagnostics, "TrackingDiagnosticsTitleImage", 4, "TrackingDiagnosticsDialog"};
inline constexpr ComponentEntry kSystemInfoDialog{kSystemInformation, "SystemInfoTitleImage", 1,
                                                  "SystemInfoDialog"};
inline constexpr ComponentEntry kLanguageSelectionDialog{kLanguageSelection, "LanguageSelectionTitleImage",
                                                         kNoReadinessCheck, "LanguageSelectionDialog"};

} // namespace components
