// EDID blocks made to order: identity, serial number, image size, video
// input and preferred timing where the tests want them, the rest zero.
#pragma once

#include "Platform/Display/Display.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace tidewelltest {

// Describes a monitor in a few fields and turns it into the data a platform layer would deliver.
// makeEdid() encodes the fields as an EDID block, makeMonitor() puts that block beside the same
// values in plain form, and makeAdapter() groups monitors, so tests can set up display layouts in
// memory.
struct EdidSpec {
    const char* manufacturer = "KVR";  // three letters
    uint16_t product = 0x0100;
    uint32_t serial = 0;
    int widthMm = 500;
    int heightMm = 250;
    uint8_t videoInput = 0xA5;  // digital, DisplayPort
    int width = 1920;           // preferred timing, 60 Hz
    int height = 1080;
    size_t length = 128;
};

inline std::vector<uint8_t> makeEdid(const EdidSpec& spec)
{
    std::vector<uint8_t> b(128, 0);
    const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memcpy(b.data(), header, 8);
    // Each letter takes five bits, with A as 1. KVR is 11, 22, 18, which makes 0x2ED2, stored high
    // byte first, while product and serial are stored low byte first.
    const unsigned word = (unsigned(spec.manufacturer[0] - 64) << 10) |
                          (unsigned(spec.manufacturer[1] - 64) << 5) | unsigned(spec.manufacturer[2] - 64);
    b[8] = uint8_t(word >> 8);
    b[9] = uint8_t(word);
    b[10] = uint8_t(spec.product);
    b[11] = uint8_t(spec.product >> 8);
    for (int i = 0; i < 4; ++i)
        b[12 + i] = uint8_t(spec.serial >> (8 * i));
    b[18] = 1;
    b[19] = 4;
    b[20] = spec.videoInput;
    // First detailed timing: blanking 280 x 45 pixels, 60 Hz.
    const int hBlank = 280, vBlank = 45;
    // In units of 10 kHz, rounded: 2200 * 1125 * 60 = 148500000 Hz becomes 14850.
    const long clock = (long(spec.width + hBlank) * (spec.height + vBlank) * 60 + 5000) / 10000;
    uint8_t* d = b.data() + 54;
    d[0] = uint8_t(clock);
    d[1] = uint8_t(clock >> 8);
    d[2] = uint8_t(spec.width);
    d[3] = uint8_t(hBlank);
    // The upper bits of both values share a byte: 1920 is 0x780 and 280 is 0x118, giving 0x71.
    d[4] = uint8_t(((spec.width >> 8) << 4) | (hBlank >> 8));
    d[5] = uint8_t(spec.height);
    d[6] = uint8_t(vBlank);
    d[7] = uint8_t(((spec.height >> 8) << 4) | (vBlank >> 8));
    d[12] = uint8_t(spec.widthMm);
    d[13] = uint8_t(spec.heightMm);
    d[14] = uint8_t(((spec.widthMm >> 8) << 4) | ((spec.heightMm >> 8) & 0x0F));
    uint8_t sum = 0;
    for (int i = 0; i < 127; ++i)
        sum = uint8_t(sum + b[i]);
    // Makes all 128 bytes add up to 0 modulo 256; for a sum of 0 the cast turns 0x100 into 0.
    b[127] = uint8_t(0x100 - sum);
    // Done after the checksum, so a shorter length cuts the block off and a longer one appends
    // zeros.
    b.resize(spec.length, 0);
    return b;
}

inline std::string edidText(const EdidSpec& spec)
{
    const std::vector<uint8_t> block = makeEdid(spec);
    // Built from the iterator range because the block contains zero bytes, which would end a C
    // string.
    return std::string(block.begin(), block.end());
}

// A monitor of an in-memory layout, as the platform layer describes one.
inline kivora::platform::DisplayMonitor makeMonitor(const std::string& name, const EdidSpec& spec, int x,
                                                    int y)
{
    kivora::platform::DisplayMonitor monitor;
    monitor.name = name;
    monitor.description = "Generic monitor";
    monitor.edid = makeEdid(spec);
    char identity[16];
    // Three letters and four hex digits, such as KVR0100, fit the buffer with room to spare.
    std::snprintf(identity, sizeof identity, "%s%.4X", spec.manufacturer, unsigned(spec.product));
    monitor.deviceId = std::string("MONITOR\\") + identity + "\\" + name;
    monitor.registryKey = "/layout/" + name;
    monitor.x = x;
    monitor.y = y;
    monitor.width = spec.width;
    monitor.height = spec.height;
    monitor.refreshHz = 60;
    monitor.widthMm = spec.widthMm;
    monitor.heightMm = spec.heightMm;
    return monitor;
}

inline kivora::platform::DisplayAdapter makeAdapter(const std::string& name,
                                                    std::vector<kivora::platform::DisplayMonitor> monitors)
{
    kivora::platform::DisplayAdapter adapter;
    adapter.name = name;
    adapter.description = "Adapter " + name;
    adapter.deviceId = "PCI\\VEN_10DE&DEV_1C82";
    adapter.registryKey = "/layout/" + name;
    adapter.monitors = std::move(monitors);
    return adapter;
}

}  // namespace tidewelltest
