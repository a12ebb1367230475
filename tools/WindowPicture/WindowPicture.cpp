// KvWindowPicture: saves a window of the X server DISPLAY names as a PNG.
//   KvWindowPicture TITLE FILE.png [--at=X,Y] [--until-marked=N]
// TITLE is the start of the window's title; the first top-level window
// whose title starts so is taken. --at moves it there first (an X server
// without a window manager stacks every window at 0,0) and raises it, so
// that its part of the screen shows the window itself. --until-marked
// retakes the picture until at least N of its dark views (black regions of
// more than 20,000 pixels, such as camera images) hold bright marks, for at
// most a minute: a viewer draws its first images some time after its window
// shows. Exit code: 0 when the picture was saved, 1 when there is no
// display, no such window, the views stayed unmarked (the last picture is
// saved) or the file cannot be written, 2 for a bad command line.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

int usage(const char* why)
{
    std::fprintf(stderr, "KvWindowPicture: %s\nusage: KvWindowPicture TITLE FILE.png [--at=X,Y] [--until-marked=N]\n",
                 why);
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

// The dark views of a picture (black regions larger than 20,000 pixels)
// that hold more than 20 bright pixels.
int markedViews(const cv::Mat& picture)
{
    cv::Mat dark, labels, stats, centroids;
    cv::inRange(picture, cv::Scalar(0, 0, 0), cv::Scalar(40, 40, 40), dark);
    const int count = cv::connectedComponentsWithStats(dark, labels, stats, centroids);
    int marked = 0;
    for (int i = 1; i < count; ++i) {
        if (stats.at<int>(i, cv::CC_STAT_AREA) <= 20000)
            continue;
        const cv::Rect view(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                            stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
        cv::Mat bright;
        cv::inRange(picture(view), cv::Scalar(200, 200, 200), cv::Scalar(255, 255, 255), bright);
        if (cv::countNonZero(bright) > 20)
            ++marked;
    }
    return marked;
}

// The screen's part `window` covers, clipped to the screen; empty with a
// message on stderr when the window went away or is off the screen.
cv::Mat capture(Display* display, Window window)
{
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    int x = 0, y = 0;
    Window child = 0;
    if (!XGetWindowAttributes(display, window, &attributes) ||
        !XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child)) {
        std::fprintf(stderr, "KvWindowPicture: the window went away\n");
        return {};
    }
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
        return {};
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
    return picture;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 5)
        return usage("needs a title and a file");
    const std::string title = argv[1];
    const std::string file = argv[2];
    if (title.empty())
        return usage("the title is empty");
    if (file.size() < 5 || file.compare(file.size() - 4, 4, ".png") != 0)
        return usage("the file must end in .png");
    int atX = -1, atY = -1, marks = 0;
    for (int i = 3; i < argc; ++i) {
        char rest = 0;
        if (std::strncmp(argv[i], "--at=", 5) == 0) {
            if (std::sscanf(argv[i], "--at=%d,%d%c", &atX, &atY, &rest) != 2 || atX < 0 || atY < 0 ||
                atX > 16384 || atY > 16384)
                return usage("--at takes X,Y (whole numbers from 0 to 16384)");
        } else if (std::strncmp(argv[i], "--until-marked=", 15) == 0) {
            if (std::sscanf(argv[i], "--until-marked=%d%c", &marks, &rest) != 1 || marks < 1 || marks > 64)
                return usage("--until-marked takes a number of views from 1 to 64");
        } else {
            return usage("unknown option");
        }
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "KvWindowPicture: cannot open the display\n");
        return 1;
    }
    const Window window = findWindow(display, DefaultRootWindow(display), title);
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
    cv::Mat picture = capture(display, window);
    int marked = marks > 0 && !picture.empty() ? markedViews(picture) : 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!picture.empty() && marked < marks && std::chrono::steady_clock::now() < giveUp) {
        // A window mapped meanwhile lands on top (there is no window manager
        // to stack it elsewhere): raise this one again before each retake.
        XRaiseWindow(display, window);
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        picture = capture(display, window);
        marked = picture.empty() ? 0 : markedViews(picture);
    }
    XCloseDisplay(display);
    if (picture.empty())
        return 1;
    const std::string partial = file.substr(0, file.size() - 4) + ".part.png";
    if (!cv::imwrite(partial, picture) || std::rename(partial.c_str(), file.c_str()) != 0) {
        std::remove(partial.c_str());
        std::fprintf(stderr, "KvWindowPicture: cannot write %s\n", file.c_str());
        return 1;
    }
    std::printf("%s: %dx%d\n", file.c_str(), picture.cols, picture.rows);
    if (marked < marks) {
        std::fprintf(stderr, "KvWindowPicture: %d of the %d views wanted hold marks after a minute\n", marked, marks);
        return 1;
    }
    return 0;
}
