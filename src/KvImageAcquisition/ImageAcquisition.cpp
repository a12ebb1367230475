/*
 * Keeps the sources, destinations and camera settings of an image acquisition, reading frames from
 * video files and writing them to others. m_sourcesLock guards the captures and image sets,
 * m_destinationsLock the writers and their settings, and m_framesLock image copying and the
 * callback list. These locks are re-entrant, so methods here call each other while holding them;
 * the illumination maps use a plain mutex that must not be taken twice. WriteDestinationFrames
 * takes the destinations lock before the frames lock, and other code that needs both must keep
 * this order.
 */
#include "KvImageAcquisition/ImageAcquisition.h"

#include "Internal/Reporting/Logger.h"
#include "Platform/Camera/Scene.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <thread>

namespace Trevane {

// Frees through allocation because pixels may point some bytes into the block. An image that is
// already empty can be passed again, as free accepts null.
void freeImage(Image& image) {
    std::free(image.allocation);
    image.allocation = nullptr;
    image.pixels = nullptr;
    image.width = image.height = image.step = image.bitsPerPixel = 0;
}

// The caller chooses the byte count, which must cover height times step. The old block is freed
// first, so a failed allocation leaves the image empty.
bool allocateImage(Image& image, int width, int height, int step, int bitsPerPixel, std::size_t bytes) {
    freeImage(image);
    // The 64 spare bytes leave room to move pixels up to a 64-byte boundary. An address with
    // remainder 16 moves by 48, and one with remainder 0 stays, thanks to the outer modulo. The
    // block starts zeroed.
    auto* block = static_cast<std::uint8_t*>(std::calloc(bytes + 64, 1));
    if (!block) return false;
    image.allocation = block;
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    image.pixels = block + ((64 - address % 64) % 64);
    image.width = width;
    image.height = height;
    image.step = step;
    image.bitsPerPixel = bitsPerPixel;
    return true;
}

void AtomicIntList::resize(int n) {
    n = std::clamp(n, 0, kCapacity);
    // New entries are zeroed before the larger size is stored, so a reader that sees the new size
    // does not find values left from before an earlier shrink.
    for (int i = size(); i < n; ++i) m_values[size_t(i)].store(0);
    m_size.store(n);
}

namespace {

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    // Either kind of slash at the end counts as a separator: "a/" and "b" give "a/b", as do "a"
    // and "b".
    const char last = folder.back();
    return (last == '/' || last == '\\') ? folder + name : folder + "/" + name;
}

bool endsWithNoCase(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size()) return false;
    // Compares the tail of the text. The casts matter because tolower is undefined for negative
    // char values other than EOF.
    for (size_t i = 0; i < suffix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - suffix.size() + i])) !=
            std::tolower(static_cast<unsigned char>(suffix[i])))
            return false;
    return true;
}

// Case-insensitive, character by character; at equal prefixes the shorter first.
bool lessNoCase(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const int ca = std::tolower(static_cast<unsigned char>(a[i]));
        const int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb;
    }
    return a.size() < b.size();
}

}  // namespace

ImageAcquisition::ImageAcquisition(ImageSource source, ImageDestination destination)
    : m_imageSource(source), m_imageDestination(destination) {}

ImageAcquisition::~ImageAcquisition() {
    CloseAllDestinations();
    for (Image& image : m_imageList) freeImage(image);
    m_imageList.clear();
    m_newFrame = nullptr;
    m_newFrameContext = nullptr;
}

// Supplies no blob provider, so callers of this version must expect null.
IBlobProvider* ImageAcquisition::GetBlobProvider() const { return nullptr; }

bool ImageAcquisition::IsSourceAvailable() { return true; }

// Replaces the open files. Each name gets a capture, a count and a position even when it fails, so
// the three lists stay aligned with the names. One bad file makes the result false but leaves the
// others open.
bool ImageAcquisition::OpenSourceVideoFiles(const std::vector<std::string>& files) {
    CriticalSectionRaii lock(m_sourcesLock);
    CloseSourceVideoFiles();
    if (files.empty()) return false;
    bool ok = true;
    for (const std::string& name : files) {
        auto capture = std::make_unique<cv::VideoCapture>();
        int frames = 0;
        struct stat st {};
        // Only existing regular files reach OpenCV, which would otherwise also try names such as
        // stream addresses.
        if (name.empty() || ::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            ok = false;
        } else {
            try {
                if (capture->open(name)) frames = int(capture->get(cv::CAP_PROP_FRAME_COUNT));
                else ok = false;
            } catch (const cv::Exception&) {
                ok = false;
            }
        }
        m_captures.push_back(std::move(capture));
        m_captureFrameCounts.push_back(frames);
        m_capturePositions.push_back(0);
    }
    return ok;
}

