// Log bundle with a board double that delivers a tar and a tracking-module
// double that writes debug images and signals them done.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sys/wait.h>
#include <thread>

#include "Internal/Reporting/Logger.h"
#include "KvServerBase/LogBundle/LogBundle.h"
#include "Platform/Kernel/Event.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Runs a shell command with its error output folded into the normal output, so a tool's complaint
// shows up in the text a failed check prints. The result is the exit code, or -1 when the process
// did not exit by itself, for example when a signal ended it.
int run(const std::string& command, std::string* output = nullptr)
{
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    std::string text;
    char chunk[4096];
    std::size_t n = 0;
    // The pipe is read to its end before it is closed, so a command with much output can finish
    // writing. The length comes from fread, because the chunk has no terminator and may hold zero
    // bytes when a file's content is printed.
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        text.append(chunk, n);
    const int status = ::pclose(pipe);
    if (output != nullptr)
        *output = text;
    // pclose gives a wait status and not the exit code itself: on Linux an exit code of 1 arrives
    // as 256, so the macros must take it apart before callers compare it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Answers a fetch by copying a prepared tar to the path the bundle asks for. With deliver set to
// false it writes a stub there and reports failure. The counter and the recorded timeout let a
// test see whether and how the board was asked.
class TarBoard : public mvr::LogBundleBoard {
public:
    explicit TarBoard(std::string tar, bool deliver = true) : m_tar(std::move(tar)), m_deliver(deliver) {}
    bool fetchBoardLogs(const std::string& tarPath, std::uint32_t timeoutMs) override
    {
        ++calls;
        timeout = timeoutMs;
        // The failing transfer leaves a file behind on purpose, so that the bundle has something
        // half-received to remove when it cleans up.
        if (!m_deliver) {
            kvtest::writeFile(tarPath, "partial transfer");
            return false;
        }
        // With the error code overload a failed copy becomes a false result and no exception. A
        // garbage tar still copies well and returns true, so that failure must come from opening
        // the archive later.
        std::error_code ec;
        fs::copy_file(m_tar, tarPath, fs::copy_options::overwrite_existing, ec);
        return !ec;
    }
    std::atomic<int> calls{0};
    std::uint32_t timeout = 0;

private:
    std::string m_tar;
    bool m_deliver;
};

// Records each request and writes two small images from its own thread. A signalling object can
// take only one request: its writer stays joinable until destruction, and assigning a new thread
// over a joinable one terminates the process.
class ImageModule : public mvr::LogBundleTracking {
public:
    explicit ImageModule(bool signal = true) : m_signal(signal) {}
    // A std::thread that is still joinable at destruction terminates the process. The writer also
    // reads m_signal through this, so it must end before the members go.
    ~ImageModule() override
    {
        if (m_writer.joinable())
            m_writer.join();
    }
    void saveDebugImages(const mvr::DebugImagesRequest& request) override
    {
        ++calls;
        folder = request.folder;
        rootName = request.rootName;
        imageType = request.imageType;
        // Writes the images later, on its own thread, as a module may.
        m_writer = std::thread([this, request] {
            // The names are plain concatenation, so the folder has to end with a slash:
            // ".../Images/" and "Greyscale" give ".../Images/Greyscale_0.pgm" and "_1.pgm".
            for (int camera = 0; camera < 2; ++camera)
                kvtest::writeFile(request.folder + request.rootName + "_" + std::to_string(camera) + ".pgm",
                                  "P5 1 1 255 x");
            // The event is set only after both files are written. Set earlier, it could let the
            // bundle pack the folder while an image is still missing.
            if (m_signal)
                request.done->set();
        });
        // Without a signal the bundle cannot know when the writer ends, so the call itself waits
        // for it. Otherwise the thread could still write into the staging folder while the bundle
        // packs or removes it.
        if (!m_signal)
            m_writer.join();
    }
    std::atomic<int> calls{0};
    std::string folder;
    std::string rootName;
    // Starts at -1 so that a module that was not asked differs from one asked for type 0, which is
    // a value the tests use.
    int imageType = -1;

private:
    bool m_signal;
    std::thread m_writer;
};

// Gives each test a fresh tree: a board tar, a log folder, extra files, and empty temp and dest
// folders. The tests judge cleanup by looking at what is left in those last two.
class LogBundleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(run("mkdir -p " + m_dir.file("board/var/log") + " " + m_dir.file("logs") + " " +
                      m_dir.file("temp") + " " + m_dir.file("dest") + " " + m_dir.file("x") + " " +
                      m_dir.file("y")),
                  0);
        kvtest::writeFile(m_dir.file("board/var/log/messages"), "board messages\n");
        kvtest::writeFile(m_dir.file("board/boot.log"), "board boot\n");
        // The -C option makes the entries relative to the board folder, so they unpack as
        // var/log/messages and boot.log without the path of the test directory.
        ASSERT_EQ(run("tar -C " + m_dir.file("board") + " -cf " + m_dir.file("board.tar") + " var boot.log"),
                  0);
        // The names mix upper and lower case and both extensions to exercise the sorting: three
        // belong to Server, two to Clients, and notes.txt must not appear in the bundle.
        for (const char* name : {"KvTrackingServer64.kvl", "kvtrackingservice64.txt",
                                 "KVTrackingServer64_1.kvl", "KvControlPanel.kvl", "Tool.KVL", "notes.txt"})
            kvtest::writeFile(m_dir.file("logs/") + name, std::string("log of ") + name);
        // Two files share a name but differ in content, so a test can tell from the extracted text
        // which one ended up in the archive.
        kvtest::writeFile(m_dir.file("x/core.dll"), "first core");
        kvtest::writeFile(m_dir.file("y/core.dll"), "second core");
        kvtest::writeFile(m_dir.file("x/other.txt"), "other");
        m_settings.logFolder = m_dir.file("logs");
        m_settings.tempFolder = m_dir.file("temp");
    }

    // The basic request that tests adapt. Its second extra file is empty although the count is 3,
    // so a bundle made from it must skip the gap and still take the third file.
    mvr::LogBundleRequest request(std::int32_t imageType = 6) const
    {
        mvr::LogBundleRequest r;
        r.imageType = imageType;
        r.destinationFolder = m_dir.file("dest");
        r.extraFileCount = 3;
        r.extraFiles = {m_dir.file("x/core.dll"), "", m_dir.file("x/other.txt")};
        return r;
    }

    // Looks only at the fixture's temp folder, so it says something only while
    // m_settings.tempFolder points there. The test that clears that setting checks its own folder
    // instead.
    bool stagingLeft() const { return !fs::is_empty(m_dir.file("temp")); }

    // The entry names; the archive must also test good with the password.
    std::vector<std::string> entries(const std::string& zip, const std::string& password) const
    {
        std::string out;
        EXPECT_EQ(run("unzip -P '" + password + "' -tq '" + zip + "'", &out), 0) << out;
        // Listing needs no password, since zip encryption covers the content of entries and not
        // their names. The -1 form prints one bare name per line, which the loop below relies on.
        EXPECT_EQ(run("unzip -Z1 '" + zip + "'", &out), 0) << out;
        std::vector<std::string> names;
        std::size_t start = 0;
        // Each pass cuts the text up to the next line end: "a\nb\n" gives "a" and "b". Text after
        // the last line end would be dropped, but the listing ends each name with one.
        for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
            names.push_back(out.substr(start, end - start));
        return names;
    }

    kvtest::TempDir m_dir;
    mvr::LogBundleSettings m_settings;
};

