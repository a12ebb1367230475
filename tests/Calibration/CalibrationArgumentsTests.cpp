// The calibration programs' command line: every option with good, bad and
// missing values, the matching rules, and the string splitter.
#include "Calibration/CalibrationArguments.h"

#include <gtest/gtest.h>

#include <functional>

using kivora::calibration::applyCalibrationArguments;
using kivora::calibration::CalibrationFiles;
using kivora::calibration::splitString;

namespace {

using Strings = std::vector<std::string>;

// Pins the splitter's edge cases: empty pieces vanish at the start, in the middle and at the end,
// so "1,,2" gives two pieces and ",,," gives none.
TEST(SplitString, SplitsAtEveryDelimiterAndDropsEmptyPieces)
{
    struct Case {
        const char* text;
        // Each character is a delimiter of its own: " ;" splits "a b;c" at the space and at the
        // semicolon. An empty or null set splits nothing and gives the whole text back as one
        // piece.
        const char* delimiters;
        Strings pieces;
    };
    const Case cases[] = {
        {"1.5,-2,30", ",", {"1.5", "-2", "30"}},
        {"1,,2", ",", {"1", "2"}},
        {",a,", ",", {"a"}},
        {"", ",", {}},
        {",,,", ",", {}},
        {"a b;c", " ;", {"a", "b", "c"}},
        {"tail", ",", {"tail"}},
        {"a,b", "", {"a,b"}},
        {"a,b", nullptr, {"a,b"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitString(c.text, c.delimiters), c.pieces) << c.text;
}

// What a command line leaves in the parameters and file names.
struct Outcome {
    Trevane::StartupParams startup;
    CalibrationFiles files;
};

// Starts from fresh defaults on each call, so cases cannot influence one another. Arguments within
// one list do act on the same Outcome, which is how the table tests a second option after a first.
Outcome parse(const Strings& arguments)
{
    Outcome o;
    applyCalibrationArguments(arguments, o.startup, o.files);
    return o;
}

// Table test in which each row names the arguments and the change they should make to the
// defaults. An empty change means the arguments must be ignored without a trace.
TEST(CalibrationArguments, EachOptionWithGoodBadAndMissingValues)
{
    using Check = std::function<void(Outcome&)>;
    struct Case {
        Strings arguments;
        // Written as a change instead of a full Outcome, so a row states just the fields it is
        // about and the others are still compared with their defaults.
        Check change; // applied to the defaults, gives what is expected
    };
    const Outcome defaults;
    // Where an option is given twice, the first sets a known value, so the result does not hang on
    // the default. -SRC=2 followed by -SRC=4 must stay 2, since 4 is out of range, while -SRC=2
    // followed by -SRC=x must become 0, since text without a number reads as 0. An empty value is
    // taken for file names but ignored for numbers and folders.
    const Case cases[] = {
        // File names: taken also when empty.
        {{"-COMPLETE=mine.xml"}, [](Outcome& o) { o.files.completeParams = "mine.xml"; }},
        {{"-COMPLETE="}, [](Outcome& o) { o.files.completeParams = ""; }},
        {{"-RAWCALIBRATION=raw.dat"}, [](Outcome& o) { o.files.rawCalibration = "raw.dat"; }},
        {{"-RAWCALIBRATION="}, [](Outcome& o) { o.files.rawCalibration = ""; }},
        {{"-ARGFILE=start.xml"}, [](Outcome& o) { o.files.startupArguments = "start.xml"; }},
        {{"-ARGFILE="}, [](Outcome& o) { o.files.startupArguments = ""; }},
        {{"-CAMLIST=list_pelorin.xml"}, [](Outcome& o) { o.startup.CameraListFile() = "list_pelorin.xml"; }},
        {{"-CAMLIST="}, [](Outcome& o) { o.startup.CameraListFile() = ""; }},
        {{"-CAMLIST=a", "-CAMLIST="}, [](Outcome& o) { o.startup.CameraListFile() = ""; }},
        // Camera type.
        {{"-CAMTYPE=webcam"}, [](Outcome& o) { o.startup.CameraType() = 1; }},
        {{"-CAMTYPE=USB"}, [](Outcome& o) { o.startup.CameraType() = 1; }},
        {{"-CAMTYPE=web"}, [](Outcome& o) { o.startup.CameraType() = 1; }},
        {{"-CAMTYPE=1"}, [](Outcome& o) { o.startup.CameraType() = 1; }},
        {{"-CAMTYPE=1", "-CAMTYPE=naturalpoint"}, [](Outcome& o) { o.startup.CameraType() = 0; }},
        {{"-CAMTYPE=1", "-CAMTYPE=NP"}, [](Outcome& o) { o.startup.CameraType() = 0; }},
        {{"-CAMTYPE=1", "-CAMTYPE=glimra"}, [](Outcome& o) { o.startup.CameraType() = 0; }},
        {{"-CAMTYPE=1", "-CAMTYPE=MARLIX"}, [](Outcome& o) { o.startup.CameraType() = 0; }},
        {{"-CAMTYPE=1", "-CAMTYPE=0"}, [](Outcome& o) { o.startup.CameraType() = 0; }},
        {{"-CAMTYPE=1", "-CAMTYPE=2"}, [](Outcome& o) { o.startup.CameraType() = 1; }},
        {{"-CAMTYPE=2"}, [](Outcome&) {}},
        {{"-CAMTYPE=webcams"}, [](Outcome&) {}},
        {{"-CAMTYPE=1", "-CAMTYPE="}, [](Outcome& o) { o.startup.CameraType() = 1; }},
        // Image source and destination: 0 to 3.
        {{"-SRC=3"}, [](Outcome& o) { o.startup.ImageSource() = 3; }},
        {{"-SRC=2", "-SRC=4"}, [](Outcome& o) { o.startup.ImageSource() = 2; }},
        {{"-SRC=2", "-SRC=-1"}, [](Outcome& o) { o.startup.ImageSource() = 2; }},
        {{"-SRC=2", "-SRC="}, [](Outcome& o) { o.startup.ImageSource() = 2; }},
        {{"-SRC=2", "-SRC=x"}, [](Outcome& o) { o.startup.ImageSource() = 0; }}, // atoi: 0
        {{"-SRC=1abc"}, [](Outcome& o) { o.startup.ImageSource() = 1; }},
        {{"-SRC=99999999999"}, [](Outcome&) {}},
        {{"-DST=1"}, [](Outcome& o) { o.startup.ImageDestination() = 1; }},
        {{"-DST=4"}, [](Outcome&) {}},
        // Actions: 0 to 2.
        {{"-INTRINSIC_ACTION=2"}, [](Outcome& o) { o.startup.IntrinsicImageMode() = 2; }},
        {{"-INTRINSIC_ACTION=3"}, [](Outcome&) {}},
        {{"-EXTRINSIC_ACTION=1"}, [](Outcome& o) { o.startup.ExtrinsicImageMode() = 1; }},
        {{"-EXTRINSIC_ACTION=-2"}, [](Outcome&) {}},
        {{"-WORLD_ACTION=2"}, [](Outcome& o) { o.startup.WorldImageMode() = 2; }},
        {{"-WORLD_ACTION=7"}, [](Outcome&) {}},
        // Folders: ignored when empty.
        {{"-INTRINSIC_DIRECTORY=/cal/i"},
         [](Outcome& o) { o.startup.IntrinsicCalibrationDirectory() = "/cal/i"; }},
        {{"-INTRINSIC_DIRECTORY="}, [](Outcome&) {}},
        {{"-EXTRINSIC_DIRECTORY=ext"}, [](Outcome& o) { o.startup.ExtrinsicCalibrationDirectory() = "ext"; }},
        {{"-WORLD_DIRECTORY=w d"}, [](Outcome& o) { o.startup.WorldCalibrationDirectory() = "w d"; }},
        // Boards.
        {{"-INTRINSIC_BOARD_CORNERS_HOR=15"},
         [](Outcome& o) { o.startup.IntrinsicBoardNumCornersHorizontal() = 15; }},
        {{"-INTRINSIC_BOARD_CORNERS_VER=-3"},
         [](Outcome& o) { o.startup.IntrinsicBoardNumCornersVertical() = -3; }},
        {{"-INTRINSIC_BOARD_CORNERS_VER="}, [](Outcome&) {}},
        {{"-INTRINSIC_BOARD_SQUARE_SIZE_METER=0.03"},
         [](Outcome& o) { o.startup.IntrinsicBoardSquareSizeMeters() = 0.03; }},
        {{"-INTRINSIC_BOARD_SQUARE_SIZE_METER=abc"},
         [](Outcome& o) { o.startup.IntrinsicBoardSquareSizeMeters() = 0; }},
        {{"-EXTRINSIC_BOARD_CORNERS_HOR=9"},
         [](Outcome& o) { o.startup.ExtrinsicBoardNumCornersHorizontal() = 9; }},
        {{"-EXTRINSIC_BOARD_CORNERS_VER=6"},
         [](Outcome& o) { o.startup.ExtrinsicBoardNumCornersVertical() = 6; }},
        {{"-EXTRINSIC_BOARD_SQUARE_SIZE_METER=2.5e-2mm"},
         [](Outcome& o) { o.startup.ExtrinsicBoardSquareSizeMeters() = 0.025; }},
        // World offsets.
        {{"-WORLD_Z_OFFSET_M=0.012"},
         [](Outcome& o) {
             // The single number goes into the third component, and the first two are expected to
             // be 0.
             o.startup.WorldDisplayOffsetMeters() = {0, 0, 0.012};
         }},
        {{"-WORLD_Z_OFFSET_M=-1"},
         [](Outcome& o) {
             // Negative offsets are accepted; there is no lower bound as there is for -SRC.
             o.startup.WorldDisplayOffsetMeters() = {0, 0, -1};
         }},
        {{"-WORLD_Z_OFFSET_M="}, [](Outcome&) {}},
        {{"-WORLD_Z_OFFSET_RPY=1.5,-2,30"},
         [](Outcome& o) {
             // The three numbers are stored in the order given. The rows below show that exactly
             // three are needed: "1,2" and "1,2,3,4" change nothing, and neither does "1,,2",
             // which holds just two numbers.
             o.startup.WorldDisplayOffsetRpyDegrees() = {1.5, -2, 30};
         }},
        {{"-WORLD_Z_OFFSET_RPY=1,2"}, [](Outcome&) {}},
        {{"-WORLD_Z_OFFSET_RPY=1,,2"}, [](Outcome&) {}},
        {{"-WORLD_Z_OFFSET_RPY=1,2,3,4"}, [](Outcome&) {}},
        {{"-WORLD_Z_OFFSET_RPY=,1,2"}, [](Outcome&) {}},
        {{"-WORLD_Z_OFFSET_RPY="}, [](Outcome&) {}},
        {{"-WORLD_Z_OFFSET_RPY=a,b,c"},
         [](Outcome& o) {
             // Three pieces satisfy the count even though none is a number, and each is expected
             // to read as 0.
             o.startup.WorldDisplayOffsetRpyDegrees() = {0, 0, 0};
         }},
        // Matching: any case, over the option's length; others ignored.
        {{"-src=1"}, [](Outcome& o) { o.startup.ImageSource() = 1; }},
        {{"-World_Action=1"}, [](Outcome& o) { o.startup.WorldImageMode() = 1; }},
        {{"-COMPLETE=a=b"}, [](Outcome& o) { o.files.completeParams = "a=b"; }},
        {{"-SRC"}, [](Outcome&) {}},
        {{"SRC=1"}, [](Outcome&) {}},
        {{"--SRC=1"}, [](Outcome&) {}},
        {{"-SOURCE=1", "-x", "", "-"}, [](Outcome&) {}},
        {{}, [](Outcome&) {}},
    };
    for (const Case& c : cases) {
        // Brackets keep empty and odd arguments visible in a failure message: the row with "-x",
        // "" and "-" shows up as [-SOURCE=1][-x][][-].
        std::string name;
        for (const auto& a : c.arguments)
            name += "[" + a + "]";
        Outcome expected;
        // The change is applied to a second, untouched Outcome. An option that also altered some
        // other compared setting would therefore fail its row, not just one that missed its own.
        c.change(expected);
        const Outcome got = parse(c.arguments);
        // The startup parameters are compared as a whole through their operator==, while the file
        // names are compared one by one so that a failure prints both strings.
        EXPECT_TRUE(got.startup == expected.startup) << name;
        EXPECT_EQ(got.files.completeParams, expected.files.completeParams) << name;
        EXPECT_EQ(got.files.rawCalibration, expected.files.rawCalibration) << name;
        EXPECT_EQ(got.files.startupArguments, expected.files.startupArguments) << name;
    }
    // The rows compare against whatever the defaults are, so a changed default file name would
    // slip through them. These lines pin the actual names.
    EXPECT_EQ(defaults.files.completeParams, "completeParams.xml");
    EXPECT_EQ(defaults.files.rawCalibration, "rawCalibrationData.dat");
    EXPECT_EQ(defaults.files.startupArguments, "params.xml");
}

// Checks that many options in one list work together: a later one must not undo an earlier one,
// and an argument that is no option must not stop the rest.
TEST(CalibrationArguments, ALongCommandLineSetsEverythingItNames)
{
    // Mixes in the special cases on purpose: a lower-case option name, an empty file name that is
    // still taken, and a trailing word that matches nothing.
    const Outcome o =
        parse({"-camtype=USB", "-SRC=1", "-DST=2", "-INTRINSIC_ACTION=1", "-EXTRINSIC_ACTION=2",
               "-WORLD_ACTION=1", "-INTRINSIC_BOARD_CORNERS_HOR=14", "-INTRINSIC_BOARD_CORNERS_VER=9",
               "-WORLD_Z_OFFSET_M=0.5", "-WORLD_Z_OFFSET_RPY=10,20,30", "-ARGFILE=", "ignored"});
    EXPECT_EQ(o.startup.CameraType(), 1);
    EXPECT_EQ(o.startup.ImageSource(), 1);
    EXPECT_EQ(o.startup.ImageDestination(), 2);
    EXPECT_EQ(o.startup.IntrinsicImageMode(), 1);
    EXPECT_EQ(o.startup.ExtrinsicImageMode(), 2);
    EXPECT_EQ(o.startup.WorldImageMode(), 1);
    // The two corner options meet in one size, horizontal as the width and vertical as the height,
    // so swapping them would give 9 by 14 and fail.
    EXPECT_EQ(o.startup.IntrinsicBoard(), cv::Size(14, 9));
    // The offset in metres and the angles come from separate options, and setting one must leave
    // the other alone.
    EXPECT_EQ(o.startup.WorldDisplayOffsetMeters(), cv::Vec3d(0, 0, 0.5));
    EXPECT_EQ(o.startup.WorldDisplayOffsetRpyDegrees(), cv::Vec3d(10, 20, 30));
    // The empty value replaces the default params.xml instead of leaving it in place.
    EXPECT_EQ(o.files.startupArguments, "");
}

} // namespace
