/*
 * Runs a full-display test in which a tracked head or stylus has to be pointed at a set of
 * targets. On an idle event the frame refreshes the readiness record's snapshot, lets the derived
 * frame pick a pose, projects it onto the display and feeds the point to the canvas. The canvas is
 * a state machine (waiting, running, finished) advanced by update and drawn by Render from the
 * same state and stopwatch. When the canvas reports completion or a quit key the frame closes
 * itself, and onClose shows an alert if the test was left early.
 */
#include "ControlPanel/TrackingTest.h"

#include "ControlPanel/CommonAlertDialog.h"
#include "ControlPanel/ComponentRegistry.h"
#include "ControlPanel/ControlPanelModel.h"
#include "ControlPanel/SupportLinks.h"

#include "Internal/Reporting/Logger.h"

#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <GL/gl.h>

#include <cmath>

namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;

int g_frames = 0;

} // namespace

// Follows the pose's third axis from its position to the plane z = 0, after turning both by the
// display angle about X. The matrix is read row by row, with the position in column 3 and the axis
// in column 2. At angle 0, position (0.1, 0, 0.4) and axis (0.6, 0, 0.8) give t = 0.4 / 0.8 = 0.5,
// so x = 0.1 - 0.6 * 0.5 = -0.2 and y = 0.
DisplayPoint projectOntoDisplay(const float pose[16], double displayAngleDegrees)
{
    const double a = displayAngleDegrees * kDegreesToRadians;
    const double c = std::cos(a), s = std::sin(a);
    // P = R * M with R the rotation about X: rows 1 and 2 mix.
    auto at = [pose](int row, int column) { return static_cast<double>(pose[row * 4 + column]); };
    auto rotated = [&](int row, int column) {
        switch (row) {
        case 1:
            return at(1, column) * c - at(2, column) * s;
        case 2:
            return at(1, column) * s + at(2, column) * c;
        default:
            return at(row, column);
        }
    };
    const double px = rotated(0, 3), py = rotated(1, 3), pz = rotated(2, 3);
    const double dx = rotated(0, 2), dy = rotated(1, 2), dz = rotated(2, 2);
    // An axis parallel to the display has dz = 0, and the point comes out non-finite instead of
    // raising an error. TrackerCanvas::update then counts no target as visited.
    const double t = pz / dz;
    return {static_cast<float>(px - dx * t), static_cast<float>(py - dy * t)};
}

// ---- the canvas -------------------------------------------------------------

// clang-format off
wxBEGIN_EVENT_TABLE(TrackerCanvas, StereoGLCanvas)
    EVT_CHAR_HOOK(TrackerCanvas::onCharHook)
wxEND_EVENT_TABLE()
    // clang-format on

    TrackerCanvas::TrackerCanvas(const std::string& firstImagePath, const std::string& secondImagePath,
                                 wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                                 long style, const wxString& name, const wxPalette& palette)
    : StereoGLCanvas(parent, id, pos, size, style, name, palette), m_imagePaths{firstImagePath,
                                                                                secondImagePath},
      m_stopwatch(ControlPanelModel::getInstance().clock())
{
}

TrackerCanvas::~TrackerCanvas()
{
    bool any = false;
    for (GLuint texture : m_textures)
        any = any || texture != 0;
    if (!any || !GetXWindow() || !SetCurrent(context()))
        return; // they go with the context
    for (GLuint& texture : m_textures) {
        if (texture != 0)
            glDeleteTextures(1, &texture);
        texture = 0;
    }
}

// Needs a current context. glOrtho multiplies the matrix in place, so a second call on the same
// matrix would scale the picture twice.
void TrackerCanvas::initializeGl()
{
    m_textures[kFirstImage] = loadTexture(m_imagePaths[0]);
    m_textures[kSecondImage] = loadTexture(m_imagePaths[1]);
    m_textures[kInactive] = loadTexture(kTargetInactive);
    m_textures[kUnvisited] = loadTexture(kTargetUnvisited);
    m_textures[kVisited] = loadTexture(kTargetVisited);
    m_textures[kMarkerImage] = loadTexture(kMarker);
    // The canvas's coordinates: metres on the display surface.
    glOrtho(-kHalfWidth, kHalfWidth, -kHalfHeight, kHalfHeight, 0, 1);
}

