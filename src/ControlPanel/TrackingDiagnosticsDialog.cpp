/*
 * Shows four camera streams in a dialog, passing pixels from the client's image thread to OpenGL
 * canvases on the GUI thread. checkReadiness connects, registers the image handler and then builds
 * the screen. An accepted image is copied into its camera's buffer under m_lock, flagged in
 * m_fresh and announced by a queued event; that event's handler copies it on into the canvas,
 * which uploads it as a texture at its next paint. Images are accepted only while m_streaming is
 * set. Going back removes the handler before the close is queued.
 */
#include "ControlPanel/TrackingDiagnosticsDialog.h"

#include "ControlPanel/Browser.h"
#include "ControlPanel/CommonAlertDialog.h"
#include "ControlPanel/ComponentRegistry.h"
#include "ControlPanel/ComponentTable.h"
#include "ControlPanel/ControlPanelModel.h"
#include "ControlPanel/SupportLinks.h"

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/stattext.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <GL/gl.h>

#include <cstring>
#include <limits>

namespace {

const int kCanvasAttributes[] = {WX_GL_DOUBLEBUFFER,
                                 WX_GL_RGBA,
                                 WX_GL_BUFFER_SIZE,
                                 1,
                                 WX_GL_MIN_RED,
                                 8,
                                 WX_GL_MIN_GREEN,
                                 8,
                                 WX_GL_MIN_BLUE,
                                 8,
                                 0};

// The canvas's pixel format, or the display's default one where the
// display offers none such.
const int* canvasAttributes()
{
    return wxGLCanvas::IsDisplaySupported(kCanvasAttributes) ? kCanvasAttributes : nullptr;
}

// Indexed by camera number, so the order decides which camera appears in which placeholder: image
// index 0 goes to the NW canvas, 3 to the SE one.
const char* const kCanvasPlaceholders[TrackingDiagnosticsDialog::kCameraCount] = {
    "TrackingDiagnosticsNWCanvas", "TrackingDiagnosticsNECanvas", "TrackingDiagnosticsSWCanvas",
    "TrackingDiagnosticsSECanvas"};

constexpr uint32_t kSerialBufferSize = 100;

constexpr ComponentEntry kScreen = components::kTrackingDiagnosticsDialog;

} // namespace

void registerTrackingDiagnosticsScreen()
{
    ComponentRegistry::setDialogFactory(
        kScreen.kind, [](wxWindow* parent) { return std::make_unique<TrackingDiagnosticsDialog>(parent); });
}

const int TrackingDiagnosticsDialog::kCameraImagesReady = wxNewEventType();
const int TrackingDiagnosticsDialog::kCloseRequested = wxNewEventType();

// ---- CameraImageBuffer ------------------------------------------------------

bool CameraImageBuffer::assign(const uint8_t* pixels, uint32_t w, uint32_t h, uint32_t bpp)
{
    // Widened to 64 bits before multiplying: 70000 x 70000 x 1 is 4,900,000,000, which 32 bits
    // would wrap to 605,032,704 and let past the limit below.
    const uint64_t bytes = uint64_t(w) * h * bpp;
    if (bytes > uint64_t(std::numeric_limits<int32_t>::max()) || (bytes > 0 && !pixels))
        return false;
    const auto newSize = static_cast<int32_t>(bytes);
    // The byte count alone decides on a new array: 320 x 240 x 3 and 640 x 360 x 1 both take
    // 230400 bytes and can reuse one, so the shape fields are set on every successful call. An
    // empty image still gets a one-byte array, which keeps data non-null.
    if (newSize != size || !data) {
        data = std::make_unique<uint8_t[]>(newSize > 0 ? newSize : 1);
        size = newSize;
    }
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    bytesPerPixel = static_cast<int32_t>(bpp);
    if (newSize > 0)
        std::memcpy(data.get(), pixels, static_cast<size_t>(newSize));
    return true;
}

// ---- TrackingDiagnosticsGLCanvas -------------------------------------------

