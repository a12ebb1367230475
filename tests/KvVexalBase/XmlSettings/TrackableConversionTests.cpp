// Conversions between kit trackable files and XML trackable files: round
// trips, every result of both directions with its log line, the tracker's
// locks and start-up around the kit work, and the output-name rule.
#include "KvVexalBase/XmlSettings/TrackableConversion.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "Platform/MarkerKit/TrackableFile.h"
#include "Platform/MarkerKit/Trackables.h"
#include "TestSupport.h"

namespace mk = kivora::platform::MarkerKit;
namespace fs = std::filesystem;
using mk::simulation::TrackableOperation;
using mvr::Marker;
using mvr::Trackable;

namespace {

// The tracker's side: records the calls and, as the start-up does, puts
// its own trackable back into the kit.
class FakeTracker : public mvr::TrackableKitOwner {
public:
    // The three overrides append their own names to calls, so a test can check the order of a
    // conversion's calls and that none is repeated.
    void lockTrackableKit() override { calls.push_back("lock"); }
    void restoreTrackableKit() override
    {
        calls.push_back("restore");
        // Clears the list first, because the conversion uses the same kit for its own work. A
        // trackable left over from it would make the count in kitRestored two instead of one.
        mk::TT_ClearTrackableList();
        // Six floats, x, y, z for two markers: (0, 0, -0.07) and (0, 0, 0.07). The count of 2 in
        // the call below has to match this length.
        const float markers[] = {0, 0, -0.07f, 0, 0, 0.07f};
        mk::TT_CreateTrackable("Stylus", 0, 2, markers);
    }
    void unlockTrackableKit() override { calls.push_back("unlock"); }

    // The kit holds the tracker's trackable and nothing else.
    bool kitRestored() const
    {
        // The count is tested first, so the name at index 0 is asked for only when there is
        // exactly one trackable.
        return mk::TT_TrackableCount() == 1 && std::strcmp(mk::TT_TrackableName(0), "Stylus") == 0;
    }

    // Grows with each call and is not emptied here. A test that converts more than once clears it
    // in between if it compares it with kLockedRun again.
    std::vector<std::string> calls;
};

// What a conversion that reaches the kit must produce, on success and on failure alike: the
// restore lies inside the lock, and the unlock comes last.
const std::vector<std::string> kLockedRun = {"lock", "restore", "unlock"};

// Builds a request the way a sender would fill the record. The path gets no terminator of its own:
// the zeroed bytes behind the copy end it. A path that fills the whole field would therefore be
// unterminated, since the copy is cut at the field's size.
mvr::TrackableConversionRecord request(int direction, const std::string& path, int index)
{
    mvr::TrackableConversionRecord r{};
    // The tests pass 0 for kit file to XML and 1 for XML to kit file, matching the function they
    // call.
    r.direction = direction;
    std::memcpy(r.path, path.data(), std::min(path.size(), sizeof r.path));
    // The meaning depends on the direction. From a kit file it picks a trackable by position; from
    // XML it becomes the id written to the kit file, so 5 here gives id 5 there.
    r.value = index;
    return r;
}

// A trackable whose checked settings differ from the XML defaults (ColorR 1, MinimumMarkerCount 3,
// DisplayLabel false, MaxCalculationTime 5), so a setting lost on the way shows up as its default
// instead of passing by chance.
Trackable wand()
{
    Trackable t("Wand");
    t.setModelName("wand.obj");
    t.ColorR = 0.25f;
    t.MinimumMarkerCount = 4;
    t.MinimumHitCount = 9;                // not applied
    t.StaticYawRotationConstraint = true; // not applied
    t.YawLessThan = 12.5f;                // not applied
    t.DisplayLabel = true;
    t.MaxCalculationTime = 1.5;
    // Most coordinates differ in size and sign from axis to axis, so swapped axes or a lost sign
    // would fail the comparison after the round trip.
    t.markers() = {Marker(0.01, 0.02, 0.03), Marker(-0.04, 0.05, -0.06), Marker(0.07, -0.08, 0.09),
                   Marker(0.1, 0.1, 0.1)};
    return t;
}

// The simulated kit is reached through free functions, so its contents do not belong to a fixture
// object. Resetting at both ends keeps one test's trackables out of the next.
class TrackableConversion : public ::testing::Test {
protected:
    TrackableConversion() { mk::simulation::resetTrackables(); }
    ~TrackableConversion() override { mk::simulation::resetTrackables(); }

