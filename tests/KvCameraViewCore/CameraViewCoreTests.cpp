// The viewers' logic without windows: the command line into environment
// variables and the client's option text, the target slots and the
// tracking overlay built from the server's records.
#include "KvCameraViewCore/CameraOverlay.h"
#include "KvCameraViewCore/ViewerCommandLine.h"
#include "LogCapture.h"
#include "Platform/Environment/Environment.h"
#include "TestSupport.h"
#include "ViewerServer.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace kivora::viewers;
using kivora::graphics::Cross;
using kivora::graphics::Line;
using kivora::graphics::Rect;
using viewertest::Bytes;

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// Runs the parser alone, which returns the variables as name and value pairs and leaves the
// process environment as it is. Every case stays well under the option limit, so nothing may be
// reported as dropped.
TEST(ViewerCommandLine, ArgumentsBecomeVariablesOrTheQuotedOptionText)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string options;
        Env environment;
    };
    // In the case "mixed" the first argument goes into the text with a blank behind it, the
    // display log argument becomes a variable and adds neither text nor blank, and the last value
    // is quoted for its inner blank. So exactly one blank separates the two options that remain.
    const Case cases[] = {
        {"none", {}, "", {}},
        {"one plain argument", {"-SERVER=host"}, "-SERVER=host", {}},
        {"blanks between arguments, none after the last", {"a", "b", "c"}, "a b c", {}},
        {"a value with a blank is quoted", {"name=two words"}, "name=\"two words\"", {}},
        {"a blank only at the end of the value is not", {"name=word "}, "name=word ", {}},
        {"a blank before the = is not quoted", {"two words=x"}, "two words=x", {}},
        {"= as last character", {"name="}, "name=", {}},
        {"no =, copied unchanged", {"plain words"}, "plain words", {}},
        {"log folder", {"-LOGDIR=/tmp/logs"}, "", {{"KIVORA_LOG_DIRECTORY", "/tmp/logs"}}},
        {"log folder, prefix in any case", {"-logdir=/x y"}, "", {{"KIVORA_LOG_DIRECTORY", "/x y"}}},
        {"display log dev in lower case", {"-DISPLAYLOG=dev"}, "", {{"KIVORA_VEXAL_DISPLAY_LOG", "DEV"}}},
        {"display log status", {"-DISPLAYLOG=Status"}, "", {{"KIVORA_VEXAL_DISPLAY_LOG", "STATUS"}}},
        {"display log warn", {"-displaylog=WARN"}, "", {{"KIVORA_VEXAL_DISPLAY_LOG", "WARN"}}},
        // Neither a variable nor an option.
        {"display log verbose", {"-DISPLAYLOG=verbose"}, "", {}},
        // The blank goes after every argument that is not the last one.
        {"a variable last", {"a", "-LOGDIR=/l"}, "a ", {{"KIVORA_LOG_DIRECTORY", "/l"}}},
        {"mixed",
         {"-STACKWALK=TRUE", "-DISPLAYLOG=WARN", "-SERVER=my host"},
         "-STACKWALK=TRUE -SERVER=\"my host\"",
         {{"KIVORA_VEXAL_DISPLAY_LOG", "WARN"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ViewerCommandLine line = parseViewerCommandLine(c.arguments);
        EXPECT_EQ(line.options, c.options);
        EXPECT_EQ(line.environment, c.environment);
        EXPECT_TRUE(line.dropped.empty());
    }
}

// Whether an argument fits is decided one by one, with the separating blank counted in. An
// argument that is too long goes whole into `dropped`, and the ones after it are still tried.
TEST(ViewerCommandLine, ArgumentsBeyondTheOptionLimitAreLeftOutWholeWithoutATrailingBlank)
{
    // The lengths are chosen around the limit of 259: 200 + 1 + 58 = 259 still fits, 200 + 1 + 59
    // = 260 does not, and 300 is too long even with nothing before it.
    const std::string a200(200, 'a');
    const std::string b58(58, 'b');
    const std::string c59(59, 'c');
    const std::string d300(300, 'd');
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string options;
        // The arguments left out, whole and in command line order.
        std::vector<std::string> dropped;
    };
    // The case with a variable after the left-out argument ends in "a" and not in "a ", unlike "a
    // variable last" in the test before: once something is dropped, no blank may stay at the end.
    const Case cases[] = {
        // 200 + blank + 58 = 259 fits exactly.
        {"fits exactly", {a200, b58}, a200 + " " + b58, {}},
        // One more character does not: the argument is left out, and so is
        // the blank before it.
        {"the last one left out", {a200, c59}, a200, {c59}},
        {"the next one that fits still goes in", {a200, c59, "x"}, a200 + " x", {c59}},
        {"two left out in a row", {a200, c59, d300, "x"}, a200 + " x", {c59, d300}},
        {"a variable after the left-out one", {"a", d300, "-LOGDIR=/l"}, "a", {d300}},
        {"the first one left out", {d300, "x"}, "x", {d300}},
        {"alone", {d300}, "", {d300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ViewerCommandLine line = parseViewerCommandLine(c.arguments);
        EXPECT_EQ(line.options, c.options);
        EXPECT_LE(line.options.size(), kOptionTextLimit);
        EXPECT_EQ(line.dropped, c.dropped);
    }
}

TEST(ViewerCommandLine, ApplyingSetsTheProcessEnvironmentAndWarnsOfWhatWasLeftOut)
{
    // Declared before the call, so the two variables start without a value and what is read back
    // below comes from the call, not from the surroundings of the test run.
    kvtest::ScopedEnv logs("KIVORA_LOG_DIRECTORY", std::nullopt);
    kvtest::ScopedEnv display("KIVORA_VEXAL_DISPLAY_LOG", std::nullopt);
    kvtest::LogCapture log;
    // One character over the limit of 259, so it is dropped although no other option stands before
    // it.
    const std::string tooLong(260, 'z');
    applyViewerCommandLine(parseViewerCommandLine({"-LOGDIR=/some/where", "-DISPLAYLOG=dev", tooLong}));
    EXPECT_EQ(kivora::platform::getEnv("KIVORA_LOG_DIRECTORY"), "/some/where");
    EXPECT_EQ(kivora::platform::getEnv("KIVORA_VEXAL_DISPLAY_LOG"), "DEV");
    // The whole log is compared, so the two arguments that became variables must not log anything.
    EXPECT_EQ(log.text(),
              "WARN The argument \"" + tooLong +
                  "\" does not fit into the client's 259-character option text and is left out.\n");
}

TEST(TargetSlots, EachTargetHoldsOneZeroedEntryUnderKeyZero)
{
    TargetSlots slots;
    resetTargetSlots(slots, 3);
    ASSERT_EQ(slots.size(), 3u);
    // A byte in each record is set to 7, so that the second reset below has something to clear.
    for (auto& [target, entries] : slots) {
        ASSERT_EQ(entries.size(), 1u) << target;
        ASSERT_EQ(entries.begin()->first, 0);
        entries.begin()->second.pose->bytes[5] = 7;
        entries.begin()->second.trackables->bytes[9] = 7;
    }
    // Made again, the entries are new and zeroed.
    resetTargetSlots(slots, 2);
    // A reset to two targets makes entries 0 and 1 again and leaves entry 2 where it is; a caller
    // that wants fewer slots has to erase the rest. The size is checked before the lookups with
    // [], which could add entries themselves.
    ASSERT_EQ(slots.size(), 3u);
    for (int t = 0; t < 2; ++t) {
        EXPECT_EQ(slots[t].at(0).pose->bytes[5], 0);
        EXPECT_EQ(slots[t].at(0).trackables->bytes[9], 0);
    }
}

TEST(MarkerColours, StylusGreenGlassesBlueSecondaryOrangeWhateverTheFlag)
{
    struct Case {
        int target;
        kivora::graphics::COLORREF colour;
    };
    // The red part is in the lowest byte and the blue one in the highest: 0xFF0000 is blue, and
    // 0x00A5FF is full red with A5 of green, which gives orange.
    const Case cases[] = {{0, 0x00FF00}, {1, 0xFF0000}, {2, 0x00A5FF}};
    for (const Case& c : cases) {
        EXPECT_EQ(markerColour(c.target, true), c.colour) << c.target;
        EXPECT_EQ(markerColour(c.target, false), c.colour) << c.target;
    }
}

// The overlay of one call, as (kind, values) per view.
struct Shape {
    std::string kind;
    std::vector<double> values;
    kivora::graphics::COLORREF colour;
    // Compares the doubles exactly, so expected coordinates must survive the way through the
    // records' floats unchanged, as 50.5 does.
    bool operator==(const Shape&) const = default;
};
// Lets a failed comparison print the shapes readably. The colour is written in hex, and the stream
// is set back to decimal for the numbers that follow.
std::ostream& operator<<(std::ostream& out, const Shape& s)
{
    out << s.kind << "(";
    for (double v : s.values)
        out << v << " ";
    return out << "#" << std::hex << s.colour << std::dec << ")";
}

// Turns the drawables into plain values in drawing order, so that a test can compare a view's
// whole overlay at once, order included.
std::vector<Shape> shapesOf(const std::vector<std::unique_ptr<kivora::graphics::DrawableObject2D>>& drawables)
{
    std::vector<Shape> shapes;
    for (const auto& d : drawables) {
        if (auto* line = dynamic_cast<Line*>(d.get())) {
            // Start x and y, end x and y, then the line weight.
            shapes.push_back({"line",
                              {line->GetLocation().first, line->GetLocation().second,
                               line->GetEndPoint().first, line->GetEndPoint().second, line->GetLineWeight()},
                              line->GetColor()});
        } else if (auto* rect = dynamic_cast<Rect*>(d.get())) {
            // Corner x and y, width, height, then the line weight.
            shapes.push_back({"rect",
                              {rect->GetLocation().first, rect->GetLocation().second, rect->GetWidth(),
                               rect->GetHeight(), rect->GetLineWeight()},
                              rect->GetColor()});
        } else if (auto* cross = dynamic_cast<Cross*>(d.get())) {
            // Centre x and y, arm length, then the line weight.
            shapes.push_back({"cross",
                              {cross->GetLocation().first, cross->GetLocation().second, cross->GetArmLength(),
                               cross->GetLineWeight()},
                              cross->GetColor()});
        } else {
            // An unexpected kind of drawable is kept in the list, so that it fails the comparison
            // instead of going unnoticed.
            shapes.push_back({"other", {}, d->GetColor()});
        }
    }
    return shapes;
}

// Holds the two inputs of buildOverlay: the tracking block, which names four cameras by default,
// and the slots of three targets. A test changes these through the record helpers and then
// compares one camera's view.
class OverlayTest : public ::testing::Test {
protected:
    void SetUp() override { resetTargetSlots(slots, 3); }
    // setMarker works on a Bytes buffer, so the record is copied out, changed and copied back
    // whole. Markers set earlier in the same record therefore stay.
    void marker(int target, int item, int camera, float x, float y, bool valid = true)
    {
        Bytes record(slots[target].at(0).trackables->bytes,
                     slots[target].at(0).trackables->bytes + mvr::kCameraTrackablesRecordSize);
        viewertest::setMarker(record, item, camera, x, y, valid);
        std::memcpy(slots[target].at(0).trackables->bytes, record.data(), record.size());
    }
    // Each call starts with empty views, so shapes do not add up over several calls. The return
    // value of buildOverlay is kept in `built`.
    std::vector<Shape> build(int camera)
    {
        ViewDrawables views;
        built = buildOverlay(block.data(), slots, views);
        return shapesOf(views[size_t(camera)]);
    }
    TargetSlots slots;
    Bytes block = viewertest::trackingBlock();
    bool built = false;
};

TEST_F(OverlayTest, ARegionQuadDrawsFourWhiteLinesRoundItsCorners)
{
    viewertest::setRegionQuad(block, 1, {10, 20, 300, 25, 310, 400, 5, 390});
    // The eight numbers are four corners as x, y pairs. Each line starts where the one before
    // ended, and the last runs from (5, 390) back to the first corner (10, 20).
    const std::vector<Shape> expected = {
        {"line", {10, 20, 300, 25, 1.0}, 0xFFFFFF},
        {"line", {300, 25, 310, 400, 1.0}, 0xFFFFFF},
        {"line", {310, 400, 5, 390, 1.0}, 0xFFFFFF},
        {"line", {5, 390, 10, 20, 1.0}, 0xFFFFFF},
    };
    EXPECT_EQ(build(1), expected);
    EXPECT_TRUE(built);
}

TEST_F(OverlayTest, WithoutAQuadTheRectangleIsDrawn)
{
    viewertest::setRegionRect(block, 2, 32, 24, 576, 432);
    EXPECT_EQ(build(2), (std::vector<Shape>{{"rect", {32, 24, 576, 432, 1.0}, 0xFFFFFF}}));
}

TEST_F(OverlayTest, MarkersAreCrossesInTargetColoursInTargetAndItemOrder)
{
    // The markers are set out of order on purpose: stylus item 4 comes before item 1 here, but the
    // cross at (70, 80) is expected ahead of the one at (50.5, 60).
    marker(1, 0, 3, 100, 200);  // glasses
    marker(0, 4, 3, 50.5f, 60); // stylus
    marker(0, 1, 3, 70, 80);
    marker(2, 29, 3, 400, 300); // secondary, last item
    marker(0, 2, 0, 11, 12);    // another camera only
    // No region was set for this camera, yet its rectangle is still drawn first, with all zeros.
    const std::vector<Shape> expected = {
        {"rect", {0, 0, 0, 0, 1.0}, 0xFFFFFF},     {"cross", {70, 80, 6.0, 1.0}, 0x00FF00},
        {"cross", {50.5, 60, 6.0, 1.0}, 0x00FF00}, {"cross", {100, 200, 6.0, 1.0}, 0xFF0000},
        {"cross", {400, 300, 6.0, 1.0}, 0x00A5FF},
    };
    EXPECT_EQ(build(3), expected);
    // The region and the one marker that only camera 0 has.
    EXPECT_EQ(build(0).size(), 2u);
}

TEST_F(OverlayTest, InvalidItemsAndZeroCoordinatesDrawNoCross)
{
    struct Case {
        const char* name;
        float x, y;
        bool valid;
    };
    const Case cases[] = {{"x exactly 0", 0.0f, 5.0f, true},
                          {"y exactly 0", 5.0f, 0.0f, true},
                          {"invalid item", 5.0f, 5.0f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the marker of the case before, which would otherwise be drawn too.
        resetTargetSlots(slots, 3);
        marker(0, 0, 2, c.x, c.y, c.valid);
        EXPECT_EQ(build(2).size(), 1u); // the region only
    }
}

TEST_F(OverlayTest, ABlockThatDoesNotNameFourCamerasDrawsNothing)
{
    marker(0, 0, 0, 5, 5);
    // Counts below and above four are refused alike, and not even the regions are drawn.
    for (int cameras : {0, 3, 5}) {
        block = viewertest::trackingBlock(cameras);
        ViewDrawables views;
        EXPECT_FALSE(buildOverlay(block.data(), slots, views)) << cameras;
        for (const auto& v : views)
            EXPECT_TRUE(v.empty());
    }
}

TEST_F(OverlayTest, OnlyTheTargetsThatHaveSlotsAreDrawn)
{
    resetTargetSlots(slots, 2);
    // SetUp made three slots and the reset to two keeps the third, so it has to be erased.
    slots.erase(2);
    marker(0, 0, 1, 5, 5);
    marker(1, 0, 1, 6, 6);
    const auto shapes = build(1);
    // The region comes first, then the stylus and the glasses.
    ASSERT_EQ(shapes.size(), 3u);
    EXPECT_EQ(shapes[1].colour, 0x00FF00u);
    EXPECT_EQ(shapes[2].colour, 0xFF0000u);
}

} // namespace