TrackingDiagnosticsGLCanvas::TrackingDiagnosticsGLCanvas(wxWindow* parent, wxWindowID id,
                                                         const wxPoint& position, const wxSize& size,
                                                         long style, const wxString& name)
    : wxGLCanvas(parent, id, canvasAttributes(), position, size, style, name)
{
    m_context = std::make_unique<wxGLContext>(this);
    Bind(wxEVT_PAINT, &TrackingDiagnosticsGLCanvas::onPaint, this);
    Bind(wxEVT_SIZE, [](wxSizeEvent& event) { event.Skip(); });
    Bind(wxEVT_ERASE_BACKGROUND, [](wxEraseEvent&) {});
}

TrackingDiagnosticsGLCanvas::~TrackingDiagnosticsGLCanvas()
{
    // A texture can only be deleted with its context current; where that is not possible the name
    // is left to go with m_context.
    if (m_texture && m_contextReady && IsShownOnScreen() && SetCurrent(*m_context))
        glDeleteTextures(1, &m_texture);
}

void TrackingDiagnosticsGLCanvas::setImage(const CameraImageBuffer& image)
{
    // Render knows two layouts, RGB for 3 bytes and luminance for 1. Rejecting the rest here keeps
    // the previous image on show.
    if (image.bytesPerPixel != 1 && image.bytesPerPixel != 3)
        return;
    if (m_image.assign(image))
        m_dirty = true;
}

// A context becomes current only on a realised window, so the state is set
// at the first paint.
void TrackingDiagnosticsGLCanvas::setUpContext()
{
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    // The visible depths are z from -0.1 to -10, which takes in Render's quad at z = -1. glOrtho
    // multiplies the current matrix, hence the identity loaded before it.
    glOrtho(-1, 1, -1, 1, 0.1, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    m_contextReady = true;
}

// Needs this canvas's context current and setUpContext done, both arranged by onPaint. Uploads
// only when setImage has stored something since the last paint, so several images between two
// paints cost one upload. Before the first image the canvas is just cleared.
void TrackingDiagnosticsGLCanvas::Render()
{
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_TEXTURE_2D);
    if (m_dirty) {
        if (m_texture)
            glDeleteTextures(1, &m_texture);
        glGenTextures(1, &m_texture);
        glBindTexture(GL_TEXTURE_2D, m_texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
        // No mipmaps are made, and the default minifying filter needs them; without this line the
        // texture would be incomplete and could not be sampled.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // Rows are packed: grey rows of any width and RGB rows of 3·w bytes.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        const GLenum format = m_image.bytesPerPixel == 3 ? GL_RGB : GL_LUMINANCE;
        glTexImage2D(GL_TEXTURE_2D, 0, format, m_image.width, m_image.height, 0, format, GL_UNSIGNED_BYTE,
                     m_image.data.get());
        m_dirty = false;
    } else if (!m_texture) {
        glDisable(GL_TEXTURE_2D);
        return;
    } else {
        glBindTexture(GL_TEXTURE_2D, m_texture);
    }
    glColor3f(1, 1, 1);
    glBegin(GL_QUADS);
    // Texture coordinate t = 0 is the first row in memory, and it is tied to y = 1, the upper
    // edge; swapping the t values would turn the picture upside down.
    glTexCoord2f(0, 1);
    glVertex3f(-1, -1, -1);
    glTexCoord2f(0, 0);
    glVertex3f(-1, 1, -1);
    glTexCoord2f(1, 0);
    glVertex3f(1, 1, -1);
    glTexCoord2f(1, 1);
    glVertex3f(1, -1, -1);
    glEnd();
    glDisable(GL_TEXTURE_2D);
}

void TrackingDiagnosticsGLCanvas::onPaint(wxPaintEvent& event)
{
    wxPaintDC dc(this);
    if (IsShownOnScreen() && SetCurrent(*m_context)) {
        if (!m_contextReady)
            setUpContext();
        const wxSize size = GetClientSize();
        glViewport(0, 0, size.GetWidth(), size.GetHeight());
        Render();
        glFlush();
        SwapBuffers();
    }
    event.Skip();
}

// ---- TrackingDiagnosticsDialog ---------------------------------------------

TrackingDiagnosticsDialog::TrackingDiagnosticsDialog(wxWindow* parent)
    : ControlPanelComponentDialog(parent, kScreen.titleImageName, kScreen.kind, kScreen.kind)
{
    // Ties the callback to this object. The client is later given the record's address, so the
    // dialog must stay alive until the handler is removed.
    m_handlerRecord =
        SystemClientEvents::AcquiredImageEventHandler::from<&TrackingDiagnosticsDialog::onAcquiredImage>(
            this);
    Bind(wxEVT_SHOW, &TrackingDiagnosticsDialog::onShow, this);
    Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent& event) { event.Skip(); });
    Bind(wxEVT_THREAD, &TrackingDiagnosticsDialog::onImagesReady, this, kCameraImagesReady);
    Bind(wxEVT_THREAD, &TrackingDiagnosticsDialog::onCloseRequested, this, kCloseRequested);
}

