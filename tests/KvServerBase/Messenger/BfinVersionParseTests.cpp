// Board version texts: the version quad, the board id from the DFPGA text,
// and the board class and model code of each id.
#include "KvServerBase/Board/BfinMessenger.h"

#include <gtest/gtest.h>

namespace {

TEST(BfinVersionParse, VersionQuadFromText)
{
    // Expected quad is the three dotted numbers after "-KivoraTracking-", then the number after
    // "-svn". The two parts are read independently: "Ombrix 2.11.5-svn77" lacks the marker, so it
    // falls back to 1, 0, 0 but still yields 77. Leading zeros stay decimal, so "0010" is 10.
    struct Case {
        const char* text;
        uint32_t quad[4];
    };
    const Case cases[] = {
        {"Ombrix-KivoraTracking-2.11.5 build -svn1234", {2, 11, 5, 1234}},
        {"Ombrix-KivoraTracking-2.11.5", {2, 11, 5, 0}},
        {"Ombrix 2.11.5-svn77", {1, 0, 0, 77}},
        {"", {1, 0, 0, 0}},
        {"x-KivoraTracking-007.08.09-svn0010", {7, 8, 9, 10}},
        {"-KivoraTracking-1.2-svn3", {1, 0, 0, 3}}, // needs all three numbers
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts at 9 so that a default the parser fails to store shows up: the empty text must
        // still write 1, 0, 0, 0.
        uint32_t quad[4] = {9, 9, 9, 9};
        mvr::ExtractVersionInfo(c.text, quad);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(quad[i], c.quad[i]) << i;
    }
}

TEST(BfinVersionParse, BoardIdClassAndModelFromTheDfpgaText)
{
    struct Case {
        const char* text;
        int32_t id;
        int32_t boardClass;
        uint8_t model;
    };
    // The hex number before the dot picks the id in either letter case, 18 giving 2 up to 1e
    // giving 8. Text may precede it, but a hyphen must follow.
    const Case cases[] = {
        {"1a.03-KivoraTracking-3.0.1", 4, 1, 69},
        {"18.00-", 2, 0, 0},
        {"19.ff-", 3, 0, 58},
        {"rev 1B.01-x", 5, 1, 86},
        {"1c.01-", 6, 1, 87},
        {"1D.01-", 7, 1, 88},
        {"1e.01-", 8, 1, 88},
        {"17.03-KivoraTracking", -1, -1, 0}, // unknown DFPGA version
        {"1f.00-", -1, -1, 0},
        {"1a.03 no hyphen", -1, -1, 0},
        {"", -1, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t id = mvr::ExtractBfinBoardId(c.text);
        EXPECT_EQ(id, c.id);
        // Rows with id -1 also pin what both lookups return for an unknown board.
        EXPECT_EQ(mvr::bfinBoardClass(id), c.boardClass);
        EXPECT_EQ(mvr::bfinBoardModelCode(id), c.model);
    }
}

} // namespace
