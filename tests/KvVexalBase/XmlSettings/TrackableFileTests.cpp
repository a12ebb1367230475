// XML trackable files: byte-exact writing, the defaults, and the reading
// rules for every kind of element, present, missing, empty or malformed.
#include "KvVexalBase/XmlSettings/GlimraTrackable.h"

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

using mvr::Marker;
using mvr::Trackable;

// Expected files come from the source tree, not from the test's temporary folder. A deliberate
// change to the written format, such as element order, spacing or decimals, needs the matching
// golden files changed with it.
std::string golden(const std::string& name)
{
    return kvtest::readFile(std::string(kvtest::sourceDir()) + "/tests/KvVexalBase/XmlSettings/golden/" +
                            name);
}

// The start-up's stylus with extreme values in a few places.
Trackable stylus()
{
    // The angle brackets and the ampersand must be escaped in the file and come back unchanged;
    // the model name does the same with quotes.
    Trackable t("Stylus <pen> & tip");
    t.setModelName("Model \"A\"");
    t.ColorR = 0.0f;
    t.ColorG = 1.0f;
    t.MinimumMarkerCount = 1;
    t.MinimumHitCount = 1;
    t.DisplayUntracked = false;
    t.DisplayUntrackedMarkers = false;
    t.DisplayOrientation = false;
    t.ForceExhaustive = false;
    t.PreciseOrientation = false;
    // Less than half of the sixth decimal, so it is written as zero and reads back as 0.
    t.MaxCalculationTime = 0.0000004;
    t.YawGreaterThan = -12.3456789f;
    t.DisplayHistoryLength = -2147483647 - 1;
    // The smallest int, written as a subtraction because 2147483648 by itself does not fit an int.
    t.DynamicOverride = 2147483647;
    // The last marker pairs a large coordinate that survives six decimals exactly with one too
    // small to survive them.
    t.markers() = {Marker(0, 0, -0.07), Marker(0, 0, 0.07), Marker(-1.25, 1234567.125, 0.0000004)};
    return t;
}

// Writes the text to a fixed file name and loads it. Later calls with the same folder overwrite
// that file, so a table of cases needs just one folder. An unreadable text makes this throw.
Trackable readFrom(const kvtest::TempDir& dir, const std::string& text)
{
    const std::string path = dir.file("in.xml");
    kvtest::writeFile(path, text);
    // The path type selects the constructor that loads a file; a plain string would instead make a
    // new trackable with that name.
    return Trackable(std::filesystem::path(path));
}

// A trackable document with `body` as the root's children.
std::string document(const std::string& body, const std::string& root = "Trackable")
{
    // The body is inserted unescaped, so callers can pass child elements but must escape special
    // characters themselves.
    return "<?xml version=\"1.0\"?>\n<" + root + ">" + body + "</" + root + ">\n";
}

// Shared by a newly constructed trackable and by files that leave settings out, because both must
// end up with the same values. A changed default also changes the golden default file.
void expectDefaults(const Trackable& t)
{
    EXPECT_EQ(t.name(), "Object");
    EXPECT_EQ(t.modelName(), "Object");
    EXPECT_TRUE(t.markers().empty());
    EXPECT_FLOAT_EQ(t.ColorR, 1.0f);
    EXPECT_FLOAT_EQ(t.ColorG, 0.0f);
    EXPECT_FLOAT_EQ(t.MaxMarkerDeflection, 0.008f);
    EXPECT_EQ(t.MinimumMarkerCount, 3);
    EXPECT_EQ(t.MinimumHitCount, 2);
    EXPECT_FLOAT_EQ(t.MaxFrameRotation, 30.0f);
    EXPECT_FLOAT_EQ(t.MaxFrameTranslation, 0.1f);
    EXPECT_FALSE(t.ShareMarkers);
    EXPECT_FLOAT_EQ(t.Flexibility, 0.5f);
    EXPECT_FLOAT_EQ(t.YawGreaterThan, -90.0f);
    EXPECT_FLOAT_EQ(t.RollLessThan, 90.0f);
    EXPECT_TRUE(t.DisplayUntracked);
    EXPECT_FALSE(t.DisplayLabel);
    EXPECT_TRUE(t.DisplayModelReplace);
    EXPECT_FLOAT_EQ(t.ModelScale, 1.0f);
    EXPECT_EQ(t.DisplayHistoryLength, 500);
    EXPECT_EQ(t.DisplayOrientationSpread, 10);
    EXPECT_EQ(t.AcquisitionFrames, 5);
    EXPECT_DOUBLE_EQ(t.MaxCalculationTime, 5.0);
    EXPECT_TRUE(t.ForceExhaustive);
    EXPECT_TRUE(t.PreciseOrientation);
}

} // namespace

