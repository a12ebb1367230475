// The head and stylus tracking tests: a full-screen frame over the stereo
// display shows five targets, and a marker where the tracked line of sight
// (glasses) or stylus axis meets the display; a target is visited when the
// marker comes within 1 cm of it. Once all five are visited the targets
// blink for 2 seconds and the test closes itself. Escape or Space ends it
// early, and leaving early raises the TrackingTestIncomplete alert.
//
// TrackerCanvas holds the test's state and draws it; TrackingTestFrame
// places it over the display and feeds it a point on every idle event; the
// two tests supply the pictures and the tracked pose.
#pragma once

#include "ControlPanel/ComponentTable.h"
#include "ControlPanel/ControlPanelComponent.h"
#include "ControlPanel/StereoGLCanvas.h"
#include "ControlPanel/SystemReadiness.h"

#include "Internal/Common/Clock.h"

#include <array>
#include <memory>
#include <string>

class wxWindowDisabler;

enum TrackerTestState : int {
    kTrackerIdle = 0,
    kTrackerWaiting = 1,
    kTrackerRunning = 2,
    kTrackerFinished = 3
};

// Where the line through the pose's position along its Z axis meets the
// display plane, with the pose (row-major, translation in the fourth
// column) first tilted about X by the display angle. A Z axis parallel to
// the plane gives a non-finite point.
struct DisplayPoint {
    float x = 0, y = 0;
};
DisplayPoint projectOntoDisplay(const float pose[16], double displayAngleDegrees);

class TrackerCanvas : public StereoGLCanvas {
public:
    // The canvas spans the display surface in metres, origin at its centre.
    static constexpr float kHalfWidth = 0.2625f;
    static constexpr float kHalfHeight = 0.1485f;
    static constexpr int kTargetCount = 5;
    static constexpr std::array<std::array<float, 2>, kTargetCount> kTargets = {
        {{0.0f, 0.0f},
         {-0.16223392f, 0.09177805f},
         {0.16223392f, 0.09177805f},
         {0.16223392f, -0.09177805f},
         {-0.16223392f, -0.09177805f}}};
    // Half sizes of the drawn pictures.
    static constexpr float kCentreHalfWidth = 0.14f, kCentreHalfHeight = 0.1408f;
    static constexpr float kSpotHalfWidth = 0.035f, kSpotHalfHeight = 0.0352f;
    // A value above this is tracked; a target is visited below this squared distance.
    static constexpr float kTrackedAbove = 0.01f;
    static constexpr float kVisitDistanceSquared = 0.0001f;
    static constexpr int64_t kFinishMs = 2000;
    static constexpr int64_t kCentreBlinkMs = 1500;
    static constexpr int64_t kTargetBlinkMs = 100;

    static constexpr const char* kTargetInactive =
        "Media/ControlPanel/Assets/Images/TrackingTest/Target-Inactive.png";
    static constexpr const char* kTargetUnvisited =
        "Media/ControlPanel/Assets/Images/TrackingTest/Target-Unvisited.png";
    static constexpr const char* kTargetVisited =
        "Media/ControlPanel/Assets/Images/TrackingTest/Target-Visited.png";
    static constexpr const char* kMarker =
        "Media/ControlPanel/Assets/Images/TrackingTest/Tracking-Marker.png";

    TrackerCanvas(const std::string& firstImagePath, const std::string& secondImagePath, wxWindow* parent,
                  wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                  const wxSize& size = wxDefaultSize, long style = 0, const wxString& name = "GLCanvas",
                  const wxPalette& palette = wxNullPalette);
    ~TrackerCanvas() override;

    // One tracked point: its tracking value and where it meets the display.
    void update(float value, float x, float y);
    void Render() override;

    bool isCompleted() const { return m_completed; }
    bool isQuitRequested() const { return m_quitRequested; }
    int state() const { return m_state; }
    int visitedMask() const { return m_visitedMask; }
    bool isVisited(int target) const { return target >= 0 && target < kTargetCount && m_visited[target]; }
    float markerX() const { return m_markerX; }
    float markerY() const { return m_markerY; }
    // Updates handled so far.
    int updates() const { return m_updates; }

protected:
    void initializeGl() override;

private:
    enum Texture { kFirstImage, kSecondImage, kInactive, kUnvisited, kVisited, kMarkerImage, kTextureCount };

    void onCharHook(wxKeyEvent& event);
    void enterState(int state);
    void drawPicture(Texture texture, float x, float y, float halfWidth, float halfHeight,
                     float opacity) const;

    std::string m_imagePaths[2];
    int m_state = kTrackerIdle;
    bool m_quitRequested = false;
    bool m_completed = false;
    int m_visitedMask = 0;
    bool m_visited[kTargetCount] = {};
    float m_markerX = 0, m_markerY = 0;
    int m_updates = 0;
    kivora::Stopwatch m_stopwatch;
    // 0 while a texture is not loaded (GL never names a texture 0).
    GLuint m_textures[kTextureCount] = {};

    wxDECLARE_EVENT_TABLE();
};

class TrackingTestFrame : public ControlPanelComponentFrame {
public:
    static constexpr const char* kXrcName = components::kHeadTrackingTestFrame.layoutName;
    static constexpr const char* kCanvasPlaceholder = "TrackingTestCanvas";
    static constexpr int kReadinessLevel = components::kHeadTrackingTestFrame.readinessLevel;

    // incompleteLink: the operationFailureHelpUrl index of the alert shown
    // when the test is left early.
    TrackingTestFrame(wxWindow* parent, ComponentKind kind, int incompleteLink);
    ~TrackingTestFrame() override;

    virtual const std::string& firstImagePath() const = 0;
    virtual const std::string& secondImagePath() const = 0;
    // The tracked value and, when it is above 0, its point on the display
    // (left alone otherwise).
    virtual void readTarget(float& value, float& x, float& y) = 0;

    TrackerCanvas* canvas() const { return m_canvas; }
    const SystemReadiness& readiness() const { return m_readiness; }
    // Frames of the tests that exist now.
    static int instances();

protected:
    bool checkReadiness() override;
    void describeFailure(CommonAlertDialog& alert) override;
    // The tracked value and display point of a pose record.
    void readPose(const SCGlassesState& pose, float& value, float& x, float& y) const;

    SystemReadiness m_readiness;

private:
    void buildScreen();
    void onIdle(wxIdleEvent& event);
    void onClose(wxCloseEvent& event);
    void onShow(wxShowEvent& event);

    std::unique_ptr<wxWindowDisabler> m_disabler;
    TrackerCanvas* m_canvas = nullptr;
    bool m_closing = false;
    int m_incompleteLink;

    wxDECLARE_EVENT_TABLE();
};

// The glasses: the user looks at each target.
class HeadTrackingTestFrame : public TrackingTestFrame {
public:
    static constexpr int kIncompleteLink = 3;
    explicit HeadTrackingTestFrame(wxWindow* parent);
    const std::string& firstImagePath() const override;
    const std::string& secondImagePath() const override;
    void readTarget(float& value, float& x, float& y) override;
};

// The stylus: the user points at each target.
class StylusTrackingTestFrame : public TrackingTestFrame {
public:
    static constexpr int kIncompleteLink = 4;
    explicit StylusTrackingTestFrame(wxWindow* parent);
    const std::string& firstImagePath() const override;
    const std::string& secondImagePath() const override;
    void readTarget(float& value, float& x, float& y) override;
};
