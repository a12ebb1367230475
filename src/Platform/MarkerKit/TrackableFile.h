// The kit's trackable file (".tra"), a text format of the kit stand-in:
// UTF-8, every line ends with "\n", fields are separated by one blank.
//
//   KivoraTrackables 1             magic and format version
//   count <n>                      number of trackables, 0..4096
//   then n blocks:
//   trackable <id>                 the trackable's ID (decimal int)
//   enabled <0|1>
//   markers <m>                    0..256 marker lines follow
//   marker <x> <y> <z>             floats, finite
//   <setting> <value>              one line per member of cTrackableSettings,
//                                  named as the member; each at most once
//   end
//
// Setting values: floats and the double in C decimal (or "inf", "nan"),
// ints in decimal, bools 0 or 1, texts (mName, mModelName) as the rest of
// the line with "\\" for a backslash, "\n" and "\r" for line breaks. A
// setting that is not written keeps the kit's default. The writer prints
// floats with 9 and the double with 17 significant digits, so values read
// back unchanged. Anything else (unknown names, repeated settings, numbers
// with trailing text, texts longer than their buffer, missing or extra
// lines, IDs used twice, a file above 16 MiB) makes the file invalid.
#pragma once

#include "Platform/MarkerKit/TrackableSettings.h"

#include <array>
#include <string>
#include <vector>

namespace kivora::platform::MarkerKit {

struct KitTrackable {
    int id = 0;
    bool enabled = true;
    std::vector<std::array<float, 3>> markers;
    cTrackableSettings settings;
};

// The text of a trackable file for the trackables.
std::string formatTrackableFile(const std::vector<KitTrackable>& trackables);
// Parses a file's text; KIT_SUCCESS or KIT_INVALID_FILE, with the line and
// reason in `error`. `trackables` is only written on success.
int parseTrackableFile(const std::string& text, std::vector<KitTrackable>& trackables, std::string& error);

// Reads and parses a file: KIT_FILE_NOT_FOUND, KIT_LOAD_FAILED, or the
// parse result.
int readTrackableFile(const std::string& path, std::vector<KitTrackable>& trackables, std::string& error);
// Writes the file through a temporary file beside it; KIT_SAVE_FAILED when
// it cannot be written.
int writeTrackableFile(const std::string& path, const std::vector<KitTrackable>& trackables);

} // namespace kivora::platform::MarkerKit