    // Outputs are written beside their sources, so keeping the sources here keeps the results here
    // too.
    kvtest::TempDir m_dir;
    FakeTracker m_tracker;
};

} // namespace

TEST_F(TrackableConversion, XmlToKitFileAndBackKeepsTheAppliedSettingsAndMarkers)
{
    // Two dots in the name check that only the last extension is exchanged: wand.v2.xml must give
    // wand.v2.tra, not wand.tra.
    const std::string xml = m_dir.file("wand.v2.xml");
    ASSERT_TRUE(wand().Save(xml));
    ASSERT_EQ(mvr::ConvertTrackable_XmlToMarlix(request(1, xml, 5), m_tracker), mvr::kXmlToKitConverted);
    EXPECT_EQ(m_tracker.calls, kLockedRun);
    // The conversion builds the wand in the very kit the tracker uses, so this fails if the wand
    // is still there or the stylus is not back.
    EXPECT_TRUE(m_tracker.kitRestored());

    // The kit file beside it holds the trackable under the request's index.
    std::vector<mk::KitTrackable> file;
    std::string error;
    ASSERT_EQ(mk::readTrackableFile(m_dir.file("wand.v2.tra"), file, error), mk::KIT_SUCCESS) << error;
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(file[0].id, 5);
    EXPECT_TRUE(file[0].enabled);
    EXPECT_STREQ(file[0].settings.mName, "Wand");
    EXPECT_STREQ(file[0].settings.mModelName, "wand.obj");
    ASSERT_EQ(file[0].markers.size(), 4u);
    // The third coordinate of the second marker. wand() gives it as a double, the kit file holds a
    // float, hence the float comparison.
    EXPECT_FLOAT_EQ(file[0].markers[1][2], -0.06f);
    EXPECT_FLOAT_EQ(file[0].settings.ColorR, 0.25f);
    EXPECT_EQ(file[0].settings.MinimumMarkerCount, 4);
    EXPECT_TRUE(file[0].settings.DisplayLabel);
    EXPECT_DOUBLE_EQ(file[0].settings.MaxCalculationTime, 1.5);
    // Settings the kit is not handed keep its values for a new trackable.
    const mk::cTrackableSettings kit;
    // Compared with a default-constructed settings object rather than with fixed numbers, so the
    // test follows the kit's own defaults. The 9 that wand() sets must not arrive.
    EXPECT_EQ(file[0].settings.MinimumHitCount, kit.MinimumHitCount);
    EXPECT_EQ(file[0].settings.StaticYawRotationConstraint, kit.StaticYawRotationConstraint);
    EXPECT_FLOAT_EQ(file[0].settings.YawLessThan, kit.YawLessThan);

    // And back: the XML file is written anew from the kit file.
    fs::remove(xml);
    m_tracker.calls.clear();
    ASSERT_EQ(mvr::ConvertTrackable_MarlixToXml(request(0, m_dir.file("wand.v2.tra"), 0), m_tracker),
              mvr::kKitToXmlConverted);
    EXPECT_EQ(m_tracker.calls, kLockedRun);
    EXPECT_TRUE(m_tracker.kitRestored());
    // The braces matter: with parentheses this line would declare a function taking a path called
    // xml.
    const Trackable back{fs::path(xml)};
    EXPECT_EQ(back.name(), "Wand");
    EXPECT_EQ(back.modelName(), "wand.obj");
    EXPECT_FLOAT_EQ(back.ColorR, 0.25f);
    EXPECT_EQ(back.MinimumMarkerCount, 4);
    EXPECT_TRUE(back.DisplayLabel);
    EXPECT_DOUBLE_EQ(back.MaxCalculationTime, 1.5);
    // The round trip does not bring back the settings marked as not applied: the XML now holds the
    // kit's defaults, not the 9 from wand().
    EXPECT_EQ(back.MinimumHitCount, kit.MinimumHitCount);
    EXPECT_FLOAT_EQ(back.YawLessThan, kit.YawLessThan);
    ASSERT_EQ(back.markers().size(), 4u);
    // Positions go from double to float to six-decimal text. Rounding the text costs at most
    // 0.0000005 and the float far less at these sizes, so a tolerance of 0.000001 is enough.
    for (size_t i = 0; i < 4; ++i) {
        // Six decimals of the float positions.
        EXPECT_NEAR(back.markers()[i].X, wand().markers()[i].X, 1e-6);
        EXPECT_NEAR(back.markers()[i].Y, wand().markers()[i].Y, 1e-6);
        EXPECT_NEAR(back.markers()[i].Z, wand().markers()[i].Z, 1e-6);
    }
    // Converting the XML again gives the same kit file byte for byte.
    const std::string first = kvtest::readFile(m_dir.file("wand.v2.tra"));
    ASSERT_EQ(mvr::ConvertTrackable_XmlToMarlix(request(1, xml, 5), m_tracker), 0);
    EXPECT_EQ(kvtest::readFile(m_dir.file("wand.v2.tra")), first);
}

