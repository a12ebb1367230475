/*
 * Runs one blocking libcurl transfer per call, to or from the board, over FTP or SCP. The public
 * transfer functions clear the figures and hand over to upload or download, which share
 * setUpTransfer. An upload opens its source first and feeds it through readCallback; a download
 * collects blocks through writeCallback in a LazyWriter, and its file appears only after commit.
 * Client files are opened, renamed and removed by name through asLocalIdentity, while logging and
 * the known-hosts folder use the process's own rights. Callback data is passed to libcurl by
 * address, so it must live until curl_easy_perform returns.
 */
#include "KvVexalBase/TFtp.h"

#include "Internal/Reporting/Logger.h"
#include "Platform/Environment/Environment.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mvr {

namespace {

// libcurl's global state for the length of one transfer.
class CurlSession {
public:
    // The easy handle is made only after the global set-up succeeded; otherwise handle() is null,
    // which upload and download check before use.
    CurlSession() : m_global(curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK)
    {
        if (m_global)
            m_handle = curl_easy_init();
    }
    // Undone in reverse order, since the easy handle relies on the global state. libcurl counts
    // its global set-ups, so each successful one needs its own cleanup.
    ~CurlSession()
    {
        if (m_handle)
            curl_easy_cleanup(m_handle);
        if (m_global)
            curl_global_cleanup();
    }
    CurlSession(const CurlSession&) = delete;
    CurlSession& operator=(const CurlSession&) = delete;
    CURL* handle() const { return m_handle; }

private:
    bool m_global;
    CURL* m_handle = nullptr;
};

// Percent-encodes text for the user part of a URL: "a@b" becomes "a%40b", so its '@' is not taken
// for the one before the host. If escaping fails, the result is empty.
std::string escaped(CURL* curl, const std::string& text)
{
    char* e = curl_easy_escape(curl, text.c_str(), int(text.size()));
    std::string out = e ? e : "";
    curl_free(e);
    return out;
}

// A port of 0 or less is left out, so libcurl uses the protocol's own: "board" with 0 stays
// "board", with 2222 it becomes "board:2222".
std::string hostPart(const char* host, int port)
{
    std::string h = host ? host : "";
    if (port > 0)
        h += ":" + std::to_string(port);
    return h;
}

// A nonzero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK, which upload and
// download handle like any other failed transfer.
int progressCallback(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* login = static_cast<const BoardLogin*>(data);
    return login->cancelled && login->cancelled() ? 1 : 0;
}

void watchCancel(CURL* curl, const BoardLogin& login)
{
    if (!login.cancelled)
        return;
    // libcurl makes no progress calls unless this option is cleared.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progressCallback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &login);
}

// Verbose transfer lines go to the developer log, without the password.
int debugCallback(CURL*, curl_infotype type, char* data, size_t size, void*)
{
    // File contents also reach this callback, as data blocks; they are dropped here.
    if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT)
        return 0;
    std::string line(data, size);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // FTP sends the password in a "PASS " command, which arrives here as an outgoing header, so
    // the whole line is replaced before logging.
    if (line.compare(0, 5, "PASS ") == 0)
        line = "PASS <password>";
    KV_DEV_STATUS("curl: %s", line.c_str());
    return 0;
}

// The board's SSH host key against the known-hosts file.
struct HostKeyCheck {
    std::string host;
};

// Receives the outcome of libcurl's own comparison with the known-hosts file. An unknown host is
// accepted and stored, so the next connection is compared with that key. A mismatch falls to the
// default branch and ends the connection before the login.
int hostKeyCallback(CURL*, const curl_khkey*, const curl_khkey*, curl_khmatch match, void* data)
{
    const auto* check = static_cast<const HostKeyCheck*>(data);
    switch (match) {
    case CURLKHMATCH_OK:
        return CURLKHSTAT_FINE;
    case CURLKHMATCH_MISSING:
        KV_DEV_STATUS("First contact with %s: recording its host key.", check->host.c_str());
        return CURLKHSTAT_FINE_ADD_TO_FILE;
    default:
        KV_DEV_ERROR("The host key of %s has changed: refusing the connection.", check->host.c_str());
        return CURLKHSTAT_REJECT;
    }
}

std::string knownHostsFile(const BoardLogin& login)
{
    if (!login.knownHostsPath.empty())
        return login.knownHostsPath;
    std::string folder = kivora::platform::getEnvOr("HOME", "/root") + "/.ssh";
    // The result is ignored because the folder may already exist. Only this last level is created,
    // so the home folder itself must be there.
    mkdir(folder.c_str(), 0700);
    return folder + "/known_hosts";
}

