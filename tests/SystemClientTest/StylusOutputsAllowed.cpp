// Lets the server's stylus drive its LED and motor, as a user who allows
// them in the user settings (kept apart: the stylus state's header and the
// client's define the same record size).
#include "StylusOutputsAllowed.h"

#include "KvServerBase/Stylus/StylusState.h"
#include "TestSupport.h"

namespace testertest {

bool allowStylusOutputs(mvr::ServerStylusState* state, const std::string& folder)
{
    auto* stylus = dynamic_cast<mvr::StylusState*>(state);
    if (!stylus)
        return false;
    const std::string path = folder + "/UserSettings.xml";
    kvtest::writeFile(
        path, R"(<Settings><User stylus_led_enabled="true" stylus_motor_enabled="true"/></Settings>)");
    stylus->applyUserSettings(path.c_str());
    return true;
}

} // namespace testertest
