/*
 * Maps a PCI vendor id string to a stereo driver kind and supplies the pattern loops' clock.
 */
#include "KVSP_LRDetect/StereoDriverChoice.h"

#include <chrono>
#include <cstring>

namespace kivora::lrdetect {

StereoVendor stereoVendorOf(const char* vendorId)
{
    if (!vendorId)
        return StereoVendor::kNone;
    if (std::strcmp(vendorId, "1002") == 0)
        return StereoVendor::kAmd;
    if (std::strcmp(vendorId, "10DE") == 0)
        return StereoVendor::kNVidia;
    return StereoVendor::kNone;
}

long processMilliseconds()
{
    // Set once, on the first call, so the first reading is about 0 and later ones count from
    // there.
    static const auto start = std::chrono::steady_clock::now();
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace kivora::lrdetect