// hostKeyCallback reads check during the transfer, so the caller keeps it alive until then. The
// path may be a temporary because libcurl copies string options.
void checkHostKey(CURL* curl, const BoardLogin& login, HostKeyCheck& check)
{
    curl_easy_setopt(curl, CURLOPT_SSH_KNOWNHOSTS, knownHostsFile(login).c_str());
    curl_easy_setopt(curl, CURLOPT_SSH_KEYFUNCTION, hostKeyCallback);
    curl_easy_setopt(curl, CURLOPT_SSH_KEYDATA, &check);
    // Only password logins are offered, so SSH keys of the server's user are not tried.
    curl_easy_setopt(curl, CURLOPT_SSH_AUTH_TYPES, long(CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD));
}

// Source of an upload.
struct LocalSource {
    FILE* file = nullptr;
    curl_off_t length = 0;
    ~LocalSource()
    {
        if (file)
            std::fclose(file);
    }
};

// Opens the file with the client's rights and notes its length. The action only records what
// happened; the errors are logged afterwards, when the process has its own rights back.
bool openSource(const char* path, LocalSource& source, const std::optional<LocalIdentity>& identity)
{
    struct stat st {};
    int error = 0;
    bool found = asLocalIdentity(identity, [&] {
        if (!path || stat(path, &st) != 0) {
            error = errno;
            return false;
        }
        source.file = std::fopen(path, "rb");
        return true;
    });
    if (!found) {
        // When the rights could not be taken the action never ran and error is still 0, so EACCES
        // is reported.
        KV_DEV_ERROR("Couldn't open '%s': %s", path ? path : "", std::strerror(error ? error : EACCES));
        return false;
    }
    // A failed fopen still counts as found above and is caught here. So is a directory, which
    // fopen can open for reading; LocalSource closes it.
    if (!source.file || !S_ISREG(st.st_mode)) {
        KV_DEV_ERROR("Couldn't open '%s'", path);
        return false;
    }
    source.length = curl_off_t(st.st_size);
    return true;
}

// At the end of the file fread returns 0, which tells libcurl that there is nothing more to send.
size_t readCallback(char* buffer, size_t size, size_t items, void* data)
{
    return std::fread(buffer, size, items, static_cast<FILE*>(data));
}

// The download target: opened on the first block, as a temporary file
// beside the local path that replaces it once the transfer is complete.
struct LazyWriter {
    std::string path;
    std::string tempPath;
    FILE* file = nullptr;
    std::optional<LocalIdentity> identity;

    // Removes the temporary file on paths that never reach commit. After a successful commit both
    // file and tempPath are cleared, so nothing happens.
    ~LazyWriter() { discard(); }
    // Runs inside the transfer, on the first block. The client's rights are needed only to create
    // the file; later writes use the stream already open.
    bool open()
    {
        return asLocalIdentity(identity, [this] {
            std::string pattern = path + ".partXXXXXX";
            // mkstemp replaces the six X characters in place, so pattern then holds the real name.
            // A file in the same folder can be renamed over the target without crossing file
            // systems.
            int fd = mkstemp(pattern.data());
            if (fd < 0)
                return false;
            tempPath = pattern;
            file = fdopen(fd, "wb");
            // On success the stream owns the descriptor; otherwise it must still be closed here.
            if (file)
                return true;
            ::close(fd);
            ::unlink(tempPath.c_str());
            tempPath.clear();
            return false;
        });
    }
    bool commit()
    {
        if (!file)
            return true; // nothing received: no file
        // The data is forced to disk before the rename, so the final name is not given to contents
        // that are still unwritten.
        bool ok = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
        // fclose stands before ok in the condition so that the stream is closed even when flushing
        // failed.
        ok = std::fclose(file) == 0 && ok;
        file = nullptr;
        // Reported for a failed flush or close, or when the rights could not be taken; a failed
        // rename stores its own errno instead.
        int error = EIO;
        if (ok && asLocalIdentity(identity, [this, &error] {
                if (std::rename(tempPath.c_str(), path.c_str()) == 0)
                    return true;
                error = errno;
                return false;
            })) {
            tempPath.clear();
            return true;
        }
        KV_DEV_ERROR("Couldn't write '%s': %s", path.c_str(), std::strerror(error));
        discard();
        return false;
    }
    // May be called repeatedly, as after a failed download and again from the destructor: file and
    // tempPath are cleared once handled.
    void discard()
    {
        if (file)
            std::fclose(file);
        file = nullptr;
        if (!tempPath.empty())
            asLocalIdentity(identity, [this] { return ::unlink(tempPath.c_str()) == 0; });
        tempPath.clear();
    }
};

