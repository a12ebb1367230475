// The stereo drivers on their own, outside a pattern window: the AMD
// Direct3D 9 driver's command packets and the eye numbers every driver
// refuses; and the pattern windows' loop with drivers that record it.
#include "DetectionTestSupport.h"
#include "KVSP_LRDetect/AmdQuadBufferDxgi.h"
#include "KVSP_LRDetect/D3D9/StereoPatternWindowD3D9.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace lrtest;

// The arguments of sendCommand are the command, the output buffer and its size, then the input
// buffer and its size. A null pointer with size 0 means no buffer and is accepted; a real pointer
// with size 0 is refused.
TEST(StereoDriverAmdD3D9, SendCommandRefusesEmptyBuffersAndNeedsItsSurface)
{
    DriverSettingsFile settings;
    settings.write(amd9Settings(64));
    D3D9App app = makeD3D9App(128, 96);
    ASSERT_TRUE(app.device);
    kivora::StereoDriverAmdD3D9 driver;
    // As input to the eye selection, 1 means the right eye. The device starts on the left eye, so
    // a selection that took effect by mistake would show.
    uint32_t value = 1;
    // No communication surface before initialize.
    EXPECT_FALSE(driver.sendCommand(gfx::kStereoEnable, nullptr, 0, nullptr, 0));
    ASSERT_EQ(driver.initialize(app.device.get()), gfx::kOk);
    // The 64 comes from the settings file and reaches the driver through the line offset command
    // that initialize sends.
    EXPECT_EQ(driver.lineOffset(), 64u);
    // A buffer of size 0 is refused before the surface is touched: the
    // eye selection stays as it was, and the surface is not left locked.
    EXPECT_FALSE(driver.sendCommand(gfx::kStereoGetLineOffset, &value, 0, nullptr, 0));
    EXPECT_FALSE(driver.sendCommand(gfx::kStereoSelectEye, nullptr, 0, &value, 0));
    EXPECT_EQ(app.device->destinationEye(), gfx::StereoDevice::kLeft);
    // The same call with its true size of 4 goes through. Coming straight after the two refusals,
    // it also proves that neither left the surface locked.
    EXPECT_TRUE(driver.sendCommand(gfx::kStereoSelectEye, nullptr, 0, &value, sizeof(value)));
    EXPECT_EQ(app.device->destinationEye(), gfx::StereoDevice::kRight);
    // A command the display driver does not know fails the unlock.
    EXPECT_FALSE(driver.sendCommand(42, nullptr, 0, nullptr, 0));
    EXPECT_EQ(driver.shutdown(), gfx::kOk);
    // Shutdown gives up the communication surface, so the driver refuses commands again as it did
    // before initialize.
    EXPECT_FALSE(driver.sendCommand(gfx::kStereoEnable, nullptr, 0, nullptr, 0));
}

TEST(StereoDrivers, EyesOtherThanLeftAndRightAreRefused)
{
    DriverSettingsFile settings;
    // One settings file serves three drivers. The AMD Direct3D 11 part has to match the 128 x 96
    // swap chain, and its line offset of 48 is half that height.
    settings.write(amd9Settings(64) + nvidiaSettings() + amdSettings(128, 96, 48));
    D3D9App d3d9 = makeD3D9App(128, 96);
    DxgiApp d3d11 = makeDxgiApp(gfx::DeviceApi::Direct3D11, 128, 96);
    ASSERT_TRUE(d3d9.device && d3d11.swapChain);

    kivora::StereoDriverAmdD3D9 amd9;
    kivora::StereoDriverNVidiaD3D9 nvidia9;
    kivora::lrdetect::AmdQuadBufferDxgi amd11(gfx::DeviceApi::Direct3D11);
    // The two Direct3D 9 drivers share one device and are initialized with it, while the Direct3D
    // 11 driver takes the swap chain.
    ASSERT_EQ(amd9.initialize(d3d9.device.get()), gfx::kOk);
    ASSERT_EQ(nvidia9.initialize(d3d9.device.get()), gfx::kOk);
    ASSERT_EQ(amd11.initialize(d3d11.swapChain.get()), gfx::kOk);
    // One value below the range, the first one above it and one well beyond.
    for (int eye : {-1, 2, 7}) {
        SCOPED_TRACE(eye);
        EXPECT_EQ(amd9.drawEye(eye), gfx::kFail);
        EXPECT_EQ(nvidia9.drawEye(eye), gfx::kFail);
        EXPECT_EQ(amd11.drawEye(eye), gfx::kFail);
    }
    // The valid eyes are drawn after the refusals, so a rejected number must not leave a driver
    // unable to draw.
    for (int eye : {0, 1}) {
        EXPECT_EQ(amd9.drawEye(eye), gfx::kOk);
        EXPECT_EQ(nvidia9.drawEye(eye), gfx::kOk);
        EXPECT_EQ(amd11.drawEye(eye), gfx::kOk);
    }
    EXPECT_EQ(amd9.shutdown(), gfx::kOk);
    EXPECT_EQ(nvidia9.shutdown(), gfx::kOk);
    EXPECT_EQ(amd11.shutdown(), gfx::kOk);
}

