/*
 * Turns arguments of the form -NAME=value into calibration start-up parameters and file names.
 * applyCalibrationArguments matches each argument against the kOptions table, cuts off the name
 * and hands the rest to apply, which converts it and stores it in the caller's objects. Arguments
 * that match no row are ignored, and of two accepted values for the same option the later one
 * stays. processArguments supplies such a list from the running process itself, without the
 * program name.
 */
#include "Calibration/CalibrationArguments.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <strings.h>

namespace kivora::calibration {

namespace {

// atoi without its undefined overflow: the leading number, clamped to int.
int leadingInt(const std::string& text)
{
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    // strtol saturates on overflow, so "99999999999" ends as INT_MAX here whatever the width of
    // long. Text without a leading number gives 0.
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return int(value);
}

// Reads the leading number and ignores what follows it: "0.03m" gives 0.03. Text without a number
// gives 0.0, which the caller cannot tell from a real zero.
double leadingReal(const std::string& text)
{
    return std::strtod(text.c_str(), nullptr);
}

bool equalsNoCase(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

bool oneOf(const std::string& value, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (equalsNoCase(value, name))
            return true;
    return false;
}

// Sets `target` when the value lies in 0..max, read as unsigned.
void setInRange(int& target, const std::string& value, unsigned max)
{
    const int v = leadingInt(value);
    // The cast turns negative numbers into large ones, so a single comparison rejects both ends:
    // -1 becomes 4294967295 and leaves the target alone. Text without a number reads as 0 and is
    // stored.
    if (unsigned(v) <= max)
        target = v;
}

// Each value has a row in kOptions and a case in apply; a new option needs all three.
enum class Option {
    Complete,
    RawCalibration,
    ArgFile,
    CamType,
    CamList,
    Src,
    Dst,
    IntrinsicAction,
    IntrinsicDirectory,
    IntrinsicCornersHor,
    IntrinsicCornersVer,
    IntrinsicSquareSize,
    ExtrinsicAction,
    ExtrinsicDirectory,
    ExtrinsicCornersHor,
    ExtrinsicCornersVer,
    ExtrinsicSquareSize,
    WorldAction,
    WorldDirectory,
    WorldZOffset,
    WorldRpy,
};

// The text includes the "=", so a match ends exactly where the value begins and no option name can
// match as the start of a longer one.
struct OptionName {
    const char* text;
    Option option;
    bool emptyTaken; // an empty value is a value (an empty file name)
};

// In matching order.
const OptionName kOptions[] = {
    {"-COMPLETE=", Option::Complete, true},
    {"-RAWCALIBRATION=", Option::RawCalibration, true},
    {"-ARGFILE=", Option::ArgFile, true},
    {"-CAMTYPE=", Option::CamType, false},
    {"-CAMLIST=", Option::CamList, true},
    {"-SRC=", Option::Src, false},
    {"-DST=", Option::Dst, false},
    {"-INTRINSIC_ACTION=", Option::IntrinsicAction, false},
    {"-INTRINSIC_DIRECTORY=", Option::IntrinsicDirectory, false},
    {"-INTRINSIC_BOARD_CORNERS_HOR=", Option::IntrinsicCornersHor, false},
    {"-INTRINSIC_BOARD_CORNERS_VER=", Option::IntrinsicCornersVer, false},
    {"-INTRINSIC_BOARD_SQUARE_SIZE_METER=", Option::IntrinsicSquareSize, false},
    {"-EXTRINSIC_ACTION=", Option::ExtrinsicAction, false},
    {"-EXTRINSIC_DIRECTORY=", Option::ExtrinsicDirectory, false},
    {"-EXTRINSIC_BOARD_CORNERS_HOR=", Option::ExtrinsicCornersHor, false},
    {"-EXTRINSIC_BOARD_CORNERS_VER=", Option::ExtrinsicCornersVer, false},
    {"-EXTRINSIC_BOARD_SQUARE_SIZE_METER=", Option::ExtrinsicSquareSize, false},
    {"-WORLD_ACTION=", Option::WorldAction, false},
    {"-WORLD_DIRECTORY=", Option::WorldDirectory, false},
    {"-WORLD_Z_OFFSET_M=", Option::WorldZOffset, false},
    {"-WORLD_Z_OFFSET_RPY=", Option::WorldRpy, false},
};

// An empty value arrives only for the options marked emptyTaken, all of them file names; the
// numeric and directory cases rely on that filter in the caller.
void apply(Option option, const std::string& value, Trevane::StartupParams& s, CalibrationFiles& files)
{
    switch (option) {
    case Option::Complete:
        files.completeParams = value;
        break;
    case Option::RawCalibration:
        files.rawCalibration = value;
        break;
    case Option::ArgFile:
        files.startupArguments = value;
        break;
    case Option::CamType:
        // Compared as text, not as a number, so "00" matches neither list. An unknown name keeps
        // the camera type already set.
        if (oneOf(value, {"NP", "NaturalPoint", "Glimra", "Marlix", "0"}))
            s.CameraType() = Trevane::kCameraTypeCameraLibrary;
        else if (oneOf(value, {"USB", "Web", "Webcam", "1"}))
            s.CameraType() = Trevane::kCameraTypeUsb;
        break;
    case Option::CamList:
        s.CameraListFile() = value;
        break;
    case Option::Src:
        setInRange(s.ImageSource(), value, 3);
        break;
    case Option::Dst:
        setInRange(s.ImageDestination(), value, 3);
        break;
    case Option::IntrinsicAction:
        setInRange(s.IntrinsicImageMode(), value, 2);
        break;
    case Option::IntrinsicDirectory:
        s.IntrinsicCalibrationDirectory() = value;
        break;
    case Option::IntrinsicCornersHor:
        s.IntrinsicBoardNumCornersHorizontal() = leadingInt(value);
        break;
    case Option::IntrinsicCornersVer:
        s.IntrinsicBoardNumCornersVertical() = leadingInt(value);
        break;
    case Option::IntrinsicSquareSize:
        s.IntrinsicBoardSquareSizeMeters() = leadingReal(value);
        break;
    case Option::ExtrinsicAction:
        setInRange(s.ExtrinsicImageMode(), value, 2);
        break;
    case Option::ExtrinsicDirectory:
        s.ExtrinsicCalibrationDirectory() = value;
        break;
    case Option::ExtrinsicCornersHor:
        s.ExtrinsicBoardNumCornersHorizontal() = leadingInt(value);
        break;
    case Option::ExtrinsicCornersVer:
        s.ExtrinsicBoardNumCornersVertical() = leadingInt(value);
        break;
    case Option::ExtrinsicSquareSize:
        s.ExtrinsicBoardSquareSizeMeters() = leadingReal(value);
        break;
    case Option::WorldAction:
        setInRange(s.WorldImageMode(), value, 2);
        break;
    case Option::WorldDirectory:
        s.WorldCalibrationDirectory() = value;
        break;
    case Option::WorldZOffset:
        // Replaces the whole vector: 0.05 gives (0, 0, 0.05).
        s.WorldDisplayOffsetMeters() = cv::Vec3d(0, 0, leadingReal(value));
        break;
    case Option::WorldRpy: {
        // Exactly three values: two commas and no empty piece.
        const auto commas = std::count(value.begin(), value.end(), ',');
        const std::vector<std::string> parts = splitString(value, ",");
        // Both tests are needed because splitString drops empty pieces: "1,,2,3" yields three
        // parts but has three commas, and "1,2," has two commas but yields two parts. Either one
        // leaves the angles unchanged.
        if (commas == 2 && parts.size() == 3)
            s.WorldDisplayOffsetRpyDegrees() =
                cv::Vec3d(leadingReal(parts[0]), leadingReal(parts[1]), leadingReal(parts[2]));
        break;
    }
    }
}

} // namespace

// Every character of `delimiters` separates on its own, and empty pieces are dropped: "a,,b" gives
// "a" and "b". Null delimiters leave the text in one piece; empty text gives an empty list.
std::vector<std::string> splitString(const std::string& text, const char* delimiters)
{
    std::vector<std::string> out;
    const std::string delims = delimiters ? delimiters : "";
    std::string piece;
    for (char c : text) {
        if (delims.find(c) != std::string::npos) {
            if (!piece.empty())
                out.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    // The last piece has no delimiter after it to push it.
    if (!piece.empty())
        out.push_back(piece);
    return out;
}

// Fields that no argument names keep the values the caller put there, so defaults must be set
// before this call.
void applyCalibrationArguments(const std::vector<std::string>& arguments, Trevane::StartupParams& startup,
                               CalibrationFiles& files)
{
    for (const std::string& argument : arguments) {
        for (const OptionName& o : kOptions) {
            const size_t length = std::strlen(o.text);
            if (argument.size() < length || strncasecmp(argument.c_str(), o.text, length) != 0)
                continue;
            // Only the name ignores case; the value is passed on as typed. "-src=2" matches
            // "-SRC=", whose length is 5, and leaves "2".
            const std::string value = argument.substr(length);
            if (!value.empty() || o.emptyTaken)
                apply(o.option, value, startup, files);
            // The first matching row settles the argument, even when its empty value was ignored.
            break;
        }
    }
}

// The kernel gives the arguments as one block with a NUL after each: "prog\0-SRC=2\0" returns just
// "-SRC=2". If the file cannot be read, the list is empty.
std::vector<std::string> processArguments()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    size_t start = 0;
    bool first = true;
    while (start < all.size()) {
        size_t end = all.find('\0', start);
        // Without a closing NUL the last argument runs to the end of the data.
        if (end == std::string::npos)
            end = all.size();
        if (!first)
            out.push_back(all.substr(start, end - start));
        first = false;
        // Steps over one NUL only, so an empty argument stays in the list as an empty string.
        start = end + 1;
    }
    return out;
}

} // namespace kivora::calibration
