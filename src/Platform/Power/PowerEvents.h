// Power broadcasts and session changes for the programs that follow them.
// A source delivers each notification to one callback, on a thread of its
// own. The default source reads commands from a local control socket, so
// that tests and users deliver suspend, resume, lock and unlock:
//   "suspend"            power event 4 (suspend)
//   "resume"             power events 18 (automatic resume) and 7 (resume)
//   "lock [session]"     session change 7 (desktop locked), session 1 by default
//   "unlock [session]"   session change 8 (desktop unlocked)
//   "power CODE [DATA]"  any power event (decimal or 0x hexadecimal)
//   "session CODE [ID]"  any session change
// Each command is one datagram; several may be given one per line.
#pragma once

#include "Platform/Kernel/Event.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kivora::platform {

// Power event codes.
constexpr uint32_t kPowerQuerySuspend = 0;
constexpr uint32_t kPowerQueryStandby = 1;
constexpr uint32_t kPowerQuerySuspendFailed = 2;
constexpr uint32_t kPowerQueryStandbyFailed = 3;
constexpr uint32_t kPowerSuspend = 4;
constexpr uint32_t kPowerStandby = 5;
constexpr uint32_t kPowerResumeCritical = 6;
constexpr uint32_t kPowerResumeSuspend = 7;
constexpr uint32_t kPowerResumeStandby = 8;
constexpr uint32_t kPowerBatteryLow = 9;
constexpr uint32_t kPowerStatusChange = 10;
constexpr uint32_t kPowerOemEvent = 11;
constexpr uint32_t kPowerResumeAutomatic = 18;
constexpr uint32_t kPowerSettingChange = 0x8013;

// Session change codes.
constexpr uint32_t kSessionConsoleConnect = 1;
constexpr uint32_t kSessionConsoleDisconnect = 2;
constexpr uint32_t kSessionRemoteConnect = 3;
constexpr uint32_t kSessionRemoteDisconnect = 4;
constexpr uint32_t kSessionLogon = 5;
constexpr uint32_t kSessionLogoff = 6;
constexpr uint32_t kSessionLock = 7;
constexpr uint32_t kSessionUnlock = 8;

struct PowerNotification {
    enum Kind { Power, Session };
    Kind kind = Power;
    uint32_t code = 0;
    // Power: the event's data word. Session: the session id.
    uint32_t data = 0;
    bool operator==(const PowerNotification&) const = default;
};

// Parses one command line into its notifications; false (nothing added)
// for an unknown or malformed command.
bool parsePowerCommand(const std::string& line, std::vector<PowerNotification>* out);

// The control socket of this user: $KIVORA_POWER_SOCKET when set, else
// "kivora-power.sock" in $XDG_RUNTIME_DIR, else "kivora-power-<uid>.sock"
// in $TMPDIR (or /tmp).
std::string defaultPowerControlPath();

// Sends commands (one per line) to the source listening on `path`. False
// with errno set when nothing listens there or the send fails.
bool sendPowerCommand(const std::string& path, const std::string& commands);

class PowerEventSource {
public:
    using Callback = std::function<void(const PowerNotification&)>;
    virtual ~PowerEventSource() = default;
    // Starts delivering to callback; false (errno set) when it cannot.
    virtual bool start(Callback callback) = 0;
    // Stops delivery; no callback runs after it returns. Safe to repeat.
    virtual void stop() = 0;
};

// Reads commands from a datagram socket at `path`, which only its owner
// (and root) may write to. A stale socket file left by an ended process is
// replaced; a path where another source listens is refused (EADDRINUSE).
// Bad commands are reported to `onBadCommand` (when given) and dropped.
class ControlSocketPowerSource : public PowerEventSource {
public:
    explicit ControlSocketPowerSource(std::string path = defaultPowerControlPath(),
                                      std::function<void(const std::string&)> onBadCommand = {});
    ~ControlSocketPowerSource() override;
    bool start(Callback callback) override;
    void stop() override;
    const std::string& path() const { return m_path; }

private:
    void run();

    std::string m_path;
    std::function<void(const std::string&)> m_onBadCommand;
    Callback m_callback;
    int m_fd = -1;
    Event m_stop{true};
    std::thread m_thread;
};

// The default source of the system.
std::unique_ptr<PowerEventSource> createDefaultPowerSource(
    std::function<void(const std::string&)> onBadCommand = {});

}  // namespace kivora::platform
