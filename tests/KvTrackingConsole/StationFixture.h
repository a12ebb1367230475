// The display station of the tests that run the tracking-board console: the
// tracking server in the test process, whose board link talks to the board
// simulator on 127.0.0.1:7772 and moves files through a real FTP server, as
// the board's own file service does; and the tracking service installed in
// a private service manager. The console's tests and the control panel's
// firmware update and restart tests share them.
#pragma once

#include "BoardFileServers.h"
#include "BoardSimulator/BoardSimulator.h"
#include "KvClientBase/ServerServiceControl.h"
#include "KvClientBase/VexalClient.h"
#include "KvServerBase/Board/ServerBfinMessenger.h"
#include "KvServerBase/Clients/IpcMsgHandlerServer.h"
#include "KvServerBase/ServerDefaultParts.h"
#include "KvServerBase/VexalServer.h"
#include "KvVexalBase/KivoraTrackingServiceInstaller.h"
#include "Platform/Service/Service.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>

namespace stationtest {

using namespace std::chrono_literals;

inline std::string program(const std::string& name)
{
    return std::string(kvtest::binDir()) + "/" + name;
}

// n bytes of a pattern that differs by seed: firmware files and board copies.
inline std::string pattern(size_t n, int seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char((i * 31 + size_t(seed) * 7 + 3) & 0xFF);
    return s;
}

// The server of the display station, in this process.
class StationServer : public mvr::VexalServer {
public:
    explicit StationServer(mvr::VexalServerParts parts)
        : mvr::VexalServer(nullptr, 0, nullptr, nullptr, "VexalIpc", "127.0.0.1", 7772, false,
                           std::move(parts))
    {
    }
    ~StationServer() override { quit(); }
    void shutdownHook() override {}
};

// Board versions the simulator reports; the DFPGA text carries the board
// id (0x1a: generation 1, revision 4), the application text its revision.
struct BoardVersions {
    std::string dfpga = "1a.03-KivoraTracking-3.0.1-svn9";
    std::string application = "Ombrix-KivoraTracking-2.11.5-svn7656";
};

// The station: a test that holds it calls startStation() and may look at
// the simulator's requests and the board's files.
class Station {
public:
    ~Station() { stopStation(); }

    void startStation(const BoardVersions& versions = BoardVersions{})
    {
        ASSERT_TRUE(files.startFtp()) << files.error();
        sim.configure([&](kvsim::BoardState& s) {
            s.fileRoot = files.ftpRoot();
            s.versionTexts[3] = versions.application;
            s.versionTexts[5] = versions.dfpga;
            // A reboot drops the link; the server connects again.
            s.rebootClosesConnection = true;
        });
        ASSERT_TRUE(sim.start()) << sim.lastError();
        mvr::VexalServerParts parts = mvr::defaultServerParts();
        parts.settingsPath = dir.file("kvtracker_settings.xml");
        // No camera tracking: the station is the board alone.
        kvtest::writeFile(parts.settingsPath, "<KVTRACKER_PARAMETERS><CAM>0</CAM></KVTRACKER_PARAMETERS>");
        const mvr::BoardLogin ftp = files.ftpLogin();
        parts.boardMessenger = [ftp](const std::string& address, int, mvr::VexalServer& owner,
                                     mvr::ServerStylusState* stylus, mvr::ServerFennaState* fenna,
                                     unsigned char* up) -> std::unique_ptr<mvr::ServerBoardMessenger> {
            mvr::BfinMessenger::Options options;
            options.fileTransfer.ftp = ftp;
            options.connection.setupFailurePauseMs = 50;
            options.connection.unreachablePauseMs = 50;
            options.connection.refusedPauseMs = 50;
            options.connection.connectTimeoutPauseMs = 50;
            return std::make_unique<mvr::ServerBfinMessenger>(address, owner, stylus, fenna, up, options);
        };
        server = std::make_unique<StationServer>(std::move(parts));
        auto* handler = dynamic_cast<mvr::IpcMsgHandlerServer*>(server->getMessageHandler());
        ASSERT_NE(handler, nullptr);
        // The station becomes ready once a client has turned stylus
        // tracking on; the tracking start-up then reads the versions, which
        // holds the server up for a while. A client of the test sees that
        // through, so the console meets a settled server.
        std::unique_ptr<mvr::VexalClient> first;
        ASSERT_TRUE(kvtest::waitFor([&] { return (first = startedClient("StationCheck")) != nullptr; }, 60s));
        mvr::ServerStatusRecord s{};
        ASSERT_TRUE(kvtest::waitFor(
            [&] {
                s = handler->serverStatus();
                return s.ready.stationReady && s.ready.stylusReady && s.ready.trackingReady &&
                       s.ready.versionReady;
            },
            60s))
            << "ready bytes " << int(s.ready.stationReady) << int(s.ready.stylusReady)
            << int(s.ready.trackingReady) << int(s.ready.versionReady);
        first.reset();
        ASSERT_TRUE(kvtest::waitFor([&] { return handler->clientCount() == 0; }, 30s));
    }

