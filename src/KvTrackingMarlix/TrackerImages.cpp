// The engine's camera settings and imager records, and the hand-out of raw
// camera images: a thinned stream to the clients' image servers and grey
// BMP files for debug-image requests.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Internal/Reporting/Logger.h"
#include "KvTrackingMarlix/MarlixListener.h"
#include "KvTrackingMarlix/Tracker.h"
#include "KvVexalBase/VexalCamShmServer.h"

namespace mvr {

namespace kit = kivora::platform::MarkerKit;
using namespace mvr::marlix;

namespace {

constexpr int kPrecisionCap = 200000;
constexpr float kDegreesToRadians = 0.017453292f;

// Loops because write may accept fewer bytes than asked; a signal that interrupts a call before
// any byte is written leads to a retry. A return of zero counts as failure, so the loop cannot
// spin without progress.
bool writeAll(int fd, const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Stores the low byte first whatever the host's byte order, as the bitmap header needs: 0x4D42
// becomes the bytes 42 4D, the letters "BM".
void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The record's text fields may fill their array without a terminating zero, so the length is
// bounded by the field size.
std::string fixedText(const char* text, size_t size)
{
    return std::string(text, strnlen(text, size));
}

// A root name is a plain file-name prefix.
bool plainRootName(const std::string& name)
{
    // Both separators are refused because a folder and this prefix are later joined into one path.
    // Two dots are refused anywhere, so "a..b" fails too. An empty name passes and gives files
    // named after the slot alone.
    return name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
           name.find("..") == std::string::npos;
}

} // namespace

int32_t WriteGreyBmp(const std::string& path, const uint8_t* image, const int& width, const int& height)
{
    // Checked before the sizes are converted to size_t, where a negative value would turn into a
    // huge allocation.
    if (!image || width <= 0 || height <= 0)
        return kBmpHandleError;
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    // The header gives a positive height, which means bottom-up rows, so image row 0 goes to the
    // end of the buffer. The format wants rows in multiples of four bytes; the 640 pixel rows
    // passed in this file need no padding.
    std::vector<uint8_t> flipped(w * h);
    for (size_t row = 0; row < h; ++row)
        std::memcpy(&flipped[(h - 1 - row) * w], image + row * w, w);

    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link; links among
    // the parent folders are still followed.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return kBmpHandleError;
    // 14 bytes of file header, 40 of info header and 256 palette entries of 4 bytes make 1078,
    // which is also the offset of the pixels. A 640 x 480 image gives a file of 307200 + 1078 =
    // 308278 bytes. Fields not set below stay zero, among them the compression field, where zero
    // means uncompressed.
    uint8_t header[1078] = {};
    put16(header + 0, 0x4D42);
    put32(header + 2, static_cast<uint32_t>(w * h + 1078));
    put32(header + 10, 1078);
    put32(header + 14, 40);
    put32(header + 18, static_cast<uint32_t>(width));
    put32(header + 22, static_cast<uint32_t>(height));
    put16(header + 26, 1);
    put16(header + 28, 8);
    put32(header + 34, static_cast<uint32_t>(w * h));
    put32(header + 46, 256);
    for (int i = 0; i < 256; ++i) {
        uint8_t* entry = header + 54 + 4 * i;
        entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(i);
    }
    if (!writeAll(fd, header, sizeof header) || !writeAll(fd, flipped.data(), flipped.size())) {
        ::close(fd);
        return kBmpWriteError;
    }
    // The result of close counts because some file systems report a failed write only there.
    return ::close(fd) == 0 ? kBmpOk : kBmpHandleError;
}

// Writes the stored parameters to each camera and reads them back until they match or the retries
// run out. It works on a copy of the parameters, so the param lock is not held during the pauses.
void Tracker::CameraSettingsToDefaults(int cameraCount)
{
    const MarlixCameraParams params = GetCameraParams();
    // Shared by all cameras and set back only by a success. A camera that keeps failing is written
    // six times with five pauses and leaves the count at 6, so a failing camera right after it
    // gets a single try.
    int attempts = 0;
    for (int i = 0; i < cameraCount && i < kCameraSlots; ++i) {
        const int slot = slotOfCameraNumber(i);
        CameraLibrary::Camera* camera = kit::TT_GetCamera(GetKitCameraIndex(slot));
        if (!camera)
            continue;
        const int32_t* group = slot >= 2 ? params.outer : params.inner;
        // A group holds exposure, illumination and threshold in that order. An unset -1 is clamped
        // to the lowest allowed value: exposure 1, threshold 0, intensity 0.
        const int exposure = std::clamp(group[0], 1, 480);
        const int threshold = std::clamp(group[2], 0, 255);
        const int intensity = std::clamp(group[1], 0, 15);
        for (;;) {
            camera->SetExposure(exposure);
            camera->SetThreshold(threshold);
            camera->SetIntensity(intensity);
            camera->SetPrecisionCap(kPrecisionCap);
            const int e = camera->Exposure(), t = camera->Threshold(), n = camera->Intensity(),
                      c = camera->PrecisionCap();
            bool again = false;
            if (e == exposure && t == threshold && n == intensity && c == kPrecisionCap) {
                attempts = 0;
            } else {
                KV_DEV_WARN(
                    "camera settings did not take effect @ %d, exp [%d/%d], thr [%d/%d], int [%d/%d], cap "
                    "[%d/%d]",
                    attempts, e, exposure, t, threshold, n, intensity, c, kPrecisionCap);
                again = attempts < kSettingsRepeats;
                ++attempts;
            }
            // Written on every pass, but not part of the comparison that decides about a retry.
            camera->SetShutterDelay(params.shutterDelay[slot]);
            if (!again || quitRequested())
                break;
            m_clock.sleepMs(m_timing.settingsRetryMs);
        }
    }
}

bool Tracker::GetCameraImager(int slot, CameraImagerRecord& out)
{
    CameraLibrary::Camera* camera = kit::TT_GetCamera(GetKitCameraIndex(slot));
    if (!camera) {
        // A failed read still leaves a defined, all-zero record, which UpdateCameraImagerRecords
        // stores without looking at the result.
        std::memset(&out, 0, sizeof out);
        return false;
    }
    out = CameraImagerRecord{};
    out.positionCode = slot;
    // Reports the engine's hold flag, one for all cameras, and not a state read from this camera.
    out.illuminationEnabled = m_imagerHold ? 1 : 0;
    out.illumination = camera->Intensity();
    out.exposure = camera->Exposure();
    out.threshold = camera->Threshold();
    out.shutterDelay = camera->ShutterDelay();
    {
        std::lock_guard<std::recursive_mutex> hold(m_paramLock);
        out.rotationDegrees = slot >= 0 && slot < kCameraSlots ? m_cameraParams.rotationDegrees[slot] : 0.0f;
    }
    out.framesPerSecond = camera->ActualFrameRate();
    return true;
}

bool Tracker::SetCameraImager(const CameraImagerRecord& record, int slot)
{
    // The frame lock is taken before the param lock below, in the order the engine's locks
    // require.
    std::lock_guard<std::recursive_mutex> frame(m_frameLock);
    const int k = GetKitCameraIndex(slot);
    CameraLibrary::Camera* camera = k >= 0 ? kit::TT_GetCamera(k) : nullptr;
    if (!camera || slot < 0 || slot >= kCameraSlots)
        return false;
    // With the hold on, exposure, threshold and intensity of the camera are left alone; shutter
    // delay and rotation are applied either way.
    m_imagerHold = record.illuminationEnabled != 0;
    camera->SetShutterDelay(record.shutterDelay);
    {
        std::lock_guard<std::recursive_mutex> hold(m_paramLock);
        // Kept in degrees for GetCameraImager, while the camera module gets radians: 30 degrees
        // become about 0.524.
        m_cameraParams.rotationDegrees[slot] = static_cast<float>(record.rotationDegrees);
        if (MarlixCameraModule* module = m_cameraModules[static_cast<size_t>(slot)])
            module->setRotation(static_cast<float>(record.rotationDegrees) * kDegreesToRadians);
    }
    if (!m_imagerHold) {
        camera->SetExposure(std::clamp(static_cast<int>(record.exposure), 1, 480));
        camera->SetThreshold(std::clamp(static_cast<int>(record.threshold), 0, 255));
        camera->SetIntensity(std::clamp(static_cast<int>(record.illumination), 0, 15));
    }
    return true;
}

// Refreshes only slots that already have a record. The count must match the kit's, otherwise it
// throws before touching a record.
void Tracker::UpdateCameraImagerRecords(int cameraCount)
{
    if (kit::TT_CameraCount() != cameraCount)
        throw std::runtime_error("Invalid number of Marlixes");
    for (int i = 0; i < cameraCount && i < kCameraSlots; ++i) {
        const int slot = slotOfCameraNumber(i);
        CameraImagerRecord record;
        {
            // Released before the camera is read, since the kit's callback threads take this lock
            // too.
            std::lock_guard<std::recursive_mutex> hold(m_paramLock);
            if (m_imagers.find(slot) == m_imagers.end())
                continue;
        }
        GetCameraImager(slot, record);
        std::lock_guard<std::recursive_mutex> hold(m_paramLock);
        m_imagers[slot] = record;
    }
}

bool Tracker::SaveDebugImages(const DebugImagesRecord& request)
{
    const std::string root = fixedText(request.rootName, sizeof request.rootName);
    if (!plainRootName(root)) {
        KV_DEV_ERROR("Refused debug images: the root name \"%s\" is not a plain name", root.c_str());
        return false;
    }
    // Passing -1 to setfsuid and setfsgid changes nothing and returns the current ids of the
    // calling thread.
    ImageRequest item;
    std::memcpy(&item.record, &request, sizeof request);
    // The request is served later on the module thread, with the rights of
    // the thread that asked now.
    item.identity = LocalIdentity{static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))),
                                  static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1)))};
    std::lock_guard<std::recursive_mutex> hold(m_imageLock);
    m_imageQueue.push_back(item);
    return true;
}

