/*
 * Captures grey images from webcams on one worker thread and hands them to a new-frame callback.
 * Attaching stops any earlier worker, rebuilds the camera list with its parallel settings lists,
 * and starts a new worker last. When a capture is due, the worker copies one colour channel of
 * each open camera into the shared image list, then calls the callback after dropping its locks.
 * Where both locks are needed, the cameras lock is taken before the frames lock. The worker also
 * reads the camera list unlocked, which relies on the list changing only after the worker is
 * joined.
 */
#include "KvImageAcquisitionUsb/ImageAcquisitionUsb.h"

#include "Internal/Reporting/Logger.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

using kivora::platform::CaptureExposure;
using kivora::platform::CaptureLayer;

namespace WebCamera {

UsbCamera::UsbCamera() {
    // Set before Disconnect runs, so its index test skips the close. Disconnect then gives the
    // other fields their unconnected values.
    deviceIndex = -1;
    Disconnect();
}

UsbCamera::~UsbCamera() { Disconnect(); }

// The serial is the capture layer's device index. When the open fails, deviceIndex keeps its
// earlier value, which is -1 for a new object, so the camera still counts as unconnected.
bool UsbCamera::Connect(int serial) {
    CaptureLayer& layer = CaptureLayer::instance();
    format = layer.mediaType(serial, 0);
    if (!layer.open(serial, format.width, format.height, format.frameRateNumerator)) return false;
    // Stored before the isOpen check so that Disconnect knows which device to close if the check
    // fails.
    deviceIndex = serial;
    if (!layer.isOpen(serial)) {
        Disconnect();
        return false;
    }
    const std::u16string wide = layer.deviceName(serial);
    name.clear();
    // Each UTF-16 unit is cut to its low byte, and at most 255 are kept. ASCII names come through
    // unchanged.
    for (size_t i = 0; i < wide.size() && i < 255; ++i) name.push_back(char(wide[i] & 0xFF));
    return true;
}

bool UsbCamera::Disconnect() {
    // The index goes back to -1 below, so a second Disconnect does not close the device again.
    if (deviceIndex >= 0) CaptureLayer::instance().close(deviceIndex);
    format = {};
    deviceIndex = -1;
    name = kUnconnected;
    return true;
}

bool UsbCamera::IsCapturing() const {
    return deviceIndex >= 0 && CaptureLayer::instance().isOpen(deviceIndex);
}

// Fills the caller's image in place. The result says whether the output has pixels, not whether a
// new frame arrived: when copyFrame fails, the previous pixels stay and the result is still true.
bool UsbCamera::Grab(cv::Mat& out) {
    if (!IsCapturing()) return false;
    CaptureLayer& layer = CaptureLayer::instance();
    layer.pollNewFrame(deviceIndex);
    cv::Mat bgr(format.height, format.width, CV_8UC3);
    // The size and type must match before extraction, because OpenCV would otherwise allocate new
    // memory for the output and the caller's wrapped buffer would get nothing. Channel 2 is red in
    // OpenCV's BGR order.
    if (layer.copyFrame(deviceIndex, bgr.data, format.width, format.height) && out.rows == bgr.rows &&
        out.cols == bgr.cols && out.type() == CV_8UC1)
        cv::extractChannel(bgr, out, 2);
    return !out.empty();
}

void UsbCamera::SetExposure(double value) {
    if (deviceIndex < 0) return;
    CaptureLayer& layer = CaptureLayer::instance();
    CaptureExposure e;
    if (!layer.exposure(deviceIndex, e)) return;
    // The fraction is dropped, then the value is clamped to the device's range. With a range of 1
    // to 200, 300.7 becomes 300 and then 200, and 0 becomes 1.
    long v = std::min(long(value), e.maximum);
    v = std::max(v, e.minimum);
    layer.setExposure(deviceIndex, v);
}

}  // namespace WebCamera