// Returning fewer bytes than were offered makes libcurl fail the transfer, so a full disk stops
// it. libcurl passes a size of 1, so the item count from fwrite equals the byte count.
size_t writeCallback(char* buffer, size_t size, size_t items, void* data)
{
    auto* writer = static_cast<LazyWriter*>(data);
    if (!writer->file && !writer->open())
        return size_t(-1); // libcurl aborts with a write error
    return std::fwrite(buffer, size, items, writer->file);
}

// Also used after a failed transfer, where the figures cover the part that was moved. Null outputs
// are skipped.
void readStatistics(CURL* curl, bool upload, double* size, double* time, double* speed)
{
    curl_off_t bytes = 0, rate = 0;
    double seconds = 0.0;
    curl_easy_getinfo(curl, upload ? CURLINFO_SIZE_UPLOAD_T : CURLINFO_SIZE_DOWNLOAD_T, &bytes);
    curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME, &seconds);
    curl_easy_getinfo(curl, upload ? CURLINFO_SPEED_UPLOAD_T : CURLINFO_SPEED_DOWNLOAD_T, &rate);
    if (size)
        *size = double(bytes);
    if (time)
        *time = seconds;
    if (speed)
        *speed = double(rate);
}

void zero(double* size, double* time, double* speed)
{
    for (double* v : {size, time, speed})
        if (v)
            *v = 0.0;
}

enum class Protocol { Ftp, Scp };

// URL of a board file; false (logged) when the name is refused.
bool boardUrl(CURL* curl, Protocol protocol, const char* host, const char* remotePath,
              const BoardLogin& login, std::string& url)
{
    std::string path;
    if (!remotePath || !boardUrlPath(remotePath, path)) {
        KV_DEV_ERROR("Refusing the board file name \"%s\".", remotePath ? remotePath : "");
        return false;
    }
    // FTP carries the user inside the URL, hence the escaping; for SCP setUpTransfer sets it as an
    // option.
    if (protocol == Protocol::Ftp)
        url = "ftp://" + escaped(curl, login.user) + "@" + hostPart(host, login.port) + "/" + path;
    else
        url = "scp://" + hostPart(host, login.port) + "/" + path;
    return true;
}

// The options uploads and downloads share: URL, login, host-key check and
// cancellation. False (logged) when the board file name is refused.
bool setUpTransfer(CURL* curl, Protocol protocol, const char* host, const char* remotePath,
                   const char* password, const BoardLogin& login, HostKeyCheck& check, std::string& url)
{
    if (!boardUrl(curl, protocol, host, remotePath, login, url))
        return false;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password ? password : "");
    if (protocol == Protocol::Scp) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, login.user.c_str());
        checkHostKey(curl, login, check);
    }
    watchCancel(curl, login);
    return true;
}

// The source is opened before libcurl starts, so an unreadable local file ends the call without
// contacting the board. It is also declared before the session and therefore closed after the curl
// handle is gone.
bool upload(Protocol protocol, const char* host, const char* localPath, const char* remotePath,
            const char* password, double* size, double* time, double* speed, const BoardLogin& login)
{
    const bool ftp = protocol == Protocol::Ftp;
    KV_DEV_STATUS(ftp ? "Beginning File Upload to Velmora." : "Beginning File Copy to Velmora.");
    LocalSource source;
    if (!openSource(localPath, source, login.localIdentity))
        return false;
    CurlSession session;
    CURL* curl = session.handle();
    if (!curl) {
        KV_DEV_ERROR(ftp ? "File Transfer Protocol failed to initialize." : "CURL failed to initialize.");
        return false;
    }
    std::string url;
    HostKeyCheck check{hostPart(host, login.port)};
    if (!setUpTransfer(curl, protocol, host, remotePath, password, login, check, url))
        return false;
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readCallback);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READDATA, source.file);
    // SCP announces the file size ahead of the data, so the length must be known before the
    // transfer starts.
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, source.length);
    CURLcode rc = curl_easy_perform(curl);
    readStatistics(curl, true, size, time, speed);
    if (rc != CURLE_OK) {
        KV_DEV_ERROR(ftp ? "File Upload to Fenna failed with error: %d"
                         : "File Copy to Velmora failed with error: %d",
                     int(rc));
        return false;
    }
    KV_DEV_STATUS(ftp ? "Completed File Upload to Fenna." : "Completed File Copy to Velmora.");
    return true;
}

