// The thin layer over the optional auto-update library "WinSparkle.dll"
// (WinSparkle.so): its functions bound by name into a table, one forwarder
// per call the control panel makes (each does nothing while its function is
// unbound), the feed host override of "KV_AUTO_UPDATE_ALT_HOST_NAME" and
// the running program's product version.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace kivora::platform {
class Module;
}

namespace kivora::controlpanel {

// The functions of the table, in binding order.
enum WinSparkleFunction : int {
    kWinSparkleInit,
    kWinSparkleCleanup,
    kWinSparkleSetAppcastUrl,
    kWinSparkleSetAppDetails,
    kWinSparkleSetAppBuildVersion,
    kWinSparkleSetRegistryPath,
    kWinSparkleSetAutomaticCheckForUpdates,
    kWinSparkleGetAutomaticCheckForUpdates,
    kWinSparkleSetUpdateCheckInterval,
    kWinSparkleGetUpdateCheckInterval,
    kWinSparkleGetLastCheckTime,
    kWinSparkleSetCanShutdownCallback,
    kWinSparkleSetShutdownRequestCallback,
    kWinSparkleCheckUpdateWithUi,
    kWinSparkleCheckUpdateWithoutUi,
    kWinSparkleSetDialogModal,
    kWinSparkleSetParentWindow,
    kWinSparkleSetUiHook,
    kWinSparkleDisableAutoCheckAtStart,
    kWinSparkleFunctionCount
};

// The exported name of each function of the table.
extern const char* const kWinSparkleFunctionNames[kWinSparkleFunctionCount];

constexpr const char* kWinSparkleLibraryName = "WinSparkle.dll";
constexpr const char* kAlternateHostVariable = "KV_AUTO_UPDATE_ALT_HOST_NAME";
// The variable is read into a buffer of this size; a longer value is not used.
constexpr size_t kAlternateHostBufferSize = 4096;
// The rewritten feed URL's buffer; a result that does not fit is not used.
constexpr size_t kAlternateUrlBufferSize = 8192;

// The bound library and its table. The process-wide one (QcAutoUpdate)
// loads through sdkLoadLibrary; tests make their own with another loader.
class WinSparkleTable {
public:
    using Loader = std::function<std::unique_ptr<kivora::platform::Module>(const char* name)>;
    using DebugOutput = std::function<void(const char* text)>;

    WinSparkleTable(Loader loader, DebugOutput debugOutput);
    ~WinSparkleTable();
    WinSparkleTable(const WinSparkleTable&) = delete;
    WinSparkleTable& operator=(const WinSparkleTable&) = delete;

    // Binds once; later calls return at once when the library is bound.
    void initialize();
    bool isLoaded() const { return m_module != nullptr; }
    void* function(WinSparkleFunction f) const { return m_functions[f]; }

    void cleanup();
    void checkUpdateWithUi();
    void setDialogModal(bool modal);
    void setParentWindow(void* window);
    void disableAutoCheckAtStart();
    void setAppcastUrl(const char* url);
    void setRegistryPath(const char* path);
    void init();

    void debugPrint(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    Loader m_loader;
    DebugOutput m_debugOutput;
    std::unique_ptr<kivora::platform::Module> m_module;
    void* m_functions[kWinSparkleFunctionCount] = {};
};

class QcAutoUpdate {
public:
    static void Initialize();
    // The feed URL through CheckForAlternateHost when given, the registry
    // path when given, then win_sparkle_init.
    static void Start(const char* registryPath, const char* feedUrl);
    // The feed URL with its scheme and host replaced by the variable's value
    // (which carries the slash after the host); the URL unchanged when the
    // variable is unset or empty, the URL has no "//" or no slash after its
    // host, or the result does not fit. The result stays valid until the
    // next call.
    static const char* CheckForAlternateHost(const char* url);
    // The product version of the running program's version record.
    static bool GetProductVersion(int& major, int& minor, int& build, int& revision);
    // Formats into a 1024-byte buffer and writes it to the debug output
    // (standard error unless replaced); nothing goes to the log.
    static void DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

    static void win_sparkle_cleanup();
    static void win_sparkle_check_update_with_ui();
    static void win_sparkle_set_dialog_modal(bool modal);
    static void win_sparkle_set_parent_window(void* window);
    static void win_sparkle_disable_auto_check_at_start();

    static WinSparkleTable& table();
    // Replaces the debug output (tests).
    static void setDebugOutput(WinSparkleTable::DebugOutput output);
};

} // namespace kivora::controlpanel