TEST_F(LogBundleTest, BundleHoldsThePartsFoldersAndLeavesNoStaging)
{
    TarBoard board(m_dir.file("board.tar"));
    ImageModule module;
    const mvr::LogBundleResult result = mvr::LogBundle(&board, &module, m_settings).run(request());
    ASSERT_TRUE(result.completed);
    // The bundle passes its own limit to the board, 120000 ms or two minutes, as the fixture does
    // not set one.
    EXPECT_EQ(board.timeout, 120000u);
    EXPECT_TRUE(std::regex_match(fs::path(result.zipPath).filename().string(),
                                 std::regex(R"(\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d_\d{3}_KivoraSystemLogs\.zip)")))
        << result.zipPath;
    EXPECT_EQ(fs::path(result.zipPath).parent_path(), fs::path(m_dir.file("dest")));
    EXPECT_FALSE(stagingLeft());
    EXPECT_EQ(module.rootName, "Greyscale");
    EXPECT_EQ(module.imageType, 6);

    std::vector<std::string> names = entries(result.zipPath, kDefaultBundlePassword);
    // Sorting makes the comparison independent of the order in which the bundle packs its parts.
    // Capitals sort before small letters, so "KVTracking..." comes before "KvTracking..." and that
    // before "kvtracking..." in the expected list.
    std::sort(names.begin(), names.end());
    // The folder below Fenna carries a time stamp that changes with each run, so these entries are
    // matched by pattern and counted, while the rest can be compared literally.
    const std::regex fenna(R"(Fenna/\d{4}(_\d\d){5}_\d{3}_KivoraFennaLogs/(var/log/messages|boot\.log))");
    std::vector<std::string> rest;
    int fennaFiles = 0;
    for (const std::string& n : names) {
        if (std::regex_match(n, fenna))
            ++fennaFiles;
        else
            rest.push_back(n);
    }
    EXPECT_EQ(fennaFiles, 2);
    // The comparison is exact, so it also proves absences: a stray notes.txt, a folder entry or an
    // entry for the empty extra file would make it fail.
    const std::vector<std::string> expected = {
        "Clients/KvControlPanel.kvl",
        "Clients/Tool.KVL",
        "CoreLibs/core.dll",
        "CoreLibs/other.txt",
        "Images/Greyscale_0.pgm",
        "Images/Greyscale_1.pgm",
        "Server/KVTrackingServer64_1.kvl",
        "Server/KvTrackingServer64.kvl",
        "Server/kvtrackingservice64.txt",
    };
    EXPECT_EQ(rest, expected);

    // Every entry is encrypted: without the password nothing extracts.
    std::string out;
    EXPECT_NE(run("unzip -P wrong -tq '" + result.zipPath + "'", &out), 0) << out;
    // The -p option prints the entry's bytes alone, so the output can be compared with the file
    // content. As run() merges the error output, a warning from unzip would fail the comparison
    // too.
    EXPECT_EQ(run("unzip -P '" + std::string(kDefaultBundlePassword) + "' -p '" + result.zipPath +
                      "' CoreLibs/core.dll",
                  &out),
              0);
    EXPECT_EQ(out, "first core");
    EXPECT_FALSE(fs::exists(m_dir.file("dest/_unzip")));
}