bool ImageAcquisition::AreSourceVideoFilesOpen() {
    CriticalSectionRaii lock(m_sourcesLock);
    if (m_captures.empty()) return false;
    for (const auto& c : m_captures)
        if (!c->isOpened()) return false;
    return true;
}

// Reads one frame from each open file into 8-bit grey images, one image per capture. On false some
// images may still hold their earlier pixels, so the caller must check the result before using
// them.
bool ImageAcquisition::ReadSourceVideoFrames(std::vector<Image>& images, std::vector<int>& positions,
                                             int) {
    CriticalSectionRaii lock(m_sourcesLock);
    // Surplus images give back their blocks before resize drops them from the list.
    for (size_t i = m_captures.size(); i < images.size(); ++i) freeImage(images[i]);
    images.resize(m_captures.size());
    if (m_captures.empty()) return false;
    bool ok = true;
    for (size_t i = 0; i < m_captures.size(); ++i) {
        cv::VideoCapture& capture = *m_captures[i];
        if (!capture.isOpened()) {
            ok = false;
            continue;
        }
        Image& image = images[i];
        const int width = int(capture.get(cv::CAP_PROP_FRAME_WIDTH));
        const int height = int(capture.get(cv::CAP_PROP_FRAME_HEIGHT));
        if (width <= 0 || height <= 0) {
            ok = false;
            continue;
        }
        // The block is reused from call to call until the frame size changes. Rows are packed, so
        // step equals width.
        if (image.width != width || image.height != height || !image.pixels)
            allocateImage(image, width, height, width, 8, size_t(width) * size_t(height));
        cv::Mat frame;
        bool read = false;
        try {
            read = capture.read(frame);
        } catch (const cv::Exception&) {
            read = false;
        }
        // A failed read or a frame of another size is not a good frame: it
        // is never copied as if it were one.
        if (!read || frame.empty() || frame.cols != width || frame.rows != height) {
            ok = false;
        } else {
            // The matrix only wraps the image's pixels. Since size and type already match, OpenCV
            // writes into this memory and does not allocate its own.
            cv::Mat target(height, width, CV_8UC1, image.pixels, size_t(image.step));
            if (frame.type() == CV_8UC1) frame.copyTo(target);
            else if (frame.type() == CV_8UC3) cv::cvtColor(frame, target, cv::COLOR_RGB2GRAY);
            else ok = false;
        }
        // The position counts read attempts, failed ones too, and the file restarts at its end.
        // With 3 frames the reported positions are 1, 2, 0, each the index of the frame that comes
        // next.
        if (++m_capturePositions[i] >= m_captureFrameCounts[i]) {
            m_capturePositions[i] = 0;
            capture.set(cv::CAP_PROP_POS_FRAMES, 0);
        }
    }
    positions = m_capturePositions;
    return ok;
}

bool ImageAcquisition::OpenDestinationVideoFiles(const char* folder, const std::vector<std::string>& files,
                                                 int framesPerSecond, int width, int height) {
    CriticalSectionRaii lock(m_destinationsLock);
    // Passing false closes the old files but leaves the enabled flag as it was.
    CloseDestinationVideoFiles(false);
    // Writers and counters are all made before the first file is opened, so both lists match the
    // names even when opening stops early. In that case m_destinationOpen stays false, and the
    // files opened so far remain until the next close.
    for (size_t i = 0; i < files.size(); ++i) {
        m_writers.push_back(std::make_unique<cv::VideoWriter>());
        m_writerFrameCounts.push_back(0);
    }
    const std::string base = folder ? folder : "";
    for (size_t i = 0; i < files.size(); ++i) {
        // Codec "DIB " (uncompressed): written as raw 8-bit frames.
        if (!kivora::platform::scene::openRawVideoWriter(*m_writers[i], joinPath(base, files[i]),
                                                         framesPerSecond, cv::Size(width, height)))
            return false;
    }
    m_destinationOpen = true;
    return true;
}

