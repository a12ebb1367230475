// Stand-ins for the server's neighbours (board messenger, stylus and station
// state, listener, message handler, tracking object) that write every call
// into one ordered call log, and a capture of the process logger's lines.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "KvServerBase/ServerNeighbours.h"
#include "KvServerBase/VexalServer.h"
#include "LogCapture.h"

namespace fakes {

// An append-only list of call texts behind one mutex, so fakes running on different threads can
// share it. Entries are never removed, so an index stays valid once it is known.
class CallLog {
public:
    void add(const std::string& call);
    std::vector<std::string> calls() const;
    size_t count(const std::string& call) const;
    // Index of the first call equal to `call`, or -1.
    int indexOf(const std::string& call) const;

private:
    // Mutable because the const readers lock it too.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

using LogLine = kvtest::LogCapture::Record;

// The shared capture of the process logger, with the level queries of the
// server tests.
class LogCapture : public kvtest::LogCapture {
public:
    std::vector<LogLine> lines() const { return records(); }
    bool contains(const std::string& text) const { return countContaining(text) > 0; }
    bool containsAtLevel(const std::string& text, int level) const;
    size_t countAtLevel(int level) const;
};

// A board messenger whose link state is whatever the test puts in connected. It keeps a reference
// to the log and writes to it even in its destructor, so the log must outlive it; the same holds
// for the other fakes here.
class FakeBoardMessenger : public mvr::ServerBoardMessenger {
public:
    explicit FakeBoardMessenger(CallLog& log) : m_log(log) {}
    // Logging the destruction lets a test check that quit came first, by comparing the two
    // positions in the log.
    ~FakeBoardMessenger() override { m_log.add("messenger.destroy"); }
    void onEvent(const mvr::VexalEvent&) override { m_log.add("messenger.onEvent"); }
    void quit() override { m_log.add("messenger.quit"); }
    // Connected and ready share one flag, so this fake cannot show a link that is up with a board
    // that is not ready.
    bool isConnected() const override { return connected.load(); }
    bool isBoardReady() const override { return connected.load(); }
    void enableStylusTracking(bool on) override { m_log.add(on ? "messenger.tracking(1)" : "messenger.tracking(0)"); }
    bool requestTrackingReset() override
    {
        // The request is only noted and reported as accepted, whatever the value of connected.
        m_log.add("messenger.requestTrackingReset");
        return true;
    }
    void requestReboot() override { m_log.add("messenger.requestReboot"); }
    void Ping() override { m_log.add("messenger.Ping"); }
    // Starts false, so a test has to raise it before the server sees a board. It is atomic so that
    // the test thread can flip it while another thread polls.
    std::atomic<bool> connected{false};

private:
    CallLog& m_log;
};

class FakeStylusState : public mvr::ServerStylusState {
public:
    explicit FakeStylusState(CallLog& log) : m_log(log) {}
    void setBoardMessenger(mvr::ServerBoardMessenger* m) override
    {
        // Only set or null is written, because a pointer value would differ between runs and could
        // not be matched as text.
        m_log.add(m ? "stylus.setBoardMessenger(set)" : "stylus.setBoardMessenger(null)");
    }
    void setPreventSleep(bool on) override { m_log.add(on ? "stylus.preventSleep(1)" : "stylus.preventSleep(0)"); }
    void setStylusDimensions(float overall, float gyro) override
    {
        // std::to_string prints six decimals, so 0.15 and 0.1 give
        // "stylus.dimensions(0.150000,0.100000)". Expected texts must be written in that form.
        m_log.add("stylus.dimensions(" + std::to_string(overall) + "," + std::to_string(gyro) + ")");
    }

private:
    CallLog& m_log;
};

class FakeFennaState : public mvr::ServerFennaState {
public:
    explicit FakeFennaState(CallLog& log) : m_log(log) {}
    // A pitch of 12.5 is logged as "fenna.pitch(12.500000)".
    void setPitchDegrees(double d) override { m_log.add("fenna.pitch(" + std::to_string(d) + ")"); }
    void setPitchTracking(bool on) override { m_log.add(on ? "fenna.pitchTracking(1)" : "fenna.pitchTracking(0)"); }

private:
    CallLog& m_log;
};

class FakeListener : public mvr::ServerClientListener {
public:
    explicit FakeListener(CallLog& log) : m_log(log) {}
    ~FakeListener() override { m_log.add("listener.destroy"); }
    void quit() override { m_log.add("listener.quit"); }
    // The three averages here and the two in FakeTracking are all different, 1 to 5, so a test can
    // tell from a status value which getter it came from.
    double getAveragePeriod() const override { return 1.0; }
    double getAverageWorkTime() const override { return 2.0; }
    double getAverageTime() const override { return 3.0; }

private:
    CallLog& m_log;
};

class FakeTracking : public mvr::ServerTracking {
public:
    explicit FakeTracking(CallLog& log) : m_log(log) {}
    ~FakeTracking() override { m_log.add("tracking.destroy"); }
    void quit() override { m_log.add("tracking.quit"); }
    double getAveragePeriod() const override { return 4.0; }
    double getAverageWorkTime() const override { return 5.0; }
    void SetEnabled(bool on) override { m_log.add(on ? "tracking.SetEnabled(1)" : "tracking.SetEnabled(0)"); }
    void setCalibrationFileValid(bool valid, const char* path) override
    {
        // A null path is written as the word null, since appending a null pointer to a std::string
        // is undefined. A valid file with no path gives "tracking.calibrationValid(1,null)".
        m_log.add(std::string("tracking.calibrationValid(") + (valid ? "1" : "0") + "," + (path ? path : "null") + ")");
    }
    void SetMotherboardType(int t) override { m_log.add("tracking.boardType(" + std::to_string(t) + ")"); }
    void AttemptRecovery() override { m_log.add("tracking.AttemptRecovery"); }
    void SetStylusLengthMeters(const float* l) override
    {
        // Reads two floats, so the pointer must refer to at least two.
        m_log.add("tracking.stylusLength(" + std::to_string(l[0]) + "," + std::to_string(l[1]) + ")");
    }
    bool ExportCustomValues(const char* p) override
    {
        // The path is appended as it stands and must not be null. The export always reports
        // success and touches no file; the import below works the same way.
        m_log.add(std::string("tracking.export(") + p + ")");
        return true;
    }
    bool ImportCustomValues(const char* p) override
    {
        m_log.add(std::string("tracking.import(") + p + ")");
        return true;
    }

private:
    CallLog& m_log;
};

// Counts a client per registration message and removes one per
// connection-closed notice, as the real table does for known sockets.
class FakeMessageHandler : public mvr::ServerMessageHandler {
public:
    explicit FakeMessageHandler(CallLog& log) : m_log(log) {}
    ~FakeMessageHandler() override { m_log.add("handler.destroy"); }
    int clientCount() const override { return clients.load(); }
    void processMessage(const mvr::IpcMessage& message, size_t length, int socket) override;
    void updateServerStatus(const mvr::ServerStatusTimes& t) override
    {
        // Status updates are kept here instead of being logged, so they add nothing to the call
        // sequence. The lock keeps the times and the counter in step, and a test should hold
        // m_statusMutex while it reads them.
        std::lock_guard lock(m_statusMutex);
        lastTimes = t;
        ++statusUpdates;
    }
    void setDefaults() override { m_log.add("handler.setDefaults"); }
    void deleteAllClients() override
    {
        m_log.add("handler.deleteAllClients");
        // Only the count is reset; the names given through setClients stay as they were.
        clients = 0;
    }
    void pingAllClients() override { m_log.add("handler.pingAllClients"); }
    void onPowerButtonEvent(const mvr::BfinPowerButtonEvent& e) override;
    bool displayOn() const override { return display.load(); }
    void PreventSleep(bool on) override { m_log.add(on ? "handler.PreventSleep(1)" : "handler.PreventSleep(0)"); }
    void FireStylusButtonEvent(const mvr::StylusButtonEvent&) override;
    void FireStylusTapEvent(const mvr::StylusTapEvent&) override;
    void FireStylusSliderEvent(const mvr::StylusSliderEvent&) override { m_log.add("handler.slider"); }
    void FireMarlixMotionEvent(const mvr::FennaMoveEvent&) override { m_log.add("handler.motion"); }
    void postFennaStateUpdateEventAllClients(const void*) override { m_log.add("handler.stationState"); }
    void storeTrackingDataItem(const mvr::IpcMessage& record) override;
    void refreshManufacturingData() override { m_log.add("handler.refreshManufacturingData"); }
    void postHardwareRemovalDetectedAllClients() override { m_log.add("handler.hardwareRemoved"); }
    void postHardwareInsertionDetectedAllClients() override { m_log.add("handler.hardwareInserted"); }
    void RefreshVersionCollection() override { m_log.add("handler.RefreshVersionCollection"); }
    void storeProcessArguments(const std::vector<std::string>& args) override
    {
        // Only the number of arguments is logged, so three arguments give "handler.arguments(3)".
        m_log.add("handler.arguments(" + std::to_string(args.size()) + ")");
    }
    void startRecordData(bool on) override { m_log.add(on ? "handler.record(1)" : "handler.record(0)"); }
    std::string recordDataFileName() const override { return recordFile; }
    std::vector<std::string> clientNames() const override
    {
        std::lock_guard lock(m_namesMutex);
        return names;
    }
    // Registers clients by name; the count follows.
    void setClients(std::vector<std::string> clientList)
    {
        std::lock_guard lock(m_namesMutex);
        names = std::move(clientList);
        // The size comes from names because clientList has already been moved from. Later
        // registrations and closes change the count alone, so the two can differ after that.
        clients = static_cast<int>(names.size());
    }