// Nothing is created locally until the first block arrives, so a refused login or a missing board
// file leaves an existing local file as it was.
bool download(Protocol protocol, const char* host, const char* remotePath, const char* localPath,
              const char* password, double* size, double* time, double* speed, const BoardLogin& login)
{
    const bool ftp = protocol == Protocol::Ftp;
    KV_DEV_STATUS(ftp ? "Beginning File Download from Velmora." : "Beginning File Copy from Velmora.");
    CurlSession session;
    CURL* curl = session.handle();
    if (!curl) {
        KV_DEV_ERROR("File Transfer Protocol failed to initialize.");
        return false;
    }
    if (!localPath || !*localPath) {
        KV_DEV_ERROR("Couldn't open '%s'", "");
        return false;
    }
    std::string url;
    HostKeyCheck check{hostPart(host, login.port)};
    if (!setUpTransfer(curl, protocol, host, remotePath, password, login, check, url))
        return false;
    LazyWriter writer;
    writer.path = localPath;
    writer.identity = login.localIdentity;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &writer);
    if (ftp) {
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, debugCallback);
    }
    CURLcode rc = curl_easy_perform(curl);
    readStatistics(curl, false, size, time, speed);
    // A commit that fails is turned into a write error, so it takes the same path as a failed
    // transfer: discard, log and return false.
    if (rc == CURLE_OK && !writer.commit())
        rc = CURLE_WRITE_ERROR;
    if (rc != CURLE_OK) {
        writer.discard();
        if (ftp)
            KV_DEV_ERROR("File Download from Fenna failed with error: %d", int(rc));
        else
            KV_DEV_ERROR("File Download from Fenna failed with error(%d): %s", int(rc),
                         curl_easy_strerror(rc));
        return false;
    }
    KV_DEV_STATUS("Completed File Download from Fenna.");
    return true;
}

} // namespace

// Without an identity nothing changes and ok() stays true. Otherwise the previous ids are kept for
// the destructor.
ScopedLocalIdentity::ScopedLocalIdentity(const std::optional<LocalIdentity>& identity)
{
    if (!identity)
        return;
    m_changed = true;
    // setfsuid and setfsgid act on the calling thread only and return the
    // previous value; asking again tells whether the change took.
    m_gid = gid_t(setfsgid(identity->gid));
    m_uid = uid_t(setfsuid(identity->uid));
    // If the change was refused, say uid 1000 asked for while 500 stays in force, this second call
    // returns 500 and m_ok becomes false.
    m_ok = uid_t(setfsuid(identity->uid)) == identity->uid && gid_t(setfsgid(identity->gid)) == identity->gid;
}

ScopedLocalIdentity::~ScopedLocalIdentity()
{
    if (!m_changed)
        return;
    setfsuid(m_uid);
    setfsgid(m_gid);
}

// The action is skipped when the rights were not taken. They are given back when the guard goes
// out of scope, after the action has returned or thrown.
bool asLocalIdentity(const std::optional<LocalIdentity>& identity, const std::function<bool()>& action)
{
    ScopedLocalIdentity as(identity);
    return as.ok() && action();
}

bool boardUrlPath(const std::string& name, std::string& out)
{
    out.clear();
    if (name.empty())
        return false;
    // FTP commands are lines ended by CR LF, so control characters have no place in a name. Bytes
    // from 0x80 up pass and are percent-encoded below.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F)
            return false;
    size_t start = 0;
    while (true) {
        // Escaping part by part keeps the slashes: "/tmp/a b" becomes "/tmp/a%20b". Empty parts
        // are kept too, so "dir/" ends with an empty part and stays "dir/".
        size_t slash = name.find('/', start);
        std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        char* e = curl_easy_escape(nullptr, part.c_str(), int(part.size()));
        if (!e)
            return false;
        out += e;
        curl_free(e);
        if (slash == std::string::npos)
            return true;
        out += '/';
        start = slash + 1;
    }
}

bool tftp_toFenna(const char* host, const char* localPath, const char* remotePath, double* size, double* time,
                  double* speed, const BoardLogin& login)
{
    zero(size, time, speed);
    return upload(Protocol::Ftp, host, localPath, remotePath, login.password.c_str(), size, time, speed,
                  login);
}

bool tftp_fromFenna(const char* host, const char* remotePath, const char* localPath, double* size,
                    double* time, double* speed, const BoardLogin& login)
{
    zero(size, time, speed);
    return download(Protocol::Ftp, host, remotePath, localPath, login.password.c_str(), size, time, speed,
                    login);
}

// Both SCP functions use the password argument; login.password serves only the FTP ones.
bool scp_to_Velmora(const char* host, const char* localPath, const char* remotePath, const char* password,
                    double* size, double* time, double* speed, const BoardLogin& login)
{
    zero(size, time, speed);
    return upload(Protocol::Scp, host, localPath, remotePath, password, size, time, speed, login);
}

bool scp_from_Velmora(const char* host, const char* remotePath, const char* localPath, const char* password,
                      double* size, double* time, double* speed, const BoardLogin& login)
{
    zero(size, time, speed);
    return download(Protocol::Scp, host, remotePath, localPath, password, size, time, speed, login);
}

} // namespace mvr
