// The Direct3D 9 detection plug-in: the pattern window clears with the
// application's device itself, and its drivers only choose where the next
// clear goes: the AMD driver through the display driver's communication
// surface, the NVIDIA driver through NVAPI's active eye.
#pragma once

#include "KVSP_LRDetect/NvApiKit.h"
#include "KVSP_LRDetect/StereoPatternWindowDirect3D.h"
#include "Platform/Graphics/Direct3D9.h"

#include <cstddef>
#include <cstdint>

namespace kivora {

class IStereoDriverD3D9 : public lrdetect::StereoDriver<platform::graphics::Device9> {};

// The stereo command packet at the start of the communication surface.
#pragma pack(push, 4)
struct StereoCommandPacket {
    uint32_t signature;  // 0x53544552
    uint32_t size;       // not written
    uint32_t command;
    int32_t* result;
    uint32_t outputSize;
    void* output;
    uint32_t inputSize;
    const void* input;
};
#pragma pack(pop)
static_assert(sizeof(void*) != 8 ||
                  (offsetof(StereoCommandPacket, result) == 12 && offsetof(StereoCommandPacket, outputSize) == 20 &&
                   offsetof(StereoCommandPacket, output) == 24 && offsetof(StereoCommandPacket, inputSize) == 32 &&
                   offsetof(StereoCommandPacket, input) == 36),
              "64-bit stereo command packet layout");
static_assert(sizeof(void*) != 4 ||
                  (offsetof(StereoCommandPacket, result) == 12 && offsetof(StereoCommandPacket, outputSize) == 16 &&
                   offsetof(StereoCommandPacket, output) == 20 && offsetof(StereoCommandPacket, inputSize) == 24 &&
                   offsetof(StereoCommandPacket, input) == 28),
              "32-bit stereo command packet layout");

class StereoDriverAmdD3D9 : public IStereoDriverD3D9 {
public:
    ~StereoDriverAmdD3D9() override { StereoDriverAmdD3D9::shutdown(); }
    Result initialize(platform::graphics::Device9* device) override;
    Result shutdown() override;
    Result drawEye(int eye) override;
    Result present() override;

    // Writes one command into the communication surface; the display
    // driver carries it out on the unlock. False for an output buffer or
    // input data of size 0 (the surface is not touched then), or when the
    // lock or the unlock fails.
    bool sendCommand(uint32_t command, void* output, uint32_t outputSize, const void* input, uint32_t inputSize);

    uint32_t lineOffset() const { return m_lineOffset; }
    // The communication surface (null before initialize), for tests.
    const platform::graphics::Surface9* commandSurface() const { return m_commandSurface.get(); }

private:
    uint32_t m_lineOffset = 0;
    platform::graphics::Device9* m_device = nullptr;
    std::shared_ptr<platform::graphics::Surface9> m_commandSurface;
    std::shared_ptr<platform::graphics::Surface9> m_rightSurface;
    std::shared_ptr<platform::graphics::Surface9> m_backBuffer;
    int32_t m_commandResult = 0;
};

class StereoDriverNVidiaD3D9 : public IStereoDriverD3D9 {
public:
    ~StereoDriverNVidiaD3D9() override { StereoDriverNVidiaD3D9::shutdown(); }
    Result initialize(platform::graphics::Device9* device) override;
    Result shutdown() override;
    Result drawEye(int eye) override;
    Result present() override;

private:
    platform::graphics::Device9* m_device = nullptr;
    lrdetect::nvapi::StereoHandle m_stereoHandle = nullptr;
};

class StereoPatternWindowD3D9
    : public lrdetect::StereoPatternWindowDirect3D<platform::graphics::Device9, IStereoDriverD3D9> {
public:
    // Clears white for the left eye and black for the right eye itself,
    // and ends with one black frame for both eyes.
    bool showPattern(int durationMs) override;

protected:
    std::unique_ptr<IStereoDriverD3D9> createAmdDriver() override { return std::make_unique<StereoDriverAmdD3D9>(); }
    std::unique_ptr<IStereoDriverD3D9> createNVidiaDriver() override
    {
        return std::make_unique<StereoDriverNVidiaD3D9>();
    }
    platform::graphics::Window* applicationWindow() override
    {
        return m_device ? m_device->creationParameters().focusWindow : nullptr;
    }
};

}  // namespace kivora