    std::atomic<int> clients{0};
    std::atomic<bool> display{false};
    // Milliseconds each tap event blocks its caller; zero, the default, means no wait. A test can
    // use it to imitate a slow handler.
    std::atomic<int> tapDelayMs{0};
    std::string recordFile;
    std::mutex m_statusMutex;
    mvr::ServerStatusTimes lastTimes;
    int statusUpdates = 0;

private:
    CallLog& m_log;
    mutable std::mutex m_namesMutex;
    std::vector<std::string> names;
};

// The parts of a server whose neighbours are all fakes writing to `log`;
// `handler` and `messenger` receive the made objects.
struct FakeParts {
    CallLog log;
    // Null until the factory has run, and not owned: once the server destroys the object, this
    // pointer must no longer be used. The messenger pointer below follows the same rule, and stays
    // null if withBoardFactory is false.
    FakeMessageHandler* handler = nullptr;
    FakeBoardMessenger* messenger = nullptr;
    bool withBoardFactory = false;
    bool withListener = true;
    // Copied into the parts by make, so a function assigned afterwards does not reach a server
    // built from them.
    std::function<void(const mvr::TrackingStartContext&)> startTracking;
    std::string settingsPath;
    int timerPeriodMs = 1000;

    mvr::VexalServerParts make();
};

// A real server whose overridden hooks write to the call log, so what the server decides shows up
// between the calls it makes on its fakes. Pass the log of the FakeParts that made the parts to
// get a single sequence.
class TestServer : public mvr::VexalServer {
public:
    TestServer(const std::string& boardAddress, mvr::VexalServerParts parts, CallLog& log)
        : mvr::VexalServer(nullptr, 0, nullptr, nullptr, "VexalIpc", boardAddress, 7772, false, std::move(parts)),
          m_log(log)
    {
    }
    // Quitting here, not in the base destructor, means the overrides below and m_log still exist
    // while the server stops. Once this class is destroyed, virtual calls would reach the base
    // versions.
    ~TestServer() override { quit(); }
    void shutdownHook() override { m_log.add("server.shutdownHook"); }

public:
    bool lrDetectRequestAllClients() override
    {
        m_log.add("server.lrDetectRequestAllClients");
        return true;
    }
protected:
    // This hook and the two after it replace the base behaviour with an entry, so the base
    // versions do not run in a test.
    void startAutomaticShutdown() override { m_log.add("server.startAutomaticShutdown"); }
    void restartCalibrationDownload() override { m_log.add("server.restartCalibrationDownload"); }
    void applySettings(const mvr::settings::Vexal&, const char* path) override
    {
        // The settings themselves are ignored and only the path is logged, with null spelled out
        // as a word.
        m_log.add(std::string("server.applySettings(") + (path ? path : "null") + ")");
    }

private:
    CallLog& m_log;
};

}  // namespace fakes
