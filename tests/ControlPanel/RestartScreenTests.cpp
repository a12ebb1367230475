// The restart screen from the main menu against the station (the product
// server with the board simulator, ready for the stylus and tracking), and
// the tracking service installed in a private service manager: there, the
// restart succeeds; on a machine without the service it fails; Cancel and
// Escape close the screen with no alert.
#include "ControlPanel/SupportLinks.h"

#include "StationFixture.h"
#include "SystemScreenTestSupport.h"

#include <wx/xrc/xmlres.h>

namespace sstest {
namespace {

using namespace std::chrono_literals;

class RestartScreen : public ScreenTest,
                      protected stationtest::Station,
                      protected stationtest::ServiceManagerFixture {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(startStation());
        ASSERT_TRUE(start());
    }
    void TearDown() override
    {
        ScreenTest::TearDown();
        stopStation();
        stopServiceManager();
    }
    // The tracking service installed in the test's service manager.
    void installService()
    {
        ASSERT_NO_FATAL_FAILURE(startServiceManager());
        ASSERT_NO_FATAL_FAILURE(installTrackingService());
    }

    // Opens the screen, presses `button` (or Escape for null); whether the
    // screen closed.
    bool openAndPress(const char* button)
    {
        bool closed = false;
        onScreen("SystemRestartDialog", [&](wxDialog& dialog) {
            if (button)
                kvtest::click(&dialog, XRCID(button));
            else
                kvtest::key(&dialog, WXK_ESCAPE);
            closed = kvtest::pumpUntil([&] { return !dialog.IsModal(); }, 10s);
        });
        press("MainMenuRestartKivoraDeviceButton");
        return closed;
    }
};

TEST_F(RestartScreen, WithoutTheServiceTheRestartFailsAndTheScreenCloses)
{
    EXPECT_TRUE(openAndPress("SystemRestartConfirmButton"));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].kind, GenericFailure);
    EXPECT_EQ(alerts[0].buttons,
              (std::vector<std::string>{"CommonAlertCancelButton", "CommonAlertHelpButton"}));
    EXPECT_EQ(alerts[0].help,
              kivora::controlpanel::supportSearchPrefix() + "control+panel+system+restart+failure");
}

TEST_F(RestartScreen, TheInstalledServiceRestartsAndTheScreenCloses)
{
    ASSERT_NO_FATAL_FAILURE(installService());
    EXPECT_TRUE(openAndPress("SystemRestartConfirmButton"));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].kind, GenericSuccess);
    EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{"CommonAlertConfirmButton"});
    EXPECT_EQ(alerts[0].help, "");
    EXPECT_EQ(serviceState(), kivora::platform::kServiceRunning);
}

TEST_F(RestartScreen, CancelOrEscapeClosesWithoutAnAlert)
{
    ASSERT_NO_FATAL_FAILURE(installService());
    EXPECT_TRUE(openAndPress("SystemRestartCancelButton"));
    EXPECT_TRUE(openAndPress(nullptr));
    EXPECT_EQ(shown, (std::vector<std::string>{"SystemRestartDialog", "SystemRestartDialog"}));
    EXPECT_EQ(serviceState(), kivora::platform::kServiceStopped) << "nothing restarted it";
}

} // namespace
} // namespace sstest
