// The fake tracking server as the converter meets it: it answers readiness
// with the flags set here and records every conversion request, answering
// it or not.
#pragma once

#include "FakeServer.h"

#include "KvVexalBase/IpcRecords.h"

#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

namespace convertertest {

class ConverterServer {
public:
    ConverterServer()
    {
        m_server.setScript([this](clienttest::FakeServer& s, const mvr::IpcMessage& m, int socket) {
            std::lock_guard lock(m_mutex);
            if (m.messageId == mvr::C2S_GET_SERVER_READY) {
                ++m_readyQuestions;
                const mvr::ReadyFlags ready =
                    m_readyQuestions > m_notReadyAnswers ? m_ready : mvr::ReadyFlags{1, 1, 0, 1};
                s.reply(socket, m, mvr::S2C_SERVER_READY, &ready, sizeof ready);
                return true;
            }
            if (m.messageId == mvr::C2S_CONVERT_TRACKABLE_FILE) {
                mvr::TrackableConversionRecord r;
                std::memcpy(&r, m.payload, sizeof r);
                m_requests.push_back(r);
                // A server with a tracking module answers with an empty
                // record and hands the request on. The answer goes first: the
                // client waits a second for it, less than a loaded machine
                // may take to convert; a test waits for forwarded() instead.
                if (m_forward) {
                    mvr::TrackableConversionRecord empty{};
                    s.reply(socket, m, mvr::S2C_TRACKABLE_FILE_CONVERTED, &empty, sizeof empty);
                    m_forward(r);
                    ++m_forwarded;
                    return true;
                }
                if (m_answer)
                    s.reply(socket, m, mvr::S2C_TRACKABLE_FILE_CONVERTED, m.payload, sizeof r);
                return true;
            }
            return false;
        });
    }

    bool start() { return m_server.start(); }
    void setReady(mvr::ReadyFlags ready)
    {
        std::lock_guard lock(m_mutex);
        m_ready = ready;
    }
    // The first n readiness answers say tracking does not run yet.
    void setNotReadyAnswers(int n)
    {
        std::lock_guard lock(m_mutex);
        m_notReadyAnswers = n;
    }
    // Conversion requests go to `forward` (a tracking module's slots).
    void setForward(std::function<void(const mvr::TrackableConversionRecord&)> forward)
    {
        std::lock_guard lock(m_mutex);
        m_forward = std::move(forward);
    }
    void setAnswer(bool answer)
    {
        std::lock_guard lock(m_mutex);
        m_answer = answer;
    }
    std::vector<mvr::TrackableConversionRecord> requests()
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    // Requests handed on whose conversion has returned.
    int forwarded()
    {
        std::lock_guard lock(m_mutex);
        return m_forwarded;
    }
    int readyQuestions()
    {
        std::lock_guard lock(m_mutex);
        return m_readyQuestions;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_requests.clear();
        m_readyQuestions = 0;
    }

private:
    std::mutex m_mutex;
    mvr::ReadyFlags m_ready{1, 1, 1, 1};
    int m_notReadyAnswers = 0;
    int m_readyQuestions = 0;
    int m_forwarded = 0;
    bool m_answer = true;
    std::function<void(const mvr::TrackableConversionRecord&)> m_forward;
    std::vector<mvr::TrackableConversionRecord> m_requests;
    clienttest::FakeServer m_server; // last: stops before the state it uses goes
};

inline std::string requestPath(const mvr::TrackableConversionRecord& r)
{
    return std::string(r.path, strnlen(r.path, sizeof r.path));
}

} // namespace convertertest
