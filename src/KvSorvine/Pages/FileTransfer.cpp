/*
 * Builds a page of path rows and moves a file between the PC and the board for the row whose
 * button is pressed. A browse button fills the row's path edit and enables its action button; the
 * action runs UploadFile or DownloadFile inside withTickStopped, so the host's cycle timer rests
 * during the transfer. Both directions fill one flat byte record, hand it to the client's
 * requestFileTransfer and read the answer from that same record. An upload sums the file before
 * the request, a download sums what arrived after it. The run methods fill an error text, which
 * their callers log and show.
 */
#include "KvSorvine/Pages/FileTransfer.h"

#include "DialogBase/ChooserRunners.h"
#include "Internal/Common/FeatureFlags.h"
#include "Internal/Reporting/Logger.h"
#include "KvClientBase/VexalClient.h"
#include "KvVexalBase/Crc32.h"
#include "KvVexalBase/VersionCollection.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace kivora::sorvine {

namespace {

// Byte offsets into the transfer record, shared by both directions. The path area runs from 16 up
// to the CRC at 280, so it holds 264 bytes; a longer path would overwrite the CRC and size words.
constexpr size_t kDirectionOffset = 0;
constexpr size_t kKindOffset = 4;
constexpr size_t kExtractOffset = 8;
constexpr size_t kResultOffset = 12;
constexpr size_t kPathOffset = 16;
constexpr size_t kCrcOffset = 280;
constexpr size_t kSizeOffset = 284;
constexpr size_t kCreationOffset = 288;

// 100 ns ticks between 1601-01-01 and 1970-01-01.
constexpr uint64_t kFileTimeEpoch = 116444736000000000ull;

// The type argument sets how many bytes are written: 4 for int32_t, 8 for uint64_t. The offset is
// not checked, so it must leave room for T within the record.
template <typename T> void put(uint8_t* record, size_t offset, T value)
{
    std::memcpy(record + offset, &value, sizeof value);
}
// Copying through memcpy lets a value be read from the byte array without a pointer cast. T must
// match the width that put or the server used at that offset.
template <typename T> T take(const uint8_t* record, size_t offset)
{
    T value{};
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

// The file's creation time as a FILETIME: its birth time where the file
// system keeps one, else its last change.
uint64_t creationFileTime(int fd)
{
    // AT_EMPTY_PATH with an empty name makes statx describe the open descriptor itself. The mask
    // is tested as well, because the call can succeed on a file system that has no birth time. A
    // time of 1 s and 500 ns gives the epoch plus 10000000 plus 5 ticks.
    struct statx birth {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &birth) == 0 && (birth.stx_mask & STATX_BTIME))
        return kFileTimeEpoch + uint64_t(birth.stx_btime.tv_sec) * 10000000ull +
               birth.stx_btime.tv_nsec / 100;
    // The fallback takes the modification time, st_mtim, in the same tick units. If fstat fails
    // too, the result is 0 and runUpload still sends the file with that value.
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return 0;
    return kFileTimeEpoch + uint64_t(status.st_mtim.tv_sec) * 10000000ull +
           uint64_t(status.st_mtim.tv_nsec) / 100;
}

// The whole file; false when a read fails or it ends early, and for a file
// too long for the CRC's length.
bool readWhole(int fd, std::vector<uint8_t>& bytes)
{
    // Opening a directory read-only succeeds on Linux, so the regular-file test is what turns a
    // folder away here. The upper limit keeps the later cast to int in sumOf from overflowing.
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > INT_MAX)
        return false;
    // The size is fixed at this point: bytes appended to the file during the read are not picked
    // up. An empty file skips the loop and counts as read.
    bytes.resize(size_t(status.st_size));
    size_t done = 0;
    // One read may return fewer bytes than asked for, so the loop continues from done. A signal
    // that interrupts the call is retried, while a return of 0 before the buffer is full means the
    // file became shorter and fails.
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// The sum of bytes as the record carries it: the size's low 32 bits and
// the CRC over the whole file (the CRC takes an int length).
LocalFileSum sumOf(const std::vector<uint8_t>& bytes)
{
    // Both casts keep the full length for a buffer filled by readWhole, which refuses a file above
    // INT_MAX bytes.
    return {uint32_t(bytes.size()), crc32Words(bytes.data(), int(bytes.size()))};
}

// Owns one read-only descriptor for the length of a scope, so the early returns in the transfer
// methods still close it. A failed open leaves get() negative, which callers must test before use.
class FileDescriptor {
public:
    explicit FileDescriptor(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would hold the same descriptor number and close it a second time, possibly after the
    // number had been given to another file.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The order matters: rows() picks these labels by index.
const char* const kRowLabels[] = {"U-Boot",
                                  "Linux",
                                  "Ombrix",
                                  "DFPGA Code",
                                  "M-Star Calibration",
                                  "Marlix Calibration",
                                  "Temp Comp Tables",
                                  "MFG Info",
                                  "Vexal Settings",
                                  "Marlix Settings"};

} // namespace

// Uses the same reading and summing steps as the transfers, so its result can be compared with
// theirs. An empty file gives a sum with size 0, not nullopt.
std::optional<LocalFileSum> readFileSum(const std::string& path)
{
    const FileDescriptor file(path);
    std::vector<uint8_t> bytes;
    if (file.get() < 0 || !readWhole(file.get(), bytes))
        return std::nullopt;
    return sumOf(bytes);
}

const std::array<FileTransfer::Row, 10>& FileTransfer::rows()
{
    // Kinds are what the server request carries and do not follow the row order: row 3 has kind 4
    // and row 4 has kind 3. Kind 7 is absent because it belongs to the log folder row. The entry
    // at index 5 holds defaults that rowAt replaces, so that index must stay equal to
    // kCalibrationRow.
    static const std::array<Row, 10> table = {{
        {kRowLabels[0], 1194, 1195, 1196, "U-Boot File", "ubo", 0},
        {kRowLabels[1], 1197, 1198, 1199, "Kernel File", "ker", 1},
        {kRowLabels[2], 1200, 1201, 1202, "Ombrix Firmware", "ombrix", 2},
        {kRowLabels[3], 1190, 1189, 1188, "FPGA Bitfile", "dfpga", 4},
        {kRowLabels[4], 1187, 1186, 1185, "M-Star File", "ms", 3},
        {kRowLabels[5], 1184, 1183, 1182, "Marlix Calibration File", "cal", kKindMarlixCalibration},
        {kRowLabels[6], 1203, 1204, 1205, "Temp Comp Tbl File", "tbl", 6},
        {kRowLabels[7], 1207, 1209, 1210, "Fenna MFG Info", "*", 8},
        {kRowLabels[8], 1211, 1212, 1213, "Vexal Settings Xml File", "xml", 9},
        {kRowLabels[9], 1214, 1215, 1216, "Marlix Settings Xml File", "xml", 10},
    }};
    return table;
}

FileTransfer::FileTransfer(wxWindow* parent, SorvinePageHost* host, mvr::VexalClient* client, int index,
                           bool upload)
    : SorvineParamBase(parent, host, client, IDD, index), m_upload(upload)
{
    // Rows are 30 pixels apart, and y keeps its value after the loop: ten rows from 8 end at 308,
    // where the log folder row goes.
    int y = 8;
    for (size_t i = 0; i < rows().size(); ++i, y += 30) {
        const Row& row = rows()[i];
        new wxStaticText(this, wxID_ANY, row.label, wxPoint(10, y + 4));
        new wxTextCtrl(this, row.path, wxEmptyString, wxPoint(150, y), wxSize(380, -1));
        new wxButton(this, row.browse, "...", wxPoint(535, y), wxSize(36, -1));
        auto* action =
            new wxButton(this, row.action, upload ? "Upload" : "Download", wxPoint(576, y), wxSize(100, -1));
        // The action stays disabled until onBrowse has put a path in the row's edit.
        action->Disable();
        // The lambda captures the index by value because i changes with each pass and is gone when
        // the button is pressed. Binding on the page with the button's id works since button
        // events travel up to the parent.
        Bind(
            wxEVT_BUTTON, [this, i](wxCommandEvent&) { onBrowse(i); }, row.browse);
        Bind(
            wxEVT_BUTTON, [this, i](wxCommandEvent&) { onAction(i); }, row.action);
    }
    new wxStaticText(this, IDC_LOG_LABEL, "Logfile Directory", wxPoint(10, y + 4));
    new wxTextCtrl(this, IDC_LOG_FOLDER, wxEmptyString, wxPoint(150, y), wxSize(380, -1));
    new wxButton(this, IDC_LOG_BROWSE, "...", wxPoint(535, y), wxSize(36, -1));
    auto* download = new wxButton(this, IDC_LOG_DOWNLOAD, "Download", wxPoint(576, y), wxSize(100, -1));
    auto* extract = new wxCheckBox(this, IDC_EXTRACT, "Extract Files", wxPoint(150, y + 32));
    download->Disable();
    extract->Disable();
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { onLogBrowse(); }, IDC_LOG_BROWSE);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { onLogDownload(); }, IDC_LOG_DOWNLOAD);
}