TEST(TrackableXmlFile, DefaultTrackableSavesByteForByte)
{
    kvtest::TempDir dir;
    const Trackable t;
    // Checked before saving, so a wrong default is reported by field rather than just as a byte
    // difference in the file.
    expectDefaults(t);
    ASSERT_TRUE(t.Save(dir.file("object.xml")));
    EXPECT_EQ(kvtest::readFile(dir.file("object.xml")), golden("trackable_default.xml"));
}

TEST(TrackableXmlFile, FullTrackableSavesByteForByteAndReadsBack)
{
    kvtest::TempDir dir;
    const std::string path = dir.file("stylus.xml");
    ASSERT_TRUE(stylus().Save(path));
    EXPECT_EQ(kvtest::readFile(path), golden("trackable_stylus.xml"));

    // Braces, because with parentheses this would declare a function instead of loading the file.
    const Trackable back{std::filesystem::path(path)};
    EXPECT_EQ(back.name(), "Stylus <pen> & tip");
    EXPECT_EQ(back.modelName(), "Model \"A\"");
    ASSERT_EQ(back.markers().size(), 3u);
    EXPECT_DOUBLE_EQ(back.markers()[0].Z, -0.07);
    // Needs three decimals and has an exact binary form, so six-decimal text returns it unchanged.
    EXPECT_DOUBLE_EQ(back.markers()[2].Y, 1234567.125);
    // Six decimals lose the smaller digits.
    EXPECT_DOUBLE_EQ(back.markers()[2].Z, 0.0);
    EXPECT_DOUBLE_EQ(back.MaxCalculationTime, 0.0);
    // Stored as -12.3456789f and written with six decimals, so it returns as -12.345679.
    EXPECT_FLOAT_EQ(back.YawGreaterThan, -12.345679f);
    EXPECT_EQ(back.DisplayHistoryLength, -2147483647 - 1);
    EXPECT_EQ(back.DynamicOverride, 2147483647);
    EXPECT_FALSE(back.ForceExhaustive);
    EXPECT_FLOAT_EQ(back.ColorG, 1.0f);

    // What was read writes the same file again.
    ASSERT_TRUE(back.Save(dir.file("again.xml")));
    EXPECT_EQ(kvtest::readFile(dir.file("again.xml")), golden("trackable_stylus.xml"));
}

TEST(TrackableXmlFile, ConstructorTakesEverySettingAndTheMarkerCount)
{
    // The arguments are purely positional, so runs of rising numbers help to expose a shift.
    // StaticOverride must get 7, the end of 4 to 7; ModelZ must get 15, the end of 10 to 15;
    // AcquisitionFrames must get 19, the end of 16 to 19. The final 4 is the number of markers.
    const Trackable t("Glasses", 0.25f, 0.5f, 0.75f, 0.004f, 4, 5, 6, 7, 8.0f, 9.0f, true, 0.1f, true, true,
                      true, true, true, -1.0f, 1.0f, -2.0f, 2.0f, -3.0f, 3.0f, false, false, false, true,
                      true, false, false, true, false, false, 10.0f, 11.0f, 12.0f, 13.0f, 14.0f, 15.0f, 2.0f,
                      true, true, 16, 17, 18, 19, 20.5, false, false, 4);
    EXPECT_EQ(t.name(), "Glasses");
    // There is no argument for the model name; it starts out equal to the name.
    EXPECT_EQ(t.modelName(), "Glasses");
    EXPECT_FLOAT_EQ(t.ColorB, 0.75f);
    EXPECT_EQ(t.StaticOverride, 7);
    EXPECT_TRUE(t.StaticRollRotationConstraint);
    EXPECT_FLOAT_EQ(t.RollLessThan, 3.0f);
    EXPECT_FALSE(t.Enabled);
    EXPECT_TRUE(t.DisplayLabel);
    EXPECT_FLOAT_EQ(t.ModelZ, 15.0f);
    EXPECT_FLOAT_EQ(t.ModelScale, 2.0f);
    EXPECT_EQ(t.AcquisitionFrames, 19);
    EXPECT_DOUBLE_EQ(t.MaxCalculationTime, 20.5);
    EXPECT_FALSE(t.PreciseOrientation);
    // The count creates markers at the origin, ready to be given positions.
    ASSERT_EQ(t.markers().size(), 4u);
    for (const Marker& m : t.markers())
        EXPECT_TRUE(m.X == 0.0 && m.Y == 0.0 && m.Z == 0.0);
}

