/*
 * Converts one trackable file by asking a running tracking server to do it; the work here is
 * checking, connecting and sending. runTrackableFileConverter first checks the arguments and turns
 * the name into an absolute path, then connect starts a client and polls until the server is
 * ready. Only then is the direction chosen from the extension and a single request record sent.
 * Each way out has its own result code, and failures before the request also print and log a
 * message through report.
 */
#include "KvTrackableFileConverter/TrackableFileConverter.h"

#include "Internal/Common/FeatureFlags.h"
#include "Internal/Reporting/Logger.h"
#include "KvVexalBase/XmlSettings/TrackableConversion.h"

#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <strings.h>
#include <sys/stat.h>
#include <thread>

namespace kivora::tools {

namespace {

constexpr size_t kMaxPathLength = 260;

// Writes the text and a line end to standard output and logs it under the
// given function name.
void report(const char* function, int developer, int level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Formats once into a fixed buffer, so text beyond 2047 characters is cut. The logged file and
// line are those of this function; the function argument is what points to the caller.
void report(const char* function, int developer, int level, const char* format, ...)
{
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::printf("%s\n", text);
    std::fflush(stdout);
    // The finished text goes through "%s", so a percent sign in a path or error text is not read
    // as a format.
    Logger::getInstance()->logMessage(__FILE__, __LINE__, function, developer, level, false, "%s", text);
}

// True for folders as well as files, and false whenever stat fails, whatever the cause.
bool pathExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The file's absolute path with every link and "." or ".." resolved; empty
// when it cannot be resolved.
std::string absolutePath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// A name without any folder part.
bool isFileSpec(const std::string& name)
{
    return name.find_first_of("/\\") == std::string::npos;
}

// atoi's value, saturated instead of undefined on overflow.
int indexOf(const std::string& text)
{
    // Parsing stops at the first non-digit: "12abc" gives 12, and "abc" gives 0, the same as the
    // default index.
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

std::unique_ptr<mvr::VexalClient> productClient()
{
    Logger* logger = Logger::getInstance();
    return std::make_unique<mvr::VexalClient>("ConvertTrackableFile", nullptr, logger->getLogFilePath(),
                                              logger->getLogName(), "", "KVTrackingServer.exe", "VexalIpc",
                                              false);
}

// Creates and starts the client and waits until tracking runs; a result
// other than 0 ends the run.
int connect(std::unique_ptr<mvr::VexalClient>& client, const TrackableFileConverterOptions& options)
{
    // The client is handed back through the caller's pointer, so it stays alive after this
    // function returns and can carry the request.
    client = options.makeClient ? options.makeClient() : productClient();
    if (!client)
        throw std::runtime_error("no client");
    mvr::VersionEntry serverVersion{};
    mvr::VersionEntry clientVersion{};
    std::string errorText;
    if (!client->Start(serverVersion, clientVersion, errorText)) {
        report("main", LOG_DEVELOPER, LOG_ERROR, "Failed to start the core Tracker Client: %s",
               errorText.c_str());
        return kConverterClientNotStarted;
    }
    const auto begin = std::chrono::steady_clock::now();
    const auto limit = std::chrono::milliseconds(options.readyWaitMs);
    bool dots = false;
    bool ready = false;
    // The time limit is tested after each query, so the server is asked at least once even with a
    // zero wait. The wait can overrun by about one poll interval: with a limit of 1000 ms and a
    // poll of 300 ms, the last query comes near 1200 ms.
    while (true) {
        uint32_t flags = 0;
        if (client->getServerReady(flags)) {
            // Readiness is the third byte in memory, which is bits 16 to 23 on a little-endian
            // machine. There 0x00010000 counts as ready and 0x0000FFFF does not.
            const auto* bytes = reinterpret_cast<const uint8_t*>(&flags);
            if (bytes[2] != 0) {
                ready = true;
                break;
            }
        }
        if (std::chrono::steady_clock::now() - begin >= limit)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(options.readyPollMs));
        std::fputs(".", stdout);
        std::fflush(stdout);
        dots = true;
    }
    // Ends the row of dots so that the next message starts on its own line.
    if (dots)
        std::fputs("\n", stdout);
    if (!ready) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        report("main", LOG_DEVELOPER, LOG_ERROR,
               "Kivora Tracking Server failed to get into ready state after %0.3f sec.", seconds);
        return kConverterServerNotReady;
    }
    return 0;
}

} // namespace

void PrintArgs()
{
    static const char* const kLines[] = {
        "Usage: kvTrackableToXmlApp <source-file> <trackable-index: default=0>",
        "If the file has the .tra extension, the file will be converted to Kivora xml",
        "    and given the .xml extension.",
        "If the file has the .xml extension, the file will be converted to a Marlix",
        "    Trackable and given the .tra extension.",
        "If the optional index is specified with a .tra extension, that individual",
        "    trackable will be converted.",
        "",
    };
    for (const char* line : kLines)
        report("PrintArgs", LOG_PUBLIC, LOG_STATUS, "%s", line);
}

int runTrackableFileConverter(const std::vector<std::string>& args,
                              const TrackableFileConverterOptions& options)
{
    if (args.empty() || args.size() > 2) {
        PrintArgs();
        return kConverterUsage;
    }
    const std::string& name = args[0];
    if (name.empty()) {
        report("main", LOG_PUBLIC, LOG_ERROR, "Invalid source-file name!");
        return kConverterEmptyName;
    }
    if (!pathExists(name)) {
        report("main", LOG_PUBLIC, LOG_ERROR, "Cannot find source-file: %s", name.c_str());
        return kConverterSourceMissing;
    }
    // A bare name is looked for beside the program first. The server
    // resolves a relative name against its own folder, so it is sent the
    // absolute path of the file checked here.
    std::string source = name;
    if (isFileSpec(name)) {
        const std::string folder =
            options.programFolder.empty() ? getExecutableFolder() : options.programFolder;
        const std::string beside = folder + "/" + name;
        if (pathExists(beside))
            source = beside;
    }
    source = absolutePath(source);
    // The request carries 260 characters: a longer path is refused rather
    // than sent cut to another name.
    if (source.empty() || source.size() > kMaxPathLength) {
        report("main", LOG_PUBLIC, LOG_ERROR, "Invalid source-file name!");
        return kConverterEmptyName;
    }
    // Saturation keeps a huge positive number positive, so "99999999999" becomes INT_MAX and
    // passes the check below, while a negative one is refused.
    const int index = args.size() > 1 ? indexOf(args[1]) : 0;
    if (index < 0) {
        report("main", LOG_PUBLIC, LOG_ERROR, "Invalid trackable-index: %d", index);
        return kConverterBadIndex;
    }

    std::unique_ptr<mvr::VexalClient> client;
    try {
        // Zero means ready and falls through; any other value is already a result code that
        // connect has reported.
        if (const int result = connect(client, options))
            return result;
    } catch (const std::exception& e) {
        report("main", LOG_DEVELOPER, LOG_ERROR, "Exception trying to connect to Kivora Tracking Server: %s.",
               e.what());
        return kConverterConnectException;
    } catch (...) {
        report("main", LOG_DEVELOPER, LOG_ERROR,
               "Exception trying to connect to Kivora Tracking Server: Unknown");
        return kConverterConnectException;
    }

    // Zero-filled because the path is copied below without its terminator.
    mvr::TrackableConversionRecord request{};
    // Taken from the resolved path, so a link named a.xml that points to b.tra is handled as .tra.
    // The comparison ignores case.
    const std::string extension = mvr::findPathExtension(source);
    if (strcasecmp(extension.c_str(), ".tra") == 0) {
        request.direction = 0;
    } else if (strcasecmp(extension.c_str(), ".xml") == 0) {
        request.direction = 1;
    } else {
        report("main", LOG_PUBLIC, LOG_ERROR,
               "Invalid file extension: %s. Only \".tra\" and \".xml\" are allowed.", extension.c_str());
        return kConverterBadExtension;
    }
    std::memcpy(request.path, source.data(), source.size());
    request.value = index;

    // The client call takes raw bytes, so the request is copied over whole; the assertion stops
    // the build if the two sizes drift apart.
    mvr::ByteRecord<mvr::kTrackableConvertRecordSize> record{};
    static_assert(sizeof record == sizeof request);
    std::memcpy(record, &request, sizeof request);
    const bool answered = client->convertTrackableFile(record);
    // The client is destroyed before returning; the result depends only on the saved flag, and the
    // record is not read back.
    client.reset();
    return answered ? kConverterAnswered : kConverterNoAnswer;
}

} // namespace kivora::tools
