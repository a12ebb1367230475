// Left/right detection from an SDK application to the board: the board
// simulator with its scripted left/right detector, the tracking server
// program pointed at it, and this test as the application, which loads the
// SDK core by its file name. The core takes its detection plug-ins from the
// registered runtime folder (this program's own folder holds none), shows
// their pattern on the maker's display (an EDID file, on Xvfb's 1920 x 1080
// screen) and asks the system client whether the board found the eye order.
#include "BoardSimulator/BoardSimulator.h"
#include "EdidBlocks.h"
#include "KvSystemClient/SystemClient.h"
#include "Platform/Graphics/Direct3D.h"
#include "Platform/Graphics/DriverSettings.h"
#include "Platform/Graphics/Window.h"
#include "Platform/Power/PowerEvents.h"
#include "Platform/Registry/Registry.h"
#include "SimulatedStation.h"
#include "TestSupport.h"
#include "Tidewell/Core/KVTidewell.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace gfx = kivora::platform::graphics;

#if KV_DEBUG_BUILD
const std::string kSuffix = "_D";
#else
const std::string kSuffix;
#endif

// What the board was asked of its left/right detector, in order: 1 enable,
// 0 disable.
std::vector<uint32_t> detectorRequests(const kvsim::BoardSimulator& sim)
{
    std::vector<uint32_t> values;
    for (const kvsim::Request& r : sim.requests(kvsim::req::LrDet))
        values.push_back(r.u32(0));
    return values;
}

// The file a loaded module of this process was mapped from, empty when
// none of that name is loaded.
std::string mappedFrom(const std::string& fileName)
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const size_t slash = line.find('/');
        if (slash != std::string::npos && line.size() >= fileName.size() &&
            line.compare(line.size() - fileName.size(), fileName.size(), fileName) == 0 &&
            line[line.size() - fileName.size() - 1] == '/')
            return line.substr(slash);
    }
    return {};
}

class LeftRightEndToEnd : public ::testing::Test {
protected:
    void start(kvsim::BoardState::LrDetectScript script, std::chrono::milliseconds after = 0ms)
    {
        // The runtime folder, as an installation leaves it.
        ASSERT_TRUE(kivora::platform::registrySetString(kivora::platform::RegistryHive::CurrentUser,
                                                        "Software\\Kivora\\Runtime", "Path64",
                                                        m_runtime.path()));
        for (const std::string& plugin :
             {"KVSP_LRDetectGL64" + kSuffix + ".so", "KVSP_LRDetectD3D1164" + kSuffix + ".so"})
            std::filesystem::copy_file(std::string(kvtest::binDir()) + "/" + plugin, m_runtime.file(plugin));
        std::filesystem::create_directory(m_runtime.file("edid"));
        kvtest::writeFile(m_runtime.file("edid/1-station"), tidewelltest::edidText(tidewelltest::EdidSpec{}));
        // The NVIDIA driver is in stereo.
        kvtest::writeFile(m_drivers, "[nvapi]\npresent = yes\nstereo-activated = yes\n");

        m_sim.configure([&](kvsim::BoardState& s) {
            s.lrDetectScript = script;
            s.lrDetectAfter = after;
        });
        ASSERT_TRUE(m_sim.start()) << m_sim.lastError();
        m_sim.startStream(kvsim::restingStylusSource(), 10ms);
        m_server = std::make_unique<kvtest::Child>(kvstation::serverProgram(), std::vector<std::string>{});
        ASSERT_TRUE(m_sim.waitForConnection(1, 60s)) << m_server->output();
        // The server takes clients once a client of its own gets in.
        kivora::system::SystemClient probe("LeftRightEndToEnd");
        char error[256] = "";
        ASSERT_TRUE(kvtest::waitFor([&] { return probe.connect("", sizeof error, error); }, 60s)) << error;
        probe.disconnect();

        const std::string core = std::string(kvtest::binDir()) + "/" KV_KIVORA_FILE;
        m_library = dlopen(core.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_library, nullptr) << dlerror();
        m_entry = reinterpret_cast<KVTWEntryFunc>(dlsym(m_library, KVTW_ENTRY_NAME));
        ASSERT_NE(m_entry, nullptr);
        KVTWInitializeRecord init{&m_context};
        ASSERT_EQ(call(KVTW_INITIALIZE, init), KVTW_OK);
    }
    void TearDown() override
    {
        for (KVTWObject* buffer : m_buffers) {
            KVTWHandleRecord r{buffer};
            call(KVTW_DESTROY_STEREO_BUFFER, r);
        }
        if (m_context) {
            KVTWHandleRecord r{m_context};
            EXPECT_EQ(call(KVTW_SHUTDOWN, r), KVTW_OK);
        }
        if (m_server) {
            m_server->kill(SIGTERM);
            m_server->wait(30s);
        }
        m_sim.stop();
    }
    template <class Record> int call(uint32_t opcode, Record& record) { return m_entry(1, opcode, &record); }

