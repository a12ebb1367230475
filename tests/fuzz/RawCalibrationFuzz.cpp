// The raw calibration parameter file (".dat") of any content. The first
// byte chooses: odd, the input is the whole file; even, the rest is the
// payload of a file with the right magic, version, size and CRC, so the
// fuzzer reaches the payload reader past the checksum.
#include "FuzzSupport.h"
#include "Platform/ImageProcessing/ImageProcessing.h"

#include <array>
#include <vector>

namespace {

uint32_t crc32(const uint8_t* data, size_t size)
{
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void put(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static kvfuzz::InputFile file("raw.dat");
    static Trevane::SceneProcessing* scene = [] {
        kvfuzz::useScratchLogFolder();
        return new Trevane::SceneProcessing(nullptr);
    }();
    if (size == 0)
        return 0;
    std::vector<uint8_t> bytes;
    if (data[0] & 1) {
        bytes.assign(data + 1, data + size);
    } else {
        const char magic[] = "KVRAWCAL";
        bytes.assign(magic, magic + 8);
        put(bytes, 1);
        put(bytes, uint32_t(size - 1));
        put(bytes, crc32(data + 1, size - 1));
        bytes.insert(bytes.end(), data + 1, data + size);
    }
    scene->LoadRawCameraCalibrationData(file.write(bytes.data(), bytes.size()));
    return 0;
}
