// The acquisition base over a camera-less derived class: image sets, video
// sources and destinations, illumination maps, images and closing sources.
#include "KvImageAcquisition/ImageAcquisition.h"
#include "Platform/Camera/Scene.h"

#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

using namespace Trevane;
namespace scene = kivora::platform::scene;

namespace {

// Cameras are the derived classes' business; this one has none.
class NoCameras : public ImageAcquisition {
public:
    // Live cameras are the default source, so that image requests reach CopyImageLocal below.
    explicit NoCameras(ImageSource source = ImageSourceCameras) : ImageAcquisition(source, ImageDestinationNone) {}
    // Counts the calls the base class makes to CopyImageLocal, which shows whether a request got
    // as far as the camera.
    int copies = 0;
    // Sets how many times CloseAllSources tries for the lock before it reports a failure, so a
    // test can limit the wait.
    void setCloseTries(int tries) { m_closeSourcesTries = tries; }
    // Exposes the base's lock so that a test thread can hold it against CloseAllSources.
    CriticalSection& sourcesLock() { return m_sourcesLock; }

    bool Initialize(const std::vector<int>&, NewFrameFunction, void*) override { return true; }
    bool Ready() override { return false; }
    void CloseSourceCameras() override {}
    std::vector<int> AvailableCameras() override { return {}; }
    int GetNumAvailableCameras() override { return 0; }
    int GetNumConnectedCameras() override { return 0; }
    const char* GetCameraName(int) override { return nullptr; }
    int GetCameraSerialNumber(int) override { return -1; }
    int GetCameraWidth(int) override { return -1; }
    int GetCameraHeight(int) override { return -1; }
    void GetHardwareProperties(int, HardwareProperties&) override {}
    void SetExposure(int, int) override {}
    int GetExposureMin(int) override { return -1; }
    int GetExposureMax(int) override { return -1; }
    int GetShutterDelay(int) override { return -1; }
    void SetShutterDelay(int, int) override {}
    void SetIllumination(int, int) override {}
    void SetThreshold(int, int) override {}
    bool ReadIntrinsicParamsFromHardware(int, cv::Mat&, cv::Mat&, double&, int&, int&) override { return false; }
    bool WriteIntrinsicParamsToHardware(int, const cv::Mat&, const cv::Mat&, double, int, int) override {
        return false;
    }
    ImageFormat GetImageFormat() override { return ImageFormatUnknown; }
    void SetImageFormat(ImageFormat) override {}
    void PrepareForSuspend() override {}
    void ResumeFromSuspend() override {}

protected:
    // Stands in for a camera copy with a 4 by 4 image of 16 bytes. The caller owns the pixels and
    // releases them with freeImage.
    bool CopyImageLocal(int, Image& image) override {
        ++copies;
        return allocateImage(image, 4, 4, 4, 8, 16);
    }
};

// Keeps the number of calls as well as the last arguments, so that a callback notified twice for
// one frame would show.
struct CountingCallback : IDestinationCallback {
    int calls = 0;
    int lastValue = 0, lastCount = 0;
    void DestinationFrameWritten(int value, int framesWritten) override {
        ++calls;
        lastValue = value;
        lastCount = framesWritten;
    }
};

// The image-set tests look only at file names, so the content is a bare placeholder.
void touch(const std::string& path) { kvtest::writeFile(path, "<set/>"); }

}  // namespace