namespace Trevane {

namespace {
std::atomic<bool> s_firstPass{true};  // process-wide one-shot
}

ImageAcquisitionUsb::ImageAcquisitionUsb(kivora::Logger& logger, ImageSource source,
                                         ImageDestination destination)
    : ImageAcquisition(source, destination) {
    kivora::Logger::setInstance(&logger);
}

ImageAcquisitionUsb::~ImageAcquisitionUsb() {
    // The worker is stopped before any lock is taken: it needs both locks to
    // finish its pass.
    ReleaseAllCameras();
    {
        CriticalSectionRaii cameras(m_camerasLock);
        CriticalSectionRaii frames(m_framesLock);
        CloseAllSources();
    }
    m_cameras.clear();
}

double ImageAcquisitionUsb::capturePeriodMs(const kivora::platform::CaptureMediaType& format) {
    // Avoids a division by zero. A period of 0 makes a capture due on every pass, which leaves
    // kMinimumPassMs to limit the pace.
    if (format.frameRateDenominator == 0) return 0.0;
    return double(format.frameRateNumerator) / double(format.frameRateDenominator) * 0.5;
}

bool ImageAcquisitionUsb::Initialize(const std::vector<int>& serials, NewFrameFunction newFrame, void* context) {
    {
        CriticalSectionRaii cameras(m_camerasLock);
        // Stored before AttachCameras starts the new worker, which reads both without the lock. If
        // either one is null, the callback is not called.
        m_newFrame = newFrame;
        m_newFrameContext = context;
        for (size_t i = 0; i < serials.size(); ++i) {
            // Keyed by position in the request, not by serial: for serials {4, 7} the settings go
            // to entries 0 and 1.
            storeIlluminationEnabled(int(i), true);
            storeIlluminationMapValue(int(i), 0);
        }
    }
    return AttachCameras(serials);
}

bool ImageAcquisitionUsb::AttachCameras(const std::vector<int>& serials) {
    // The old worker must be joined first. Assigning a new thread to m_worker while it is still
    // joinable would terminate the process.
    if (!ReleaseAllCameras()) return false;
    CriticalSectionRaii cameras(m_camerasLock);
    // ReleaseAllCameras left this event set. Without the reset, the new worker would leave its
    // loop at the first test.
    m_quitEvent.reset();
    m_cameras.clear();
    m_cameras.resize(serials.size());
    const int n = int(serials.size());
    for (AtomicIntList* list : {&m_exposure, &m_threshold, &m_illumination, &m_exposureChanges,
                                &m_thresholdChanges, &m_illuminationChanges})
        list->resize(n);
    m_exposure.fill(0);
    m_threshold.fill(200);
    m_illumination.fill(15);
    m_exposureChanges.fill(0);
    m_thresholdChanges.fill(0);
    m_illuminationChanges.fill(0);
    for (int i = 0; i < n; ++i) {
        m_cameras[size_t(i)] = std::make_unique<WebCamera::UsbCamera>();
        WebCamera::UsbCamera& camera = *m_cameras[size_t(i)];
        // A camera that fails to connect keeps its slot, so positions still match the request.
        // Ready then reports false for the whole set.
        camera.Connect(serials[size_t(i)]);
        CaptureExposure e;
        const bool known = camera.deviceIndex >= 0 && CaptureLayer::instance().exposure(camera.deviceIndex, e);
        // Replaces the 0 filled in above with the device's current exposure. It stays 0 when the
        // device is not connected or cannot report one.
        m_exposure.exchange(i, known ? int(e.value) : 0);
    }
    try {
        // Started last, when the camera and settings lists are complete. The cameras lock is still
        // held here, so a first capture waits until this method returns.
        m_worker = std::thread([this] { workerLoop(); });
    } catch (const std::system_error&) {
        std::fprintf(stderr, "Could not create thread.\n");
        return false;
    }
    return true;
}

// Signals, joins, then disconnects. It must not be called from the new-frame callback, which runs
// on the worker, since a thread cannot join itself. Callers must not hold either lock, or the
// worker could wait for it forever.
bool ImageAcquisitionUsb::ReleaseAllCameras() {
    m_quitEvent.set();
    // Joined with no lock held, so a worker waiting for a lock can finish.
    if (m_worker.joinable()) m_worker.join();
    CriticalSectionRaii cameras(m_camerasLock);
    CriticalSectionRaii frames(m_framesLock);
    for (auto& camera : m_cameras)
        if (camera) camera->Disconnect();
    m_cameras.clear();
    return true;
}

// Returns null for an index out of range. The caller must hold the cameras lock while it uses the
// pointer, because a release destroys the camera.
WebCamera::UsbCamera* ImageAcquisitionUsb::get_camera(int i) {
    if (i < 0 || i >= int(m_cameras.size())) return nullptr;
    return m_cameras[size_t(i)].get();
}

void ImageAcquisitionUsb::workerLoop() {
    std::uint32_t code = std::uint32_t(-2);
    while (!m_quitEvent.isSignalled()) {
        m_secondTimer.start();
        // The code is not acted on, so a pass that threw is followed by the next one and does not
        // end the thread.
        code = threadWorker_SEH();
        m_secondTimer.stopAndRecord();
        m_averageSecondTimerMs.store(m_secondTimer.average());
        // Paced on the quit event: wait until the next capture is due.
        const double wait = std::max(double(kMinimumPassMs), msUntilCapture());
        // Adding 0.999 rounds up to whole milliseconds: 4.2 waits 5 and 4.0 waits 4. Rounding down
        // could wake the worker before the capture is due. Waiting on the quit event also lets a
        // release end the sleep early.
        if (m_quitEvent.wait(int(wait + 0.999))) break;
    }
    (void)code;
}

// Camera 0 sets the pace for the whole set. An overdue capture gives 0, not a negative wait.
double ImageAcquisitionUsb::msUntilCapture() {
    if (m_cameras.empty() || !m_cameras[0]) return double(kMinimumPassMs);
    return std::max(0.0, capturePeriodMs(m_cameras[0]->format) - m_frameTimer.elapsedMs());
}

std::uint32_t ImageAcquisitionUsb::threadWorker_SEH() {
    // Processor faults are not caught on this platform: a fault signal is
    // logged with its stack and ends the process.
    return threadWorker_CPP();
}

// An exception that left the thread function would terminate the process, so each kind is logged
// and turned into a nonzero code here. A completed pass returns 0.
std::uint32_t ImageAcquisitionUsb::threadWorker_CPP() {
    try {
        return threadWorker_core();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Caught exception: \"%s\" in: threadWorker_CPP\n", e.what());
        return std::uint32_t(-1);
    } catch (const char* text) {
        std::fprintf(stderr, "Caught exception: \"%s\" in: threadWorker_CPP\n", text ? text : "");
        return std::uint32_t(-2);
    } catch (unsigned long code) {
        std::fprintf(stderr, "Caught exception code: 0x%08X in: threadWorker_CPP\n", unsigned(code));
        return std::uint32_t(-3);
    } catch (...) {
        std::fprintf(stderr, "Caught unknown exception in: threadWorker_CPP\n");
        return std::uint32_t(-4);
    }
}