TEST_F(TrackableConversion, KitFileToXmlPicksTheTrackableAtTheIndex)
{
    // Ids 10 to 12 and marker counts 1 to 3 differ from the positions 0 to 2, so picking by id, or
    // picking a neighbour, would be noticed.
    std::vector<mk::KitTrackable> trackables(3);
    for (int i = 0; i < 3; ++i) {
        trackables[i].id = 10 + i;
        std::snprintf(trackables[i].settings.mName, sizeof trackables[i].settings.mName, "Target %d", i);
        // Trackable i gets i + 1 equal markers. For i = 2 that is three markers with x = 0.5 * 2 =
        // 1.0, a value that float and six decimals both keep exactly.
        trackables[i].markers.assign(static_cast<size_t>(i + 1), {0.5f * i, 0.25f, -0.125f});
    }
    ASSERT_EQ(mk::writeTrackableFile(m_dir.file("three.tra"), trackables), 0);
    ASSERT_EQ(mvr::ConvertTrackable_MarlixToXml(request(0, m_dir.file("three.tra"), 2), m_tracker), 0);
    const Trackable t{fs::path(m_dir.file("three.xml"))};
    EXPECT_EQ(t.name(), "Target 2");
    ASSERT_EQ(t.markers().size(), 3u);
    EXPECT_DOUBLE_EQ(t.markers()[0].X, 1.0);
}