TrackingDiagnosticsDialog::~TrackingDiagnosticsDialog()
{
    // Does nothing when onBack has already removed the handler. It runs before the members go, as
    // the image thread could otherwise still use the lock and buffers.
    unregisterImageHandler();
    m_disabler.reset();
}

bool TrackingDiagnosticsDialog::checkReadiness()
{
    if (!m_readiness.check(kScreen.readinessLevel) || !registerImageHandler())
        return false;
    buildScreen();
    return true;
}

void TrackingDiagnosticsDialog::describeFailure(CommonAlertDialog& alert)
{
    describeReadinessFailure(alert, m_readiness.error, DiagnosticsReadinessFailure);
}

bool TrackingDiagnosticsDialog::registerImageHandler()
{
    ControlPanelModel& model = ControlPanelModel::getInstance();
    // Blocks the GUI thread for up to 100 pauses of 100 ms, about ten seconds. Images may arrive
    // as soon as it succeeds; they are dropped until onShow turns streaming on.
    for (int attempt = 0; attempt < kRegisterAttempts && !m_registered; ++attempt) {
        if (model.systemClient().addAcquiredImageHandler(m_readiness.systemClient, &m_handlerRecord) ==
            SCTW_OK)
            m_registered = true;
        else
            model.clock().sleepMs(kRegisterPauseMs);
    }
    return m_registered;
}

void TrackingDiagnosticsDialog::buildScreen()
{
    if (!wxXmlResource::Get()->LoadDialog(this, componentParent(), kScreen.layoutName))
        return;
    // Makes the Escape key act as the Back button, so both leave through onBack.
    SetEscapeId(XRCID("TrackingDiagnosticsBackButton"));
    wxWindow* panel = FindWindow(XRCID("TrackingDiagnosticsPanel"));
    if (!panel)
        panel = this;
    for (int camera = 0; camera < kCameraCount; ++camera) {
        // Made in its placeholder's container at once: a GL window that GTK
        // moves to another parent after it was made presents nothing.
        wxWindow* container = panel->FindWindow(wxString(kCanvasPlaceholders[camera]) + "_container");
        if (container)
            m_canvases[camera] = new TrackingDiagnosticsGLCanvas(container, wxID_ANY, wxDefaultPosition,
                                                                 wxSize(320, 240), 0, "GLCanvas");
    }
    setSerialText(0, "TrackingDiagnosticsVelmoraSerialText");
    setSerialText(1, "TrackingDiagnosticsStylusSerialText");
    Bind(wxEVT_BUTTON, &TrackingDiagnosticsDialog::onHelp, this, XRCID("TrackingDiagnosticsHelpButton"));
    Bind(wxEVT_BUTTON, &TrackingDiagnosticsDialog::onBack, this, XRCID("TrackingDiagnosticsBackButton"));
    Layout();
    Fit();
}

void TrackingDiagnosticsDialog::setSerialText(int type, const char* control)
{
    char serial[kSerialBufferSize] = {};
    if (ControlPanelModel::getInstance().systemClient().getSerialNumber(m_readiness.systemClient, type,
                                                                        serial, kSerialBufferSize) != SCTW_OK)
        return;
    serial[kSerialBufferSize - 1] = '\0';
    if (auto* text = dynamic_cast<wxStaticText*>(FindWindow(XRCID(control))))
        text->SetLabel(wxString::FromUTF8(serial));
}