    void stopStation()
    {
        server.reset();
        sim.stop();
    }

    int clientCount() { return server ? server->getMessageHandler()->clientCount() : 0; }
    size_t reboots() { return sim.requestCount(kvsim::req::Reboot); }
    // The kinds the board took uploads of, in order.
    std::vector<int> uploads()
    {
        std::vector<int> kinds;
        for (const kvsim::Request& r : sim.requests(kvsim::req::Xfer)) {
            if (r.i32(0) == 1 && r.i32(4) == 0)
                kinds.push_back(r.i32(8));
        }
        return kinds;
    }
    // What the board holds of a file kind.
    std::string boardFile(int kind)
    {
        return kvtest::readFile(files.ftpRoot() + "/kind" + std::to_string(kind) + ".bin");
    }
    void putBoardFile(int kind, const std::string& data)
    {
        kvtest::writeFile(files.ftpRoot() + "/kind" + std::to_string(kind) + ".bin", data);
    }

    // A client of the test process, registered with the server; null when
    // the start failed.
    static std::unique_ptr<mvr::VexalClient> startedClient(const std::string& name)
    {
        auto client = std::make_unique<mvr::VexalClient>(name, "", "", name, "", "KVTrackingServer.exe",
                                                         "VexalIpc", false, mvr::VexalClientTiming{},
                                                         std::make_shared<mvr::NoServerService>());
        mvr::VersionEntry serverVersion{}, clientVersion{};
        std::string error;
        return client->Start(serverVersion, clientVersion, error) ? std::move(client) : nullptr;
    }

    kvtest::TempDir dir;
    mvrtest::BoardFileServers files;
    kvsim::BoardSimulator sim;
    std::unique_ptr<StationServer> server;
};

// A private service manager (its root in a folder of the test's own) with
// the tracking service installed on request.
class ServiceManagerFixture {
public:
    ~ServiceManagerFixture() { stopServiceManager(); }

    void startServiceManager()
    {
        m_manager = std::make_unique<kvtest::Child>(program("KvServiceManager"),
                                                    std::vector<std::string>{"--root", m_services.path()});
        ASSERT_TRUE(kvtest::waitFor([&] {
            return bool(kivora::platform::ServiceManager::open(kivora::platform::kManagerAllAccess));
        })) << m_manager->output();
    }
    // The tracking service, run by `serviceProgram` (a path).
    void installTrackingService(const std::string& serviceProgram = program("KvDummyService"))
    {
        mvr::ScManagerHandle scm;
        mvr::ScServiceHandle service;
        ASSERT_EQ(mvr::KivoraTrackingServiceInstaller::Initialize(scm, service, nullptr), 0);
        ASSERT_EQ(mvr::KivoraTrackingServiceInstaller::Create(scm.get(), nullptr, serviceProgram.c_str(), ""),
                  0);
    }
    void stopServiceManager()
    {
        if (m_manager) {
            m_manager->kill(SIGTERM);
            m_manager->wait();
            m_manager.reset();
        }
    }
    uint32_t serviceState()
    {
        auto scm = kivora::platform::ServiceManager::open(kivora::platform::kManagerAllAccess);
        auto service =
            scm ? scm->openService(mvr::kTrackingServiceName, kivora::platform::kServiceAllAccess) : nullptr;
        kivora::platform::ServiceStatusProcess s;
        return service && service->queryStatus(&s) ? s.currentState : 0;
    }

private:
    kvtest::TempDir m_services;
    kvtest::ScopedEnv m_rootEnv{"KIVORA_SERVICE_ROOT", m_services.path()};
    std::unique_ptr<kvtest::Child> m_manager;
};

} // namespace stationtest
