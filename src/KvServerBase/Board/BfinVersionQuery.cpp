// The board version query of a new connection: asks the board for its
// component versions, fills the board entries of the version collection and
// derives the board id, class and model from the DFPGA text.
#include "KvServerBase/Board/BfinMessenger.h"

#include "Internal/Reporting/Logger.h"
#include "KvVexalBase/VexalEvents.h"

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

namespace mvr {

namespace {
constexpr int kVersionAttempts = 6;
// Limits the stored descriptions and also the identification text that taskVersion compares
// between connections.
constexpr size_t kDescriptionChars = 95;

uint32_t leadingDecimal(const std::string& digits)
{
    return uint32_t(std::strtoul(digits.c_str(), nullptr, 10));
}

// Clearing the whole field first keeps the tail of an earlier, longer text from showing behind a
// shorter one.
void setDescription(VersionEntry& entry, const std::string& text)
{
    std::memset(entry.description, 0, sizeof entry.description);
    std::memcpy(entry.description, text.data(), std::min(text.size(), kDescriptionChars));
}

void setQuad(VersionEntry& entry, const uint32_t (&quad)[4])
{
    entry.major = quad[0];
    entry.minor = quad[1];
    entry.build = quad[2];
    entry.revision = quad[3];
}
} // namespace

// Ids 2 and 3 give class 0, ids 4 to 8 class 1; anything else, including the -1 of a failed
// extraction, gives -1.
int32_t bfinBoardClass(int32_t boardId)
{
    if (boardId == 2 || boardId == 3)
        return 0;
    if (boardId >= 4 && boardId <= 8)
        return 1;
    return -1;
}

// Ids 7 and 8 share a code. Id 2 has a board class but no code of its own, so it gets 0 like an
// unknown board.
uint8_t bfinBoardModelCode(int32_t boardId)
{
    switch (boardId) {
    case 3:
        return 58;
    case 4:
        return 69;
    case 5:
        return 86;
    case 6:
        return 87;
    case 7:
    case 8:
        return 88;
    default:
        return 0;
    }
}

// Searches for the version and the svn number separately, so either may be missing and the other
// still counts. For example "-KivoraTracking-4.2.17-svn1234" gives 4, 2, 17, 1234; null or
// unmatched text leaves the default 1, 0, 0, 0.
void ExtractVersionInfo(const char* text, uint32_t (&quad)[4])
{
    quad[0] = 1;
    quad[1] = quad[2] = quad[3] = 0;
    std::string s = text ? text : "";
    static const std::regex version("(-KivoraTracking-)([0-9]+)(\\.)([0-9]+)(\\.)([0-9]+)",
                                    std::regex::ECMAScript);
    static const std::regex svn("(-svn)([0-9]+)", std::regex::ECMAScript);
    std::smatch m;
    if (std::regex_search(s, m, version)) {
        // The prefix and the dots are capture groups too, so the numbers sit in groups 2, 4 and 6.
        quad[0] = leadingDecimal(m[2].str());
        quad[1] = leadingDecimal(m[4].str());
        quad[2] = leadingDecimal(m[6].str());
    } else {
        KV_DEV_WARN("no version string match, setting default to 1.0.0");
    }
    if (std::regex_search(s, m, svn))
        quad[3] = leadingDecimal(m[2].str());
    else
        KV_DEV_WARN("no svn string match, setting default to 0");
}

// Takes the first "hh.hh-" in the text, both parts hexadecimal. "1A.03-" gives a = 26 and so board
// id 4; the second part appears only in the error message. Returns -1 when nothing matches or the
// first part is out of range.
int32_t ExtractBfinBoardId(const char* text)
{
    std::string s = text ? text : "";
    static const std::regex id("([0-9a-fA-F]{2})(\\.)([0-9a-fA-F]{2})(\\-)", std::regex::ECMAScript);
    std::smatch m;
    if (!std::regex_search(s, m, id)) {
        KV_DEV_ERROR("failed to extract board id [1] : %s", s.c_str());
        return -1;
    }
    unsigned a = unsigned(std::strtoul(m[1].str().c_str(), nullptr, 16));
    unsigned b = unsigned(std::strtoul(m[3].str().c_str(), nullptr, 16));
    // 0x18 to 0x1E is 24 to 30, which maps to ids 2 to 8, the same range bfinBoardClass knows.
    if (a >= 0x18 && a <= 0x1E)
        return int32_t(a) - 22;
    KV_DEV_ERROR("unknown DFPGA version : 0x%02x 0x%02x", a, b);
    return -1;
}

int32_t fillBoardVersionEntries(const BfinVersionResponse& answer, VersionCollection& collection)
{
    std::array<std::string, 6> texts;
    for (size_t i = 0; i < texts.size(); ++i)
        texts[i] = bfinText(answer.text[i], sizeof answer.text[i]);
    // The display controller's maker name is shown under the product's name.
    if (auto at = texts[4].find("MSTAR"); at != std::string::npos)
        texts[4].replace(at, 5, "Oskel");
    texts[4].resize(std::min<size_t>(texts[4].size(), 127));

    uint32_t bios[4], os[4], firmware[4];
    ExtractVersionInfo(texts[1].c_str(), bios);
    ExtractVersionInfo(texts[2].c_str(), os);
    ExtractVersionInfo(texts[3].c_str(), firmware);
    const int32_t boardId = ExtractBfinBoardId(texts[5].c_str());
    VersionEntry* e = collection.entries;
    setDescription(e[kVersionFennaBoard], texts[0]);
    setDescription(e[kVersionBios], texts[1]);
    setDescription(e[kVersionEmbeddedOs], texts[2]);
    setDescription(e[kVersionOmbrix], texts[3]);
    setDescription(e[kVersionDfpga], texts[5]);
    setDescription(e[kVersionOskelRom], texts[4]);
    setQuad(e[kVersionBios], bios);
    setQuad(e[kVersionEmbeddedOs], os);
    // The ROM and DFPGA entries reuse the numbers parsed from texts[3]; their own texts supply
    // just the descriptions and, for texts[5], the board id.
    setQuad(e[kVersionOmbrix], firmware);
    setQuad(e[kVersionOskelRom], firmware);
    setQuad(e[kVersionDfpga], firmware);
    // An unknown board stores -1 here as 0xFFFFFFFF, in minor as well as major.
    e[kVersionFennaBoard].major = uint32_t(bfinBoardClass(boardId));
    e[kVersionFennaBoard].minor = uint32_t(boardId);
    e[kVersionFennaBoard].build = 0;
    e[kVersionFennaBoard].revision = 0;
    return boardId;
}

// Needs a collection and a valid answer event in the task, and returns without touching the
// collection if the board never answers. On success it fills the collection, then publishes the
// board id, the connected event and finally m_versionsKnown.
void BfinMessenger::taskVersion(const BfinMessengerTask& task)
{
    auto* collection = static_cast<VersionCollection*>(task.pointer(0));
    kivora::Event* answer = task.answerEvent;
    if (!collection || !answer || !answer->valid()) {
        KV_DEV_ERROR("Failed to initialize fenna get version.");
        return;
    }

    bool answered = false;
    // The loop header has no increment: a failed send and a missing answer each count one attempt
    // themselves, six in total.
    for (int attempt = 0; attempt < kVersionAttempts && !answered;) {
        // Reset before sending, since a reset afterwards could wipe out an answer that arrived
        // quickly.
        answer->reset();
        BfinPacketBuffer packet{};
        buildBfinRequest(packet, ReqIdVersion);
        if (!m_connection || !m_connection->sendPacket(packet)) {
            KV_DEV_ERROR("Failed to query fenna for version [%d].", attempt);
            // With no event to wait for, this is the pause between attempts; a false result ends
            // the task.
            if (!waitForResponse(m_timing.versionRetryPauseMs, nullptr))
                return;
            ++attempt;
            continue;
        }
        if (waitForResponse(m_timing.versionAnswerWaitMs, answer)) {
            answered = true;
            break;
        }
        // A failed wait can also come from quitting, which must end the task rather than start
        // another attempt.
        if (m_quitEvent.isSignalled())
            return;
        KV_DEV_ERROR("Didn't receive the fenna version response in a timely manner [%d].", attempt);
        ++attempt;
    }
    if (!answered) {
        KV_DEV_ERROR("Serious error - failed to get fenna version");
        return;
    }

    BfinVersionResponse versions;
    int32_t boardId;
    {
        // The answer is copied under the lock, so the identification can be read from the copy
        // after the lock is released.
        std::lock_guard<std::mutex> lock(m_versionMutex);
        versions = m_versionAnswer;
        boardId = fillBoardVersionEntries(versions, *collection);
    }
    m_boardId = boardId;
    if (m_server)
        m_server->boardEventSink().postEvent(GlimraOfMarlixesEvent(GLIMRA_EVENT_BOARD_CONNECTED));

    std::string identification = bfinText(versions.text[0], sizeof versions.text[0]).substr(0, kDescriptionChars);
    // An empty identification counts as new, because two boards without text cannot be told to be
    // the same.
    if (identification.empty() || identification != m_previousBoardId) {
        KV_DEV_STATUS("++ new Fenna detected : %s", identification.c_str());
        copyBfinText(m_previousBoardId, sizeof m_previousBoardId, identification.c_str(),
                     identification.size());
    } else {
        KV_DEV_STATUS("-- existing Fenna detected : %s", identification.c_str());
    }
    m_versionsKnown = true;
}

} // namespace mvr