void FileTransfer::OnInitDialog()
{
    // The constructor creates the log controls on both pages, so these lookups find them; the
    // upload page just hides them.
    for (int id : {int(IDC_LOG_LABEL), int(IDC_LOG_FOLDER), int(IDC_LOG_BROWSE), int(IDC_LOG_DOWNLOAD),
                   int(IDC_EXTRACT)})
        FindWindow(id)->Show(!m_upload);
    const std::string folder = defaultFolder();
    SetDlgItemTextIfChanged(IDC_LOG_FOLDER, wxString::FromUTF8(folder));
    FindWindow(IDC_LOG_DOWNLOAD)->Enable(!folder.empty());
    FindWindow(IDC_EXTRACT)->Enable(!folder.empty());
}

FileTransfer::Calibration FileTransfer::calibration() const
{
    // A null client or a failed query leaves boardOne false and so selects the Marlix file. The
    // Trevane file needs both a board major version of 1 and getGlimraTracking returning false.
    mvr::VersionCollection versions{};
    const bool boardOne = m_client && m_client->getVersionCollection(versions) &&
                          versions.entries[mvr::kVersionFennaBoard].major == 1;
    if (boardOne && !getGlimraTracking(nullptr))
        return {"Trevane Calibration File", "xml", kKindTrevaneCalibration};
    return {"Marlix Calibration File", "cal", kKindMarlixCalibration};
}