    KVTWObject* stereoBuffer(int api, void* device)
    {
        KVTWObject* buffer = nullptr;
        KVTWCreateStereoBufferRecord r{m_context, api, device, &buffer};
        EXPECT_EQ(call(KVTW_CREATE_STEREO_BUFFER, r), KVTW_OK);
        if (buffer)
            m_buffers.push_back(buffer);
        return buffer;
    }
    int sync(KVTWObject* buffer)
    {
        KVTWHandleRecord r{buffer};
        return call(KVTW_SYNC_STEREO_BUFFER, r);
    }
    int update(KVTWObject* buffer)
    {
        KVTWHandleRecord r{buffer};
        return call(KVTW_UPDATE_STEREO_BUFFER, r);
    }
    // The board was asked for `count` detector requests in all.
    bool boardAsked(size_t count) { return m_sim.waitForRequest(kvsim::req::LrDet, count, 30s); }

    kvtest::TempDir m_runtime;
    const std::string m_drivers = m_runtime.file("graphics-drivers.ini");
    kvtest::ScopedEnv m_edidFolder{"KIVORA_EDID_DIRECTORY", m_runtime.file("edid")};
    kvtest::ScopedEnv m_adapter{"KIVORA_EDID_ADAPTER_ID", "PCI\\VEN_10DE&DEV_1C82"};
    kvtest::ScopedEnv m_driverSettings{gfx::DriverSettings::kFileVariable, m_drivers};
    const std::string m_powerSocket = m_runtime.file("power.sock");
    kvtest::ScopedEnv m_power{"KIVORA_POWER_SOCKET", m_powerSocket};
    kvsim::BoardSimulator m_sim;
    std::unique_ptr<kvtest::Child> m_server;
    void* m_library = nullptr; // stays loaded: the system client it loads lives for the process
    KVTWEntryFunc m_entry = nullptr;
    KVTWContext* m_context = nullptr;
    std::vector<KVTWObject*> m_buffers;
};

TEST_F(LeftRightEndToEnd, AnOpenGLBufferSynchronisesOnlyWhenTheBoardFindsTheOrder)
{
    ASSERT_NO_FATAL_FAILURE(start(kvsim::BoardState::LrDetectScript::After, 300ms));
    KVTWObject* buffer = stereoBuffer(KVTW_GRAPHICS_API_OPENGL, nullptr);
    ASSERT_NE(buffer, nullptr);
    {
        gfx::GlCallLog log;
        EXPECT_EQ(sync(buffer), KVTW_OK);
        ASSERT_TRUE(boardAsked(2));
        EXPECT_EQ(detectorRequests(m_sim), (std::vector<uint32_t>{1, 0}));
        const std::vector<std::string> calls = log.described();
        ASSERT_GE(calls.size(), 7u);
        EXPECT_EQ(calls.front(), "selectDrawBuffer 0x402");
        EXPECT_EQ(calls.back(), "swap");
    }
    // The pattern came from the runtime folder's plug-in.
    EXPECT_EQ(mappedFrom("KVSP_LRDetectGL64" + kSuffix + ".so"),
              std::filesystem::canonical(m_runtime.file("KVSP_LRDetectGL64" + kSuffix + ".so")).string());

    // A detector that never finds: sixteen passes, each with a frame at
    // least, and the board's detector enabled and disabled once more.
    m_sim.configure(
        [](kvsim::BoardState& s) { s.lrDetectScript = kvsim::BoardState::LrDetectScript::Never; });
    gfx::GlCallLog log;
    EXPECT_EQ(sync(buffer), KVTW_ERROR_SYNC_FAILED);
    ASSERT_TRUE(boardAsked(4));
    EXPECT_EQ(detectorRequests(m_sim), (std::vector<uint32_t>{1, 0, 1, 0}));
    const std::vector<gfx::GlCall> calls = log.calls();
    EXPECT_GE(std::count(calls.begin(), calls.end(), gfx::GlCall::swap()), 16);
}

