/*
 * Binds the functions of an optional update library by name and forwards calls to them through a
 * table of untyped pointers. QcAutoUpdate is the static front; its calls go to one process-wide
 * WinSparkleTable, which is created on first use but loads nothing until Initialize. Initialize
 * therefore has to run before Start, and Start hands over the feed URL and registry path before it
 * starts the library. Debug text from both classes ends in one replaceable output guarded by a
 * mutex.
 */
#include "ControlPanel/QcAutoUpdate.h"

#include "ControlPanel/SdkCoreLoader.h"
#include "Platform/Environment/Environment.h"

#include "Platform/Module/Module.h"
#include "Platform/Version/VersionRecord.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kivora::controlpanel {

// The order must match the WinSparkleFunction enumeration, because a name's index is also its slot
// in the table. A swapped pair would make a forwarder call another function, possibly with the
// wrong signature.
const char* const kWinSparkleFunctionNames[kWinSparkleFunctionCount] = {
    "win_sparkle_init",
    "win_sparkle_cleanup",
    "win_sparkle_set_appcast_url",
    "win_sparkle_set_app_details",
    "win_sparkle_set_app_build_version",
    "win_sparkle_set_registry_path",
    "win_sparkle_set_automatic_check_for_updates",
    "win_sparkle_get_automatic_check_for_updates",
    "win_sparkle_set_update_check_interval",
    "win_sparkle_get_update_check_interval",
    "win_sparkle_get_last_check_time",
    "win_sparkle_set_can_shutdown_callback",
    "win_sparkle_set_shutdown_request_callback",
    "win_sparkle_check_update_with_ui",
    "win_sparkle_check_update_without_ui",
    "win_sparkle_set_dialog_modal",
    "win_sparkle_set_parent_window",
    "win_sparkle_set_ui_hook",
    "win_sparkle_disable_auto_check_at_start",
};

namespace {

using VoidFunction = void (*)();
using BoolFunction = void (*)(bool);
using PointerFunction = void (*)(void*);
using TextFunction = void (*)(const char*);

std::mutex g_outputMutex;
// The object is allocated once and never deleted, so debug text can still be written while other
// static objects are being destroyed at exit.
WinSparkleTable::DebugOutput& debugOutput()
{
    static WinSparkleTable::DebugOutput* output =
        new WinSparkleTable::DebugOutput([](const char* text) { std::fputs(text, stderr); });
    return *output;
}

void writeDebug(const char* text)
{
    // The output is copied under the lock and called after its release. An output that itself
    // writes debug text or replaces the output would otherwise block on the mutex, which is not
    // recursive.
    WinSparkleTable::DebugOutput output;
    {
        std::lock_guard lock(g_outputMutex);
        output = debugOutput();
    }
    if (output)
        output(text);
}

// Nothing checks that F fits the bound function; each forwarder must name the right signature. A
// null pointer stays null, which is what the forwarders test for.
template <typename F> F as(void* pointer)
{
    return reinterpret_cast<F>(pointer);
}

} // namespace

WinSparkleTable::WinSparkleTable(Loader loader, DebugOutput debugOutput)
    : m_loader(std::move(loader)), m_debugOutput(std::move(debugOutput))
{
}

// Defined here and not in the header, where Module is only declared: destroying the unique_ptr
// needs the complete type.
WinSparkleTable::~WinSparkleTable() = default;

void WinSparkleTable::debugPrint(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts longer text to 1023 characters and always adds the terminator.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (m_debugOutput)
        m_debugOutput(text);
}

// Loads the library, then looks up each name. A failed load leaves m_module null, so a later call
// tries again; after a successful load, lookups are not repeated, even for slots that stayed
// empty.
void WinSparkleTable::initialize()
{
    if (m_module)
        return;
    // An empty loader is treated as a failed load, since calling an empty std::function would
    // throw.
    m_module = m_loader ? m_loader(kWinSparkleLibraryName) : nullptr;
    if (!m_module) {
        debugPrint("QcAutoUpdate::Initialize:kvLoadRuntime: failed!");
        return;
    }
    for (int i = 0; i < kWinSparkleFunctionCount; ++i) {
        m_functions[i] = m_module->symbol(kWinSparkleFunctionNames[i]);
        // A missing function is reported but does not stop the binding. The table then counts as
        // loaded with a null slot, so each forwarder tests its own slot and not isLoaded.
        if (!m_functions[i])
            debugPrint("LoadFunctionPointers[0x%p]: %s failed\n", static_cast<void*>(m_module.get()),
                       kWinSparkleFunctionNames[i]);
    }
}

void WinSparkleTable::cleanup()
{
    // Only the library's own cleanup runs here; the module stays loaded and the slots stay bound.
    if (auto f = as<VoidFunction>(m_functions[kWinSparkleCleanup]))
        f();
}

void WinSparkleTable::checkUpdateWithUi()
{
    if (auto f = as<VoidFunction>(m_functions[kWinSparkleCheckUpdateWithUi]))
        f();
}

void WinSparkleTable::setDialogModal(bool modal)
{
    if (auto f = as<BoolFunction>(m_functions[kWinSparkleSetDialogModal]))
        f(modal);
}

void WinSparkleTable::setParentWindow(void* window)
{
    if (auto f = as<PointerFunction>(m_functions[kWinSparkleSetParentWindow]))
        f(window);
}

void WinSparkleTable::disableAutoCheckAtStart()
{
    if (auto f = as<VoidFunction>(m_functions[kWinSparkleDisableAutoCheckAtStart]))
        f();
}