// The limits count bytes, not characters, and the name and the model name are cut separately. A
// 40-byte name is therefore cut to 31 in one and kept whole in the other.
TEST(TrackableXmlFile, NamesAreCutToTheirBuffersAtCharacterBoundaries)
{
    struct Case {
        const char* what;
        std::string name;
        std::string kept;      // in mName (31 bytes at most)
        std::string keptModel; // in mModelName (255 bytes at most)
    };
    const std::string a40(40, 'a');
    // Twenty characters make 40 bytes. Cutting at 31 would split the sixteenth character, so the
    // name keeps 15 whole ones, 30 bytes, and does not end in broken UTF-8.
    std::string accents; // "é" is two bytes
    for (int i = 0; i < 20; ++i)
        accents += "\xC3\xA9";
    const Case cases[] = {
        {"fits", "Stylus", "Stylus", "Stylus"},
        {"31 bytes", std::string(31, 'b'), std::string(31, 'b'), std::string(31, 'b')},
        {"ascii", a40, std::string(31, 'a'), a40},
        {"two-byte characters", accents, accents.substr(0, 30), accents},
        {"long model", std::string(300, 'm'), std::string(31, 'm'), std::string(255, 'm')},
    };
    kvtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One argument fills both names, which lets a single input test both limits.
        Trackable t(c.name);
        EXPECT_EQ(t.name(), c.kept);
        EXPECT_EQ(t.modelName(), c.keptModel);
        // A file with a longer name is cut the same way.
        const Trackable read =
            readFrom(dir, document("<mName>" + c.name + "</mName><mModelName>" + c.name + "</mModelName>"));
        EXPECT_EQ(read.name(), c.kept);
        EXPECT_EQ(read.modelName(), c.keptModel);
    }
}

TEST(TrackableXmlFile, ValuesReadByTheTextConversions)
{
    struct Case {
        const char* what;
        std::string body;
        std::function<void(const Trackable&)> check;
    };
    // Booleans are read as an int and are true just for 1: " 1" and "1.9" both give 1 and are
    // true, while "2" gives 2 and "true" gives 0, so both are false. Only direct children of the
    // root count, matched by exact case, and the first of a repeated element wins.
    const Case cases[] = {
        {"float prefix", "<ColorR>0.25xyz</ColorR>",
         [](const Trackable& t) { EXPECT_FLOAT_EQ(t.ColorR, 0.25f); }},
        {"float without number", "<ColorR>abc</ColorR>",
         [](const Trackable& t) { EXPECT_FLOAT_EQ(t.ColorR, 0.0f); }},
        {"float exponent", "<Flexibility>2.5e-1</Flexibility>",
         [](const Trackable& t) { EXPECT_FLOAT_EQ(t.Flexibility, 0.25f); }},
        {"double", "<MaxCalculationTime>12.125</MaxCalculationTime>",
         [](const Trackable& t) { EXPECT_DOUBLE_EQ(t.MaxCalculationTime, 12.125); }},
        {"int prefix", "<MinimumHitCount>7.9</MinimumHitCount>",
         [](const Trackable& t) { EXPECT_EQ(t.MinimumHitCount, 7); }},
        {"int negative", "<DisplayHistoryLength>-42</DisplayHistoryLength>",
         [](const Trackable& t) { EXPECT_EQ(t.DisplayHistoryLength, -42); }},
        {"int overflow saturates", "<DisplayHistoryLength>99999999999999</DisplayHistoryLength>",
         [](const Trackable& t) { EXPECT_EQ(t.DisplayHistoryLength, 2147483647); }},
        {"int without number", "<AcquisitionFrames>many</AcquisitionFrames>",
         [](const Trackable& t) { EXPECT_EQ(t.AcquisitionFrames, 0); }},
        {"bool 1", "<ShareMarkers>1</ShareMarkers>", [](const Trackable& t) { EXPECT_TRUE(t.ShareMarkers); }},
        {"bool leading blank", "<ShareMarkers> 1</ShareMarkers>",
         [](const Trackable& t) { EXPECT_TRUE(t.ShareMarkers); }},
        {"bool true is false", "<DisplayPivot>true</DisplayPivot>",
         [](const Trackable& t) { EXPECT_FALSE(t.DisplayPivot); }},
        {"bool 2 is false", "<DisplayPivot>2</DisplayPivot>",
         [](const Trackable& t) { EXPECT_FALSE(t.DisplayPivot); }},
        {"bool 1.9 is true", "<ShareMarkers>1.9</ShareMarkers>",
         [](const Trackable& t) { EXPECT_TRUE(t.ShareMarkers); }},
        {"first of two",
         "<MinimumMarkerCount>4</MinimumMarkerCount><MinimumMarkerCount>9</MinimumMarkerCount>",
         [](const Trackable& t) { EXPECT_EQ(t.MinimumMarkerCount, 4); }},
        {"empty numbers read as 0", "<ColorR/><MinimumMarkerCount></MinimumMarkerCount><DisplayPivot/>",
         [](const Trackable& t) {
             // An empty element is not the same as a missing one. It overwrites the default with
             // zero, here 1 for ColorR and 3 for MinimumMarkerCount.
             EXPECT_FLOAT_EQ(t.ColorR, 0.0f);
             EXPECT_EQ(t.MinimumMarkerCount, 0);
             EXPECT_FALSE(t.DisplayPivot);
         }},
        {"empty names", "<mName/><mModelName></mModelName>",
         [](const Trackable& t) {
             // Likewise an empty name element replaces the default "Object" with an empty string.
             EXPECT_EQ(t.name(), "");
             EXPECT_EQ(t.modelName(), "");
         }},
        {"name with child element", "<mName><b>x</b></mName>",
         [](const Trackable& t) { EXPECT_EQ(t.name(), ""); }},
        {"nested settings are not read", "<Extra><ColorR>0.5</ColorR></Extra>",
         [](const Trackable& t) { EXPECT_FLOAT_EQ(t.ColorR, 1.0f); }},
        {"names are case-sensitive", "<colorr>0.5</colorr>",
         [](const Trackable& t) { EXPECT_FLOAT_EQ(t.ColorR, 1.0f); }},
        {"white space trimmed", "<mName>  Head   set  </mName>",
         [](const Trackable& t) { EXPECT_EQ(t.name(), "Head set"); }},
    };
    kvtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The trackable is a temporary that lives until the check returns, so a check must not
        // keep a reference to it.
        c.check(readFrom(dir, document(c.body)));
    }
}