TEST_F(LogBundleTest, StagingGoesToTheUsersTemporaryFolder)
{
    kvtest::TempDir temp;
    // An empty tempFolder makes the bundle fall back to TMPDIR, so the variable points to a second
    // directory to tell the two places apart.
    kvtest::ScopedEnv tmpdir("TMPDIR", temp.path());
    m_settings.tempFolder.clear();
    TarBoard board(m_dir.file("board.tar"));
    std::string seen;
    // Notes the image folder while the run is going on, because the staging folder is gone when
    // run() returns. It signals at once without writing images, so the bundle does not wait for
    // its timeout.
    struct Probe : mvr::LogBundleTracking {
        std::string* seen;
        void saveDebugImages(const mvr::DebugImagesRequest& request) override
        {
            *seen = request.folder;
            request.done->set();
        }
    } probe;
    probe.seen = &seen;
    EXPECT_TRUE(mvr::LogBundle(&board, &probe, m_settings).run(request()).completed);
    // A search from the back limited to position 0 is a test for a prefix: it gives 0 only if the
    // path starts with this text.
    EXPECT_EQ(seen.rfind(temp.path() + "/dirLogs", 0), 0u) << seen;
    // The compared ending is eight characters long, both slashes included. The final slash matters
    // because modules append the file name directly.
    EXPECT_EQ(seen.substr(seen.size() - 8), "/Images/");
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

// Leaves out one partner at a time and passes the other, then checks that the present one was not
// called. This shows that both are checked before any work starts.
TEST_F(LogBundleTest, MissingPartsFailAtOnce)
{
    TarBoard board(m_dir.file("board.tar"));
    ImageModule module;
    EXPECT_FALSE(mvr::LogBundle(nullptr, &module, m_settings).run(request()).completed);
    const mvr::LogBundleResult noTracking = mvr::LogBundle(&board, nullptr, m_settings).run(request());
    EXPECT_FALSE(noTracking.completed);
    EXPECT_TRUE(noTracking.zipPath.empty());
    EXPECT_EQ(board.calls, 0);
    EXPECT_EQ(module.calls, 0);
    EXPECT_FALSE(stagingLeft());
}

// A failed transfer, an archive that is none and a zip that cannot be made
// all give the failure result and leave no staging folder and no zip.
TEST_F(LogBundleTest, FailuresReplyFailureAndCleanUp)
{
    // 3000 equal bytes copy without trouble but form no tar, so this case gets past the transfer
    // and fails at unpacking.
    kvtest::writeFile(m_dir.file("garbage.tar"), std::string(3000, 'g'));
    struct Case {
        const char* label;
        std::string tar;
        bool deliver;
        std::string destination;
    };
    const Case cases[] = {
        {"transfer fails", m_dir.file("board.tar"), false, m_dir.file("dest")},
        {"not an archive", m_dir.file("garbage.tar"), true, m_dir.file("dest")},
        {"no destination folder", m_dir.file("board.tar"), true, m_dir.file("dest/missing")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The doubles are made anew for each case, since their counters and the module's writer
        // thread belong to one run.
        TarBoard board(c.tar, c.deliver);
        ImageModule module;
        mvr::LogBundleRequest r = request();
        r.destinationFolder = c.destination;
        const mvr::LogBundleResult result = mvr::LogBundle(&board, &module, m_settings).run(r);
        EXPECT_FALSE(result.completed);
        EXPECT_TRUE(result.zipPath.empty());
        EXPECT_FALSE(stagingLeft());
        // In the last case the destination is dest/missing, so an empty dest also shows that the
        // bundle did not create the folder it was given.
        EXPECT_TRUE(fs::is_empty(m_dir.file("dest")));
    }
}

TEST_F(LogBundleTest, ExtraFileCountsImageTypesAndSilentModules)
{
    // The count is kept apart from the list so that the two can disagree, which a request built
    // from a payload allows as well.
    struct Case {
        std::int32_t count;
        std::vector<std::string> files;
        std::int32_t imageType;
        const char* rootName;
        std::vector<std::string> coreLibs;
    };
    // A count of 0 takes no file even though one is listed, and 26, one more than the 25 fields of
    // a payload, takes none either. A missing file is skipped without failing the bundle. Types 4
    // and 6 have their own root names, while 0 and 7 both give "Image".
    const Case cases[] = {
        {0, {"x/core.dll"}, 4, "Segmented", {}},
        {26, {"x/core.dll"}, 0, "Image", {}},
        {2, {"x/core.dll", "y/core.dll"}, 7, "Image", {"CoreLibs/core.dll"}},
        {2, {"x/missing.dll", "x/other.txt"}, 6, "Greyscale", {"CoreLibs/other.txt"}},
    };
    // The module in this test stays silent, so each case waits out this time in full. A short
    // limit keeps the test quick.
    m_settings.imagesTimeoutMs = 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        TarBoard board(m_dir.file("board.tar"));
        ImageModule module(false); // never signals: the bundle goes on after the wait
        mvr::LogBundleRequest r = request(c.imageType);
        r.extraFileCount = c.count;
        r.extraFiles.clear();
        for (const std::string& f : c.files)
            r.extraFiles.push_back(m_dir.file(f));
        const mvr::LogBundleResult result = mvr::LogBundle(&board, &module, m_settings).run(r);
        ASSERT_TRUE(result.completed);
        EXPECT_EQ(module.rootName, c.rootName);
        std::vector<std::string> coreLibs;
        for (const std::string& n : entries(result.zipPath, kDefaultBundlePassword)) {
            if (n.rfind("CoreLibs/", 0) == 0)
                coreLibs.push_back(n);
        }
        EXPECT_EQ(coreLibs, c.coreLibs);
        // Only the case with two files of the same name expects core.dll alone, so the content
        // check runs for that one.
        if (c.coreLibs.size() == 1 && c.coreLibs[0] == "CoreLibs/core.dll") {
            std::string out;
            run("unzip -P '" + std::string(kDefaultBundlePassword) + "' -p '" + result.zipPath +
                    "' CoreLibs/core.dll",
                &out);
            EXPECT_EQ(out, "second core"); // the later file of the same name wins
        }
        // Each case leaves a finished zip in the destination, so it is removed before the next one
        // starts.
        fs::remove(result.zipPath);
    }
    EXPECT_FALSE(stagingLeft());
}

TEST_F(LogBundleTest, PasswordSettingAccessCheckAndWorkerThread)
{
    m_settings.password = "another secret";
    // Refuses reading below the y folder and allows all writing. The request's core.dll lies
    // there, so it must be left out while the bundle still completes with other.txt.
    m_settings.clientMayAccess = [this](const std::string& path, bool forWriting) {
        return forWriting || path.find("/y/") == std::string::npos;
    };
    // Shared ownership lets the doubles live as long as the worker needs them, since the call that
    // starts the bundle can return before the work is done.
    auto board = std::make_shared<TarBoard>(m_dir.file("board.tar"));
    auto module = std::make_shared<ImageModule>();
    mvr::LogBundleRequest r = request();
    r.extraFiles = {m_dir.file("x/other.txt"), m_dir.file("y/core.dll")};
    r.extraFileCount = 2;
    std::atomic<int> replies{0};
    mvr::LogBundleResult result;
    // The result is a plain object written on another thread. It is stored before the atomic
    // counter goes up, and the test reads it only after seeing the counter at 1, so the order of
    // these two steps must stay.
    ASSERT_TRUE(mvr::startLogBundle(board, module, m_settings, r, [&](const mvr::LogBundleResult& got) {
        result = got;
        ++replies;
    }));
    ASSERT_TRUE(kvtest::waitFor([&] { return replies.load() == 1; }, std::chrono::seconds(60)));
    ASSERT_TRUE(result.completed);
    std::vector<std::string> coreLibs;
    for (const std::string& n : entries(result.zipPath, "another secret")) {
        if (n.rfind("CoreLibs/", 0) == 0)
            coreLibs.push_back(n);
    }
    EXPECT_EQ(coreLibs, std::vector<std::string>{"CoreLibs/other.txt"});
    std::string out;
    // A configured password replaces the default one, so testing the archive with the default must
    // give a nonzero exit code.
    EXPECT_NE(
        run("unzip -P '" + std::string(kDefaultBundlePassword) + "' -tq '" + result.zipPath + "'", &out), 0);

    // A refused bundle path: no zip, failure.
    m_settings.clientMayAccess = [](const std::string&, bool forWriting) { return !forWriting; };
    TarBoard again(m_dir.file("board.tar"));
    ImageModule images;
    // The zip of the first run has to go first, or the check for an empty destination would find
    // it and not speak for the refused run.
    fs::remove(result.zipPath);
    EXPECT_FALSE(mvr::LogBundle(&again, &images, m_settings).run(request()).completed);
    EXPECT_TRUE(fs::is_empty(m_dir.file("dest")));
    EXPECT_FALSE(stagingLeft());
}

// Pins the byte layout in both directions. In a request the image type is at 8, the folder at 12,
// the count at 276, and 25 file fields of 261 bytes start at 280; the third field thus starts at
// 280 + 2 * 261 = 802. In a reply the flag is at 4 and the path at 12.
TEST(LogBundlePayload, FieldsAtTheirOffsets)
{
    // The buffer starts as zeros, so the strings copied without a terminator still end properly,
    // and setting one byte is enough for small little-endian numbers.
    std::vector<std::uint8_t> payload(mvr::kLogBundlePayloadSize, 0);
    payload[8] = 6;
    std::memcpy(payload.data() + 12, "/home/u/Desktop", 15);
    payload[276] = 3;
    std::memcpy(payload.data() + 280, "/a/one.dll", 10);
    std::memcpy(payload.data() + 280 + 2 * 261, "/c/three.dll", 12);
    // An unterminated last field is read up to its length.
    std::memset(payload.data() + 280 + 24 * 261, 'z', 261);
    const mvr::LogBundleRequest request = mvr::logBundleRequestFromPayload(payload.data());
    EXPECT_EQ(request.imageType, 6);
    EXPECT_EQ(request.destinationFolder, "/home/u/Desktop");
    EXPECT_EQ(request.extraFileCount, 3);
    // All 25 fields are read although the count says 3, and unused ones stay as empty strings.
    // This keeps each file at the index of its field.
    ASSERT_EQ(request.extraFiles.size(), 25u);
    EXPECT_EQ(request.extraFiles[0], "/a/one.dll");
    EXPECT_EQ(request.extraFiles[1], "");
    EXPECT_EQ(request.extraFiles[2], "/c/three.dll");
    // A field of 261 bytes yields at most 260 characters, as the last byte is kept for the
    // terminator.
    EXPECT_EQ(request.extraFiles[24], std::string(260, 'z'));

    // The filler is not zero, so bytes that the writer fails to clear would show up in the count
    // of zeros below.
    std::vector<std::uint8_t> reply(mvr::kLogBundlePayloadSize, 0xEE);
    mvr::writeLogBundleReplyPayload({true, std::string(300, 'p')}, reply.data());
    EXPECT_EQ(reply[4], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data() + 12)), std::string(260, 'p'));
    // Apart from the flag byte and the 260 characters left of the 300 given, each byte must be
    // zero, the terminator included.
    EXPECT_EQ(std::count(reply.begin(), reply.end(), 0), std::ptrdiff_t(reply.size() - 1 - 260));
    // A failure reply clears the whole buffer, the flag and path of the previous reply included,
    // and does not pass on the path it was given.
    mvr::writeLogBundleReplyPayload({false, "ignored"}, reply.data());
    EXPECT_EQ(std::count(reply.begin(), reply.end(), 0), std::ptrdiff_t(reply.size()));
}