void WinSparkleTable::setAppcastUrl(const char* url)
{
    if (auto f = as<TextFunction>(m_functions[kWinSparkleSetAppcastUrl]))
        f(url);
}

void WinSparkleTable::setRegistryPath(const char* path)
{
    if (auto f = as<TextFunction>(m_functions[kWinSparkleSetRegistryPath]))
        f(path);
}

void WinSparkleTable::init()
{
    if (auto f = as<VoidFunction>(m_functions[kWinSparkleInit]))
        f();
}

// The table's debug text goes through writeDebug, which fetches the current output each time, so a
// replacement set after the table was created still takes effect.
WinSparkleTable& QcAutoUpdate::table()
{
    // Never freed: the library stays loaded for the process.
    static WinSparkleTable* table = new WinSparkleTable([](const char* name) { return sdkLoadLibrary(name); },
                                                        [](const char* text) { writeDebug(text); });
    return *table;
}

void QcAutoUpdate::setDebugOutput(WinSparkleTable::DebugOutput output)
{
    std::lock_guard lock(g_outputMutex);
    // An empty function is allowed and silences the output, because writeDebug tests it before the
    // call.
    debugOutput() = std::move(output);
}

void QcAutoUpdate::DebugPrint(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    writeDebug(text);
}

void QcAutoUpdate::Initialize()
{
    table().initialize();
}

void QcAutoUpdate::Start(const char* registryPath, const char* feedUrl)
{
    // Both settings are passed on before init, since WinSparkle expects its configuration before
    // it is started. A null argument skips that setting.
    if (feedUrl)
        table().setAppcastUrl(CheckForAlternateHost(feedUrl));
    if (registryPath)
        table().setRegistryPath(registryPath);
    table().init();
}

const char* QcAutoUpdate::CheckForAlternateHost(const char* url)
{
    static char s_alternate[kAlternateUrlBufferSize];
    if (!url)
        return url;
    const std::string variable = kivora::platform::getEnvOr(kAlternateHostVariable, "");
    if (variable.empty())
        return url;
    const char* value = variable.c_str();
    const size_t valueLength = std::strlen(value);
    // Only values of up to 4095 characters pass, which leaves room for a terminator within the
    // stated size.
    if (valueLength >= kAlternateHostBufferSize) {
        DebugPrint("QcAutoUpdate::CheckForAlternateHost() ignores %s: the value is too long\n",
                   kAlternateHostVariable);
        return url;
    }
    // The first slash in the URL must be the start of "//". A URL whose first slash stands alone
    // is returned unchanged, even if a double slash follows later.
    const char* first = std::strchr(url, '/');
    if (!first || first[1] != '/')
        return url;
    // The host starts after "//"; the search for its end starts one further.
    if (std::strlen(first) < 3)
        return url;
    const char* afterHost = std::strchr(first + 3, '/');
    if (!afterHost)
        return url;
    // The slash after the host is left out of the rest, so the variable's value has to end with
    // its own. A 20-character value and the rest "feed.xml" give 28 characters.
    const char* rest = afterHost + 1;
    const size_t restLength = std::strlen(rest);
    // Using >= keeps one byte free for the terminator: the joined text may have at most 8191
    // characters.
    if (valueLength + restLength >= sizeof s_alternate) {
        DebugPrint("QcAutoUpdate::CheckForAlternateHost() ignores %s: the URL would not fit\n",
                   kAlternateHostVariable);
        return url;
    }
    std::memcpy(s_alternate, value, valueLength);
    // The extra byte copies the terminator of the rest, which also ends the joined string.
    std::memcpy(s_alternate + valueLength, rest, restLength + 1);
    DebugPrint("QcAutoUpdate::CheckForAlternateHost() using URL: %s\n", s_alternate);
    return s_alternate;
}

bool QcAutoUpdate::GetProductVersion(int& major, int& minor, int& build, int& revision)
{
    const std::optional<kivora::platform::VersionRecord> record =
        kivora::platform::readVersionRecord("/proc/self/exe");
    // The outputs are written only after both checks pass, so on false the caller's variables keep
    // their old values.
    if (!record || record->fixed.signature != kivora::platform::kFixedFileInfoSignature)
        return false;
    const kivora::platform::FixedFileInfo& info = record->fixed;
    // Each 32-bit word holds two 16-bit numbers, the higher part first: 0x00020005 gives major 2
    // and minor 5.
    major = static_cast<int>(info.productVersionMS >> 16);
    minor = static_cast<int>(info.productVersionMS & 0xFFFF);
    build = static_cast<int>(info.productVersionLS >> 16);
    revision = static_cast<int>(info.productVersionLS & 0xFFFF);
    return true;
}

void QcAutoUpdate::win_sparkle_cleanup()
{
    // Like the forwarders below, this may be called before Initialize or after a failed load: the
    // slot is null then and nothing happens.
    table().cleanup();
}

void QcAutoUpdate::win_sparkle_check_update_with_ui()
{
    table().checkUpdateWithUi();
}

void QcAutoUpdate::win_sparkle_set_dialog_modal(bool modal)
{
    table().setDialogModal(modal);
}

void QcAutoUpdate::win_sparkle_set_parent_window(void* window)
{
    table().setParentWindow(window);
}

void QcAutoUpdate::win_sparkle_disable_auto_check_at_start()
{
    table().disableAutoCheckAtStart();
}

} // namespace kivora::controlpanel