TEST(AcquisitionImageSets, SortedCaseInsensitivelyAndCycled) {
    kvtest::TempDir dir;
    for (const char* name : {"b.bmpset.xml", "B2.bmpset.xml", "a.bmpset.xml", "A.bmpset.xml",
                             "ab.bmpset.xml", "c.BMPSET.XML", "note.xml", "x.bmpset.xml.bak"})
        touch(dir.file(name));
    // A directory whose name has the right suffix must not be listed.
    std::filesystem::create_directory(dir.file("d.bmpset.xml"));
    NoCameras acq;
    // Without a directory there is no next set: the index is -1 and the file name is empty.
    EXPECT_EQ(acq.NextSourceImageSetIndex(), -1);
    EXPECT_EQ(acq.GetNextSourceImageSetFile(), "");
    acq.SetSourceImageSetDirectory(dir.path().c_str());
    const std::vector<std::string> files = acq.GetSourceImageSetFiles();
    ASSERT_EQ(files.size(), 6u);
    // Names equal but for case stay next to each other (in listing order).
    EXPECT_TRUE((files[0] == "a.bmpset.xml" && files[1] == "A.bmpset.xml") ||
                (files[0] == "A.bmpset.xml" && files[1] == "a.bmpset.xml"));
    EXPECT_EQ(files[2], "ab.bmpset.xml");
    EXPECT_EQ(files[3], "b.bmpset.xml");
    EXPECT_EQ(files[4], "B2.bmpset.xml");
    EXPECT_EQ(files[5], "c.BMPSET.XML");
    // Eight calls over six files run through 0 to 5 and wrap round to 0 and 1.
    const int expect[] = {0, 1, 2, 3, 4, 5, 0, 1};
    for (int e : expect) EXPECT_EQ(acq.NextSourceImageSetIndex(), e);
    // This call advances the same counter, from 1 to 2. The list holds bare names; here the
    // directory is put in front.
    EXPECT_EQ(acq.GetNextSourceImageSetFile(), dir.path() + "/" + files[2]);
    acq.SetSourceImageSetDirectory("");  // ignored
    EXPECT_EQ(acq.GetSourceImageSetFiles().size(), 6u);
    acq.CloseSourceImageSets();
    // Closing empties the list, so the index is back to -1 as before any directory was set.
    EXPECT_EQ(acq.NextSourceImageSetIndex(), -1);
}

TEST(AcquisitionVideoSources, PlaysRewindsAndRejectsBadFiles) {
    kvtest::TempDir dir;
    const scene::Scene sc = scene::Scene::displayStation();
    const std::string path = dir.file("cam1.avi");
    // Ten frames at 100 per second, so frame 3 shows the scene at 0.03 seconds.
    ASSERT_TRUE(scene::writeSceneVideo(path, sc, 1, 10, 100.0));
    NoCameras acq;
    EXPECT_FALSE(acq.AreSourceVideoFilesOpen());
    EXPECT_FALSE(acq.OpenSourceVideoFiles({}));
    ASSERT_TRUE(acq.OpenSourceVideoFiles({path}));
    EXPECT_TRUE(acq.AreSourceVideoFilesOpen());
    std::vector<Image> images;
    std::vector<int> positions;
    const scene::CameraModel& cam = *sc.rig.byNumber(1);
    // One read more than the file has frames, so the eleventh must rewind and deliver frame 0
    // again.
    for (int i = 0; i < 11; ++i) {
        ASSERT_TRUE(acq.ReadSourceVideoFrames(images, positions, 0)) << i;
        ASSERT_EQ(images.size(), 1u);
        ASSERT_EQ(positions.size(), 1u);
        // The position is that of the next frame: 1 after the first read, 0 after the tenth
        // because of the rewind, and 1 again after the eleventh.
        EXPECT_EQ(positions[0], (i + 1) % 10);
        // The pixel buffers start on a 64-byte boundary.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(images[0].pixels) % 64, 0u);
        // Wraps the pixels without copying them; the image's own step is passed because rows may
        // be longer than the width.
        const cv::Mat got(images[0].height, images[0].width, CV_8UC1, images[0].pixels, size_t(images[0].step));
        const cv::Mat expect = scene::renderGray(cam, sc.markersAt((i % 10) / 100.0));
        // One grey level of difference is allowed for the way through the video file.
        EXPECT_LE(cv::norm(got, expect, cv::NORM_INF), 1.0) << "frame " << i;
    }
    // A missing or empty name: false, and the others still open.
    EXPECT_FALSE(acq.OpenSourceVideoFiles({path, dir.file("missing.avi")}));
    // One missing file is enough for the sources not to count as open and for a read to fail.
    EXPECT_FALSE(acq.AreSourceVideoFilesOpen());
    EXPECT_FALSE(acq.ReadSourceVideoFrames(images, positions, 0));
    EXPECT_FALSE(acq.OpenSourceVideoFiles({""}));
    acq.CloseSourceVideoFiles();
    EXPECT_FALSE(acq.ReadSourceVideoFrames(images, positions, 0));
    EXPECT_TRUE(images.empty());
}