// The result tells how far the conversion got: -10 unusable path, -11 no source, -12 kit load, -13
// extraction, -14 saving the XML. The first two end before the tracker is locked; from the load
// on, the full lock, restore and unlock sequence is expected even on failure.
TEST_F(TrackableConversion, KitFileToXmlResults)
{
    std::vector<mk::KitTrackable> one(1);
    one[0].markers = {{0, 0, 0}, {0.1f, 0, 0}, {0, 0.1f, 0}};
    ASSERT_EQ(mk::writeTrackableFile(m_dir.file("one.tra"), one), 0);
    // A trackable without markers can be written and loaded, so this file gets past the load and
    // fails at extraction with -13.
    std::vector<mk::KitTrackable> bare(1);
    ASSERT_EQ(mk::writeTrackableFile(m_dir.file("bare.tra"), bare), 0);
    // The header announces two trackables and the file ends there, so the load fails.
    kvtest::writeFile(m_dir.file("bad.tra"), "KivoraTrackables 1\ncount 2\n");
    // A folder passes the check that the source exists and fails in the load instead, giving -12
    // rather than -11.
    fs::create_directory(m_dir.file("taken.tra"));
    fs::create_directory(m_dir.file("taken.xml"));
    ASSERT_EQ(mk::writeTrackableFile(m_dir.file("taken.tra/x.tra"), one), 0);
    // A good kit file whose output name is already taken by a folder, so everything up to the
    // final save succeeds.
    kvtest::writeFile(m_dir.file("blocked.tra"), kvtest::readFile(m_dir.file("one.tra")));
    fs::create_directory(m_dir.file("blocked.xml"));

    struct Case {
        const char* what;
        mvr::TrackableConversionRecord request;
        int result;
        // Null skips the log checks. Otherwise it is a fragment found anywhere in the log, which
        // is why some texts stop at the path's first slash and others start after the path.
        const char* log; // public error, also printed
        bool locked;     // the kit was used (locks, start-up again)
        std::function<void()> arrange;
    };
    // The path field holds no zero byte at all. It has to be refused like an empty path, because
    // reading it as a C string would run past the field.
    mvr::TrackableConversionRecord unterminated{};
    std::memset(unterminated.path, 'a', sizeof unterminated.path);
    const Case cases[] = {
        {"converted", request(0, m_dir.file("one.tra"), 0), 0, nullptr, true, nullptr},
        {"empty path", request(0, "", 0), -10, "ERROR Invalid source-file name!", false, nullptr},
        {"path without terminator", unterminated, -10, "ERROR Invalid source-file name!", false, nullptr},
        {"source missing", request(0, m_dir.file("none.tra"), 0), -11, "ERROR Cannot find source-file: /",
         false, nullptr},
        {"not a kit file", request(0, m_dir.file("bad.tra"), 0), -12,
         "ERROR Failed to load the Marlix trackable file: /", true, nullptr},
        {"a folder", request(0, m_dir.file("taken.tra"), 0), -12, ". Error: Load failed", true, nullptr},
        {"kit fails to load", request(0, m_dir.file("one.tra"), 0), -12, ". Error: Failed", true,
         [] { mk::simulation::failTrackableOperation(TrackableOperation::Add, mk::KIT_FAILED); }},
        {"index beyond the list", request(0, m_dir.file("one.tra"), 1), -13,
         "ERROR Failed to extract Xml from Marlix trackable index(1)", true, nullptr},
        {"negative index", request(0, m_dir.file("one.tra"), -4), -13,
         "ERROR Failed to extract Xml from Marlix trackable index(-4)", true, nullptr},
        {"trackable without markers", request(0, m_dir.file("bare.tra"), 0), -13,
         "ERROR Failed to extract Xml from Marlix trackable index(0)", true, nullptr},
        {"XML not saved", request(0, m_dir.file("blocked.tra"), 0), -14, "ERROR Failed to save Xml to disk",
         true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The reset comes before arrange, so that the failure a case arms is set on a fresh kit
        // and stays in force for its conversion.
        mk::simulation::resetTrackables();
        if (c.arrange)
            c.arrange();
        m_tracker.calls.clear();
        // Created anew in each round, so a message from an earlier case cannot satisfy this one.
        kvtest::LogCapture log;
        EXPECT_EQ(mvr::ConvertTrackable_MarlixToXml(c.request, m_tracker), c.result);
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log)) << log.text();
            // "ERROR x" is also found inside "DEV ERROR x", so finding the text does not yet show
            // that it was public. The second check rules out the prefixed form; fragments from the
            // middle of a line are left out.
            if (std::strncmp(c.log, "ERROR", 5) == 0) {
                EXPECT_FALSE(log.contains(std::string("DEV ") + c.log)) << "a public message";
            }
        }
        EXPECT_EQ(m_tracker.calls, c.locked ? kLockedRun : std::vector<std::string>{});
        // Without a restore the stylus is not in the kit, so kitRestored would be false for the
        // cases refused early.
        if (c.locked) {
            EXPECT_TRUE(m_tracker.kitRestored());
        }
    }
    // Only the converted file left an XML file; failures write none.
    EXPECT_TRUE(fs::exists(m_dir.file("one.xml")));
    EXPECT_FALSE(fs::exists(m_dir.file("bare.xml")));
    EXPECT_FALSE(fs::exists(m_dir.file("bad.xml")));
    EXPECT_TRUE(fs::is_directory(m_dir.file("blocked.xml")));
    // A failed save must not leave a partial file inside the folder that blocked it.
    EXPECT_TRUE(fs::is_empty(m_dir.file("blocked.xml")));
}