FileTransfer::Row FileTransfer::rowAt(size_t row) const
{
    // Works on a copy, so the shared static table keeps its defaults while the calibration row
    // gets the values for the current board.
    Row chosen = rows()[row];
    if (row == kCalibrationRow) {
        const Calibration c = calibration();
        chosen.description = c.description;
        chosen.extension = c.extension;
        chosen.kind = c.kind;
    }
    return chosen;
}

void FileTransfer::onBrowse(size_t index)
{
    const Row row = rowAt(index);
    const std::string pattern = std::string("*.") + row.extension;
    // wxWidgets expects pairs of description and pattern split by bars. For the Ombrix row this
    // gives "Ombrix Firmware File (*.ombrix)|*.ombrix|All Files (*.*)|*.*".
    const std::string filter =
        std::string(row.description) + " File (" + pattern + ")|" + pattern + "|All Files (*.*)|*.*";
    const std::string title = std::string(m_upload ? "Upload" : "Download") + " " + row.description;
    // An upload must pick an existing file, while a download names a target and asks before
    // replacing one.
    const long style = m_upload ? wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_SHOW_HIDDEN
                                : wxFD_SAVE | wxFD_OVERWRITE_PROMPT | wxFD_SHOW_HIDDEN;
    wxFileDialog dialog(this, wxString::FromUTF8(title), wxEmptyString, wxString::FromUTF8(pattern),
                        wxString::FromUTF8(filter), style);
    const wxString chosen = chooseFile(dialog);
    // Cancelling keeps the earlier path and the state of the action button.
    if (chosen.empty())
        return;
    SetDlgItemTextIfChanged(row.path, chosen);
    FindWindow(row.action)->Enable(!shownText(FindWindow(row.path)).empty());
}