void ImageAcquisition::WriteDestinationFrames(const std::vector<Image>& images, int value) {
    CriticalSectionRaii destinations(m_destinationsLock);
    CriticalSectionRaii frames(m_framesLock);
    // Limits the length of a recording. The 451st frame is still written, since the count is then
    // 450; the next call finds 451, closes the files and disables the destination, and the loop
    // below has no writers left.
    if (!m_writers.empty() && m_writerFrameCounts[0] > 450) CloseDestinationVideoFiles(true);
    for (size_t i = 0; i < m_writers.size() && i < images.size(); ++i) {
        const Image& image = images[i];
        // A skipped writer keeps its count, so the counts of the files can differ.
        if (!m_writers[i]->isOpened() || image.empty()) continue;
        m_writers[i]->write(cv::Mat(image.height, image.width, CV_8UC1, image.pixels, size_t(image.step)));
        ++m_writerFrameCounts[i];
        // Callbacks hear of a call once, and only if the first file got a frame. They run with
        // both locks held, so a slow one delays other threads that need either.
        if (i == 0)
            for (IDestinationCallback* callback : m_destinationCallbacks)
                callback->DestinationFrameWritten(value, m_writerFrameCounts[0]);
    }
}

// Waits for the sources a limited time: one attempt in the guard's constructor, then one after
// each millisecond. With m_closeSourcesTries at 3 that makes three attempts and two sleeps.
void ImageAcquisition::CloseAllSources() {
    CriticalSectionRaii lock(m_sourcesLock, true);
    for (int tries = 1; !lock.isLocked() && tries < m_closeSourcesTries; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.tryLock();
    }
    // Running out of attempts is only logged. Closing goes on, and the image set and video steps
    // then wait for the lock themselves.
    if (!lock.isLocked())
        KV_DEV_ERROR("%s: After ~2 seconds failed to acquire critical section before closing sources",
                     "Trevane::ImageAcquisition::CloseAllSources");
    CloseSourceImageFiles();
    CloseSourceImageSets();
    CloseSourceVideoFiles();
    CloseSourceCameras();
}

void ImageAcquisition::CloseSourceImageFiles() {}

void ImageAcquisition::CloseSourceImageSets() {
    CriticalSectionRaii lock(m_sourcesLock);
    m_imageSetFiles.clear();
    // One before the first entry, so that the next advance gives index 0.
    m_imageSetCursor = -1;
}

void ImageAcquisition::CloseSourceVideoFiles() {
    CriticalSectionRaii lock(m_sourcesLock);
    for (auto& c : m_captures) c->release();
    m_captures.clear();
    m_captureFrameCounts.clear();
    m_capturePositions.clear();
}

void ImageAcquisition::CloseAllDestinations() {
    CriticalSectionRaii lock(m_destinationsLock);
    CloseDestinationVideoFiles(true);
}

// With reset the destination is also disabled; without it a reopen can keep the setting. The
// counters are cleared too, so frame counts must be read before closing.
void ImageAcquisition::CloseDestinationVideoFiles(bool reset) {
    CriticalSectionRaii lock(m_destinationsLock);
    if (reset) m_destinationEnabled = false;
    for (auto& w : m_writers)
        if (w->isOpened()) w->release();
    m_writers.clear();
    m_writerFrameCounts.clear();
    m_destinationOpen = false;
}

void ImageAcquisition::SetImageSource(ImageSource source) {
    CriticalSectionRaii lock(m_sourcesLock);
    m_imageSource = source;
}

ImageSource ImageAcquisition::GetImageSource() { return m_imageSource; }

void ImageAcquisition::SetSourceName(const char* name) {
    // Null or empty input keeps the previous name; the other text setters here follow the same
    // rule.
    if (!name || !*name) return;
    CriticalSectionRaii lock(m_sourcesLock);
    m_sourceName = name;
}

std::string ImageAcquisition::GetSourceName() {
    CriticalSectionRaii lock(m_sourcesLock);
    return m_sourceName;
}

// Lists the image set files of a folder and puts the cursor back before the first. A folder that
// cannot be opened is still remembered, with an empty list.
void ImageAcquisition::SetSourceImageSetDirectory(const char* folder) {
    if (!folder || !*folder) return;
    CriticalSectionRaii lock(m_sourcesLock);
    m_imageSetFolder = folder;
    m_imageSetFiles.clear();
    m_imageSetCursor = -1;
    if (DIR* dir = ::opendir(folder)) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            struct stat st {};
            // Entry names are relative to the folder, so stat needs the joined path. It follows
            // links, so a link to a file is accepted and one to a directory is not.
            if (::stat(joinPath(m_imageSetFolder, name).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
            if (endsWithNoCase(name, ".bmpset.xml")) m_imageSetFiles.push_back(name);
        }
        ::closedir(dir);
    }
    // readdir gives no useful order. The comparison goes by character and not by number, so "A10"
    // comes before "a2"; numbered files need leading zeros to play in sequence.
    std::stable_sort(m_imageSetFiles.begin(), m_imageSetFiles.end(), lessNoCase);
    m_imageSetFiles.erase(std::unique(m_imageSetFiles.begin(), m_imageSetFiles.end()), m_imageSetFiles.end());
}

