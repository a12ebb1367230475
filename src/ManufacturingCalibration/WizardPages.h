// The pages of the manufacturing wizard: the station's serial number, one
// intrinsic page per camera, the common calibration of the four cameras,
// the fixture calibration with saving and upload, and the next unit.
#pragma once

#include "Calibration/CalibrationArguments.h"
#include "ManufacturingCalibration/GradientStatic.h"
#include "ManufacturingCalibration/PageBase.h"

#include <memory>
#include <string>
#include <vector>

namespace kivora::calibration {

// The lighting modes of the combo box 1010 ("0" to "4").
struct LightingMode {
    int exposure;
    int illumination;
};
inline constexpr int kLightingModes = 5;
inline constexpr int kDefaultLightingMode = 2;
inline constexpr LightingMode kIntrinsicLighting[kLightingModes] = {
    {50, 5}, {50, 11}, {50, 13}, {50, 14}, {50, 15}};
inline constexpr LightingMode kExtrinsicLighting[kLightingModes] = {
    {40, 2}, {40, 3}, {40, 4}, {40, 6}, {40, 8}};

inline constexpr const char* kSerialNumberFile = "VelmoraSN.xml";

// The common controls of the calibration pages.
enum PageControl : int {
    IDC_NEXT = 1004,
    IDC_SERIAL_EDIT = 1006,
    IDC_INSTRUCTION = 1009,
    IDC_LIGHTING = 1010,
    IDC_IMAGES_USED = 1011,
    IDC_IMAGES_REQUIRED = 1012,
    IDC_RMS = 1013,
    IDC_STATUS_TEXT = 1014,
    IDC_REDO = 1023,
};

class PageSerialNumber : public PageBase {
public:
    enum : int { IDD = 102 };
    PageSerialNumber(Trevane::SceneProcessing* sceneProcessing, const std::string& scratchFolder);
    bool OnInitDialog() override;
    void OnFastTimer() override {}
    void OnSlowTimer() override {}

private:
    void onSerialEdit();
    void onNext();
};

class PageIntrinsic : public PageBase {
public:
    enum : int {
        IDD = 105,
        IDC_VIEW_FRAME = 1008,
        IDC_CAMERA_NAME = 1015,
        IDC_CAMERA_SERIAL = 1016,
        IDC_COVERAGE = 1017
    };
    PageIntrinsic(Trevane::SceneProcessing* sceneProcessing, int pageIndex, const std::string& scratchFolder);
    bool OnInitDialog() override;
    void OnFastTimer() override;
    void OnSlowTimer() override;
    void OnPageDestroy() override;
    std::vector<graphics::OpenGlCtrl*> views() const override;

    int camera() const { return m_camera; }
    void applyLighting(int mode);
    void redoCamera();

private:
    int m_camera;
    std::unique_ptr<graphics::OpenGlCtrl> m_view;
};

// The four views and the camera fields of the extrinsic and fixture pages.
class FourCameraPage : public PageBase {
public:
    // View i (camera i) sits in frame kViewFrames[i]: camera 0 on the right.
    static constexpr int kViewFrames[4] = {1030, 1029, 1020, 1017};
    // The name and serial fields of camera i.
    static constexpr int kNameFields[4] = {1027, 1024, 1021, 1018};
    static constexpr int kSerialFields[4] = {1028, 1025, 1022, 1019};

    FourCameraPage(Trevane::SceneProcessing* sceneProcessing, int pageIndex, const std::string& scratchFolder,
                   int dialogId, const char* title);
    std::vector<graphics::OpenGlCtrl*> views() const override;
    void OnPageDestroy() override;

protected:
    // The views (each for its camera's image size), their callbacks.
    void createViews();
    void fillCameraFields();
    // The grid label, the instruction, the step's fields and the buttons
    // below the views: "Restart Calibration", the redo button of `step`
    // (its file deleted from Scratch and the step reset) and the go-on
    // button; returns the top of the area.
    int layOutStep(int step, const char* redo, const char* next, bool redoFirst);
    // The images, the label of the step and, under the step's lock, each
    // camera's points of `points` in the colour.
    void drawViews(int step, const std::vector<std::vector<cv::Point2f>>& points, graphics::COLORREF colour,
                   bool rectangles, const std::vector<std::vector<Trevane::GridRoi>>* grids);

    std::vector<std::unique_ptr<graphics::OpenGlCtrl>> m_views;
};

class PageExtrinsic : public FourCameraPage {
public:
    enum : int { IDD = 106 };
    PageExtrinsic(Trevane::SceneProcessing* sceneProcessing, const std::string& scratchFolder);
    bool OnInitDialog() override;
    void OnFastTimer() override;
    void OnSlowTimer() override;
    void applyLighting(int mode);
};

class PageWorld : public FourCameraPage {
public:
    enum : int { IDD = 107, IDC_EXPOSURE_SHOWN = 1016, IDC_ILLUMINATION_SHOWN = 1026 };
    // `files` names the Scratch folder's start-up files the completion keeps.
    PageWorld(Trevane::SceneProcessing* sceneProcessing, const std::string& scratchFolder,
              const std::string& calibratedFolder, const CalibrationFiles& files = {});
    bool OnInitDialog() override;
    void OnFastTimer() override;
    void OnSlowTimer() override;
    void onPageMessage(int message, int wparam, long lparam) override;

    void calibrate();
    // Saves, asks, uploads and ends the page; stops at a failure.
    void completeCalibration();
    // The name the complete calibration is saved under (without folder).
    std::string calibrationFileName() const;

private:
    std::string m_calibratedFolder;
    CalibrationFiles m_files;
};

class PageNextUnit : public PageBase {
public:
    enum : int { IDD = 108, IDC_HARDWARE_READY = 1031 };
    static constexpr graphics::COLORREF kReady = 0x32CD32;
    static constexpr graphics::COLORREF kNotReady = 0x0000FF;

    PageNextUnit(Trevane::SceneProcessing* sceneProcessing, const std::string& scratchFolder,
                 bool gradientAvailable = true);
    bool OnInitDialog() override;
    void OnFastTimer() override;
    void OnSlowTimer() override {}
    void OnPageDestroy() override;
    CGradientStatic* indicator() const { return m_indicator; }

private:
    CGradientStatic* m_indicator = nullptr;
};

} // namespace kivora::calibration
