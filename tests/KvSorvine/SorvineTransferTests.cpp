// The console's transfer pages against the tracking server in this process
// with the board simulator behind it and the board's FTP server (vsftpd on
// loopback): a firmware image goes up to the board byte for byte and comes
// back down with the board's size and checksum; the board's logs arrive in
// the chosen folder, unpacked when asked.
#include "BoardFileServers.h"
#include "GuiTestKit.h"
#include "KvSorvine/Pages/FileTransfer.h"
#include "KvSorvine/SorvineDlg.h"
#include "LogCapture.h"
#include "TestSupport.h"
#include "ViewerGuiSupport.h"
#include "ViewerServer.h"

#include "DialogBase/ChooserRunners.h"
#include "KvVexalBase/Crc32.h"

#include <gtest/gtest.h>

#include <wx/notebook.h>
#include <wx/weakref.h>

#include <filesystem>

using namespace kivora;
using namespace kivora::sorvine;
using namespace std::chrono_literals;

namespace {

std::string pattern(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + 7) & 0xFF);
    return bytes;
}

// The files below the folder, by name.
std::vector<std::string> filesBelow(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(ConsoleTransfers, FirmwareGoesUpAndComesBackAndTheBoardsLogsFillTheFolder)
{
    mvrtest::BoardFileServers files;
    ASSERT_TRUE(files.startFtp()) << files.error();
    kvtest::TempDir boardLogs;
    kvtest::writeFile(boardLogs.file("fenna.log"), "board log line\n");
    kvtest::Child tar("/usr/bin/tar",
                      {"-cf", files.ftpRoot() + "/kind7.bin", "-C", boardLogs.path(), "fenna.log"});
    ASSERT_EQ(tar.wait(), 0) << tar.output();
    viewertest::ViewerServer::Options options;
    options.boardFtp = files.ftpLogin();
    options.boardFileRoot = files.ftpRoot();
    viewertest::ViewerServer server(options);
    ASSERT_TRUE(server.ok()) << server.error();

    // The transfers' long wait, short here.
    viewertest::ClientFactoryScope clients(viewertest::fastClientTiming(30000));
    kvtest::ModalRecorder recorder;
    kvtest::ChooserRecorder choosers;
    const FileChooserRunner savedFiles = fileChooserRunner();
    const FolderChooserRunner savedFolders = folderChooserRunner();
    fileChooserRunner() = choosers.fileRunner();
    folderChooserRunner() = choosers.folderRunner();
    kvtest::LogCapture log;

    wxWeakRef<SorvineDlg> dialog = new SorvineDlg(nullptr, nullptr, nullptr);
    viewertest::showDialog(*dialog);
    ASSERT_TRUE(dialog && dialog->client());
    ASSERT_TRUE(kvtest::pumpUntil([&] { return dialog && !dialog->pages().empty(); }, 60s));
    auto* upload = dialog->page<FileTransfer>(kUploadPage);
    auto* download = dialog->page<FileTransfer>(kDownloadPage);
    ASSERT_NE(upload, nullptr);
    ASSERT_NE(download, nullptr);
    const FileTransfer::Row& ombrix = FileTransfer::rows()[2];

    // Up: the board holds the very bytes.
    kvtest::TempDir pc;
    const std::string image = pattern(70001);
    kvtest::writeFile(pc.file("firmware.ombrix"), image);
    dialog->tabs()->SetSelection(kUploadPage);
    choosers.answers = {{pc.file("firmware.ombrix")}};
    ASSERT_TRUE(kvtest::click(upload, ombrix.browse));
    EXPECT_TRUE(upload->onAction(2)) << (recorder.shown().empty() ? "" : recorder.shown()[0].message);
    EXPECT_EQ(kvtest::readFile(files.ftpRoot() + "/kind2.bin"), image);
    EXPECT_TRUE(dialog->tickTimer().IsRunning());

    // Down: the page's size and checksum checks pass on the board's file.
    dialog->tabs()->SetSelection(kDownloadPage);
    choosers.answers = {{pc.file("back.ombrix")}};
    ASSERT_TRUE(kvtest::click(download, ombrix.browse));
    EXPECT_TRUE(download->onAction(2)) << (recorder.shown().empty() ? "" : recorder.shown()[0].message);
    const std::string back = kvtest::readFile(pc.file("back.ombrix"));
    EXPECT_EQ(back.size(), image.size());
    EXPECT_EQ(crc32Words(back.data(), int(back.size())), crc32Words(image.data(), int(image.size())));
    EXPECT_TRUE(
        log.contains("The downloaded file, \"" + pc.file("back.ombrix") + "\" was successfully transferred."))
        << log.text();

    // The board's logs into a folder, unpacked there.
    kvtest::TempDir folder;
    choosers.answers = {{folder.path()}};
    ASSERT_TRUE(kvtest::click(download, FileTransfer::IDC_LOG_BROWSE));
    ASSERT_TRUE(kvtest::click(download, FileTransfer::IDC_EXTRACT));
    EXPECT_TRUE(download->onLogDownload()) << (recorder.shown().empty() ? "" : recorder.shown()[0].message);
    const std::vector<std::string> arrived = filesBelow(folder.path());
    ASSERT_EQ(arrived.size(), 2u);
    EXPECT_NE(arrived[0].find("KivoraFennaLogs"), std::string::npos) << arrived[0];
    EXPECT_EQ(arrived[1], "fenna.log");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path()))
        if (entry.path().filename() == "fenna.log")
            EXPECT_EQ(kvtest::readFile(entry.path().string()), "board log line\n");
    EXPECT_TRUE(log.contains("Logfiles successfully transferred.")) << log.text();
    EXPECT_TRUE(recorder.shown().empty());

    fileChooserRunner() = savedFiles;
    folderChooserRunner() = savedFolders;
    dialog->Close(true);
    ASSERT_TRUE(kvtest::pumpUntil([&] { return !dialog; }));
}
