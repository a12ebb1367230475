// A computer whose display settings name one maker's EDID identity: a
// private user profile with that settings file and an empty EDID folder
// the test fills, both in the environment for the test's lifetime.
#pragma once

#include "TestSupport.h"

#include <filesystem>
#include <string>

namespace kvtest {

struct MakerDisplayComputer {
    explicit MakerDisplayComputer(const std::string& edidId)
    {
        std::filesystem::create_directories(profile.file("Kivora"));
        writeFile(profile.file("Kivora/Settings.xml"),
                  "<Settings><Hardware><DisplayKivoraEdids><DisplayKivoraEdid string=\"" + edidId +
                      "\"/></DisplayKivoraEdids><Displays/></Hardware></Settings>");
    }
    TempDir profile;
    TempDir edids;
    ScopedEnv user{"UserProfile", profile.path()};
    ScopedEnv folder{"KIVORA_EDID_DIRECTORY", edids.path()};
};

} // namespace kvtest