// ---- command packets, byte for byte

// The packet of a 64-bit process, field by field.
struct PacketField {
    // The name is shown in failure messages; offset and size are in bytes from the start of the
    // packet.
    const char* name;
    size_t offset;
    size_t size;
};
constexpr PacketField kSignature{"signature", 0, 4};
constexpr PacketField kSize{"size", 4, 4};
constexpr PacketField kCommand{"command", 8, 4};
// The fields are packed without padding: the command ends at byte 12 and this 8-byte address
// starts right there, where natural alignment would have moved it to 16. The later offsets follow
// from it, 12 + 8 = 20 and so on up to 36 + 8 = 44.
constexpr PacketField kResult{"result", 12, 8};
constexpr PacketField kOutputSize{"output size", 20, 4};
constexpr PacketField kOutput{"output", 24, 8};
constexpr PacketField kInputSize{"input size", 32, 4};
constexpr PacketField kInput{"input", 36, 8};

// Reads a 4- or 8-byte field into 64 bits. The value starts at 0, so on a little-endian machine a
// 4-byte field fills the low half and the upper half stays clear. A packet too short for the field
// gives 0 rather than a read past its end.
uint64_t field(const gfx::StereoPacket9& packet, const PacketField& f)
{
    uint64_t value = 0;
    if (packet.bytes.size() >= f.offset + f.size)
        std::memcpy(&value, packet.bytes.data() + f.offset, f.size);
    return value;
}

TEST(StereoDriverAmdD3D9, WritesEachCommandPacketAsTheDisplayDriverReadsIt)
{
    // The offsets hold for 8-byte pointers only, so a 32-bit build stops here instead of comparing
    // the wrong bytes.
    static_assert(sizeof(void*) == 8, "the table is the 64-bit layout");
    DriverSettingsFile settings;
    settings.write(amd9Settings(64));
    D3D9App app = makeD3D9App(128, 96);
    ASSERT_TRUE(app.device);
    kivora::StereoDriverAmdD3D9 driver;
    ASSERT_EQ(driver.initialize(app.device.get()), gfx::kOk);
    // Initialize has sent two packets by now, and present adds two more: it selects the right eye
    // and then returns to the left. No eye needs to be drawn for that.
    ASSERT_EQ(driver.present(), gfx::kOk);
    const gfx::Surface9* surface = driver.commandSurface();
    ASSERT_NE(surface, nullptr);
    // A reference, not a copy, so it is used only while the driver still holds its surface, before
    // shutdown.
    const std::vector<gfx::StereoPacket9>& packets = surface->carriedOut();
    ASSERT_EQ(packets.size(), 4u);  // enable, line offset; right eye, left eye
    // One lock per packet: four commands, four locks.
    EXPECT_EQ(surface->lockCount(), 4);

    // The addresses differ from run to run, so the table says only whether an output address is
    // present. Input is compared by content: the eye number 1 is four little-endian bytes, {1, 0,
    // 0, 0}.
    struct Expected {
        uint32_t command;
        uint32_t outputSize;
        bool output;
        uint32_t inputSize;
        std::vector<uint8_t> input;
    } const expected[] = {
        {1, 0, false, 0, {}},
        {5, 4, true, 0, {}},
        {8, 0, false, 4, {1, 0, 0, 0}},
        {8, 0, false, 4, {0, 0, 0, 0}},
    };
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        const gfx::StereoPacket9& packet = packets[i];
        const Expected& e = expected[i];
        ASSERT_EQ(packet.bytes.size(), gfx::kStereoPacketSize);
        EXPECT_EQ(std::string(packet.bytes.begin(), packet.bytes.begin() + 4), "RETS");
        // The same four bytes as a number: R, E, T, S are 0x52, 0x45, 0x54, 0x53, and the lowest
        // address holds the lowest byte, giving 0x53544552.
        EXPECT_EQ(field(packet, kSignature), 0x53544552u);
        // The size is never written: the surface's first bytes stay.
        EXPECT_EQ(field(packet, kSize), 0xCDCDCDCDu) << kSize.name;
        EXPECT_EQ(field(packet, kCommand), e.command);
        // This field is an address too, and each command must supply one, even those with neither
        // output nor input.
        EXPECT_NE(field(packet, kResult), 0u) << kResult.name;
        EXPECT_EQ(field(packet, kOutputSize), e.outputSize);
        EXPECT_EQ(field(packet, kOutput) != 0, e.output) << kOutput.name;
        EXPECT_EQ(field(packet, kInputSize), e.inputSize);
        // An input address is expected exactly when the row lists input bytes, so commands without
        // input must carry a null address.
        EXPECT_EQ(field(packet, kInput) != 0, !e.input.empty()) << kInput.name;
        EXPECT_EQ(packet.input, e.input);
    }
    // A buffer of size 0 is refused before the surface is locked.
    uint32_t value = 0;
    EXPECT_FALSE(driver.sendCommand(gfx::kStereoGetLineOffset, &value, 0, nullptr, 0));
    // Still 4, so the refusal came before the lock and not from a failed unlock.
    EXPECT_EQ(surface->lockCount(), 4);
    EXPECT_EQ(surface->carriedOut().size(), 4u);
    EXPECT_EQ(driver.shutdown(), gfx::kOk);
}