TEST(AcquisitionVideoSources, FailedReadIsNotAGoodFrame) {
    kvtest::TempDir dir;
    const scene::Scene sc = scene::Scene::stillStation();
    const std::string path = dir.file("short.avi");
    ASSERT_TRUE(scene::writeSceneVideo(path, sc, 2, 10, 100.0));
    // Cut the file: the header still promises 10 frames.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) * 45 / 100);
    NoCameras acq;
    // Some video back ends refuse a cut file outright; then there is no failing read to test.
    if (!acq.OpenSourceVideoFiles({path})) KV_SKIP_ABSENT("a video back end that opens a cut file");
    std::vector<Image> images;
    std::vector<int> positions;
    int good = 0;
    bool failed = false;
    cv::Mat last;
    // Stops at the first failure, so that images still holds what that failed read left behind.
    for (int i = 0; i < 10 && !failed; ++i) {
        if (acq.ReadSourceVideoFrames(images, positions, 0)) {
            ++good;
            // The clone is essential: a plain wrapper would share the buffer with the later
            // comparison, which would then compare the pixels with themselves.
            last = cv::Mat(images[0].height, images[0].width, CV_8UC1, images[0].pixels,
                           size_t(images[0].step)).clone();
        } else {
            failed = true;
        }
    }
    EXPECT_TRUE(failed);
    EXPECT_LT(good, 10);
    // Empty when not even one frame could be read; then there is nothing to compare.
    if (!last.empty()) {
        // The failed read left the last good frame in place.
        const cv::Mat now(images[0].height, images[0].width, CV_8UC1, images[0].pixels, size_t(images[0].step));
        EXPECT_EQ(cv::norm(now, last, cv::NORM_INF), 0.0);
    }
    for (Image& image : images) freeImage(image);
}

TEST(AcquisitionVideoDestinations, WritersCloseAfter451Frames) {
    kvtest::TempDir dir;
    NoCameras acq;
    CountingCallback callback;
    acq.AddDestinationCallback(&callback);
    // Adding the same callback twice must not double the notifications: 451 frames give 451 calls,
    // not 902.
    acq.AddDestinationCallback(&callback);
    acq.SetDestinationEnabled(true);
    // The directory is not created: opening in a missing one fails and leaves the destination
    // closed.
    EXPECT_FALSE(acq.OpenDestinationVideoFiles(dir.file("missing").c_str(), {"d0.avi"}, 100, 64, 48));
    EXPECT_FALSE(acq.IsDestinationOpen());
    ASSERT_TRUE(acq.OpenDestinationVideoFiles(dir.path().c_str(), {"d0.avi", "d1.avi"}, 100, 64, 48));
    EXPECT_TRUE(acq.IsDestinationOpen());
    std::vector<Image> images(2);
    // One byte per pixel: 64 * 48 = 3072 bytes for each image.
    for (Image& image : images) allocateImage(image, 64, 48, 64, 8, 64 * 48);
    for (int i = 0; i < 451; ++i) {
        // Each frame of the first video is filled with its own number modulo 256, so that reading
        // the file back shows which frame is which.
        std::memset(images[0].pixels, i % 256, 64 * 48);
        acq.WriteDestinationFrames(images, 7);
    }
    EXPECT_EQ(acq.GetDestinationFrameCounts(), (std::vector<int>{451, 451}));
    EXPECT_EQ(callback.calls, 451);
    EXPECT_EQ(callback.lastValue, 7);
    EXPECT_EQ(callback.lastCount, 451);
    EXPECT_TRUE(acq.IsDestinationOpen());
    // The write after the 451st closes the files instead of adding a frame: it also switches the
    // destination off, clears the counts and makes no callback.
    acq.WriteDestinationFrames(images, 7);
    EXPECT_FALSE(acq.IsDestinationOpen());
    EXPECT_FALSE(acq.GetDestinationEnabled());
    EXPECT_TRUE(acq.GetDestinationFrameCounts().empty());
    EXPECT_EQ(callback.calls, 451);
    for (Image& image : images) freeImage(image);

    cv::VideoCapture cap(dir.file("d0.avi"));
    ASSERT_TRUE(cap.isOpened());
    // The file holds 451 frames, so the closing write added none.
    EXPECT_EQ(int(cap.get(cv::CAP_PROP_FRAME_COUNT)), 451);
    cv::Mat frame;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(cap.read(frame));
        // The value must come back exactly, frame 2 as grey level 2. The reader delivers three
        // channels, of which the first is enough for a grey picture.
        EXPECT_EQ(int(frame.at<cv::Vec3b>(10, 10)[0]), i);
    }
}

