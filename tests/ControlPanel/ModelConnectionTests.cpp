// The model's connection to the tracking server through the real system
// client library: no library, no server, the product server without a
// board (connected, never ready) and with the board simulator (ready), and
// the SDK core context that follows a rebuilt connection.
#include "ControlPanelTestSupport.h"
#include "StationServer.h"

#include "LogCapture.h"
#include "ProductServer.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using namespace kivora::controlpanel;

class ModelConnection : public ::testing::Test {
protected:
    ModelConnection()
        // A client that finds no server would start one from this folder:
        // there is none in it.
        : m_noServerProgram("KIVORA_VEXAL_SERVER_DIRECTORY", m_emptyDir.path())
    {
        cptest::writeSettings(cptest::settingsXml(true, true, "first=\"0\" second=\"1\" third=\"2\"", "en"));
    }

    kvtest::TempDir m_emptyDir;
    kvtest::ScopedEnv m_noServerProgram;
    kvtest::TempDir m_serverDir;
};

TEST_F(ModelConnection, WithoutTheLibraryTheClientIsNotLoadedAndNeverReady)
{
    cptest::Loaders loaders(true, false);
    kvtest::LogCapture log(true);
    ControlPanelModel model(loaders.options());
    EXPECT_TRUE(
        log.contains("WARN ControlPanelModel::connectTrackingServer: System client could not be loaded."))
        << log.text();
    EXPECT_FALSE(isUsableHandle(model.systemClientHandle()));
    EXPECT_FALSE(model.isSystemClientReadyInternal());
    SystemClientHandle handle = reinterpret_cast<SystemClientHandle>(0x1);
    EXPECT_FALSE(model.getSystemClient(handle));
    EXPECT_EQ(handle, nullptr);
    EXPECT_FALSE(model.restartDevice());
    // The SDK core is there and was told to stop tracking.
    cptest::FakeSdkControls sdk(loaders.sdk->libraryPath());
    ASSERT_TRUE(sdk.ok());
    EXPECT_EQ(sdk.trackingEnabled(), 0);
    EXPECT_NE(model.getSdkContext(), nullptr);
}

TEST_F(ModelConnection, WithoutAServerTheConnectionIsRebuiltOnceWithTheSdkContext)
{
    cptest::Loaders loaders(true, true);
    kvtest::LogCapture log(true);
    ControlPanelModel model(loaders.options());
    ASSERT_TRUE(isUsableHandle(model.systemClientHandle()));
    cptest::FakeSdkControls sdk(loaders.sdk->libraryPath());
    ASSERT_TRUE(sdk.ok());
    KVTWContext* const first = model.getSdkContext();
    ASSERT_NE(first, nullptr);

    EXPECT_FALSE(model.isSystemClientReady());
    EXPECT_EQ(log.countOf(
                  "WARN ControlPanelModel::isSystemClientReadyInternal: Tracking client could not finalize a "
                  "connection with the server: "),
              2)
        << log.text();
    // Rebuilt: the context was shut down and created again, and a new client made.
    EXPECT_EQ(sdk.calls(KVTW_SHUTDOWN), 1);
    EXPECT_EQ(sdk.calls(KVTW_INITIALIZE), 2);
    EXPECT_NE(model.getSdkContext(), nullptr);
    EXPECT_TRUE(isUsableHandle(model.systemClientHandle()));
    EXPECT_FALSE(model.restartDevice());

    EXPECT_TRUE(model.shutdownSdk());
    EXPECT_EQ(model.getSdkContext(), nullptr);
    EXPECT_TRUE(model.initializeSdk());
    EXPECT_NE(model.getSdkContext(), nullptr);
}

TEST_F(ModelConnection, AServerWithoutItsBoardConnectsButIsNotReady)
{
    sctest::ProductServer server(m_serverDir);
    ASSERT_NE(server.getMessageHandler(), nullptr);
    cptest::Loaders loaders(true, true);
    ControlPanelModel model(loaders.options());
    kvtest::LogCapture log;
    EXPECT_FALSE(model.isSystemClientReadyInternal());
    bool connected = false;
    EXPECT_EQ(loaders.client->isConnected(model.systemClientHandle(), &connected), SCTW_OK);
    EXPECT_TRUE(connected) << "connected by the readiness check";
    EXPECT_TRUE(kvtest::waitFor([&] { return server.getMessageHandler()->clientCount() == 1; }));

    // Saving the user settings needs a ready server.
    model.setStylusLedEnabled(false);
    model.pushResidentSettingsToPersistentSettings();
    EXPECT_TRUE(model.userSettingsChanged());
    EXPECT_TRUE(log.contains("SystemClient nor ready to refresh XML settings."));
    EXPECT_FALSE(log.contains("Tracking client could not finalize"));
}

TEST_F(ModelConnection, AServerWithItsBoardIsReadyAndSavedUserSettingsReachIt)
{
    kvsim::BoardSimulator board;
    ASSERT_TRUE(board.start()) << board.lastError();
    cptest::StationServer server(m_serverDir);
    ASSERT_NE(server.getMessageHandler(), nullptr);
    ASSERT_TRUE(server.waitUntilReady());
    cptest::Loaders loaders(true, true);
    ControlPanelModel model(loaders.options(200));
    SystemClientHandle handle = nullptr;
    ASSERT_TRUE(model.getSystemClient(handle));
    EXPECT_EQ(handle, model.systemClientHandle());
    EXPECT_TRUE(isUsableHandle(handle));

    kvtest::LogCapture log;
    model.setHandedness(1);
    model.setStylusHapticsEnabled(false);
    model.pushResidentSettingsToPersistentSettings();
    EXPECT_FALSE(model.userSettingsChanged()) << log.text();
    EXPECT_FALSE(model.hasUnsavedSettings());
    EXPECT_FALSE(log.contains("refresh XML settings"));
    EXPECT_EQ(model.getHandedness(true), 1);
    EXPECT_FALSE(model.getStylusHapticsEnabled(true));
}

} // namespace