// Restarting the stopwatch makes elapsed time count from the entry into a state, which the
// blinking and the closing delay rely on.
void TrackerCanvas::enterState(int state)
{
    m_state = state;
    m_stopwatch.restart();
}

// Takes one sample per call and may pass through several states in it, as the tests follow one
// another: a first tracked sample goes from idle through waiting to running and can visit a target
// at once. Losing track while running goes back to waiting.
void TrackerCanvas::update(float value, float x, float y)
{
    ++m_updates;
    if (m_state == kTrackerIdle)
        enterState(kTrackerWaiting);
    const bool tracked = value > kTrackedAbove;
    if (m_state == kTrackerWaiting && tracked)
        m_state = kTrackerRunning;
    if (m_state == kTrackerRunning) {
        if (tracked) {
            m_markerX = x;
            m_markerY = y;
            for (int i = 0; i < kTargetCount; ++i) {
                if (m_visited[i])
                    continue;
                const float dx = x - kTargets[i][0], dy = y - kTargets[i][1];
                // A non-finite point compares false and visits nothing.
                if (dy * dy + dx * dx < kVisitDistanceSquared) {
                    m_visited[i] = true;
                    // One bit per target: visiting 0 and 2 gives 1 + 4 = 5, and the test ends at
                    // 31, when the five lowest bits are set.
                    m_visitedMask |= 1 << i;
                    if ((m_visitedMask & 0x1F) == 0x1F) {
                        enterState(kTrackerFinished);
                        break;
                    }
                }
            }
        } else {
            // The visited targets stay visited.
            enterState(kTrackerWaiting);
        }
    }
    // Reached in the same call that visited the last target. Losing track no longer changes the
    // state here, and the marker keeps its last point.
    if (m_state == kTrackerFinished) {
        if (tracked) {
            m_markerX = x;
            m_markerY = y;
        }
        if (m_stopwatch.elapsedMs() > kFinishMs)
            m_completed = true;
    }
}

// Draws centred on x, y. Relies on Render having enabled texturing, blending and GL_MODULATE:
// opacity scales the texture's alpha, so a texel of alpha 0.5 drawn at 0.2 blends at 0.1.
void TrackerCanvas::drawPicture(Texture texture, float x, float y, float halfWidth, float halfHeight,
                                float opacity) const
{
    glColor4f(1, 1, 1, opacity);
    glBindTexture(GL_TEXTURE_2D, m_textures[texture]);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 1);
    glVertex2f(x - halfWidth, y + halfHeight);
    glTexCoord2f(0, 0);
    glVertex2f(x - halfWidth, y - halfHeight);
    glTexCoord2f(1, 0);
    glVertex2f(x + halfWidth, y - halfHeight);
    glTexCoord2f(1, 1);
    glVertex2f(x + halfWidth, y + halfHeight);
    glEnd();
}

void TrackerCanvas::Render()
{
    if (m_state == kTrackerIdle)
        enterState(kTrackerWaiting);
    // With no depth test the order of drawing decides what covers what: centre picture, targets,
    // then the marker on top.
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glClear(GL_COLOR_BUFFER_BIT);
    const int64_t elapsed = m_stopwatch.elapsedMs();

    glEnable(GL_TEXTURE_2D);
    if (m_state == kTrackerWaiting) {
        // Counts whole periods: during the first the quotient is 0 and the first image shows,
        // during the next it is 1 and the second shows.
        const Texture centre = (elapsed / kCentreBlinkMs) % 2 == 0 ? kFirstImage : kSecondImage;
        drawPicture(centre, 0, 0, kCentreHalfWidth, kCentreHalfHeight, 1.0f);
    } else {
        drawPicture(kSecondImage, 0, 0, kCentreHalfWidth, kCentreHalfHeight, 0.2f);
    }
    glDisable(GL_TEXTURE_2D);

    glEnable(GL_TEXTURE_2D);
    for (int i = 0; i < kTargetCount; ++i) {
        const float x = kTargets[i][0], y = kTargets[i][1];
        switch (m_state) {
        case kTrackerWaiting:
            drawPicture(kInactive, x, y, kSpotHalfWidth, kSpotHalfHeight, 0.2f);
            break;
        case kTrackerRunning:
            drawPicture(m_visited[i] ? kVisited : kUnvisited, x, y, kSpotHalfWidth, kSpotHalfHeight, 0.8f);
            break;
        case kTrackerFinished:
            drawPicture((elapsed / kTargetBlinkMs) % 2 == 0 ? kVisited : kUnvisited, x, y, kSpotHalfWidth,
                        kSpotHalfHeight, 1.0f);
            break;
        default:
            break;
        }
    }
    glDisable(GL_TEXTURE_2D);

    // While waiting the marker is hidden, since m_markerX and m_markerY then hold the last tracked
    // point, not a current one.
    if (m_state == kTrackerRunning || m_state == kTrackerFinished) {
        glEnable(GL_TEXTURE_2D);
        drawPicture(kMarkerImage, m_markerX, m_markerY, kSpotHalfWidth, kSpotHalfHeight,
                    m_state == kTrackerRunning ? 1.0f : 0.1f);
        glDisable(GL_TEXTURE_2D);
    }
}