void FileTransfer::onLogBrowse()
{
    // The chooser opens at the folder now in the edit and falls back to the default folder when
    // the edit is empty.
    wxString start = shownText(FindWindow(IDC_LOG_FOLDER));
    if (start.empty())
        start = wxString::FromUTF8(defaultFolder());
    FolderChooser chooser(this, kLogFolderTitle, start, wxDD_DEFAULT_STYLE | wxDD_NEW_DIR_BUTTON);
    const wxString chosen = folderChooserRunner()(chooser);
    if (chosen.empty())
        return;
    SetDlgItemTextIfChanged(IDC_LOG_FOLDER, chosen);
    const bool any = !shownText(FindWindow(IDC_LOG_FOLDER)).empty();
    FindWindow(IDC_LOG_DOWNLOAD)->Enable(any);
    FindWindow(IDC_EXTRACT)->Enable(any);
}

// Runs the transfer on the calling thread and restarts the timer whether it succeeded or not.
// Error boxes open inside the transfer, so the timer also stays stopped until the user closes
// them.
bool FileTransfer::withTickStopped(const std::function<bool()>& transfer)
{
    if (m_host)
        m_host->stopCycleTimer();
    const bool ok = transfer();
    if (m_host)
        m_host->startCycleTimer();
    return ok;
}

bool FileTransfer::onAction(size_t index)
{
    // The row is worked out again at the press, so the calibration kind follows what the board
    // reports now and not what it reported when the file was browsed.
    const Row row = rowAt(index);
    return withTickStopped(
        [&] { return m_upload ? UploadFile(row.path, row.kind) : DownloadFile(row.path, row.kind); });
}

bool FileTransfer::onLogDownload()
{
    return withTickStopped([&] { return DownloadFile(IDC_LOG_FOLDER, kKindBoardLogs); });
}

void FileTransfer::showError(const std::string& message)
{
    wxMessageBox(wxString::FromUTF8(message), m_upload ? kUploadCaption : kDownloadCaption,
                 wxOK | wxICON_ERROR, this);
}

bool FileTransfer::UploadFile(int pathId, int32_t kind)
{
    std::string error;
    const std::string path = shownText(FindWindow(pathId)).utf8_string();
    if (runUpload(path, kind, error)) {
        KV_STATUS("The uploaded file, \"%s\" was successfully transferred.", path.c_str());
        return true;
    }
    // The message is passed as an argument and not as the format, because it can contain a path
    // with percent signs.
    KV_ERROR("%s", error.c_str());
    showError(error);
    return false;
}

// Checks run from cheap to costly, each with its own error text, and nothing is sent until the
// file has been read whole. The length check must come before the path is copied into the record.
bool FileTransfer::runUpload(const std::string& path, int32_t kind, std::string& error)
{
    if (path.empty()) {
        error = "Failed to get name of file upload.";
        return false;
    }
    if (path.size() > kRecordPathLimit) {
        error = pathTooLongText(path);
        return false;
    }
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        error = "Failed to find the file to upload: " + path;
        return false;
    }
    if (::access(path.c_str(), R_OK) != 0) {
        error = "The upload file, \"" + path + "\", does not have read permission.";
        return false;
    }
    // A file that opens but cannot be read whole is not sent: its CRC
    // would not be the file's.
    const FileDescriptor file(path);
    std::vector<uint8_t> bytes;
    if (file.get() < 0 || !readWhole(file.get(), bytes)) {
        error = "Failed to open the file to upload: " + path;
        return false;
    }
    const LocalFileSum sum = sumOf(bytes);
    // The time comes from the descriptor that supplied the bytes, so both describe the same file
    // even if the path is replaced meanwhile.
    const uint64_t created = creationFileTime(file.get());

    // Zeroing matters: the bytes after the path stay zero, the extract word is 0, and the result
    // word cannot be 1 before the request has filled it.
    alignas(8) uint8_t record[mvr::kFileTransferRecordSize] = {};
    // Direction 0 is an upload; runDownload writes 1.
    put<int32_t>(record, kDirectionOffset, 0);
    put<int32_t>(record, kKindOffset, kind);
    std::memcpy(record + kPathOffset, path.data(), path.size());
    put<uint32_t>(record, kCrcOffset, sum.crc);
    put<uint32_t>(record, kSizeOffset, sum.size);
    put<uint64_t>(record, kCreationOffset, created);
    // Only the server's result word tells a completed transfer.
    if (!m_client || !m_client->requestFileTransfer(record) || take<int32_t>(record, kResultOffset) != 1) {
        error = "The file, \"" + path + "\" failed to upload.";
        return false;
    }
    return true;
}