// Results run from -20 to -24: path, missing source, XML load, kit trackable, kit save. Unlike the
// other direction, the source is loaded before the kit is locked, so a bad XML file (-22) does not
// disturb the tracker, while -23 and -24 still require the restore.
TEST_F(TrackableConversion, XmlToKitFileResults)
{
    ASSERT_TRUE(wand().Save(m_dir.file("wand.xml")));
    // The name element is closed by the wrong tag, so the document is malformed.
    kvtest::writeFile(m_dir.file("broken.xml"), "<Trackable><mName>x</Trackable>");
    Trackable crowded("Crowded");
    // One marker more than the kit accepts. The XML side saves it without complaint, so the
    // refusal comes from the kit.
    crowded.markers().resize(mk::kMaxTrackableMarkers + 1);
    ASSERT_TRUE(crowded.Save(m_dir.file("crowded.xml")));
    ASSERT_TRUE(wand().Save(m_dir.file("blocked.xml")));
    fs::create_directory(m_dir.file("blocked.tra"));

    struct Case {
        const char* what;
        mvr::TrackableConversionRecord request;
        int result;
        const char* log;
        bool locked;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"converted", request(1, m_dir.file("wand.xml"), 3), 0, nullptr, true, nullptr},
        {"empty path", request(1, "", 0), -20, "ERROR Invalid source-file name!", false, nullptr},
        {"source missing", request(1, m_dir.file("none.xml"), 0), -21, "ERROR Cannot find source-file: /",
         false, nullptr},
        {"not an XML file", request(1, m_dir.file("broken.xml"), 0), -22,
         "broken.xml. Error: Failed to load the Trackable XML file", false, nullptr},
        {"a folder", request(1, m_dir.path(), 0), -22, "ERROR Failed to load XML file: /", false, nullptr},
        {"kit refuses the markers", request(1, m_dir.file("crowded.xml"), 0), -23,
         "DEV ERROR Failed to create the marlix trackable: Invalid argument", true, nullptr},
        {"kit refuses the settings", request(1, m_dir.file("wand.xml"), 0), -23,
         "DEV ERROR Failed to create the marlix trackable: Failed", true,
         [] { mk::simulation::failTrackableOperation(TrackableOperation::SetSettings, mk::KIT_FAILED); }},
        {"kit file not saved", request(1, m_dir.file("blocked.xml"), 0), -24,
         "DEV ERROR Failed to save the marlix trackable: Save failed", true, nullptr},
        {"kit fails to save", request(1, m_dir.file("wand.xml"), 0), -24,
         "DEV ERROR Failed to save the marlix trackable: Invalid file", true,
         [] { mk::simulation::failTrackableOperation(TrackableOperation::Save, mk::KIT_INVALID_FILE); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mk::simulation::resetTrackables();
        if (c.arrange)
            c.arrange();
        m_tracker.calls.clear();
        kvtest::LogCapture log;
        EXPECT_EQ(mvr::ConvertTrackable_XmlToMarlix(c.request, m_tracker), c.result);
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log)) << log.text();
            // Texts that start with DEV are skipped here, since for them the prefix is what is
            // expected.
            if (std::strncmp(c.log, "ERROR", 5) == 0) {
                EXPECT_FALSE(log.contains(std::string("DEV ") + c.log)) << "a public message";
            }
        }
        EXPECT_EQ(m_tracker.calls, c.locked ? kLockedRun : std::vector<std::string>{});
        if (c.locked) {
            EXPECT_TRUE(m_tracker.kitRestored());
        }
    }
    // Written by the first case. Two later cases with the same source fail in the kit, and the
    // file must still be there afterwards.
    EXPECT_TRUE(fs::exists(m_dir.file("wand.tra")));
    EXPECT_FALSE(fs::exists(m_dir.file("crowded.tra")));
    EXPECT_FALSE(fs::exists(m_dir.file("broken.tra")));
    EXPECT_TRUE(fs::is_empty(m_dir.file("blocked.tra")));
}

TEST_F(TrackableConversion, XmlWithoutMarkersMakesAKitFileThatDoesNotConvertBack)
{
    kvtest::writeFile(m_dir.file("empty.xml"), "<Trackable><mName>Empty</mName><Markers/></Trackable>");
    ASSERT_EQ(mvr::ConvertTrackable_XmlToMarlix(request(1, m_dir.file("empty.xml"), 0), m_tracker), 0);
    std::vector<mk::KitTrackable> file;
    std::string error;
    ASSERT_EQ(mk::readTrackableFile(m_dir.file("empty.tra"), file, error), 0) << error;
    ASSERT_EQ(file.size(), 1u);
    EXPECT_TRUE(file[0].markers.empty());

    // Removed so that the last check shows the failed conversion wrote nothing, not merely that an
    // old file survived.
    fs::remove(m_dir.file("empty.xml"));
    EXPECT_EQ(mvr::ConvertTrackable_MarlixToXml(request(0, m_dir.file("empty.tra"), 0), m_tracker), -13);
    EXPECT_FALSE(fs::exists(m_dir.file("empty.xml")));
}

