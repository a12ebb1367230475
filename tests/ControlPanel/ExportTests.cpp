// The export of the system information for support: the tree saved as
// ControlPanelSystemInfo.xml in the log folder, bundled by the server with
// the settings file in use, and removed again whatever the outcome.
#include "ControlPanelTestSupport.h"

#include "FakeServer.h"
#include "Internal/Reporting/Logger.h"
#include "KvServerBase/LogBundle/LogBundle.h"
#include "KvVexalBase/IpcRecords.h"
#include "ProductServer.h"

#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <mutex>

namespace {

using namespace kivora::controlpanel;

// Files in the log folder whose name starts with the system-information file's.
std::vector<std::string> systemInfoFilesIn(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // rfind with start position 0 matches at the beginning of the name or nowhere, so this is
        // a prefix test. A leftover such as the file's name plus ".tmp" is found too, which an
        // exact comparison would miss.
        if (name.rfind(ControlPanelModel::kSystemInfoFileName, 0) == 0)
            found.push_back(name);
    }
    return found;
}

// Trailing slashes are cut so that adding "/" and a file name gives a path that compares equal as
// text: "/var/log//" becomes "/var/log". The size check keeps a bare "/" from becoming empty.
std::string logFolder()
{
    std::string folder = kivora::Logger::getInstance()->getLogDirectory();
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// Gives the tree as text in the printer's default layout, to be compared byte for byte with the
// exported file.
std::string printed(const tinyxml2::XMLDocument& doc)
{
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    return printer.CStr();
}

// gtest constructs this anew for each test, so the settings are written afresh and the destination
// folder starts empty.
class Export : public ::testing::Test {
protected:
    Export() : m_noServerProgram("KIVORA_VEXAL_SERVER_DIRECTORY", m_emptyDir.path())
    {
        cptest::writeSettings(cptest::settingsXml(true, false, "first=\"0\" second=\"2\" third=\"1\"", "zh"));
    }

    // Must stay declared before the environment variable's holder: members are initialised in
    // declaration order, and the holder's initialiser reads this folder's path.
    kvtest::TempDir m_emptyDir;
    kvtest::ScopedEnv m_noServerProgram;
    kvtest::TempDir m_destination;
};

TEST_F(Export, RefusedCasesLeaveNoFileBehind)
{
    cptest::Loaders loaders(true, true);
    ControlPanelModel model(loaders.options());
    model.buildSystemInfo();
    // Must outlive the table below, which keeps a bare pointer to its characters. The folder
    // itself is not created.
    const std::string longFolder = m_destination.path() + "/" + std::string(300, 'f');
    struct Case {
        const char* name;
        const char* folder;
    };
    const Case cases[] = {
        {"no folder", nullptr},
        {"a folder longer than the request's field", longFolder.c_str()},
        {"a client that never connected", m_destination.path().c_str()},
    };
    // The log folder is looked at after each case, so a file left behind is reported under the
    // case that left it.
    for (const Case& c : cases) {
        EXPECT_FALSE(model.exportSystemInfo(c.folder)) << c.name;
        EXPECT_TRUE(systemInfoFilesIn(logFolder()).empty()) << c.name;
    }
    cptest::Loaders withoutClient(false, false);
    ControlPanelModel unloaded(withoutClient.options());
    // The destination is the valid one here, so the refusal comes from the model's state and not
    // from the folder.
    EXPECT_FALSE(unloaded.exportSystemInfo(m_destination.path().c_str()));
    EXPECT_TRUE(systemInfoFilesIn(logFolder()).empty());
}

TEST_F(Export, AServerThatCannotBundleFailsTheExportAndTheFileIsRemoved)
{
    // The product server has neither board nor tracking module to bundle.
    kvtest::TempDir serverDir;
    sctest::ProductServer server(serverDir);
    cptest::Loaders loaders(true, true);
    ControlPanelModel model(loaders.options(1));
    // The result is ignored: the call is there for the connection, without which the export would
    // be refused as in the test above.
    model.isSystemClientReady();
    model.buildSystemInfo();
    EXPECT_FALSE(model.exportSystemInfo(m_destination.path().c_str()));
    EXPECT_TRUE(systemInfoFilesIn(logFolder()).empty());
    EXPECT_TRUE(std::filesystem::is_empty(m_destination.path()));
}

// A server that bundles as the product server's request and answer read:
// the files the request names are copied into a bundle folder inside the
// destination, whose path the answer carries.
struct BundlingServer {
    clienttest::FakeServer server;
    // Guards the fields below, which the script writes while answering and the test reads
    // afterwards.
    std::mutex mutex;
    mvr::LogBundleRequest request;
    std::vector<std::string> systemInfoFilesDuringRequest;
    int bundles = 0;

    BundlingServer()
    {
        // Returns true once it has replied and false for a message it leaves alone.
        server.setScript([this](clienttest::FakeServer& s, const mvr::IpcMessage& m, int socket) {
            if (m.messageId == mvr::C2S_GET_SERVER_READY) {
                const mvr::ReadyFlags ready{1, 1, 1, 1};
                s.reply(socket, m, mvr::S2C_SERVER_READY, &ready, sizeof ready);
                return true;
            }
            if (m.messageId != mvr::C2S_SAVE_LOGFILES_AND_DEBUG_IMAGES)
                return false;
            mvr::LogBundleResult result;
            {
                std::lock_guard lock(mutex);
                request = mvr::logBundleRequestFromPayload(m.payload);
                // Listed before the reply goes out, while the export still waits for its answer
                // and has not removed the file.
                systemInfoFilesDuringRequest = systemInfoFilesIn(logFolder());
                // The counter is raised before use, so the first bundle is "bundle1", the name the
                // test looks for.
                const std::string bundle = request.destinationFolder + "/bundle" + std::to_string(++bundles);
                std::filesystem::create_directories(bundle);
                // The count comes out of the request, so the loop is also capped at 25.
                for (int i = 0; i < request.extraFileCount && i < 25; ++i) {
                    const std::filesystem::path file = request.extraFiles[static_cast<size_t>(i)];
                    // Throws if the source is missing or the name is already in the bundle.
                    std::filesystem::copy_file(file, bundle / file.filename());
                }
                result.completed = true;
                result.zipPath = bundle;
            }
            uint8_t payload[mvr::kLogBundlePayloadSize];
            mvr::writeLogBundleReplyPayload(result, payload);
            s.reply(socket, m, mvr::S2C_SAVE_LOGFILES_RESULT, payload, sizeof payload);
            return true;
        });
    }
};

TEST_F(Export, TheServerGetsTheSettingsFileAndTheTreeAndTheTreeFileGoesAgain)
{
    BundlingServer bundler;
    ASSERT_TRUE(bundler.server.start());
    cptest::Loaders loaders(true, true);
    ControlPanelModel model(loaders.options(1));
    ASSERT_TRUE(model.isSystemClientReady());
    // Taken before the export, as the text the bundled copy has to equal.
    const std::string tree = printed(model.buildSystemInfo());

    ASSERT_TRUE(model.exportSystemInfo(m_destination.path().c_str()));
    std::lock_guard lock(bundler.mutex);
    EXPECT_EQ(bundler.request.destinationFolder, m_destination.path());
    EXPECT_EQ(bundler.request.imageType, 4);
    // An assertion that ends the test, since the next lines index both entries.
    ASSERT_EQ(bundler.request.extraFileCount, 2);
    EXPECT_EQ(bundler.request.extraFiles[0], cptest::settingsPath());
    EXPECT_EQ(bundler.request.extraFiles[1], logFolder() + "/" + ControlPanelModel::kSystemInfoFileName);
    // Only the finished file was there while the server read it.
    EXPECT_EQ(bundler.systemInfoFilesDuringRequest,
              std::vector<std::string>{ControlPanelModel::kSystemInfoFileName});

    const std::string bundle = m_destination.file("bundle1");
    // Read from the bundle because the log folder's own file is gone by now.
    EXPECT_EQ(kvtest::readFile(bundle + "/" + ControlPanelModel::kSystemInfoFileName), tree);
    EXPECT_EQ(kvtest::readFile(bundle + "/Settings.xml"), kvtest::readFile(cptest::settingsPath()));
    EXPECT_TRUE(systemInfoFilesIn(logFolder()).empty()) << "removed after the export";
}

} // namespace
