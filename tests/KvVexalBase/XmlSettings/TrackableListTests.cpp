// Trackable list files: the names from the first Filename on, in order, and
// the error for files that cannot be loaded.
#include "KvVexalBase/XmlSettings/GlimraTrackable.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"

// A list without names is a valid, empty list and no error; only files that fail to load throw, as
// the next test shows.
TEST(TrackableListFile, NamesFromTheFirstFilenameAndEveryFollowingElement)
{
    struct Case {
        const char* what;
        std::string content;
        std::vector<std::string> names;
    };
    // The name of an element matters only until the first Filename is found. In "every element
    // after the first Filename counts", a.xml starts the list, the XML comment is passed over,
    // Other still adds b.xml, and the empty Filename adds an empty string. Blanks around a name
    // are dropped and runs of blanks inside it become one.
    const Case cases[] = {
        {"two names",
         "<?xml version=\"1.0\"?>\n<TrackableList><Filenames><Filename>wand.xml</Filename>"
         "<Filename>pointer.xml</Filename></Filenames></TrackableList>",
         {"wand.xml", "pointer.xml"}},
        {"no Filenames is an empty list",
         "<TrackableList><Files><Filename>a.xml</Filename></Files></TrackableList>",
         {}},
        {"empty Filenames", "<TrackableList><Filenames/></TrackableList>", {}},
        {"Filenames without Filename",
         "<TrackableList><Filenames><Name>a.xml</Name></Filenames></TrackableList>",
         {}},
        {"elements before the first Filename are skipped",
         "<L><Filenames><Name>x.xml</Name><Filename>a.xml</Filename></Filenames></L>",
         {"a.xml"}},
        {"every element after the first Filename counts",
         "<L><Filenames><Filename>a.xml</Filename><!-- c --><Other>b.xml</Other><Filename/></Filenames></L>",
         {"a.xml", "b.xml", ""}},
        {"only the first Filenames",
         "<L><Filenames><Filename>a.xml</Filename></Filenames><Filenames><Filename>b.xml</Filename></"
         "Filenames></L>",
         {"a.xml"}},
        {"any root name",
         "<Whatever><Filenames><Filename>c.xml</Filename></Filenames></Whatever>",
         {"c.xml"}},
        {"names with blanks",
         "<L><Filenames><Filename>  my   wand.xml </Filename></Filenames></L>",
         {"my wand.xml"}},
    };
    kvtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same file is overwritten for each case, so the list has to be built after this
        // write.
        kvtest::writeFile(dir.file("list.xml"), c.content);
        const mvr::TrackableList list(dir.file("list.xml"));
        // Asserted before the loop, because FileName gives null past the end and null cannot be
        // compared with a std::string.
        ASSERT_EQ(list.Count(), c.names.size());
        for (size_t i = 0; i < c.names.size(); ++i)
            EXPECT_EQ(list.FileName(i), c.names[i]);
        // Past the end the answer is null and not an empty string, which is a possible name.
        EXPECT_EQ(list.FileName(c.names.size()), nullptr);
        // The largest size_t also checks that the range test doesn't wrap around, as one that adds
        // 1 to the index would.
        EXPECT_EQ(list.FileName(static_cast<size_t>(-1)), nullptr);
    }
}

TEST(TrackableListFile, FilesThatCannotBeLoadedThrowTheListError)
{
    struct Case {
        const char* what;
        const char* content; // null: no file
    };
    const Case cases[] = {
        {"missing", nullptr},
        {"empty", ""},
        {"no element", "<?xml version=\"1.0\"?>\n"},
        {"truncated", "<TrackableList><Filenames><Filename>a.x"},
        {"mismatched", "<TrackableList><Filenames></TrackableList>"},
        {"binary", "\x01\x02\x03\xff"},
    };
    kvtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own file name, so no file of another case can stand in for the missing
        // one.
        const std::string path = dir.file(std::string(c.what) + ".xml");
        // An empty string still creates a file, of zero bytes; only null leaves the path without
        // one.
        if (c.content)
            kvtest::writeFile(path, c.content);
        // Caught by hand rather than with EXPECT_THROW, since the message is checked as well as
        // the type.
        try {
            mvr::TrackableList list(path);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            // The causes are not told apart: a missing file and malformed XML give the same
            // message.
            EXPECT_STREQ(e.what(), "Failed to load the TrackableList XML file");
        }
    }
}
