// The system client tester end to end: the tracking server in this process
// with the board simulator behind it, the real system client library beside
// the program. An LED change and a motor "Start" reach the board.
#include "TesterGuiSupport.h"
#include "ViewerServer.h"

#include "StylusOutputsAllowed.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace testertest;

namespace {

TEST(SystemClientTesterSystem, LedAndMotorCommandsReachTheBoard)
{
    viewertest::ViewerServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    kvtest::TempDir dir;
    ASSERT_TRUE(allowStylusOutputs(server.handler().stylusState(0), dir.path()));
    kvsim::BoardSimulator& board = server.board();

    OpenTester tester;
    ASSERT_NE(tester->client(), nullptr);
    board.clearRequests();
    auto* on = dynamic_cast<wxCheckBox*>(tester->FindWindow(SystemClient_TestDlg::IDC_LED_ON));
    ASSERT_NE(on, nullptr);
    // "On" ends checked whatever the LED's start.
    if (!on->GetValue()) {
        ASSERT_TRUE(kvtest::click(on));
    }
    ASSERT_TRUE(kvtest::type(&*tester, SystemClient_TestDlg::IDC_LED_RED, "200"));
    EXPECT_TRUE(board.waitFor([](const std::vector<kvsim::Request>& requests) {
        for (const auto& r : requests)
            if (r.id == kvsim::req::SetLedState && r.u32(0) == 1 && r.i32(4) == 200)
                return true;
        return false;
    })) << "the board's LED request";
    EXPECT_EQ(tester->lastResult(), SystemClient_TestDlg::RESULT_OK);

    ASSERT_TRUE(kvtest::click(&*tester, SystemClient_TestDlg::IDC_MOTOR_START));
    EXPECT_TRUE(kvtest::waitFor([&] { return board.state().motorOn == 1; })) << "the board's motor runs";
    ASSERT_TRUE(kvtest::click(&*tester, SystemClient_TestDlg::IDC_MOTOR_STOP));
    EXPECT_TRUE(kvtest::waitFor([&] { return board.state().motorOn == 0; }));
}

} // namespace
