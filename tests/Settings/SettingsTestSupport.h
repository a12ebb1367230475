// Fixture for the settings tests: a user and an all-users profile folder of
// their own, and the messages the settings code logs meanwhile.
#pragma once

#include "LogCapture.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace settingstest {

// Collects what the process logger is given while it exists, one message
// a line: "<level> <function>: <text>".
// Log lines with the logging function's name.
struct LogCapture : kvtest::LogCapture {
    LogCapture() : kvtest::LogCapture(true) {}
};

class SettingsFixture : public ::testing::Test {
protected:
    SettingsFixture();

    // Paths of the user's and the all-users settings file.
    std::string userFile() const { return m_user + "/Kivora/Settings.xml"; }
    std::string allUsersFile() const { return m_allUsers + "/Kivora/Settings.xml"; }
    // Writes a file, creating its folder.
    static void write(const std::string& path, const std::string& content);
    static bool exists(const std::string& path);

    kvtest::TempDir m_dir;
    std::string m_user;
    std::string m_allUsers;
    kvtest::ScopedEnv m_userEnv;
    kvtest::ScopedEnv m_allUsersEnv;
    LogCapture m_log;
};

}  // namespace settingstest
