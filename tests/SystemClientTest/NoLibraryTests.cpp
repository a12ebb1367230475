// The system client tester built into a folder without the system client
// library, with no runtime folder: it opens with its caption, no panes and
// empty views, and no command reaches the server.
#include "TesterGuiSupport.h"
#include "TesterServer.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace testertest;

namespace {

TEST(SystemClientTesterWithoutLibrary, OpensEmptyAndNoCommandSendsAnything)
{
    TesterServer server;
    ASSERT_TRUE(server.start());
    ASSERT_NE(scLoadSystemClient(), SCTW_OK);
    OpenTester tester;
    EXPECT_EQ(tester->client(), nullptr);
    EXPECT_EQ(tester->GetTitle().utf8_string(), SystemClient_TestDlg::kCaption);
    EXPECT_TRUE(tester->panes().empty());
    kvtest::ModalRecorder recorder;
    for (int id : {SystemClient_TestDlg::IDC_MOTOR_START, SystemClient_TestDlg::IDC_MOTOR_STOP,
                   SystemClient_TestDlg::IDC_HAPTIC_GO, SystemClient_TestDlg::IDC_RESET_DISPLAY,
                   SystemClient_TestDlg::IDC_RESET_TRACKING, SystemClient_TestDlg::IDC_RESTART_SERVICE,
                   SystemClient_TestDlg::IDC_DISPLAY_AND_SERVICE, SystemClient_TestDlg::IDC_REFRESH_XML,
                   SystemClient_TestDlg::IDC_VERSION_INFO, SystemClient_TestDlg::IDC_SAVE})
        EXPECT_TRUE(kvtest::click(&*tester, id)) << id;
    EXPECT_TRUE(kvtest::type(&*tester, SystemClient_TestDlg::IDC_LED_RED, "200"));
    EXPECT_TRUE(kvtest::type(&*tester, SystemClient_TestDlg::IDC_EXPOSURE_IN, "50"));
    tester.ticks(3);
    EXPECT_TRUE(recorder.shown().empty());
    EXPECT_EQ(tester->lastResult(), -1) << "the indicator never changed";
    EXPECT_TRUE(tester->view3d().GetDrawableObjects3D().empty());
    EXPECT_TRUE(server.fake().requests().empty());
}

} // namespace