std::vector<std::string> ImageAcquisition::GetSourceImageSetFiles() {
    CriticalSectionRaii lock(m_sourcesLock);
    return m_imageSetFiles;
}

// Goes round the list endlessly: three files give 0, 1, 2, 0. An empty list gives -1 and leaves
// the cursor alone.
int ImageAcquisition::NextSourceImageSetIndex() {
    CriticalSectionRaii lock(m_sourcesLock);
    if (m_imageSetFiles.empty()) return -1;
    if (++m_imageSetCursor >= int(m_imageSetFiles.size())) m_imageSetCursor = 0;
    return m_imageSetCursor;
}

std::string ImageAcquisition::GetNextSourceImageSetFile() {
    CriticalSectionRaii lock(m_sourcesLock);
    // The lock is held from here until the name is read, so the list cannot change between
    // choosing the index and using it.
    const int index = NextSourceImageSetIndex();
    if (index < 0) return "";
    const std::string& name = m_imageSetFiles[size_t(index)];
    return name.empty() ? "" : joinPath(m_imageSetFolder, name);
}

void ImageAcquisition::SetSourceVideoFile(const char* file) {
    if (!file || !*file) return;
    // The old captures are closed so that they do not outlive their name. The new file is only
    // remembered here, not opened.
    CloseSourceVideoFiles();
    CriticalSectionRaii lock(m_sourcesLock);
    m_sourceVideoFile = file;
}

std::string ImageAcquisition::GetSourceVideoFile() {
    CriticalSectionRaii lock(m_sourcesLock);
    return m_sourceVideoFile;
}

void ImageAcquisition::SetDestinationEnabled(bool enabled) {
    CriticalSectionRaii lock(m_destinationsLock);
    m_destinationEnabled = enabled;
    // Disabling also closes the open files, while enabling opens none.
    if (!enabled) CloseAllDestinations();
}

bool ImageAcquisition::GetDestinationEnabled() {
    CriticalSectionRaii lock(m_destinationsLock);
    return m_destinationEnabled;
}

void ImageAcquisition::SetImageDestination(ImageDestination destination) {
    CriticalSectionRaii lock(m_destinationsLock);
    m_imageDestination = destination;
}

ImageDestination ImageAcquisition::GetImageDestination() { return m_imageDestination; }

void ImageAcquisition::SetDestinationDirectory(const char* folder) {
    if (!folder || !*folder) return;
    CriticalSectionRaii lock(m_destinationsLock);
    m_destinationFolder = folder;
}

std::string ImageAcquisition::GetDestinationDirectory() {
    CriticalSectionRaii lock(m_destinationsLock);
    return m_destinationFolder;
}

void ImageAcquisition::SetDestinationName(const char* name) {
    if (!name || !*name) return;
    CriticalSectionRaii lock(m_destinationsLock);
    m_destinationName = name;
}

std::string ImageAcquisition::GetDestinationName() {
    CriticalSectionRaii lock(m_destinationsLock);
    return m_destinationName;
}

bool ImageAcquisition::IsDestinationOpen() {
    CriticalSectionRaii lock(m_destinationsLock);
    return m_destinationOpen;
}

// Ignores null and callbacks already in the list, so none is told twice about a frame. Only the
// pointer is kept, so the object must stay alive as long as frames may be written.
void ImageAcquisition::AddDestinationCallback(IDestinationCallback* callback) {
    if (!callback) return;
    CriticalSectionRaii lock(m_framesLock);
    if (std::find(m_destinationCallbacks.begin(), m_destinationCallbacks.end(), callback) ==
        m_destinationCallbacks.end())
        m_destinationCallbacks.push_back(callback);
}

std::vector<int> ImageAcquisition::GetDestinationFrameCounts() {
    CriticalSectionRaii lock(m_destinationsLock);
    return m_writerFrameCounts;
}

// Fills the whole set under one hold of the lock. Images with a non-zero notUpdated are passed
// over without counting as failures, and one failed copy does not stop the rest.
bool ImageAcquisition::GetImages(std::vector<Image>& images) {
    CriticalSectionRaii lock(m_framesLock);
    bool ok = true;
    for (size_t i = 0; i < images.size(); ++i)
        if (images[i].notUpdated == 0 && !GetImage(int(i), images[i])) ok = false;
    return ok;
}

