// A window test that asked the wrapper for another Xvfb screen gets it.
#include "GuiTestKit.h"

#include <gtest/gtest.h>

#include <wx/gdicmn.h>

TEST(GuiKitScreen, TheRequestedScreenSize)
{
    EXPECT_EQ(wxGetDisplaySize(), wxSize(1920, 1080));
}
