// What the camera-view windows (the viewers and the engineering console)
// share about their views: which acquired images a view shows, and the
// double-click that fills the window with one view and puts it back.
#pragma once

#include "GraphicsHelper/OpenGlCtrl.h"
#include "KvClientBase/SystemClientEvents.h"

#include <wx/gdicmn.h>

#include <mutex>
#include <vector>

namespace kivora::viewers {

// One view of a window with the rectangle it goes back to; camera -1 is
// the scene view.
struct HomedView {
    graphics::OpenGlCtrl* view = nullptr;
    int camera = -1;
    graphics::RECT home{};
};

// The camera view an image goes to, or -1: no pixels, a camera outside
// 0..5, or another camera than the selected one while a view is enlarged
// are dropped; cameras 4 and 5 are accepted and not shown (-1 too).
int imageTargetCamera(const SystemClientEvents::AcquiredImageEventArgs& image, bool maximised,
                      int selectedCamera, int cameraViews);

// The image rule over the camera views (indexed by camera): copies an
// accepted image into its view's back image under the view lock. True
// when the image was accepted (shown or not).
bool showAcquiredImage(const SystemClientEvents::AcquiredImageEventArgs& image, bool maximised,
                       int selectedCamera, const std::vector<graphics::OpenGlCtrl*>& cameraViews,
                       std::mutex& viewLock);

struct ViewToggleResult {
    bool acted = false;
    bool maximised = false;
    int selectedCamera = -1;
};

// The double-click on `control` (left button only, one of `views`): a
// view away from the top-left corner fills the client area, the enlarged
// one goes back to its home rectangle. The view is raised, shown, rebuilt
// for a width x height grey image, fitted and drawn (rebuilding and
// drawing under the view lock).
ViewToggleResult toggleView(const std::vector<HomedView>& views, unsigned flags,
                            graphics::OpenGlCtrl* control, const wxSize& clientArea, std::mutex& viewLock,
                            int width = 640, int height = 480);

} // namespace kivora::viewers