TEST(LogBundleNames, TimestampedPathFallsBackToAUniqueName)
{
    kvtest::TempDir dir;
    const std::string first = mvr::bundleTimestampedPath(dir.path(), "KivoraSystemLogs", ".zip");
    EXPECT_TRUE(std::regex_match(fs::path(first).filename().string(),
                                 std::regex(R"(\d{4}(_\d\d){5}_\d{3}_KivoraSystemLogs\.zip)")));
    // The stamp of the given time is taken: the name falls back to a unique
    // file that starts with the stamp and the name.
    timespec fixed{};
    ::clock_gettime(CLOCK_REALTIME, &fixed);
    // Passing the time explicitly makes both calls use the same stamp. With the clock, the second
    // call could get a new millisecond and miss the collision.
    const std::string taken = mvr::bundleTimestampedPath(dir.path(), "KivoraSystemLogs", ".zip", fixed);
    kvtest::writeFile(taken, "");
    const std::string fallback = mvr::bundleTimestampedPath(dir.path(), "KivoraSystemLogs", ".zip", fixed);
    EXPECT_NE(fallback, taken);
    // The fallback name has no .zip ending: six characters follow the name directly.
    EXPECT_TRUE(std::regex_match(fs::path(fallback).filename().string(),
                                 std::regex(R"(\d{4}(_\d\d){5}_\d{3}_KivoraSystemLogs\w{6})")))
        << fallback;
    // Nothing in the test creates this file, so the call itself did, which keeps the unique name
    // reserved for the caller.
    EXPECT_TRUE(fs::exists(fallback));
    EXPECT_EQ(fs::path(fallback).parent_path(), fs::path(dir.path()));
}