void TrackingDiagnosticsDialog::onAcquiredImage(const SystemClientEvents::AcquiredImageEventArgs& image)
{
    std::lock_guard lock(m_lock);
    const int camera = image.cameraIndex;
    // A camera whose last image is still waiting refuses newer ones, so a slow GUI thread is not
    // flooded with events. The range tests come before m_fresh[camera] and guard the index.
    if (!m_streaming || camera < 0 || camera >= kCameraCount || m_fresh[camera])
        return;
    if (!m_buffers[camera].assign(image.pixels, image.width, image.height, image.bytesPerPixel))
        return;
    m_fresh[camera] = true;
    wxQueueEvent(this, new wxThreadEvent(wxEVT_THREAD, kCameraImagesReady));
}

void TrackingDiagnosticsDialog::uploadCameraImages()
{
    // Remembers which canvases got an image, so that Refresh is called outside the lock and the
    // image thread is not held up by it.
    std::array<bool, kCameraCount> handed{};
    {
        std::lock_guard lock(m_lock);
        for (int camera = 0; camera < kCameraCount; ++camera) {
            if (m_fresh[camera] && m_canvases[camera]) {
                m_canvases[camera]->setImage(m_buffers[camera]);
                handed[camera] = true;
            }
        }
    }
    for (int camera = 0; camera < kCameraCount; ++camera) {
        if (handed[camera])
            m_canvases[camera]->Refresh(true);
    }
    std::lock_guard lock(m_lock);
    m_fresh.fill(false);
}

bool TrackingDiagnosticsDialog::unregisterImageHandler()
{
    if (!m_registered || m_unregistered)
        return false;
    {
        std::lock_guard lock(m_lock);
        m_streaming = false;
    }
    // Without the lock: the client holds its image lock while it calls
    // onAcquiredImage, and the removal waits for that lock.
    ControlPanelModel::getInstance().systemClient().removeAcquiredImageHandler(m_readiness.systemClient,
                                                                               &m_handlerRecord);
    m_unregistered = true;
    return true;
}

bool TrackingDiagnosticsDialog::streaming()
{
    std::lock_guard lock(m_lock);
    return m_streaming;
}

bool TrackingDiagnosticsDialog::pending(int camera)
{
    std::lock_guard lock(m_lock);
    return camera >= 0 && camera < kCameraCount && m_fresh[camera];
}

void TrackingDiagnosticsDialog::onShow(wxShowEvent& event)
{
    if (event.IsShown()) {
        showTitleImage();
        // Streaming starts from the event loop, after the handling of this show event has
        // finished.
        CallAfter([this] {
            std::lock_guard lock(m_lock);
            m_streaming = true;
        });
    } else {
        std::lock_guard lock(m_lock);
        m_streaming = false;
    }
    event.Skip();
}

void TrackingDiagnosticsDialog::onImagesReady(wxThreadEvent&)
{
    if (IsShownOnScreen()) {
        uploadCameraImages();
        return;
    }
    // Hidden: the waiting images are dropped, or their cameras would take
    // no image again once the dialog shows.
    std::lock_guard lock(m_lock);
    m_fresh.fill(false);
}

void TrackingDiagnosticsDialog::onCloseRequested(wxThreadEvent& event)
{
    ++m_closeRequests;
    closeOnly(event);
}

void TrackingDiagnosticsDialog::onHelp(wxCommandEvent&)
{
    openInDefaultBrowser(kivora::controlpanel::screenHelpUrl(2));
}

void TrackingDiagnosticsDialog::onBack(wxCommandEvent& event)
{
    // True only on the first press, so one close request is queued however often the button is
    // pressed.
    if (unregisterImageHandler()) {
        // Queued rather than called, so the button's own event is finished with before the dialog
        // closes.
        wxQueueEvent(this, new wxThreadEvent(wxEVT_THREAD, kCloseRequested));
        if (!m_disabler)
            m_disabler = std::make_unique<wxWindowDisabler>();
    }
    event.Skip();
}
