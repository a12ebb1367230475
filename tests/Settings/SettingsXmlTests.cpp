// The attribute helpers: boolean vocabulary, number parsing, text cutting and
// the value groups of vectors and matrices.
#include <cstring>
#include <initializer_list>
#include <utility>
#include <string>

#include <gtest/gtest.h>

#include "Internal/Settings/SettingsXml.h"

using namespace kivora;

namespace {

// Gives the tests a document with one root element E. GoogleTest builds a new fixture object for
// each test, so attributes set in one test are not seen by the next.
class XmlHelpers : public ::testing::Test {
protected:
    // NewElement only allocates the node within the document; InsertEndChild links it into the
    // tree. The document owns the node, so element needs no delete and must not outlive doc.
    XmlHelpers() { element = doc.NewElement("E"); doc.InsertEndChild(element); }
    tinyxml2::XMLDocument doc;
    tinyxml2::XMLElement* element;
};

TEST_F(XmlHelpers, BooleanVocabulary)
{
    struct Case {
        const char* text;
        bool expected;
    };
    // Case does not matter, but the whole text has to match: "yes " with a trailing space, "10"
    // and "enable" read false although they begin like accepted words or extend them. Of the
    // numbers listed, "1" alone is true.
    const Case cases[] = {
        {"true", true}, {"TRUE", true}, {"t", true},       {"T", true},     {"yes", true},  {"Yes", true},
        {"y", true},    {"ON", true},   {"enabled", true}, {"Enabled", true}, {"1", true},
        {"false", false}, {"2", false}, {"off", false},    {"", false},     {"yes ", false}, {"10", false},
        {"enable", false},
    };
    for (const Case& c : cases) {
        element->SetAttribute("b", c.text);
        // Starting from the opposite of the expected result makes a read that leaves the value
        // alone fail the check.
        bool value = !c.expected;
        readBoolAttribute(element, "b", &value);
        EXPECT_EQ(value, c.expected) << '"' << c.text << '"';
    }

    bool value = true;
    readBoolAttribute(element, "absent", &value);
    EXPECT_FALSE(value) << "a missing attribute reads false";
    value = true;
    readBoolAttribute(nullptr, "b", &value);
    EXPECT_TRUE(value) << "a null element leaves the value";
}

TEST_F(XmlHelpers, BooleanWriting)
{
    writeBoolAttribute(element, "on", true);
    writeBoolAttribute(element, "off", false);
    EXPECT_STREQ(element->Attribute("on"), "true");
    EXPECT_STREQ(element->Attribute("off"), "false");
    // An empty name and a null element have to be tolerated; the lookup below confirms that the
    // empty name added no attribute.
    writeBoolAttribute(element, "", true);
    writeBoolAttribute(nullptr, "x", true);
    EXPECT_EQ(element->FindAttribute(""), nullptr);
}

// Reads each text through read into a value that starts at 99 (which stands
// for "unchanged"), then reads a missing attribute and a null element.
template <typename T, typename Reader>
void expectNumbers(tinyxml2::XMLElement* element, Reader read, std::initializer_list<std::pair<const char*, T>> cases)
{
    for (const auto& [text, expected] : cases) {
        // SetAttribute replaces the text of the same attribute, so the cases do not pile up on the
        // element.
        element->SetAttribute("n", text);
        T value = 99;
        read(element, "n", &value);
        EXPECT_DOUBLE_EQ(static_cast<double>(value), static_cast<double>(expected)) << '"' << text << '"';
    }
    // One value passes through both reads, so the single check at the end covers the missing
    // attribute and the null element together.
    T value = 99;
    read(element, "absent", &value);
    read(nullptr, "n", &value);
    EXPECT_EQ(value, T(99));
}

TEST_F(XmlHelpers, IntegerParsing)
{
    // Parsing skips leading blanks and stops at the first character that does not fit, so "12.7"
    // gives 12 and "-3x" gives -3. Without a leading number, or with one too large for int, the
    // value stays. The lowest int is still accepted; it is written as a subtraction because
    // 2147483648 alone does not fit in int.
    expectNumbers<int>(element, readIntAttribute,
                       {{"12.7", 12}, {"42", 42}, {" 7", 7}, {"-3x", -3}, {"+5", 5}, {"abc", 99}, {"", 99}, {"x12", 99},
                        {"99999999999", 99}, {"-2147483648", -2147483647 - 1}});
}

TEST_F(XmlHelpers, FloatParsing)
{
    // 1e39 and -1e300 are valid doubles but lie beyond the float limit of about 3.4e38, so they
    // leave the value unchanged instead of turning it into infinity.
    expectNumbers<float>(element, readFloatAttribute,
                         {{"1.5abc", 1.5f}, {"-2.25", -2.25f}, {"3", 3.0f}, {"1e-3", 0.001f}, {"abc", 99.0f},
                          {"", 99.0f}, {"1e39", 99.0f}, {"-1e300", 99.0f}});
}

TEST_F(XmlHelpers, NumbersAreWrittenInPrintfForm)
{
    writeIntAttribute(element, "i", -17);
    // The expected texts have at most six significant digits, as %g prints them: 1234567 becomes
    // 1.23457e+06, 1.0 loses its fraction, and 0.06f does not show its binary rounding error.
    writeFloatAttribute(element, "a", 0.06f);
    writeFloatAttribute(element, "b", 1234567.0f);
    writeFloatAttribute(element, "c", 1.0f);
    EXPECT_STREQ(element->Attribute("i"), "-17");
    EXPECT_STREQ(element->Attribute("a"), "0.06");
    EXPECT_STREQ(element->Attribute("b"), "1.23457e+06");
    EXPECT_STREQ(element->Attribute("c"), "1");
}

TEST_F(XmlHelpers, TextsAreCutTo127Characters)
{
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::string long200(200, 'a');
    // "é" is two bytes; the 127th byte would split it.
    const std::string accents = std::string(126, 'b') + "\xC3\xA9" + "cc";
    // The limit counts bytes, not letters. In accents, 126 letters are followed by a two-byte
    // character in bytes 127 and 128; a plain cut would keep half of it, so the whole character is
    // dropped and 126 bytes remain. The 127 and 128 byte texts test both sides of the limit.
    const Case cases[] = {
        {long200, std::string(127, 'a')},
        {std::string(127, 'z'), std::string(127, 'z')},
        {std::string(128, 'z'), std::string(127, 'z')},
        {accents, std::string(126, 'b')},
        {"", ""},
    };
    for (const Case& c : cases) {
        element->SetAttribute("s", c.text.c_str());
        std::string value = "old";
        readStringAttribute(element, "s", value);
        EXPECT_EQ(value, c.expected);
        char buffer[kSettingsTextSize];
        // The buffer is filled with non-zero bytes so that the terminator has to come from the
        // read itself, not from memory that happened to be zero.
        std::memset(buffer, 'x', sizeof buffer);
        readStringAttribute(element, "s", buffer);
        EXPECT_EQ(std::string(buffer), c.expected);
    }
    // A missing attribute keeps the old text, whereas the empty attribute in the cases above
    // replaces it with an empty text.
    std::string value = "old";
    readStringAttribute(element, "absent", value);
    EXPECT_EQ(value, "old");
}

TEST_F(XmlHelpers, ValueGroupsUseTheirComponentNames)
{
    // The values run from 0.5 to 15.5, distinct and exact in binary, so a swapped component shows
    // up and rounding plays no part.
    float values[16];
    for (int i = 0; i < 16; ++i)
        values[i] = static_cast<float>(i) + 0.5f;
    struct Case {
        int kind;
        std::vector<std::string> names;
    };
    // The names stand in the order of the float array, row by row. A 3x3 matrix is packed into
    // nine floats, so m10 is values[3]; in a 4x4 matrix it is values[4].
    const Case cases[] = {
        {kVector2, {"x", "y"}},
        {kVector3, {"x", "y", "z"}},
        {kVector4, {"x", "y", "z", "w"}},
        {kMatrix3, {"m00", "m01", "m02", "m10", "m11", "m12", "m20", "m21", "m22"}},
        {kMatrix4, {"m00", "m01", "m02", "m03", "m10", "m11", "m12", "m13", "m20", "m21", "m22", "m23", "m30", "m31",
                    "m32", "m33"}},
    };
    for (const Case& c : cases) {
        // A new element for each kind keeps the attribute count free of names written by the
        // previous case.
        tinyxml2::XMLElement* group = doc.NewElement("G");
        element->InsertEndChild(group);
        writeFloats(group, c.kind, values);
        int count = 0;
        for (const tinyxml2::XMLAttribute* a = group->FirstAttribute(); a; a = a->Next())
            ++count;
        ASSERT_EQ(count, static_cast<int>(c.names.size())) << "kind " << c.kind;
        for (std::size_t i = 0; i < c.names.size(); ++i)
            EXPECT_FLOAT_EQ(group->FloatAttribute(c.names[i].c_str()), values[i]) << c.names[i];

        // Zero is not among the written values, so a component that is not read back fails the
        // comparison.
        float back[16] = {};
        readFloats(group, c.kind, back);
        for (std::size_t i = 0; i < c.names.size(); ++i)
            EXPECT_FLOAT_EQ(back[i], values[i]);
    }
}

TEST_F(XmlHelpers, MissingOrBadComponentsAreLeftUnchanged)
{
    // Here x is valid, y is absent and z is not a number, so {7, 8, 9} becomes {2, 8, 9}: a bad
    // component does not stop or undo the others.
    element->SetAttribute("x", "2");
    element->SetAttribute("z", "bad");
    float values[3] = {7, 8, 9};
    readFloats(element, kVector3, values);
    EXPECT_FLOAT_EQ(values[0], 2);
    EXPECT_FLOAT_EQ(values[1], 8);
    EXPECT_FLOAT_EQ(values[2], 9);
    // Null elements and the kinds 5 and -1 have to be accepted without a crash, and values[0]
    // keeps the 2 read before.
    readFloats(nullptr, kVector3, values);
    readFloats(element, 5, values);
    writeFloats(element, -1, values);
    writeFloats(nullptr, kVector3, values);
    EXPECT_FLOAT_EQ(values[0], 2);
}

TEST_F(XmlHelpers, ChildElementsAreFoundOrAppended)
{
    EXPECT_EQ(getChildElement(nullptr, "A", true), nullptr);
    // Target is placed between two siblings so that a lookup checking only the first or last child
    // would miss it.
    element->InsertEndChild(doc.NewElement("First"));
    tinyxml2::XMLElement* target = doc.NewElement("Target");
    element->InsertEndChild(target);
    element->InsertEndChild(doc.NewElement("Last"));

    EXPECT_EQ(getChildElement(element, "Target", true), target) << "found wherever it stands";
    EXPECT_EQ(getChildElement(element, "New", false), nullptr);
    tinyxml2::XMLElement* created = getChildElement(element, "New", true);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(element->LastChildElement(), created) << "appended after the existing children";
    // A second request with the create flag returns the element made before instead of appending a
    // duplicate.
    EXPECT_EQ(getChildElement(element, "New", true), created);
}

}  // namespace