void Tracker::SetCameraImageServers(const CameraImageServers& servers)
{
    if (&servers == &m_imageServers)
        return;
    // TransferImages looks up and uses the servers under this same lock, so the map is not
    // replaced in the middle of a send.
    std::lock_guard<std::recursive_mutex> hold(m_imageLock);
    m_imageServers = servers;
}

void Tracker::TransferImages(const ImageRequest* request, int cameraCount, double frameTime)
{
    // A request is served at once. The stream waits until 100 earlier calls have completed, then
    // takes frames whose counter divides by ten: 120 is sent, 121 is not.
    const bool handOut = request || (m_displayImages && m_frameCounter.load() % 10 == 0 && m_handOuts >= 100);
    std::string folder, root;
    bool writeFiles = false;
    if (request) {
        folder = fixedText(request->record.folder, sizeof request->record.folder);
        std::replace(folder.begin(), folder.end(), '\\', '/');
        root = fixedText(request->record.rootName, sizeof request->record.rootName);
        struct stat st {};
        bool folderOk = false;
        {
            // The folder is tested with the requester's rights, so one that only the engine can
            // reach is refused. A refusal stops the files, but the images still go to the servers.
            ScopedLocalIdentity as(request->identity);
            folderOk = as.ok() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        writeFiles = folderOk && plainRootName(root);
        if (!writeFiles)
            KV_DEV_ERROR("Refused debug images in \"%s\" named \"%s\"", folder.c_str(), root.c_str());
    }
    if (handOut) {
        for (int i = 0; i < cameraCount && i < kCameraSlots; ++i) {
            const int slot = slotOfCameraNumber(i);
            const int k = GetKitCameraIndex(slot);
            bool hasInfo = false, sizeOk = false;
            {
                std::lock_guard<std::recursive_mutex> hold(m_paramLock);
                const auto it = m_cameraInfo.find(slot);
                hasInfo = it != m_cameraInfo.end();
                sizeOk = hasInfo && it->second.pixelWidth == 640 && it->second.pixelHeight == 480;
            }
            // A slot without a camera record is merely skipped, whereas a wrong size or a failed
            // copy below ends the whole hand-out.
            if (!hasInfo)
                continue;
            // The size test comes first, so the kit is not asked for a picture of another size.
            // The copy fills 640 x 480 bytes, which m_image must already hold.
            if (!sizeOk || !kit::TT_CameraFrameBuffer(k, 640, 480, 640, 8, m_image.data())) {
                KV_DEV_ERROR(
                    "Marlix Error: Failed to transfer image %s. Turning off diagnostic image transfer",
                    CameraSlotName(slot));
                // Stops the stream until display is switched on again; later requests are still
                // tried.
                m_displayImages = false;
                return;
            }
            if (request && writeFiles) {
                std::string name = CameraSlotName(slot);
                // A root of "test_" gives "test_Inner_Left.bmp" for the inner left camera.
                std::replace(name.begin(), name.end(), ' ', '_');
                const std::string path = folder + "/" + root + name + ".bmp";
                // Starts as an error so that an identity that could not be taken on is logged like
                // a failed write.
                int32_t result = kBmpHandleError;
                {
                    ScopedLocalIdentity as(request->identity);
                    if (as.ok())
                        result = WriteGreyBmp(path, m_image.data(), 640, 480);
                }
                if (result != kBmpOk)
                    KV_DEV_ERROR("Failed to write the debug image \"%s\"", path.c_str());
            }
            // Taken only after the file is written, so threads queueing requests do not wait for
            // the disk.
            std::lock_guard<std::recursive_mutex> hold(m_imageLock);
            if (!m_imageServers.empty()) {
                const auto it = m_imageServers.find(slot);
                if (it != m_imageServers.end() && it->second)
                    it->second->sendImage(m_image.data(), 640, 480, 1, slot, frameTime, 1000);
            }
        }
        // The request's event handle is never signalled: the server zeroes
        // it, and request bytes are never a handle.
    }
    // Counts completed calls, including those that handed nothing out, and stops at 100 so it
    // cannot overflow.
    if (m_handOuts < 100)
        ++m_handOuts;
}

} // namespace mvr
