// The command line of the calibration programs: the options that set the
// start-up parameters of the scene processing and the names of the files it
// starts from (relative to the base directory).
#pragma once

#include "Platform/ImageProcessing/ImageProcessing.h"

#include <string>
#include <vector>

namespace kivora::calibration {

inline constexpr const char* kDefaultCompleteParamsFile = "completeParams.xml";
inline constexpr const char* kDefaultRawCalibrationFile = "rawCalibrationData.dat";
inline constexpr const char* kDefaultStartupArgumentsFile = "params.xml";

// An empty name skips that file.
struct CalibrationFiles {
    std::string completeParams = kDefaultCompleteParamsFile;     // -COMPLETE=
    std::string rawCalibration = kDefaultRawCalibrationFile;     // -RAWCALIBRATION=
    std::string startupArguments = kDefaultStartupArgumentsFile; // -ARGFILE=
};

// Splits at every character of `delimiters`; empty pieces are dropped.
std::vector<std::string> splitString(const std::string& text, const char* delimiters);

// Applies the arguments in order. Each is compared without regard to case,
// over the option's length, with the options in table order; the first
// match takes the text after its "=". Arguments matching no option are
// ignored, and so are options with an empty value except the four that
// name files (-COMPLETE=, -RAWCALIBRATION=, -ARGFILE=, -CAMLIST=). Numbers
// are read as atoi and atof read them (a leading number, else 0); a value
// outside an option's range (negative numbers included) is ignored.
void applyCalibrationArguments(const std::vector<std::string>& arguments, Trevane::StartupParams& startup,
                               CalibrationFiles& files);

// The arguments of this process after the program name.
std::vector<std::string> processArguments();

} // namespace kivora::calibration
