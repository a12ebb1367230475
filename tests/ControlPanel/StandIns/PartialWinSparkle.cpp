// A stand-in of the auto-update library that lacks win_sparkle_set_ui_hook
// and records each call it gets, one line per call, for the tests of the
// control panel's binding table and forwarders.
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

// The setters, actions, init and cleanup append a line to one shared text through record, and
// partialSparkleCalls lets a test read that text in call order. The getters return fixed values
// and leave no line. Nothing clears the text, so it grows for as long as the library stays loaded.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex g_mutex;
// This function does not lock, so callers must hold g_mutex, as record and partialSparkleCalls do.
std::string& calls()
{
    static std::string text;
    return text;
}

void record(const std::string& line)
{
    std::lock_guard lock(g_mutex);
    calls() += line + "\n";
}

} // namespace

EXPORT const char* partialSparkleCalls()
{
    std::lock_guard lock(g_mutex);
    return calls().c_str();
}

EXPORT void win_sparkle_init()
{
    record("init");
}
EXPORT void win_sparkle_cleanup()
{
    record("cleanup");
}
EXPORT void win_sparkle_set_appcast_url(const char* url)
{
    // The argument is logged with the name, so a test can check what was forwarded; url must not
    // be null, as it is appended as a C string.
    record(std::string("set_appcast_url ") + url);
}
EXPORT void win_sparkle_set_app_details(const char*, const char*, const char*)
{
    record("set_app_details");
}
EXPORT void win_sparkle_set_app_build_version(const char*)
{
    record("set_app_build_version");
}
EXPORT void win_sparkle_set_registry_path(const char* path)
{
    record(std::string("set_registry_path ") + path);
}
EXPORT void win_sparkle_set_automatic_check_for_updates(int)
{
    record("set_automatic_check_for_updates");
}
EXPORT int win_sparkle_get_automatic_check_for_updates()
{
    return 0;
}
EXPORT void win_sparkle_set_update_check_interval(int)
{
    record("set_update_check_interval");
}
EXPORT int win_sparkle_get_update_check_interval()
{
    return 3600;
}
EXPORT time_t win_sparkle_get_last_check_time()
{
    return -1;
}
EXPORT void win_sparkle_set_can_shutdown_callback(int (*)())
{
    record("set_can_shutdown_callback");
}
EXPORT void win_sparkle_set_shutdown_request_callback(void (*)())
{
    record("set_shutdown_request_callback");
}
EXPORT void win_sparkle_check_update_with_ui()
{
    record("check_update_with_ui");
}
EXPORT void win_sparkle_check_update_without_ui()
{
    record("check_update_without_ui");
}
EXPORT void win_sparkle_set_dialog_modal(bool modal)
{
    // The flag is written as 1 or 0, giving "set_dialog_modal 1" for true.
    record(std::string("set_dialog_modal ") + (modal ? "1" : "0"));
}
EXPORT void win_sparkle_set_parent_window(void* window)
{
    char text[64];
    std::snprintf(text, sizeof text, "set_parent_window %p", window);
    record(text);
}
EXPORT void win_sparkle_disable_auto_check_at_start()
{
    record("disable_auto_check_at_start");
}