void TrackerCanvas::onCharHook(wxKeyEvent& event)
{
    // Every key is taken here; only Escape and Space end the test.
    const int code = event.GetKeyCode();
    // Only sets a flag; the frame reads it at a later idle event and closes from there, not from
    // inside the key handling.
    if (code == WXK_ESCAPE || code == WXK_SPACE)
        m_quitRequested = true;
}

// ---- the frame --------------------------------------------------------------

// clang-format off
wxBEGIN_EVENT_TABLE(TrackingTestFrame, wxFrame)
    EVT_IDLE(TrackingTestFrame::onIdle)
    EVT_CLOSE(TrackingTestFrame::onClose)
    EVT_SHOW(TrackingTestFrame::onShow)
wxEND_EVENT_TABLE()
    // clang-format on

    TrackingTestFrame::TrackingTestFrame(wxWindow* parent, ComponentKind kind, int incompleteLink)
    : ControlPanelComponentFrame(parent, kind, kind), m_incompleteLink(incompleteLink)
{
    ++g_frames;
}

TrackingTestFrame::~TrackingTestFrame()
{
    --g_frames;
    // The disabler goes with the frame: the other windows are enabled again.
}

int TrackingTestFrame::instances()
{
    return g_frames;
}

bool TrackingTestFrame::checkReadiness()
{
    const bool ready = m_readiness.check(kReadinessLevel);
    if (ready)
        buildScreen();
    return ready;
}

void TrackingTestFrame::describeFailure(CommonAlertDialog& alert)
{
    describeReadinessFailure(alert, m_readiness.error);
}

void TrackingTestFrame::buildScreen()
{
    if (!wxXmlResource::Get()->LoadFrame(this, componentParent(), kXrcName))
        KV_ERROR("The tracking test's layout %s could not be loaded.", kXrcName);
    Move(m_readiness.displayX, m_readiness.displayY);
    SetSize(m_readiness.displayWidth, m_readiness.displayHeight);
    m_canvas = new TrackerCanvas(firstImagePath(), secondImagePath(), this, wxID_ANY,
                                 wxPoint(m_readiness.displayX, m_readiness.displayY),
                                 wxSize(m_readiness.displayWidth, m_readiness.displayHeight), 0, "GLCanvas");
    if (!wxXmlResource::Get()->AttachUnknownControl(kCanvasPlaceholder, m_canvas, this))
        KV_ERROR("The tracking test's layout has no %s.", kCanvasPlaceholder);
    // The disabler that keeps every other top-level window disabled while
    // the test runs is made when the frame is shown: the main menu's own
    // disabler, around this check, has them disabled now and enables them
    // again when the check returns.
}

void TrackingTestFrame::onIdle(wxIdleEvent& event)
{
    event.Skip();
    if (!m_canvas || !IsShownOnScreen())
        return;
    m_readiness.refreshSnapshot();
    if (m_readiness.error != kReadinessErrorNone)
        return;
    // readPose leaves x and y alone when the pose is not tracked, so they need a value here.
    float value = 0, x = 0, y = 0;
    readTarget(value, x, y);
    m_canvas->update(value, x, y);
    m_canvas->Refresh(false);
    if (!m_closing && (m_canvas->isCompleted() || m_canvas->isQuitRequested())) {
        // Set before Close, because onClose may run a modal alert whose event loop sends idle
        // events here again; without the flag each would call Close anew.
        m_closing = true;
        Close(false);
    }
}