std::uint32_t ImageAcquisitionUsb::threadWorker_core() {
    if (s_firstPass.exchange(false)) m_frameTimer.start();
    if (!m_cameras.empty() && m_cameras[0] &&
        m_frameTimer.elapsedMs() >= capturePeriodMs(m_cameras[0]->format)) {
        // Stopped and restarted before the capture work, so the average measures the time from one
        // capture to the next, including the time spent copying.
        m_frameTimer.stopAndRecord();
        m_frameTimer.start();
        m_averageFramePeriodMs.store(m_frameTimer.average());
        if (m_imageSource == ImageSourceCameras) {
            {
                CriticalSectionRaii cameras(m_camerasLock);
                CriticalSectionRaii frames(m_framesLock);
                // Surplus images are freed before the list shrinks, while their entries are still
                // reachable. Going from 3 images to 2 cameras frees entry 2; when the list grows,
                // the loop does not run.
                for (size_t i = m_cameras.size(); i < m_imageList.size(); ++i) freeImage(m_imageList[i]);
                m_imageList.resize(m_cameras.size());
                for (size_t i = 0; i < m_cameras.size(); ++i) {
                    WebCamera::UsbCamera* camera = m_cameras[i].get();
                    // A camera that is not capturing is skipped, and its entry keeps the image it
                    // had.
                    if (!camera || !camera->IsCapturing()) continue;
                    Image& image = m_imageList[i];
                    const int w = camera->format.width, h = camera->format.height;
                    // Buffers are reused until the size changes. Rows have no padding at 8 bits
                    // per pixel, so a 640 x 480 camera gets a step of 640 and 307200 bytes.
                    if (image.width != w || image.height != h || !image.pixels)
                        allocateImage(image, w, h, w, 8, size_t(w) * size_t(h));
                    // Wraps the list's own buffer without copying, so Grab writes straight into
                    // the shared image.
                    cv::Mat view(image.height, image.width, CV_8UC1, image.pixels, size_t(image.step));
                    camera->Grab(view);
                }
            }
            // Counts capture rounds, not delivered frames: it goes up once per round however many
            // cameras gave new pixels.
            ++m_frameGroupNumber;
            m_lastFrameTimeMs.store(kivora::getPerformanceTimeMs());
        }
    }
    // Runs on every completed pass, even when no capture was due, and after both locks are
    // released, so the callback can read images without blocking on this thread.
    if (m_newFrame && m_newFrameContext) m_newFrame(m_newFrameContext);
    return 0;
}

