// The SDK core on an X desktop: under an Xvfb screen of 1920 x 1080 the
// core, loaded as applications load it, lists the one XRandR display and a
// stereo viewport on it gives the hand-computed frusta.
#include "Platform/Environment/Environment.h"
#include "SdkViewport.h"
#include "TestSupport.h"

#include "Tidewell/Core/KVTidewell.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

// Each test gets its own initialise and shut-down around its body. The fixture needs DISPLAY to
// name a running X server and fails in SetUp without it.
class KivoraDesktop : public testing::Test {
protected:
    // A failed ASSERT here skips the test body, but GoogleTest still calls TearDown, which
    // therefore has to cope with a half-finished set-up.
    void SetUp() override
    {
        ASSERT_NE(kivora::platform::getEnv("DISPLAY"), std::nullopt);
        // With this variable set, the monitors would come from a directory of files instead of the
        // X server. It must be gone before the core is initialised.
        kivora::platform::unsetEnv("KIVORA_EDID_DIRECTORY");
        void* library = dlopen((std::string(kvtest::binDir()) + "/" KV_KIVORA_FILE).c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        m_entry = reinterpret_cast<KVTWEntryFunc>(dlsym(library, KVTW_ENTRY_NAME));
        ASSERT_NE(m_entry, nullptr);
        KVTWInitializeRecord init{&m_context};
        ASSERT_EQ(call(KVTW_INITIALIZE, init), KVTW_OK);
    }
    void TearDown() override
    {
        // The context is still null if set-up stopped early. Without this check, the shut-down
        // could go through a null m_entry.
        if (m_context) {
            KVTWHandleRecord r{m_context};
            EXPECT_EQ(call(KVTW_SHUTDOWN, r), KVTW_OK);
        }
    }
    // Takes the record by reference and passes its address on, so a caller needs a named record
    // rather than a temporary.
    template <class Record> int call(uint32_t opcode, Record& record) { return m_entry(1, opcode, &record); }

    KVTWEntryFunc m_entry = nullptr;
    KVTWContext* m_context = nullptr;
};

TEST_F(KivoraDesktop, OneDisplayFromTheXServerAndItsFrusta)
{
    int count = -1;
    KVTWIntOutRecord numDisplays{m_context, &count};
    ASSERT_EQ(call(KVTW_GET_NUM_DISPLAYS, numDisplays), KVTW_OK);
    // Stops the test when it fails, since everything below uses the display at index 0.
    ASSERT_EQ(count, 1);
    KVTWObject* display = nullptr;
    KVTWFindByIndexRecord byIndex{m_context, 0, &display};
    ASSERT_EQ(call(KVTW_FIND_DISPLAY_BY_INDEX, byIndex), KVTW_OK);
    int x = -1, y = -1, width = 0, height = 0;
    KVTWIntPairOutRecord position{display, &x, &y}, resolution{display, &width, &height};
    ASSERT_EQ(call(KVTW_GET_DISPLAY_POSITION, position), KVTW_OK);
    ASSERT_EQ(call(KVTW_GET_DISPLAY_RESOLUTION, resolution), KVTW_OK);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(height, 1080);
    KVTWObject* atPoint = nullptr;
    // (1919, 1079) is the last pixel of a 1920 x 1080 screen at the origin. The next lookup, at x
    // = 1920, is one pixel too far and must find nothing.
    KVTWFindDisplayAtPointRecord findAt{m_context, 1919, 1079, &atPoint};
    EXPECT_EQ(call(KVTW_FIND_DISPLAY_AT_POINT, findAt), KVTW_OK);
    EXPECT_EQ(atPoint, display);
    KVTWFindDisplayAtPointRecord offScreen{m_context, 1920, 0, &atPoint};
    EXPECT_EQ(call(KVTW_FIND_DISPLAY_AT_POINT, offScreen), KVTW_ERROR_DISPLAY_NOT_FOUND);
    float metresWide = 0, metresHigh = 0;
    KVTWFloatPairOutRecord size{display, &metresWide, &metresHigh};
    ASSERT_EQ(call(KVTW_GET_DISPLAY_SIZE, size), KVTW_OK);
    // Xvfb reports the millimetres of its screen; a screen reporting none
    // would count at the default pitch of 0.52128 m over 1920 pixels.
    const float halfWidth = (metresWide > 0 ? metresWide : 0.52128f) * 0.5f;
    // 0.29322 is the height at the same pitch: 0.52128 * 1080 / 1920.
    const float halfHeight = (metresHigh > 0 ? metresHigh : 0.29322f) * 0.5f;

    KVTWObject* frustum = kivoratest::makeSdkViewport(m_entry, m_context, 1920, 1080).frustum;
    ASSERT_NE(frustum, nullptr);
    KVTrackerPose head{};
    for (int i = 0; i < 4; ++i)
        head.matrix[i * 5] = 1.0f;
    // Element 14 is the z translation, so the head is 0.6 m in front of the display.
    head.matrix[14] = 0.6f;
    KVTWPoseRecord setHead{frustum, &head};
    ASSERT_EQ(call(KVTW_SET_FRUSTUM_HEAD_POSE, setHead), KVTW_OK);

    // Upright display, viewport over all of it: the eyes sit 0.61 m out,
    // 0.03 m left and right of the centre.
    const struct {
        int eye;
        float x;
    } eyes[] = {{KVTW_EYE_LEFT, -0.03f}, {KVTW_EYE_RIGHT, 0.03f}, {KVTW_EYE_CENTER, 0.0f}};
    for (const auto& e : eyes) {
        SCOPED_TRACE(e.eye);
        float p[16];
        KVTWFrustumEyeRecord projection{frustum, e.eye, p};
        ASSERT_EQ(call(KVTW_GET_FRUSTUM_PROJECTION_MATRIX, projection), KVTW_OK);
        for (float v : p)
            ASSERT_TRUE(std::isfinite(v));
        // The scale is eye distance over half extent. At the default width of 0.52128 m, that is
        // 0.61 / 0.26064, about 2.340.
        EXPECT_NEAR(p[0], 0.61f / halfWidth, 1e-3f);
        EXPECT_NEAR(p[5], 0.61f / halfHeight, 1e-3f);
        // The off-centre term has the opposite sign to the eye's offset: for the left eye at the
        // default width, 0.03 / 0.26064, about 0.115.
        EXPECT_NEAR(p[8], -e.x / halfWidth, 1e-4f);
        EXPECT_NEAR(p[9], 0.0f, 1e-4f);
        // This is -(far + near) / (far - near) with near 0.1 and far 1000, about -1.0002.
        EXPECT_NEAR(p[10], -1000.1f / 999.9f, 1e-4f);
        EXPECT_FLOAT_EQ(p[11], -1.0f);
        float bounds[6];
        KVTWFrustumEyeRecord boundsRecord{frustum, e.eye, bounds};
        ASSERT_EQ(call(KVTW_GET_FRUSTUM_BOUNDS, boundsRecord), KVTW_OK);
        // Similar triangles bring the screen edges, 0.61 m away, to the near plane at 0.1 m, so k
        // is about 0.1639. For the left eye at the default width, the left bound is (-0.26064 +
        // 0.03) * k, about -0.0378, and the right bound is (0.26064 + 0.03) * k, about 0.0476.
        const float k = 0.1f / 0.61f;
        EXPECT_NEAR(bounds[0], (-halfWidth - e.x) * k, 1e-5f);
        EXPECT_NEAR(bounds[1], (halfWidth - e.x) * k, 1e-5f);
        EXPECT_NEAR(bounds[3], halfHeight * k, 1e-5f);
    }
}

}  // namespace
