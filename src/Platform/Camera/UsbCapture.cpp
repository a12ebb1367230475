/*
 * Gives the process one capture layer, made at first use under a lock, and holds both
 * implementations of it. The simulated layer renders a scene camera per device and counts opens,
 * closes and copies under one mutex. The V4L2 layer lists the video nodes in its constructor and
 * gives each device its own mutex and grabbing thread. A caller opens a device, polls it, which
 * starts the capture, and then copies the newest frame. In the V4L2 layer the thread stores
 * flipped frames, and closing joins it before the capture object is released.
 */
#include "Platform/Camera/UsbCapture.h"

#include "Platform/Environment/Environment.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/videodev2.h>
#include <map>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace kivora::platform {

namespace {
// Guards g_instance, so that two threads asking at the same moment cannot each make a layer.
std::mutex g_instanceMutex;
// Null until the first call of instance() or a successful install(); never replaced after that, so
// references handed out stay valid.
std::unique_ptr<CaptureLayer> g_instance;
}  // namespace

CaptureLayer& CaptureLayer::instance() {
    std::lock_guard<std::mutex> l(g_instanceMutex);
    if (!g_instance) {
        // An unset variable compares unequal to the text, so the V4L2 layer is the default. The
        // variable is read once, when the layer is made; later changes have no effect.
        if (getEnv("KIVORA_USB_CAPTURE") == "simulated")
            g_instance = std::make_unique<SimulatedCaptureLayer>(SimulatedCaptureLayer::stationDevices());
        else
            g_instance = makeV4l2CaptureLayer();
    }
    return *g_instance;
}

// Succeeds at most once, and not after instance() has made a layer, since callers may already hold
// a reference to it. A rejected layer is destroyed on return, because the argument owns it.
bool CaptureLayer::install(std::unique_ptr<CaptureLayer> layer) {
    std::lock_guard<std::mutex> l(g_instanceMutex);
    if (g_instance || !layer) return false;
    g_instance = std::move(layer);
    return true;
}

// ---- simulated layer -----------------------------------------------------------

SimulatedCaptureLayer::SimulatedCaptureLayer(std::vector<Device> devices, scene::Scene scene)
    : m_scene(std::move(scene)) {
    // Each state starts closed, with its three counters at zero. The list does not grow after
    // construction, so a checked index stays valid for the layer's life.
    for (auto& d : devices) m_devices.push_back({std::move(d)});
}

std::vector<SimulatedCaptureLayer::Device> SimulatedCaptureLayer::stationDevices() {
    std::vector<Device> out;
    for (int i = 0; i < 4; ++i) {
        Device d;
        const std::string name = "Sim Camera " + std::to_string(i);
        d.name.assign(name.begin(), name.end());
        // Device order is acquisition order, which need not be the order of the rig's camera
        // numbers; the table translates from one to the other.
        d.cameraNumber = scene::Rig::kAcquisitionCameraNumber[i];
        out.push_back(d);
    }
    return out;
}

int SimulatedCaptureLayer::deviceCount() {
    std::lock_guard<std::mutex> l(m_mutex);
    return int(m_devices.size());
}

CaptureMediaType SimulatedCaptureLayer::mediaType(int device, int index) {
    std::lock_guard<std::mutex> l(m_mutex);
    // One media type exists per device, at index 0. Any other index gives the all-zero type that
    // marks the end of the list.
    if (!valid(device) || index != 0) return {};
    return m_devices[size_t(device)].dev.type;
}

// Takes the device's exact size and nothing else; the frame rate is ignored. Opening a device
// again stops its capturing until the next poll and counts as a further open.
bool SimulatedCaptureLayer::open(int device, int width, int height, unsigned) {
    std::lock_guard<std::mutex> l(m_mutex);
    if (!valid(device)) return false;
    State& s = m_devices[size_t(device)];
    if (s.dev.failOpen || width != s.dev.type.width || height != s.dev.type.height) return false;
    // With reportsClosed set, the call still returns true and is counted, but isOpen, pollNewFrame
    // and copyFrame then treat the device as closed.
    s.open = !s.dev.reportsClosed;
    s.capturing = false;
    ++s.opens;
    return true;
}

bool SimulatedCaptureLayer::isOpen(int device) {
    std::lock_guard<std::mutex> l(m_mutex);
    return valid(device) && m_devices[size_t(device)].open;
}

bool SimulatedCaptureLayer::pollNewFrame(int device) {
    std::lock_guard<std::mutex> l(m_mutex);
    if (!valid(device) || !m_devices[size_t(device)].open) return false;
    // Polling is what starts capturing: copyFrame refuses an open device that has not been polled
    // since it was opened.
    m_devices[size_t(device)].capturing = true;
    return m_devices[size_t(device)].dev.hasFrames;
}