// Reading starts at the first Marker inside the first Markers element. From there on, each sibling
// element makes a marker whatever its name, while comments do not.
TEST(TrackableXmlFile, MarkersFromTheFirstMarkerAndEveryFollowingElement)
{
    struct Case {
        const char* what;
        std::string body;
        // Expected x, y and z. A coordinate that is missing, empty or not a number is 0, so a
        // marker with only a Z of -0.5 gives {0, 0, -0.5}.
        std::vector<std::array<double, 3>> markers;
    };
    // In the case with mixed elements, the Marker gives (1, 0, 0), the Point after it (0, 2, 0),
    // the comment nothing and the empty Marker (0, 0, 0): three markers in file order.
    const Case cases[] = {
        {"no Markers", "", {}},
        {"empty Markers", "<Markers/>", {}},
        {"Markers without Marker", "<Markers><Point><X>1</X></Point></Markers>", {}},
        {"two markers",
         "<Markers><Marker><X>1</X><Y>2</Y><Z>3</Z></Marker><Marker><Z>-0.5</Z></Marker></Markers>",
         {{1, 2, 3}, {0, 0, -0.5}}},
        {"elements before the first Marker are skipped",
         "<Markers><Point><X>9</X></Point><Marker><X>1</X></Marker></Markers>",
         {{1, 0, 0}}},
        {"any element after the first Marker counts",
         "<Markers><Marker><X>1</X></Marker><Point><Y>2</Y></Point><!-- c --><Marker/></Markers>",
         {{1, 0, 0}, {0, 2, 0}, {0, 0, 0}}},
        {"only the first Markers",
         "<Markers><Marker><X>1</X></Marker></Markers><Markers><Marker/></Markers>",
         {{1, 0, 0}}},
        {"coordinate texts",
         "<Markers><Marker><X>0.125m</X><Y/><Z>abc</Z></Marker></Markers>",
         {{0.125, 0, 0}}},
        {"first of repeated coordinates",
         "<Markers><Marker><X>1</X><X>2</X></Marker></Markers>",
         {{1, 0, 0}}},
        {"type_id not checked",
         "<Markers><Marker type_id=\"other\"><Y>4</Y></Marker></Markers>",
         {{0, 4, 0}}},
    };
    kvtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Trackable t = readFrom(dir, document(c.body));
        // Stops the test on a wrong count, because the loop below indexes the markers that were
        // read by the expected number.
        ASSERT_EQ(t.markers().size(), c.markers.size());
        for (size_t i = 0; i < c.markers.size(); ++i) {
            EXPECT_DOUBLE_EQ(t.markers()[i].X, c.markers[i][0]);
            EXPECT_DOUBLE_EQ(t.markers()[i].Y, c.markers[i][1]);
            EXPECT_DOUBLE_EQ(t.markers()[i].Z, c.markers[i][2]);
        }
    }
}