bool ImageAcquisition::GetImage(int camera, Image& image) {
    CriticalSectionRaii lock(m_framesLock);
    // With any other source the image is left untouched.
    if (m_imageSource != ImageSourceCameras) return false;
    return CopyImageLocal(camera, image);
}

int ImageAcquisition::GetExposure(int camera) { return m_exposure.get(camera); }

// The enabled entry decides whether a camera is known: without one the result is 0, even if the
// map has a value. An entry of false with a map value of 40 returns 40 and sets *enabled to false.
int ImageAcquisition::GetIllumination(int camera, bool* enabled) {
    bool on = false;
    if (!illuminationEnabledEntry(camera, &on)) {
        if (enabled) *enabled = false;
        return 0;
    }
    if (enabled) *enabled = on;
    int value = 0;
    // Takes the mutex a second time, which works because illuminationEnabledEntry has already
    // released it.
    GetIlluminationMapValue(camera, &value);
    return value;
}

void ImageAcquisition::SetIlluminationEnabled(int camera, bool enabled) {
    storeIlluminationEnabled(camera, enabled);
}

void ImageAcquisition::GetIlluminationMapValue(int camera, int* value) {
    if (!value) return;
    std::lock_guard<std::mutex> l(m_illuminationMutex);
    const auto it = m_illuminationMap.find(camera);
    *value = it == m_illuminationMap.end() ? 0 : it->second;
}

// Changes only cameras already in the map and drops values for others; storeIlluminationMapValue
// is the one that adds a camera.
void ImageAcquisition::SetIlluminationMapValue(int camera, int value) {
    std::lock_guard<std::mutex> l(m_illuminationMutex);
    const auto it = m_illuminationMap.find(camera);
    if (it != m_illuminationMap.end()) it->second = value;
}

void ImageAcquisition::GetDefaultMapIlluminationValue(int camera, int& value) const {
    // The cast is needed because the getter is not const, although it only reads the map.
    const_cast<ImageAcquisition*>(this)->GetIlluminationMapValue(camera, &value);
}

void ImageAcquisition::SetDefaultMapIlluminationValue(int camera, int value) {
    SetIlluminationMapValue(camera, value);
}

int ImageAcquisition::GetThreshold(int camera) { return m_threshold.get(camera); }

void ImageAcquisition::GetAverageFramePeriodMs(double& out) { out = m_averageFramePeriodMs.load(); }

void ImageAcquisition::GetAverageSecondTimerMs(double& out) { out = m_averageSecondTimerMs.load(); }

std::int64_t ImageAcquisition::GetFrameGroupNumber() { return m_frameGroupNumber.load(); }

bool ImageAcquisition::IsAcquisitionStalled(std::int64_t* failed) {
    // The two values are loaded separately, so they may stem from slightly different moments.
    if (failed) *failed = m_failedFrameGroups.load();
    return m_acquisitionStalled.load();
}

double ImageAcquisition::GetLastFrameTimeMs() { return m_lastFrameTimeMs.load(); }

void ImageAcquisition::storeIlluminationEnabled(int camera, bool enabled) {
    std::lock_guard<std::mutex> l(m_illuminationMutex);
    // Creates the entry if needed, and from then on GetIllumination reports this camera's map
    // value.
    m_illuminationEnabled[camera] = enabled;
}

void ImageAcquisition::storeIlluminationMapValue(int camera, int value) {
    std::lock_guard<std::mutex> l(m_illuminationMutex);
    m_illuminationMap[camera] = value;
}

// The result tells whether an entry exists, not whether the light is on; that goes to *enabled,
// which stays unchanged without an entry.
bool ImageAcquisition::illuminationEnabledEntry(int camera, bool* enabled) const {
    std::lock_guard<std::mutex> l(m_illuminationMutex);
    const auto it = m_illuminationEnabled.find(camera);
    if (it == m_illuminationEnabled.end()) return false;
    if (enabled) *enabled = it->second;
    return true;
}

}  // namespace Trevane

// Each acquisition module exports this with its own CreateImageAcquisition.
extern "C" __attribute__((visibility("default"))) void DestroyImageAcquisition(Trevane::ImageAcquisition** object) {
    // Takes the address of the caller's pointer in order to clear it, so a second call with the
    // same variable does nothing.
    if (object && *object) {
        delete *object;
        *object = nullptr;
    }
}
