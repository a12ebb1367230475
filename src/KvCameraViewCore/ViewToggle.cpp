/*
 * Decides which acquired image reaches which view and handles the double-click that enlarges a
 * view or puts it back. imageTargetCamera makes the choice and showAcquiredImage acts on it, while
 * toggleView resizes the window and rebuilds the view. Both paths change a view's image under the
 * caller's lock, which keeps them apart when they run on different threads.
 */
#include "KvCameraViewCore/ViewToggle.h"

#include <wx/glcanvas.h>

namespace kivora::viewers {

using graphics::OpenGlCtrl;
using graphics::RECT;

int imageTargetCamera(const SystemClientEvents::AcquiredImageEventArgs& image, bool maximised,
                      int selectedCamera, int cameraViews)
{
    // -2 means dropped, while -1 means accepted without a view: with four views, camera 2 gives 2
    // and camera 5 gives -1.
    if (!image.pixels || image.cameraIndex < 0 || image.cameraIndex > 5)
        return -2;
    if (maximised && image.cameraIndex != selectedCamera)
        return -2;
    return image.cameraIndex < cameraViews ? image.cameraIndex : -1;
}

bool showAcquiredImage(const SystemClientEvents::AcquiredImageEventArgs& image, bool maximised,
                       int selectedCamera, const std::vector<OpenGlCtrl*>& cameraViews, std::mutex& viewLock)
{
    const int camera = imageTargetCamera(image, maximised, selectedCamera, int(cameraViews.size()));
    if (camera == -2)
        return false;
    if (camera < 0 || !cameraViews[size_t(camera)])
        return true;
    std::lock_guard lock(viewLock);
    cameraViews[size_t(camera)]->SetBackImage(const_cast<unsigned char*>(image.pixels), int(image.width),
                                              int(image.height), int(image.width), false);
    return true;
}

ViewToggleResult toggleView(const std::vector<HomedView>& views, unsigned flags, OpenGlCtrl* control,
                            const wxSize& clientArea, std::mutex& viewLock, int width, int height)
{
    ViewToggleResult result;
    if (!(flags & graphics::MK_LBUTTON) || !control || !control->GetWindow())
        return result;
    const HomedView* found = nullptr;
    for (const HomedView& v : views) {
        if (v.view == control)
            found = &v;
    }
    if (!found)
        return result;
    wxWindow* window = control->GetWindow();
    const wxRect current = window->GetRect();
    result.acted = true;
    result.selectedCamera = found->camera;
    RECT next = found->home;
    // A view at 0, 0 counts as enlarged, so a home rectangle must start elsewhere: one at 10, 28
    // fills the client area, and the next double-click brings it back.
    if (current.x != 0 || current.y != 0) {
        next = {0, 0, clientArea.GetWidth(), clientArea.GetHeight()};
        result.maximised = true;
    }
    window->SetSize(wxRect(next.left, next.top, next.width(), next.height()));
    window->Raise();
    window->Show();
    {
        // The image thread writes the back image that this rebuilds.
        std::lock_guard lock(viewLock);
        control->ChangeImageParams(width, height, true, OpenGlCtrl::Grey8);
    }
    control->FitImage();
    // The first lock ended with its block; std::mutex is not recursive, so this thread must not
    // still hold it here.
    std::lock_guard lock(viewLock);
    control->DrawToScreen();
    return result;
}

} // namespace kivora::viewers