TEST_F(LeftRightEndToEnd, ADirect3D11BufferDetectsOnlyWithItsDeviceShared)
{
    ASSERT_NO_FATAL_FAILURE(start(kvsim::BoardState::LrDetectScript::After, 300ms));
    // The application's window and swap chain on the stand-in's device.
    gfx::WindowDesc windowDesc;
    windowDesc.title = "Direct3D 11 application";
    windowDesc.width = 640;
    windowDesc.height = 360;
    std::unique_ptr<gfx::Window> window = gfx::Window::create(windowDesc);
    ASSERT_TRUE(window) << gfx::Window::lastError();
    gfx::SwapChainDesc desc;
    desc.buffer = {640, 360, {60, 1}, gfx::kFormatB8G8R8A8Unorm, 0, 0};
    desc.outputWindow = window.get();
    std::shared_ptr<gfx::Device> device;
    std::shared_ptr<gfx::SwapChain> swapChain;
    ASSERT_EQ(gfx::SwapChain::create(gfx::DeviceApi::Direct3D11, desc, &device, &swapChain), gfx::kOk);

    // The core sees the maker's display over the whole screen, on an
    // adapter of vendor 10DE: the NVIDIA driver draws.
    KVTWObject* display = nullptr;
    KVTWFindByTypeRecord find{m_context, KVTW_DISPLAY_TYPE_KIVORA, 0, &display};
    ASSERT_EQ(call(KVTW_FIND_DISPLAY_BY_TYPE, find), KVTW_OK);
    int x = -1, y = -1, width = 0, height = 0;
    KVTWIntPairOutRecord position{display, &x, &y};
    KVTWIntPairOutRecord resolution{display, &width, &height};
    ASSERT_EQ(call(KVTW_GET_DISPLAY_POSITION, position), KVTW_OK);
    ASSERT_EQ(call(KVTW_GET_DISPLAY_RESOLUTION, resolution), KVTW_OK);
    EXPECT_EQ(std::vector<int>({x, y, width, height}), std::vector<int>({0, 0, 1920, 1080}));
    char vendor[16] = "";
    KVTWDisplayAttributeStringRecord attribute{display, KVTW_DISPLAY_ATTRIBUTE_ADAPTER_VENDOR_ID, vendor,
                                               int(sizeof vendor)};
    ASSERT_EQ(call(KVTW_GET_DISPLAY_ATTRIBUTE_STRING, attribute), KVTW_OK);
    EXPECT_STREQ(vendor, "10DE");

    KVTWObject* buffer = stereoBuffer(KVTW_GRAPHICS_API_DIRECT3D11, gfx::toHandle(swapChain.get()));
    ASSERT_NE(buffer, nullptr);
    // Not shared: the pattern window gets no device and refuses, before
    // the board is asked anything.
    EXPECT_EQ(sync(buffer), KVTW_ERROR_SYNC_FAILED);
    EXPECT_EQ(swapChain->presentCount(), 0);

    KVTWBoolRecord shared{buffer, true};
    ASSERT_EQ(call(KVTW_SET_STEREO_BUFFER_DEVICE_SHARED, shared), KVTW_OK);
    EXPECT_EQ(sync(buffer), KVTW_OK);
    ASSERT_TRUE(boardAsked(2));
    // The first two requests are this detection's: the refused one asked nothing.
    EXPECT_EQ(detectorRequests(m_sim), (std::vector<uint32_t>{1, 0}));
    EXPECT_GE(swapChain->presentCount(), 1);
    EXPECT_EQ(swapChain->lastSyncInterval(), 1u); // the NVIDIA driver
    ASSERT_FALSE(swapChain->presentedFrames().empty());
    const gfx::FrameRecord& frame = swapChain->presentedFrames().back();
    EXPECT_TRUE(frame.stereo);
    EXPECT_EQ(frame.left[0] + frame.left[1] + frame.left[2], 3 * 255);
    EXPECT_EQ(frame.right[0] + frame.right[1] + frame.right[2], 0);
}

TEST_F(LeftRightEndToEnd, AnUnlockMakesTheNextUpdateDetectOnce)
{
    ASSERT_NO_FATAL_FAILURE(start(kvsim::BoardState::LrDetectScript::After, 300ms));
    KVTWObject* buffer = stereoBuffer(KVTW_GRAPHICS_API_OPENGL, nullptr);
    ASSERT_NE(buffer, nullptr);
    // The first update detects by itself; the next ones only on request.
    EXPECT_EQ(update(buffer), KVTW_OK);
    ASSERT_TRUE(boardAsked(2));
    EXPECT_EQ(update(buffer), KVTW_OK);

    // The desktop is unlocked: the server asks its listener for a detection.
    ASSERT_TRUE(kivora::platform::sendPowerCommand(m_powerSocket, "unlock")) << std::strerror(errno);
    ASSERT_TRUE(kvtest::waitFor(
        [&] {
            EXPECT_EQ(update(buffer), KVTW_OK);
            return m_sim.requestCount(kvsim::req::LrDet) > 2;
        },
        60s));
    ASSERT_TRUE(boardAsked(4));
    // The update after it runs none: the next requests are the sync's.
    EXPECT_EQ(update(buffer), KVTW_OK);
    EXPECT_EQ(sync(buffer), KVTW_OK);
    ASSERT_TRUE(boardAsked(6));
    EXPECT_EQ(detectorRequests(m_sim), (std::vector<uint32_t>{1, 0, 1, 0, 1, 0}));
}

} // namespace