void TrackingTestFrame::onClose(wxCloseEvent& event)
{
    // Left early by Escape or Space: the alert is shown here, while the
    // frame is whole, rather than from its destructor.
    if (m_readiness.error == kReadinessErrorNone && m_canvas && !m_canvas->isCompleted() &&
        m_canvas->isQuitRequested()) {
        // The other windows are enabled before the alert so that the parent can take the focus
        // after it.
        m_disabler.reset();
        CommonAlertDialog alert(this);
        alert.configure(TrackingTestIncomplete, AlertCancel, iconKind(), titleKind(),
                        kivora::controlpanel::operationFailureHelpUrl(m_incompleteLink));
        alert.ShowModal();
        if (wxWindow* parent = componentParent())
            parent->SetFocus();
    }
    m_disabler.reset();
    event.Skip(); // the frame goes
}

void TrackingTestFrame::onShow(wxShowEvent& event)
{
    if (event.IsShown() && m_canvas) {
        // A show event during closing must not disable the other windows again. The frame is
        // passed as the one window to leave enabled.
        if (!m_disabler && !m_closing)
            m_disabler = std::make_unique<wxWindowDisabler>(this);
        // The canvas takes the keys (Escape and Space end the test).
        m_canvas->SetFocus();
    }
    event.Skip();
}

void TrackingTestFrame::readPose(const SCGlassesState& pose, float& value, float& x, float& y) const
{
    // Also false for a NaN, so that update does not get one as its value.
    if (pose.value > 0) {
        const DisplayPoint point = projectOntoDisplay(pose.pose, m_readiness.displayAngle);
        value = pose.value;
        x = point.x;
        y = point.y;
    } else {
        value = 0;
    }
}

// ---- the two tests ----------------------------------------------------------

HeadTrackingTestFrame::HeadTrackingTestFrame(wxWindow* parent)
    : TrackingTestFrame(parent, components::kHeadTrackingTestFrame.kind, kIncompleteLink)
{
}

const std::string& HeadTrackingTestFrame::firstImagePath() const
{
    static const std::string path = "Media/ControlPanel/Assets/Images/TrackingTest/Head-Eyeware-1.png";
    return path;
}

const std::string& HeadTrackingTestFrame::secondImagePath() const
{
    static const std::string path = "Media/ControlPanel/Assets/Images/TrackingTest/Head-Eyeware-2.png";
    return path;
}

void HeadTrackingTestFrame::readTarget(float& value, float& x, float& y)
{
    // The head test differs from the stylus test only in this pose, its pictures and the values
    // given to the constructor.
    readPose(m_readiness.glassesState, value, x, y);
}

StylusTrackingTestFrame::StylusTrackingTestFrame(wxWindow* parent)
    : TrackingTestFrame(parent, components::kStylusTrackingTestFrame.kind, kIncompleteLink)
{
}

const std::string& StylusTrackingTestFrame::firstImagePath() const
{
    static const std::string path = "Media/ControlPanel/Assets/Images/TrackingTest/Hand-Stylus-1.png";
    return path;
}

const std::string& StylusTrackingTestFrame::secondImagePath() const
{
    static const std::string path = "Media/ControlPanel/Assets/Images/TrackingTest/Hand-Stylus-2.png";
    return path;
}

void StylusTrackingTestFrame::readTarget(float& value, float& x, float& y)
{
    readPose(m_readiness.stylusState.pose, value, x, y);
}

// ---- registration -----------------------------------------------------------

void registerTrackingTestFrames()
{
    // The frames are made with plain new because wx deletes a top-level window itself once its
    // close event is let through.
    ComponentRegistry::setFrameFactory(kHeadTrackingTest,
                                       [](wxWindow* parent) { return new HeadTrackingTestFrame(parent); });
    ComponentRegistry::setFrameFactory(kStylusTrackingTest,
                                       [](wxWindow* parent) { return new StylusTrackingTestFrame(parent); });
}