bool FileTransfer::DownloadFile(int pathId, int32_t kind)
{
    std::string error;
    const std::string path = shownText(FindWindow(pathId)).utf8_string();
    if (runDownload(path, kind, error)) {
        if (kind == kKindBoardLogs)
            KV_STATUS("Logfiles successfully transferred.");
        else
            KV_STATUS("The downloaded file, \"%s\" was successfully transferred.", path.c_str());
        return true;
    }
    KV_ERROR("%s", error.c_str());
    showError(error);
    return false;
}

// Success for a file needs four things in turn: a result word of 1, a readable file at the path,
// the reported size and the reported CRC. For board logs the first is enough, provided the folder
// exists.
bool FileTransfer::runDownload(const std::string& path, int32_t kind, std::string& error)
{
    if (path.empty()) {
        error = "Failed to get name of file download.";
        return false;
    }
    if (path.size() > kRecordPathLimit) {
        error = pathTooLongText(path);
        return false;
    }
    alignas(8) uint8_t record[mvr::kFileTransferRecordSize] = {};
    put<int32_t>(record, kDirectionOffset, 1);
    put<int32_t>(record, kKindOffset, kind);
    // The kind is tested first, so the check box has no effect on the file rows.
    const bool extract =
        kind == kKindBoardLogs && static_cast<wxCheckBox*>(FindWindow(IDC_EXTRACT))->IsChecked();
    put<int32_t>(record, kExtractOffset, extract ? 1 : 0);
    std::memcpy(record + kPathOffset, path.data(), path.size());
    struct stat status {};
    // Only the server's result word tells a completed transfer (a folder
    // of board logs exists before it).
    if (!m_client || !m_client->requestFileTransfer(record) || take<int32_t>(record, kResultOffset) != 1 ||
        ::stat(path.c_str(), &status) != 0) {
        error = "Failed to download the file: " + path;
        return false;
    }
    // The path is a folder here, which readWhole would refuse, so the size and CRC checks are left
    // out.
    if (kind == kKindBoardLogs)
        return true;
    if (::access(path.c_str(), R_OK) != 0) {
        error = "The downloaded file, \"" + path + "\", does not have read permission.";
        return false;
    }
    const FileDescriptor file(path);
    struct stat opened {};
    if (file.get() < 0 || ::fstat(file.get(), &opened) != 0) {
        error = "Failed to open downloaded: " + path;
        return false;
    }
    // The reply's size and CRC sit at the offsets where an upload writes its own, so they must be
    // read after the request.
    const uint32_t boardSize = take<uint32_t>(record, kSizeOffset);
    const uint32_t boardCrc = take<uint32_t>(record, kCrcOffset);
    // The size first: a file of another size is not read for its CRC.
    if (uint32_t(opened.st_size) != boardSize) {
        error = formatText("For the downloaded file, \"%s\", the size on the PC (%d) does not match the size "
                           "on the Velmora (%d).",
                           path.c_str(), int(uint32_t(opened.st_size)), int(boardSize));
        return false;
    }
    std::vector<uint8_t> bytes;
    // This also refuses a file above INT_MAX bytes, even when its low 32 size bits matched.
    if (!readWhole(file.get(), bytes)) {
        error = "Failed to open downloaded: " + path;
        return false;
    }
    const LocalFileSum sum = sumOf(bytes);
    if (sum.crc != boardCrc) {
        error =
            formatText("For the downloaded file, \"%s\", the checksum on the PC (0x%08X) does not match the "
                       "checksum on the Velmora (0x%08X).",
                       path.c_str(), sum.crc, boardCrc);
        return false;
    }
    return true;
}

} // namespace kivora::sorvine