// True only when there is at least one camera and every one of them is open.
bool ImageAcquisitionUsb::Ready() {
    CriticalSectionRaii cameras(m_camerasLock);
    if (m_cameras.empty()) return false;
    for (const auto& camera : m_cameras)
        if (!camera || camera->deviceIndex < 0 || !CaptureLayer::instance().isOpen(camera->deviceIndex))
            return false;
    return true;
}

// Also stops the worker, so capturing again needs a new Initialize.
void ImageAcquisitionUsb::CloseSourceCameras() { ReleaseAllCameras(); }

std::vector<int> ImageAcquisitionUsb::AvailableCameras() {
    std::vector<int> serials;
    // With 3 devices the list is 0, 1, 2. These are the numbers Connect accepts as serials.
    for (int i = 0; i < CaptureLayer::instance().deviceCount(); ++i) serials.push_back(i);
    return serials;
}

int ImageAcquisitionUsb::GetNumAvailableCameras() { return CaptureLayer::instance().deviceCount(); }

// Counts slots, including those whose camera did not connect. Ready tells whether all of them are
// open.
int ImageAcquisitionUsb::GetNumConnectedCameras() {
    CriticalSectionRaii cameras(m_camerasLock);
    return int(m_cameras.size());
}

const char* ImageAcquisitionUsb::GetCameraName(int i) {
    CriticalSectionRaii cameras(m_camerasLock);
    WebCamera::UsbCamera* c = get_camera(i);
    // Points into the camera's own string and outlives the lock taken here, so it must not be kept
    // across a release or a new attach.
    return c ? c->name.c_str() : nullptr;
}

int ImageAcquisitionUsb::GetCameraSerialNumber(int i) {
    CriticalSectionRaii cameras(m_camerasLock);
    return get_camera(i) ? i : -1;
}

int ImageAcquisitionUsb::GetCameraWidth(int i) {
    CriticalSectionRaii cameras(m_camerasLock);
    WebCamera::UsbCamera* c = get_camera(i);
    return c ? c->format.width : -1;
}

int ImageAcquisitionUsb::GetCameraHeight(int i) {
    CriticalSectionRaii cameras(m_camerasLock);
    WebCamera::UsbCamera* c = get_camera(i);
    return c ? c->format.height : -1;
}

void ImageAcquisitionUsb::GetHardwareProperties(int i, HardwareProperties& p) {
    // Cleared first, so an index without a camera yields default properties and not the caller's
    // old ones.
    p = HardwareProperties{};
    CriticalSectionRaii cameras(m_camerasLock);
    if (WebCamera::UsbCamera* c = get_camera(i)) p.name = c->name;
}

void ImageAcquisitionUsb::SetExposure(int i, int value) {
    // Keeps the value as requested, while the device gets the clamped one. The two can differ when
    // the request is outside the device's range.
    m_exposure.exchange(i, value);
    m_exposureChanges.increment(i);
    CriticalSectionRaii cameras(m_camerasLock);
    if (WebCamera::UsbCamera* c = get_camera(i)) c->SetExposure(value);
}