// Renders the scene at the device's present time without advancing it, so repeated calls between
// two copies show the same moment.
cv::Mat SimulatedCaptureLayer::currentImage(int device) const {
    std::lock_guard<std::mutex> l(m_mutex);
    if (!valid(device)) return {};
    const State& s = m_devices[size_t(device)];
    scene::CameraModel cam;
    // A camera number the rig does not know leaves the default camera model in place.
    if (const auto* c = m_scene.rig.byNumber(s.dev.cameraNumber)) cam = *c;
    const double fps = s.dev.type.frameRateDenominator
                           ? double(s.dev.type.frameRateNumerator) / s.dev.type.frameRateDenominator
                           : 30.0;
    // Time runs by copied frames, not by the clock: at 30/1 frames a second, 45 copies put the
    // scene at 1.5 s. The lower bound of 1 keeps a zero rate from dividing by zero.
    cv::Mat img = scene::renderColour(cam, m_scene.markersAt(s.copies / std::max(1.0, fps)));
    if (img.cols != s.dev.type.width || img.rows != s.dev.type.height)
        cv::resize(img, img, cv::Size(s.dev.type.width, s.dev.type.height));
    return img;
}

bool SimulatedCaptureLayer::copyFrame(int device, unsigned char* bgr, int width, int height) {
    {
        // This lock must end before currentImage, which takes the same non-recursive mutex;
        // holding it across the call would deadlock.
        std::lock_guard<std::mutex> l(m_mutex);
        if (!valid(device) || !bgr) return false;
        const State& s = m_devices[size_t(device)];
        if (!s.open || !s.capturing || !s.dev.hasFrames || width != s.dev.type.width ||
            height != s.dev.type.height)
            return false;
    }
    const cv::Mat img = currentImage(device);  // top-down: the bottom-up buffer reversed
    std::lock_guard<std::mutex> l(m_mutex);
    std::memcpy(bgr, img.data, size_t(width) * size_t(height) * 3);
    // Counting after the copy makes the first frame show time 0, and moves the scene one frame
    // interval on for the next.
    ++m_devices[size_t(device)].copies;
    return true;
}

std::u16string SimulatedCaptureLayer::deviceName(int device) {
    std::lock_guard<std::mutex> l(m_mutex);
    return valid(device) ? m_devices[size_t(device)].dev.name : std::u16string();
}

bool SimulatedCaptureLayer::exposure(int device, CaptureExposure& out) {
    std::lock_guard<std::mutex> l(m_mutex);
    out = {};
    if (!valid(device)) return false;
    out = m_devices[size_t(device)].dev.exposure;
    return true;
}

bool SimulatedCaptureLayer::setExposure(int device, long value) {
    std::lock_guard<std::mutex> l(m_mutex);
    if (!valid(device)) return false;
    m_devices[size_t(device)].dev.exposure.value = value;
    return true;
}

void SimulatedCaptureLayer::close(int device) {
    std::lock_guard<std::mutex> l(m_mutex);
    // Closing a closed device is not counted, so closes tells how many times an open device was
    // really shut.
    if (!valid(device) || !m_devices[size_t(device)].open) return;
    m_devices[size_t(device)].open = false;
    m_devices[size_t(device)].capturing = false;
    ++m_devices[size_t(device)].closes;
}

int SimulatedCaptureLayer::copies(int device) const {
    std::lock_guard<std::mutex> l(m_mutex);
    return valid(device) ? m_devices[size_t(device)].copies : 0;
}
int SimulatedCaptureLayer::opens(int device) const {
    std::lock_guard<std::mutex> l(m_mutex);
    return valid(device) ? m_devices[size_t(device)].opens : 0;
}
int SimulatedCaptureLayer::closes(int device) const {
    std::lock_guard<std::mutex> l(m_mutex);
    return valid(device) ? m_devices[size_t(device)].closes : 0;
}
long SimulatedCaptureLayer::exposureValue(int device) const {
    std::lock_guard<std::mutex> l(m_mutex);
    return valid(device) ? m_devices[size_t(device)].dev.exposure.value : 0;
}

// ---- V4L2 layer over OpenCV --------------------------------------------------------