// ---- the pattern loop, with a driver that records what it is asked

using Calls = std::vector<std::string>;

// Stands in for a vendor driver without touching the device. Just drawEye and present are logged,
// so the list holds nothing but what the pattern loop asked for; a null device is still refused.
template <typename Device>
class RecordingDriver : public kivora::lrdetect::StereoDriver<Device> {
public:
    explicit RecordingDriver(Calls& calls) : m_calls(calls) {}
    gfx::Result initialize(Device* device) override { return device ? gfx::kOk : gfx::kFail; }
    gfx::Result shutdown() override { return gfx::kOk; }
    gfx::Result drawEye(int eye) override
    {
        m_calls.push_back("drawEye(" + std::to_string(eye) + ")");
        return gfx::kOk;
    }
    gfx::Result present() override
    {
        m_calls.push_back("present");
        return gfx::kOk;
    }

private:
    // A reference to the window's list, so clearing that list between two patterns also resets
    // what the driver appends to.
    Calls& m_calls;
};

// The Direct3D 10 and 11 window: the shared frame with both vendors'
// drivers recording.
class RecordingWindowDxgi
    : public kivora::lrdetect::StereoPatternWindowDirect3D<gfx::SwapChain, kivora::lrdetect::StereoDriver<gfx::SwapChain>> {
public:
    Calls calls;

protected:
    using Driver = kivora::lrdetect::StereoDriver<gfx::SwapChain>;
    // Both factories return the same recorder on the same list. The vendor id still decides which
    // factory runs, and the expected calls are equal for both.
    std::unique_ptr<Driver> createAmdDriver() override { return std::make_unique<RecordingDriver<gfx::SwapChain>>(calls); }
    std::unique_ptr<Driver> createNVidiaDriver() override
    {
        return std::make_unique<RecordingDriver<gfx::SwapChain>>(calls);
    }
    // Before initialize there is no swap chain, so there is no window to report either.
    gfx::Window* applicationWindow() override { return m_device ? m_device->desc().outputWindow : nullptr; }
};