TEST(AcquisitionImages, OnlyLiveCamerasCopy) {
    // With video files as the source, GetImage fails before CopyImageLocal is called and leaves
    // the image without pixels.
    NoCameras files(ImageSourceVideoFiles);
    Image image;
    EXPECT_FALSE(files.GetImage(0, image));
    EXPECT_EQ(files.copies, 0);
    EXPECT_EQ(image.pixels, nullptr);
    NoCameras live;
    std::vector<Image> images(3);
    // An image marked as not updated is skipped, so three images give two copies and this one
    // keeps its null pixels.
    images[1].notUpdated = 1;
    EXPECT_TRUE(live.GetImages(images));
    EXPECT_EQ(live.copies, 2);
    EXPECT_EQ(images[1].pixels, nullptr);
    for (Image& i : images) freeImage(i);
}

TEST(AcquisitionIllumination, MapsAndEnabledFlags) {
    NoCameras acq;
    // Starts at a value other than zero, so that the 0 expected below proves the call wrote it.
    int value = 9;
    acq.SetIlluminationMapValue(2, 40);  // no entry: nothing
    acq.GetIlluminationMapValue(2, &value);
    EXPECT_EQ(value, 0);
    bool enabled = true;
    EXPECT_EQ(acq.GetIllumination(2, &enabled), 0);
    EXPECT_FALSE(enabled);
    // Unlike the map value, the enabled flag is taken for an index not set before; the
    // illumination itself stays 0.
    acq.SetIlluminationEnabled(2, true);
    EXPECT_EQ(acq.GetIllumination(2, &enabled), 0);
    EXPECT_TRUE(enabled);
    // A null result pointer is accepted.
    acq.GetIlluminationMapValue(3, nullptr);
    // Unknown camera numbers, too high or negative, give 0.
    EXPECT_EQ(acq.GetExposure(99), 0);
    EXPECT_EQ(acq.GetThreshold(-1), 0);
    int64_t failed = -1;
    // Never stalled without cameras, and the failure count is written even then: it goes from -1
    // to 0.
    EXPECT_FALSE(acq.IsAcquisitionStalled(&failed));
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(acq.GetFrameGroupNumber(), 0);
}

TEST(AcquisitionSources, CloseAllSourcesWaitsThenGoesOn) {
    kvtest::LogCapture log;
    kvtest::TempDir dir;
    touch(dir.file("one.bmpset.xml"));
    NoCameras acq;
    acq.setCloseTries(20);
    acq.SetSourceImageSetDirectory(dir.path().c_str());
    std::atomic<bool> release{false}, held{false};
    // Holds the lock on a thread of its own; the section is reentrant, so a hold by the closing
    // thread would not keep it out.
    std::thread holder([&] {
        CriticalSectionRaii lock(acq.sourcesLock());
        held = true;
        kvtest::waitFor([&] { return release.load(); });
    });
    ASSERT_TRUE(kvtest::waitFor([&] { return held.load(); }));
    // Needs its own thread because CloseAllSources does not return until the lock is released,
    // which this thread does further down.
    std::thread closer([&] { acq.CloseAllSources(); });
    const std::string message =
        "Trevane::ImageAcquisition::CloseAllSources: After ~2 seconds failed to acquire critical section before "
        "closing sources";
    // The message has to appear while the lock is still held: it shows that the tries ran out, and
    // release must not be set earlier.
    ASSERT_TRUE(kvtest::waitFor([&] { return log.countMessage(message) == 1; }));
    // Closing now waits for the lock inside the image-set close.
    release = true;
    holder.join();
    closer.join();
    // Both threads have ended, so an empty list shows that closing went on after the failed tries
    // and finished.
    EXPECT_TRUE(acq.GetSourceImageSetFiles().empty());
}