// The error lines of a bundle reach the process logger.
std::vector<std::string> g_lines;
// Flattens a log line to "function|developer|level|message", so that one string comparison checks
// all four. The logger calls it as a plain function, hence the global list.
void collect(const char*, int, const char* function, int developer, int level, bool, const char* message)
{
    g_lines.push_back(std::string(function) + "|" + std::to_string(developer) + "|" + std::to_string(level) +
                      "|" + message);
}

TEST_F(LogBundleTest, LogsTheArchiveAndCopyFailuresButNeverThePassword)
{
    kivora::Logger::LogMsgCallback hook;
    hook.id[0] = 0x42;
    hook.function = collect;
    kivora::Logger::getInstance()->addCallback(hook);
    kvtest::writeFile(m_dir.file("garbage.tar"), std::string(3000, 'g'));
    TarBoard garbage(m_dir.file("garbage.tar"));
    // Both runs share this module. That works because the first one ends at the broken archive
    // before it asks for images; a second request would assign over the joinable writer.
    ImageModule module;
    EXPECT_FALSE(mvr::LogBundle(&garbage, &module, m_settings).run(request()).completed);
    TarBoard board(m_dir.file("board.tar"));
    mvr::LogBundleRequest r = request();
    r.extraFiles = {m_dir.file("x/missing.dll")};
    r.extraFileCount = 1;
    EXPECT_TRUE(mvr::LogBundle(&board, &module, m_settings).run(r).completed);
    // The same hook is handed back, and it happens before the checks, so lines logged by later
    // tests do not end up in the list.
    kivora::Logger::getInstance()->removeCallback(hook);
    const std::string worker =
        "mvr::IpcMsgHandlerServer::thread_processSaveLogfilesAndDebugImagesRequest|1|2|";
    EXPECT_NE(std::find(g_lines.begin(), g_lines.end(), worker + "Failed to open Fenna log archive."),
              g_lines.end());
    // The text after "Error" is the system's message for a file that does not exist. The run with
    // this line still completes, so the failed copy is reported but not fatal.
    EXPECT_NE(std::find(g_lines.begin(), g_lines.end(),
                        worker + "Failed to save " + m_dir.file("x/missing.dll") +
                            " to zip file: Error No such file or directory"),
              g_lines.end());
    for (const std::string& line : g_lines)
        EXPECT_EQ(line.find(kDefaultBundlePassword), std::string::npos) << line;
}

} // namespace