namespace {

// Reaches cameras through OpenCV for frames and through direct ioctl calls for formats and
// exposure. Device indices are positions in m_devs, not node numbers: with only /dev/video0 and
// /dev/video2 usable, index 1 is node 2.
class V4l2CaptureLayer : public CaptureLayer {
public:
    V4l2CaptureLayer() {
        // Devices are enumerated once; the list does not change afterwards.
        for (int i = 0; i < 64; ++i) {
            const std::string path = "/dev/video" + std::to_string(i);
            if (::access(path.c_str(), F_OK) != 0) continue;
            auto dp = std::make_unique<Dev>();
            Dev& d = *dp;
            d.node = i;
            d.path = path;
            std::ifstream nameFile("/sys/class/video4linux/video" + std::to_string(i) + "/name");
            std::string name;
            std::getline(nameFile, name);
            d.name.assign(name.begin(), name.end());
            // Opened briefly, just to ask for the present format and rate. If this fails, the
            // width stays 0 and the node is left out below.
            const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
            if (fd >= 0) {
                v4l2_format fmt{};
                fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
                if (::ioctl(fd, VIDIOC_G_FMT, &fmt) == 0) {
                    d.type.width = int(fmt.fmt.pix.width);
                    d.type.height = int(fmt.fmt.pix.height);
                }
                v4l2_streamparm parm{};
                parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
                // A zero numerator would become a zero denominator of the rate, so it is skipped.
                // A frame time of 1/30 s is stored as the rate 30/1.
                if (::ioctl(fd, VIDIOC_G_PARM, &parm) == 0 && parm.parm.capture.timeperframe.numerator) {
                    // time per frame is the inverse of the frame rate
                    d.type.frameRateNumerator = parm.parm.capture.timeperframe.denominator;
                    d.type.frameRateDenominator = parm.parm.capture.timeperframe.numerator;
                }
                ::close(fd);
            }
            // Nodes without a video capture format, such as metadata nodes, keep width 0 and get
            // no index.
            if (d.type.width > 0) m_devs.push_back(std::move(dp));
        }
    }
    ~V4l2CaptureLayer() override {
        // Destroying a std::thread that is still joinable ends the process, so every device is
        // closed first.
        for (int i = 0; i < int(m_devs.size()); ++i) close(i);
    }