TEST(TrackableXmlFile, AnyRootIsReadAndMissingValuesKeepTheDefaults)
{
    kvtest::TempDir dir;
    // The first element is the trackable, whatever its name.
    const Trackable other = readFrom(dir, document("<ColorB>0.5</ColorB>", "TrackableList"));
    EXPECT_FLOAT_EQ(other.ColorB, 0.5f);
    // The file has no name element, so the default stays in place next to the colour that was
    // read.
    EXPECT_EQ(other.name(), "Object");
    // A root without children is a trackable with every default.
    expectDefaults(readFrom(dir, "<?xml version=\"1.0\"?>\n<Trackable/>\n"));
    // Neither an XML declaration nor a known root name is needed.
    expectDefaults(readFrom(dir, "<Nothing/>"));
}

// Missing, empty and malformed files all raise the same exception with the same text, so a caller
// cannot tell them apart by it. The log line expected when an XML conversion fails to load its
// source contains this text as well.
TEST(TrackableXmlFile, FilesThatCannotBeLoadedThrowTheTrackableError)
{
    struct Case {
        const char* what;
        const char* content; // null: no file
    };
    const Case cases[] = {
        {"missing", nullptr},
        {"empty", ""},
        {"not xml", "mName=Stylus"},
        {"no element", "<?xml version=\"1.0\"?>\n<!-- nothing -->\n"},
        {"truncated", "<?xml version=\"1.0\"?>\n<Trackable><mName>Sty"},
        {"unclosed child", "<Trackable><Markers><Marker></Markers></Trackable>"},
    };
    kvtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Named after the case, so the "missing" case, which writes nothing, finds no file left by
        // another one.
        const std::string path = dir.file(std::string(c.what) + ".xml");
        if (c.content)
            kvtest::writeFile(path, c.content);
        // Caught by hand because the message is compared as well as the type. If nothing is
        // thrown, ADD_FAILURE records it and the loop goes on with the next case.
        try {
            Trackable t{std::filesystem::path(path)};
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Failed to load the Trackable XML file");
        }
    }
    // A folder is no file either.
    EXPECT_THROW(Trackable{std::filesystem::path(dir.path())}, std::runtime_error);
}

TEST(TrackableXmlFile, FailedSaveLeavesNoFileAndKeepsTheOldOne)
{
    kvtest::TempDir dir;
    // A failed save is reported by the return value, not by an exception, and missing parent
    // folders are not created.
    EXPECT_FALSE(stylus().Save(dir.file("missing/folder/stylus.xml")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));

    // Saving onto a folder fails and leaves it and its neighbours alone.
    std::filesystem::create_directory(dir.file("taken.xml"));
    // Content inside the folder lets the test see whether the failed save emptied or replaced it.
    kvtest::writeFile(dir.file("taken.xml/inside"), "x");
    EXPECT_FALSE(stylus().Save(dir.file("taken.xml")));
    EXPECT_EQ(kvtest::readFile(dir.file("taken.xml/inside")), "x");
    // Counts everything in the temporary folder. Only taken.xml may be there; a partial or
    // temporary file left behind by either failed save would make it two.
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1u);

    // A good save replaces an old file whole.
    kvtest::writeFile(dir.file("old.xml"), std::string(100000, 'z'));
    ASSERT_TRUE(Trackable().Save(dir.file("old.xml")));
    EXPECT_EQ(kvtest::readFile(dir.file("old.xml")), golden("trackable_default.xml"));
}

TEST(TrackableFolders, XmlFolderIsTheDataFolderJoinedWithXml)
{
    const std::string data = mvr::GetDataFolder();
    ASSERT_FALSE(data.empty());
    EXPECT_EQ(mvr::GetDataFolder(), data); // fixed for the process
    // Both values of the flag must give the same path.
    EXPECT_EQ(mvr::GetXmlFolder(false), data + "/Xml");
    EXPECT_EQ(mvr::GetXmlFolder(true), data + "/Xml");
    // Checked after the calls above: by the time they have returned, the folder must exist on disk
    // and not just as a name.
    EXPECT_TRUE(std::filesystem::is_directory(data + "/Xml"));
}