int ImageAcquisitionUsb::GetExposureMin(int i) {
    CriticalSectionRaii cameras(m_camerasLock);
    WebCamera::UsbCamera* c = get_camera(i);
    if (!c) return -1;
    CaptureExposure e;
    // 0 means the camera has a slot but gives no exposure range, while -1 above means there is no
    // such camera. GetExposureMax uses the same two codes.
    return c->deviceIndex >= 0 && CaptureLayer::instance().exposure(c->deviceIndex, e) ? int(e.minimum) : 0;
}

int ImageAcquisitionUsb::GetExposureMax(int i) {
    CriticalSectionRaii cameras(m_camerasLock);
    WebCamera::UsbCamera* c = get_camera(i);
    if (!c) return -1;
    CaptureExposure e;
    return c->deviceIndex >= 0 && CaptureLayer::instance().exposure(c->deviceIndex, e) ? int(e.maximum) : 0;
}

int ImageAcquisitionUsb::GetShutterDelay(int) { return 0; }
void ImageAcquisitionUsb::SetShutterDelay(int, int) {}
void ImageAcquisitionUsb::SetIllumination(int, int) {}

// Updates the stored value and its change count without touching the device.
void ImageAcquisitionUsb::SetThreshold(int i, int value) {
    m_threshold.exchange(i, value);
    m_thresholdChanges.increment(i);
}

bool ImageAcquisitionUsb::ReadIntrinsicParamsFromHardware(int i, cv::Mat&, cv::Mat&, double&, int&, int&) {
    CriticalSectionRaii cameras(m_camerasLock);
    return get_camera(i) != nullptr;
}

bool ImageAcquisitionUsb::WriteIntrinsicParamsToHardware(int i, const cv::Mat&, const cv::Mat&, double, int,
                                                         int) {
    CriticalSectionRaii cameras(m_camerasLock);
    return get_camera(i) != nullptr;
}

ImageFormat ImageAcquisitionUsb::GetImageFormat() {
    CriticalSectionRaii cameras(m_camerasLock);
    // Camera 0 answers for the whole set. Grayscale matches the single 8-bit channel that the
    // worker stores.
    return get_camera(0) ? ImageFormatGrayscale : ImageFormatUnknown;
}

void ImageAcquisitionUsb::SetImageFormat(ImageFormat) { CriticalSectionRaii cameras(m_camerasLock); }
void ImageAcquisitionUsb::PrepareForSuspend() { CriticalSectionRaii cameras(m_camerasLock); }
void ImageAcquisitionUsb::ResumeFromSuspend() { CriticalSectionRaii cameras(m_camerasLock); }

// Takes no lock itself, so the caller must keep the worker from replacing the image during the
// copy. A bad index returns false and leaves the output untouched.
bool ImageAcquisitionUsb::CopyImageLocal(int i, Image& out) {
    if (i < 0 || i >= int(m_imageList.size())) return false;
    const Image& image = m_imageList[size_t(i)];
    // Whole rows of matching depth only: step x height bytes, never more
    // than either buffer holds.
    if (out.height == image.height && out.step == image.step && out.bitsPerPixel == image.bitsPerPixel &&
        out.pixels && image.pixels) {
        // Width is not part of the match above, so it is taken from the source. The copy relies on
        // equal step and height.
        out.width = image.width;
        std::memcpy(out.pixels, image.pixels, size_t(out.step) * size_t(out.height));
        return true;
    }
    // On a mismatch the output is blanked, so an older picture is not mistaken for a new one. The
    // tests for positive sizes keep a negative value from turning into a huge byte count.
    if (out.pixels && out.step > 0 && out.height > 0)
        std::memset(out.pixels, 0, size_t(out.step) * size_t(out.height));
    return false;
}

}  // namespace Trevane

// C linkage keeps the exported name unmangled, so a host can look it up by name. The caller owns
// the returned object.
extern "C" __attribute__((visibility("default"))) Trevane::ImageAcquisition* CreateImageAcquisition(
    kivora::Logger* logger, Trevane::ImageSource source, Trevane::ImageDestination destination) {
    // A null logger falls back to the process-wide one, which must then exist because it is
    // dereferenced below.
    kivora::Logger* host = logger ? logger : kivora::Logger::getInstance();
    // Returns null when memory runs out, so callers have to test the result.
    return new (std::nothrow) Trevane::ImageAcquisitionUsb(*host, source, destination);
}
