// KvWindowPicture: saves a window of the X server DISPLAY names as a PNG.
//   KvWindowPicture TITLE FILE.png [--at=X,Y]
// TITLE is the start of the window's title; the first top-level window
// whose title starts so is taken. --at moves it there first (an X server
// without a window manager stacks every window at 0,0) and raises it, so
// that its part of the screen shows the window itself. Exit code: 0 when the
// picture was saved, 1 when there is no display, no such window or the file
// cannot be written, 2 for a bad command line.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

int usage(const char* why)
{
    std::fprintf(stderr, "KvWindowPicture: %s\nusage: KvWindowPicture TITLE FILE.png [--at=X,Y]\n", why);
    return 2;
}

// The first window under `parent`, depth first, whose title starts with `title`.
Window findWindow(Display* display, Window parent, const std::string& title)
{
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            if (std::strncmp(name, title.c_str(), title.size()) == 0)
                found = children[i];
            XFree(name);
        }
        if (!found)
            found = findWindow(display, children[i], title);
    }
    if (children)
        XFree(children);
    return found;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4)
        return usage("needs a title and a file");
    const std::string title = argv[1];
    const std::string file = argv[2];
    if (title.empty())
        return usage("the title is empty");
    if (file.size() < 5 || file.compare(file.size() - 4, 4, ".png") != 0)
        return usage("the file must end in .png");
    int atX = -1, atY = -1;
    if (argc == 4) {
        char rest = 0;
        if (std::sscanf(argv[3], "--at=%d,%d%c", &atX, &atY, &rest) != 2 || atX < 0 || atY < 0 || atX > 16384 ||
            atY > 16384)
            return usage("--at takes X,Y (whole numbers from 0 to 16384)");
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "KvWindowPicture: cannot open the display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    const Window window = findWindow(display, root, title);
    if (!window) {
        std::fprintf(stderr, "KvWindowPicture: no window titled \"%s...\"\n", title.c_str());
        XCloseDisplay(display);
        return 1;
    }
    if (atX >= 0) {
        XMoveWindow(display, window, atX, atY);
        XRaiseWindow(display, window);
        XSync(display, False);
        // The program repaints what the move uncovered.
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    XWindowAttributes attributes{};
    int x = 0, y = 0;
    Window child = 0;
    if (!XGetWindowAttributes(display, window, &attributes) ||
        !XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child)) {
        std::fprintf(stderr, "KvWindowPicture: the window went away\n");
        XCloseDisplay(display);
        return 1;
    }
    // The screen's part the window covers, clipped to the screen.
    const int screenWidth = DisplayWidth(display, DefaultScreen(display));
    const int screenHeight = DisplayHeight(display, DefaultScreen(display));
    const int left = std::max(0, x), top = std::max(0, y);
    const int width = std::min(x + attributes.width, screenWidth) - left;
    const int height = std::min(y + attributes.height, screenHeight) - top;
    XImage* image = width > 0 && height > 0
                        ? XGetImage(display, root, left, top, unsigned(width), unsigned(height), AllPlanes, ZPixmap)
                        : nullptr;
    if (!image) {
        std::fprintf(stderr, "KvWindowPicture: the window is not on the screen\n");
        XCloseDisplay(display);
        return 1;
    }
    cv::Mat picture(height, width, CV_8UC3);
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column) {
            const unsigned long pixel = XGetPixel(image, column, row);
            picture.at<cv::Vec3b>(row, column) =
                cv::Vec3b(uint8_t(pixel & image->blue_mask), uint8_t((pixel & image->green_mask) >> 8),
                          uint8_t((pixel & image->red_mask) >> 16));
        }
    XDestroyImage(image);
    XCloseDisplay(display);
    const std::string partial = file.substr(0, file.size() - 4) + ".part.png";
    if (!cv::imwrite(partial, picture) || std::rename(partial.c_str(), file.c_str()) != 0) {
        std::remove(partial.c_str());
        std::fprintf(stderr, "KvWindowPicture: cannot write %s\n", file.c_str());
        return 1;
    }
    std::printf("%s: %dx%d\n", file.c_str(), width, height);
    return 0;
}