class RecordingWindowD3D9 : public kivora::StereoPatternWindowD3D9 {
public:
    Calls calls;

protected:
    std::unique_ptr<kivora::IStereoDriverD3D9> createAmdDriver() override { return recording(); }
    std::unique_ptr<kivora::IStereoDriverD3D9> createNVidiaDriver() override { return recording(); }

private:
    // RecordingDriver derives from the generic driver and not from IStereoDriverD3D9, which this
    // window's factories must return. This adapter implements that interface and forwards each
    // call to a recorder it holds.
    struct Driver : kivora::IStereoDriverD3D9 {
        explicit Driver(Calls& calls) : recorder(calls) {}
        Result initialize(gfx::Device9* device) override { return recorder.initialize(device); }
        Result shutdown() override { return recorder.shutdown(); }
        Result drawEye(int eye) override { return recorder.drawEye(eye); }
        Result present() override { return recorder.present(); }
        RecordingDriver<gfx::Device9> recorder;
    };
    std::unique_ptr<kivora::IStereoDriverD3D9> recording() { return std::make_unique<Driver>(calls); }
};

const Calls kPass = {"drawEye(0)", "drawEye(1)", "present"};
// Just the left eye and a present: two calls against the three of a pass, which is how the tests
// tell the closing frame apart.
const Calls kClosingFrame = {"drawEye(0)", "present"};

// The calls are whole passes, at least one.
::testing::AssertionResult passes(const Calls& calls)
{
    // The empty case needs its own test because 0 % 3 is 0 and would count as whole passes. Six
    // calls are two passes; five are refused.
    if (calls.empty() || calls.size() % kPass.size() != 0)
        return ::testing::AssertionFailure() << calls.size() << " calls are no whole number of passes";
    // The index wraps around the pass: call 4 is compared with entry 4 % 3 = 1, drawEye(1).
    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i] != kPass[i % kPass.size()])
            return ::testing::AssertionFailure() << "call " << i << " is " << calls[i];
    return ::testing::AssertionSuccess();
}

TEST(PatternFrame, EachPassDrawsTheLeftEyeThenTheRightThenPresents)
{
    DxgiApp app = makeDxgiApp(gfx::DeviceApi::Direct3D11, 128, 96);
    ASSERT_TRUE(app.swapChain);
    for (const char* vendor : {"1002", "10DE"}) {
        SCOPED_TRACE(vendor);
        RecordingWindowDxgi window;
        EXPECT_TRUE(window.showPattern(20));  // no driver: nothing, and true
        EXPECT_TRUE(window.calls.empty());
        ASSERT_TRUE(window.initialize(0, 0, 128, 96, vendor, app.handle()));
        // With no time given, the loop makes no pass, yet the pattern still counts as shown.
        EXPECT_TRUE(window.showPattern(0));
        EXPECT_TRUE(window.calls.empty());
        EXPECT_TRUE(window.showPattern(20));
        // How many passes fit into 20 ms depends on the machine, so the test checks their shape
        // and not their number.
        EXPECT_TRUE(passes(window.calls));
        EXPECT_TRUE(app.window->isShown());
        EXPECT_TRUE(window.shutdown());
    }
}

TEST(PatternFrame, Direct3D9EndsEveryPatternWithItsClosingFrame)
{
    D3D9App app = makeD3D9App(128, 96);
    ASSERT_TRUE(app.device);
    for (const char* vendor : {"1002", "10DE"}) {
        SCOPED_TRACE(vendor);
        RecordingWindowD3D9 window;
        ASSERT_TRUE(window.initialize(0, 0, 128, 96, vendor, app.handle()));
        EXPECT_TRUE(window.showPattern(0));
        // Unlike the Direct3D 10 and 11 window, a duration of 0 still draws here: the closing
        // frame does not depend on any pass having run.
        EXPECT_EQ(window.calls, kClosingFrame);
        // Without this, the first pattern's two calls would stand in front of the next passes and
        // shift each comparison.
        window.calls.clear();
        EXPECT_TRUE(window.showPattern(20));
        // Stops the test before end() - 2 could reach outside the list, and requires something
        // besides the closing frame. Two passes would give 3 + 3 + 2 = 8 calls, the last two
        // checked as the closing frame and the first six as passes.
        ASSERT_GT(window.calls.size(), kClosingFrame.size());
        EXPECT_EQ(Calls(window.calls.end() - 2, window.calls.end()), kClosingFrame);
        EXPECT_TRUE(passes(Calls(window.calls.begin(), window.calls.end() - 2)));
        EXPECT_TRUE(window.shutdown());
    }
}

}  // namespace