    int deviceCount() override { return int(m_devs.size()); }
    CaptureMediaType mediaType(int device, int index) override {
        if (!valid(device) || index != 0) return {};
        return m_devs[size_t(device)]->type;
    }
    // Closes the device before trying, so a failed open leaves it closed rather than in its former
    // state. The new capture is set up in a local object and handed over under the lock once its
    // size is confirmed.
    bool open(int device, int width, int height, unsigned frameRate) override {
        if (!valid(device)) return false;
        close(device);
        Dev& d = *m_devs[size_t(device)];
        auto cap = std::make_unique<cv::VideoCapture>();
        try {
            if (!cap->open(d.node, cv::CAP_V4L2)) return false;
            cap->set(cv::CAP_PROP_FRAME_WIDTH, width);
            cap->set(cv::CAP_PROP_FRAME_HEIGHT, height);
            if (frameRate) cap->set(cv::CAP_PROP_FPS, frameRate);
            // A driver may pick another size than the one asked for, so the size is read back and
            // a mismatch fails the open. The frame rate is only a request and is not checked.
            if (int(cap->get(cv::CAP_PROP_FRAME_WIDTH)) != width ||
                int(cap->get(cv::CAP_PROP_FRAME_HEIGHT)) != height)
                return false;
        } catch (const cv::Exception&) {
            return false;
        }
        std::lock_guard<std::mutex> l(d.mutex);
        d.capture = std::move(cap);
        d.width = width;
        d.height = height;
        return true;
    }
    bool isOpen(int device) override {
        if (!valid(device)) return false;
        std::lock_guard<std::mutex> l(m_devs[size_t(device)]->mutex);
        return m_devs[size_t(device)]->capture != nullptr;
    }
    bool pollNewFrame(int device) override {
        if (!valid(device)) return false;
        Dev& d = *m_devs[size_t(device)];
        std::lock_guard<std::mutex> l(d.mutex);
        if (!d.capture) return false;
        // The thread starts at the first poll after an open. The stop flag must be cleared before
        // that, as the last close left it set.
        if (!d.grabber.joinable()) {
            d.stop = false;
            d.grabber = std::thread([&d] { grab(d); });
        }
        // Reading the flag clears it, so a frame is reported once; several frames arriving between
        // two polls count as one.
        const bool fresh = d.fresh;
        d.fresh = false;
        return fresh;
    }
    // Does not consume the frame: until a newer one arrives, further calls copy the same pixels.
    bool copyFrame(int device, unsigned char* bgr, int width, int height) override {
        if (!valid(device) || !bgr) return false;
        Dev& d = *m_devs[size_t(device)];
        std::lock_guard<std::mutex> l(d.mutex);
        if (d.newest.empty() || d.newest.cols != width || d.newest.rows != height ||
            d.newest.type() != CV_8UC3)
            return false;
        // The held buffer is bottom-up; hand out top-down rows.
        const size_t row = size_t(width) * 3;
        // With 480 rows, output row 0 comes from held row 479. Copying by row also allows for
        // padding between the rows of the held image.
        for (int y = 0; y < height; ++y)
            std::memcpy(bgr + size_t(y) * row, d.newest.ptr(height - 1 - y), row);
        return true;
    }
    std::u16string deviceName(int device) override {
        return valid(device) ? m_devs[size_t(device)]->name : std::u16string();
    }
    // Uses its own descriptor on the node, so it works whether or not the device is open for
    // capture.
    bool exposure(int device, CaptureExposure& out) override {
        out = {};
        if (!valid(device)) return false;
        const int fd = ::open(m_devs[size_t(device)]->path.c_str(), O_RDWR | O_NONBLOCK);
        if (fd < 0) return false;
        v4l2_queryctrl q{};
        q.id = V4L2_CID_EXPOSURE_ABSOLUTE;
        bool ok = ::ioctl(fd, VIDIOC_QUERYCTRL, &q) == 0;
        if (ok) {
            out.minimum = q.minimum;
            out.maximum = q.maximum;
            v4l2_control c{};
            c.id = q.id;
            // If the value cannot be read, the control's default stands in for it and the call
            // still succeeds.
            out.value = ::ioctl(fd, VIDIOC_G_CTRL, &c) == 0 ? c.value : q.default_value;
        }
        ::close(fd);
        return ok;
    }
    bool setExposure(int device, long value) override {
        if (!valid(device)) return false;
        const int fd = ::open(m_devs[size_t(device)]->path.c_str(), O_RDWR | O_NONBLOCK);
        if (fd < 0) return false;
        v4l2_control c{};
        c.id = V4L2_CID_EXPOSURE_ABSOLUTE;
        c.value = int(value);
        const bool ok = ::ioctl(fd, VIDIOC_S_CTRL, &c) == 0;
        ::close(fd);
        return ok;
    }
    // Stops the grabber, then frees the capture and the held frame. May be called on a device that
    // is already closed, as open and the destructor do.
    void close(int device) override {
        if (!valid(device)) return;
        Dev& d = *m_devs[size_t(device)];
        std::thread grabber;
        {
            std::lock_guard<std::mutex> l(d.mutex);
            d.stop = true;
            // Moving the thread out leaves d.grabber not joinable, which lets a later poll start a
            // new one.
            grabber = std::move(d.grabber);
        }
        // Joined without the lock, because the grabber needs the same mutex to store its last
        // frame. The capture may be freed only afterwards, since the grabber reads through a raw
        // pointer to it.
        if (grabber.joinable()) grabber.join();
        std::lock_guard<std::mutex> l(d.mutex);
        d.capture.reset();
        d.newest.release();
    }

private:
    // Held through a pointer in m_devs: the mutex and atomic cannot be moved, and the grabber
    // keeps a reference to its Dev.
    struct Dev {
        int node = 0;
        std::string path;
        std::u16string name;
        CaptureMediaType type;
        std::mutex mutex;
        std::unique_ptr<cv::VideoCapture> capture;
        std::thread grabber;
        std::atomic<bool> stop{false};
        bool fresh = false;
        cv::Mat newest;  // bottom-up BGR
        int width = 0, height = 0;
    };
    // Body of the grabbing thread. The blocking read runs without the lock, so polls and copies
    // need not wait for the camera.
    static void grab(Dev& d) {
        cv::Mat frame;
        while (!d.stop) {
            cv::VideoCapture* cap;
            {
                std::lock_guard<std::mutex> l(d.mutex);
                cap = d.capture.get();
            }
            if (!cap || !cap->read(frame) || frame.empty()) {
                // A failed read may return at once; the pause keeps the loop from using a whole
                // processor core.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            // A new image for each frame: newest shares its pixels, so flipping into a reused one
            // would write to them while copyFrame reads. The lock then covers just the handover.
            cv::Mat flipped;
            cv::flip(frame, flipped, 0);
            std::lock_guard<std::mutex> l(d.mutex);
            d.newest = flipped;
            d.fresh = true;
        }
    }
    bool valid(int device) const { return device >= 0 && device < int(m_devs.size()); }
    std::vector<std::unique_ptr<Dev>> m_devs;
};

}  // namespace

std::unique_ptr<CaptureLayer> makeV4l2CaptureLayer() { return std::make_unique<V4l2CaptureLayer>(); }

}  // namespace kivora::platform
