// The server side of the client benchmarks: the product's listener and
// client message handler with an event thread that files tracking records
// and hands client messages to the handler, as the server object does. The
// tracking module is a stand-in that is always ready; the stylus state is
// the caller's (a stand-in as well).
#pragma once

#include "KvServerBase/Clients/IpcMsgHandlerServer.h"
#include "KvVexalBase/IpcListener.h"
#include "KvVexalBase/VexalEventHandler.h"
#include "KvVexalBase/VexalEvents.h"

#include <atomic>
#include <memory>
#include <thread>

namespace benchsupport {

class NullStylus : public mvr::ServerStylusState {
public:
    void setBoardMessenger(mvr::ServerBoardMessenger*) override {}
    void setPreventSleep(bool) override {}
    void setStylusDimensions(float, float) override {}
};

class ReadyTracking : public mvr::ServerTracking {
public:
    void quit() override {}
    double getAveragePeriod() const override { return 0.0; }
    double getAverageWorkTime() const override { return 0.0; }
    void SetEnabled(bool) override {}
    void setCalibrationFileValid(bool, const char*) override {}
    void SetMotherboardType(int) override {}
    void AttemptRecovery() override {}
    void SetStylusLengthMeters(const float*) override {}
    bool ExportCustomValues(const char*) override { return true; }
    bool ImportCustomValues(const char*) override { return true; }
    bool IsTrackingReady() const override { return true; }
};

class BenchServer : public mvr::VexalEventHandler {
public:
    BenchServer(mvr::ServerStylusState& stylus, mvr::ServerTracking& tracking)
    {
        m_listener = std::make_unique<mvr::IpcListener>(mvr::kIpcServerMailbox, this, 1);
        m_handler = std::make_unique<mvr::IpcMsgHandlerServer>(*this, nullptr, &stylus, nullptr, nullptr, "bench",
                                                               m_listener.get());
        m_handler->setTracking(&tracking);
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                getEventSignal().wait(50);
                processEvents();
            }
        });
    }
    ~BenchServer() override
    {
        m_listener->quit();
        m_stop = true;
        getEventSignal().set();
        m_thread.join();
        m_handler.reset();
    }
    void onEvent(const mvr::VexalEvent& event) override
    {
        if (const auto* m = dynamic_cast<const mvr::IpcListenerEvent*>(&event))
            m_handler->processMessage(*m);
        else if (const auto* g = dynamic_cast<const mvr::GlimraOfMarlixesEvent*>(&event))
            m_handler->storeTrackingDataItem(g->getRecord());
    }
    mvr::IpcMsgHandlerServer& handler() { return *m_handler; }
    // The thread that files the records (for its CPU time).
    std::thread::native_handle_type eventThread() { return m_thread.native_handle(); }

private:
    std::unique_ptr<mvr::IpcListener> m_listener;
    std::unique_ptr<mvr::IpcMsgHandlerServer> m_handler;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace benchsupport
