// What the detection plug-ins share: the choice of a stereo driver by the
// adapter's PCI vendor id, the millisecond clock the pattern loops run by,
// and the name of the AMD driver extension's library.
#pragma once

namespace kivora::lrdetect {

enum class StereoVendor { kNone, kAmd, kNVidia };

// "1002" AMD, "10DE" NVIDIA (exact, case-sensitive); anything else, and
// null, none.
StereoVendor stereoVendorOf(const char* vendorId);

// The millisecond clock (1000 ticks a second, monotonic, counted from its
// first reading); only differences of its readings mean anything.
long processMilliseconds();

// The AMD driver extension's library, looked for among the loaded modules.
constexpr const char* kAmdExtensionLibrary = sizeof(void*) == 8 ? "atidxx64.dll" : "atidxx32.dll";

}  // namespace kivora::lrdetect
