// The tracking diagnostics screen: the live images of the four tracking
// cameras, each in a GL canvas of its own, and the serial numbers of the
// display station and of the stylus. The system client hands the images to
// onAcquiredImage on its image thread; the dialog keeps the latest image of
// each camera under its lock and lets the GUI thread upload it.
#pragma once

#include "ControlPanel/ControlPanelComponent.h"
#include "ControlPanel/SystemReadiness.h"

#include "KvClientBase/SystemClientEvents.h"

#include <wx/glcanvas.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class wxWindowDisabler;

// The latest image of a camera; its array is reallocated only when the
// image's size changes.
struct CameraImageBuffer {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerPixel = 0;
    int32_t size = 0;
    std::unique_ptr<uint8_t[]> data;

    // False (and nothing copied) when the size does not fit the fields.
    bool assign(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t bytesPerPixel);
    bool assign(const CameraImageBuffer& other)
    {
        return assign(other.data.get(), other.width, other.height, other.bytesPerPixel);
    }
};

// A camera's image drawn as a texture over the whole canvas, first row at
// the top.
class TrackingDiagnosticsGLCanvas : public wxGLCanvas {
public:
    TrackingDiagnosticsGLCanvas(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size,
                                long style, const wxString& name);
    ~TrackingDiagnosticsGLCanvas() override;

    // Copies an image of 1 or 3 bytes per pixel for the next paint; other
    // images are ignored.
    void setImage(const CameraImageBuffer& image);
    const CameraImageBuffer& image() const { return m_image; }
    wxGLContext& context() { return *m_context; }
    void Render();

private:
    void onPaint(wxPaintEvent& event);
    void setUpContext();

    CameraImageBuffer m_image;
    bool m_dirty = false;
    unsigned m_texture = 0; // 0: none yet
    bool m_contextReady = false;
    std::unique_ptr<wxGLContext> m_context;
};

class TrackingDiagnosticsDialog : public ControlPanelComponentDialog {
public:
    static constexpr int kCameraCount = 4;
    static constexpr int kRegisterAttempts = 100;
    static constexpr int kRegisterPauseMs = 100;
    static const int kCameraImagesReady;
    static const int kCloseRequested;

    explicit TrackingDiagnosticsDialog(wxWindow* parent);
    ~TrackingDiagnosticsDialog() override;

    // The system client's image callback (its image thread).
    void onAcquiredImage(const SystemClientEvents::AcquiredImageEventArgs& image);
    // Hands the waiting images to their canvases and repaints them.
    void uploadCameraImages();
    // Removes the image handler once; whether it did now.
    bool unregisterImageHandler();

    TrackingDiagnosticsGLCanvas* canvas(int camera) const { return m_canvases[camera]; }
    bool registered() const { return m_registered; }
    bool streaming();
    bool pending(int camera);
    int closeRequests() const { return m_closeRequests; }
    const SystemReadiness& readiness() const { return m_readiness; }

protected:
    bool checkReadiness() override;
    void describeFailure(CommonAlertDialog& alert) override;

private:
    bool registerImageHandler();
    void buildScreen();
    void setSerialText(int type, const char* control);
    void onShow(wxShowEvent& event);
    void onImagesReady(wxThreadEvent& event);
    void onCloseRequested(wxThreadEvent& event);
    void onHelp(wxCommandEvent& event);
    void onBack(wxCommandEvent& event);

    SystemReadiness m_readiness;
    std::mutex m_lock;
    SystemClientEvents::AcquiredImageEventHandler m_handlerRecord;
    bool m_streaming = false;                              // (lock)
    std::array<CameraImageBuffer, kCameraCount> m_buffers; // (lock)
    std::array<bool, kCameraCount> m_fresh{};              // (lock)
    bool m_registered = false;
    bool m_unregistered = false;
    int m_closeRequests = 0;
    std::unique_ptr<wxWindowDisabler> m_disabler;
    std::array<TrackingDiagnosticsGLCanvas*, kCameraCount> m_canvases{};
};
