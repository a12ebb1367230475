// Three monitors for the frustum tests: an upright 1920 x 1080 one of
// 0.5 x 0.25 m at the origin, an upright 1280 x 1024 one of 0.4 x 0.32 m to
// its right, and the maker's 1920 x 1080 display of 0.5 x 0.25 m at 30
// degrees to the right of that.
#pragma once

#include "EdidBlocks.h"
#include "FakeDisplaySystemClient.h"
#include "MatrixExpect.h"
#include "Tidewell/Displays/DisplayManager.h"
#include "Tidewell/Stereo/StereoViewport.h"

#include <gtest/gtest.h>

namespace tidewelltest {

inline std::vector<kivora::platform::DisplayAdapter> frustumLayout()
{
    return {makeAdapter(
                "a", {makeMonitor("upright", EdidSpec{"DEL", 0x1}, 0, 0),
                      makeMonitor("second", EdidSpec{"DEL", 0x2, 0, 400, 320, 0xA1, 1280, 1024}, 1920, 0)}),
            makeAdapter("b", {makeMonitor("maker", EdidSpec{"KVR", 0x0200}, 3200, 0)})};
}

struct Rect {
    int x, y, width, height;
};
constexpr Rect kUpright{0, 0, 1920, 1080};
constexpr Rect kUprightQuarter{0, 0, 960, 540};
constexpr Rect kSecond{1920, 0, 1280, 1024};
constexpr Rect kMaker{3200, 0, 1920, 1080};

class FrustumTest : public ::testing::Test {
protected:
    FrustumTest() : m_client(makerClient()), m_displays(&m_client, [] { return frustumLayout(); }) {}

    static FakeDisplaySystemClient makerClient()
    {
        FakeDisplaySystemClient client;
        client.ids = {"KVR0200"};
        client.pitch = 30.0;
        return client;
    }

    // A viewport over `rect`, camera 0.5 m straight out from its centre.
    std::unique_ptr<kivora::StereoViewport> viewport(const Rect& rect)
    {
        auto v = std::make_unique<kivora::StereoViewport>(m_displays);
        v->setPosition(rect.x, rect.y);
        v->setSize(rect.width, rect.height);
        const float offset[3] = {0, 0, 0.5f};
        v->getFrustum()->setCameraOffset(offset);
        return v;
    }

    static Mat view(kivora::StereoFrustum& f, int eye)
    {
        Mat m{};
        f.getViewMatrix(eye, m.data());
        return m;
    }
    static Mat projectionOf(kivora::StereoFrustum& f, int eye)
    {
        Mat m{};
        f.getProjectionMatrix(eye, m.data());
        return m;
    }
    static Mat transform(kivora::StereoFrustum& f, int from, int to)
    {
        Mat m{};
        f.getCoordinateSpaceTransform(from, to, m.data());
        return m;
    }

    FakeDisplaySystemClient m_client;
    kivora::DisplayManager m_displays;
};

}  // namespace tidewelltest