TEST_F(TrackableConversion, SourceWithoutExtensionGetsOneAppended)
{
    ASSERT_TRUE(wand().Save(m_dir.file("wand")));
    ASSERT_EQ(mvr::ConvertTrackable_XmlToMarlix(request(1, m_dir.file("wand"), 0), m_tracker), 0);
    EXPECT_TRUE(fs::exists(m_dir.file("wand.tra")));
    // Renaming the file just made gives the other direction a valid kit file without an extension.
    fs::rename(m_dir.file("wand.tra"), m_dir.file("kitfile"));
    ASSERT_EQ(mvr::ConvertTrackable_MarlixToXml(request(0, m_dir.file("kitfile"), 0), m_tracker), 0);
    EXPECT_TRUE(fs::exists(m_dir.file("kitfile.xml")));
}

TEST(TrackablePathExtension, LastDotOfTheLastComponentAsWindowsFindsIt)
{
    struct Case {
        const char* path;
        const char* extension;
        const char* renamed; // with ".xml"
    };
    // Dots in folder names do not count, with either kind of slash. A blank after the dot cancels
    // the extension ("wand.tr a"), one before it does not ("my wand.tra"). A lone final dot is an
    // extension, so "wand." becomes "wand.xml", and a name that starts with its only dot is all
    // extension, so ".hidden" becomes ".xml".
    const Case cases[] = {
        {"wand.tra", ".tra", "wand.xml"},
        {"/data/my.wand.v2.tra", ".tra", "/data/my.wand.v2.xml"},
        {"/data/wand", "", "/data/wand.xml"},
        {"/data.d/wand", "", "/data.d/wand.xml"},
        {"C:\\Kivora\\Xml.d\\wand", "", "C:\\Kivora\\Xml.d\\wand.xml"},
        {"C:\\Kivora\\wand.TRA", ".TRA", "C:\\Kivora\\wand.xml"},
        {"wand.tr a", "", "wand.tr a.xml"},
        {"my wand.tra", ".tra", "my wand.xml"},
        {".hidden", ".hidden", ".xml"},
        {"wand.", ".", "wand.xml"},
        {"/data/", "", "/data/.xml"},
        {"", "", ".xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(mvr::findPathExtension(c.path), c.extension);
        EXPECT_EQ(mvr::renamePathExtension(c.path, ".xml"), c.renamed);
    }
}

TEST_F(TrackableConversion, AnOutputThatIsASymbolicLinkIsReplacedAndItsTargetKept)
{
    // Both directions: the converted file takes the link's place; the file
    // the link pointed to is left as it was.
    ASSERT_TRUE(wand().Save(m_dir.file("wand.xml")));
    // The content is not a kit file, so writing through the link would change it visibly.
    kvtest::writeFile(m_dir.file("elsewhere.tra"), "keep");
    fs::create_symlink(m_dir.file("elsewhere.tra"), m_dir.file("wand.tra"));
    ASSERT_EQ(mvr::ConvertTrackable_XmlToMarlix(request(1, m_dir.file("wand.xml"), 0), m_tracker), 0);
    EXPECT_FALSE(fs::is_symlink(m_dir.file("wand.tra")));
    EXPECT_EQ(kvtest::readFile(m_dir.file("elsewhere.tra")), "keep");
    std::vector<mk::KitTrackable> file;
    std::string error;
    ASSERT_EQ(mk::readTrackableFile(m_dir.file("wand.tra"), file, error), 0) << error;
    EXPECT_EQ(file.size(), 1u);

    // The old XML has to go first, because create_symlink fails when the name already exists.
    fs::remove(m_dir.file("wand.xml"));
    kvtest::writeFile(m_dir.file("elsewhere.xml"), "keep");
    fs::create_symlink(m_dir.file("elsewhere.xml"), m_dir.file("wand.xml"));
    ASSERT_EQ(mvr::ConvertTrackable_MarlixToXml(request(0, m_dir.file("wand.tra"), 0), m_tracker), 0);
    EXPECT_FALSE(fs::is_symlink(m_dir.file("wand.xml")));
    EXPECT_EQ(kvtest::readFile(m_dir.file("elsewhere.xml")), "keep");
    const Trackable back{fs::path(m_dir.file("wand.xml"))};
    EXPECT_EQ(back.markers().size(), 4u);
}
