/*
 * Builds a test rig from a product server and a tracker manager that share the temporary folder
 * dir. Stylus input goes in on the server side, through stylus(), and the tests see the manager
 * side through the device and target sources while updateUntil() drives the updates. The accessors
 * look their objects up on each call, so they follow a restarted server or a new manager. EventLog
 * copies delivered events under a mutex, so a test can wait on them from another thread.
 */
#include "VexalPluginTestSupport.h"

#include "KvServerBase/Board/BfinPacket.h"
#include "KvVexalBase/IpcRecords.h"
#include "KvVexalBase/TrackingRecords.h"
#include "Tidewell/Tracker/TrackerDevice.h"
#include "Tidewell/Tracker/TrackerTarget.h"

#include <cmath>
#include <cstring>

namespace vexaltest {

std::string vexalConfig(const std::string& plugin)
{
    // All four platform and build slots name the same file, so the choice of slot makes no
    // difference.
    return "devices:\n"
           "  - name: KVVexal\n"
           "    type: KVVexalDeviceType\n"
           "    plugins:\n"
           "      win32:\n"
           "        debug: " + plugin + "\n"
           "        release: " + plugin + "\n"
           "      win64:\n"
           "        debug: " + plugin + "\n"
           "        release: " + plugin + "\n"
           "targets:\n"
           "  - name: Glasses\n"
           "    deviceName: KVVexal\n"
           "    type: HEAD\n"
           "  - name: Stylus\n"
           "    deviceName: KVVexal\n"
           "    type: PRIMARY\n";
}

// For i = 0, j = 3, in[12] lands in out[3]: a translation held in elements 12 to 14 moves to 3, 7
// and 11, the layout of rowMajorPose().
Pose transposed(const float (&in)[16])
{
    Pose out{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out[size_t(4 * i + j)] = in[4 * j + i];
    return out;
}

Pose asPose(const float (&in)[16])
{
    Pose out{};
    // in is a reference to an array, so sizeof gives all 16 floats, not a pointer's size.
    std::memcpy(out.data(), in, sizeof in);
    return out;
}

// turn is in radians about the z axis; 0 leaves the identity rotation.
Pose rowMajorPose(float x, float y, float z, float turn)
{
    const float c = std::cos(turn), s = std::sin(turn);
    return {c, -s, 0, x, s, c, 0, y, 0, 0, 1, z, 0, 0, 0, 1};
}

VexalFixture::VexalFixture()
{
    startServer();
}

VexalFixture::~VexalFixture()
{
    // The manager goes first, so its plug-in objects never outlive the server.
    destroyManager();
    stopServer();
}

void VexalFixture::startServer()
{
    m_server = std::make_unique<sctest::ProductServer>(dir);
    // Known stylus with three buttons: the system client then accepts its
    // state, LED and motor answers. The user lets the LED and motor run.
    stylus().setStylusType(9);
    kvtest::writeFile(dir.file("UserSettings.xml"),
                      R"(<Settings><User stylus_led_enabled="true" stylus_motor_enabled="true"/></Settings>)");
    stylus().applyUserSettings(dir.file("UserSettings.xml").c_str());
}

void VexalFixture::stopServer()
{
    if (m_server)
        m_server->quit();
    m_server.reset();
}

kivora::TrackerManager& VexalFixture::makeManager(const std::string& config)
{
    // The earlier manager must be gone before its configuration file is overwritten. The returned
    // reference lasts until the next makeManager() or destroyManager().
    destroyManager();
    kvtest::writeFile(dir.file("TrackerConfig.yml"), config);
    kivora::TrackerManager::Options options;
    options.configFiles = {dir.file("TrackerConfig.yml")};
    options.pluginFolders = {kvtest::binDir()};
    m_manager = std::make_unique<kivora::TrackerManager>(options);
    return *m_manager;
}

void VexalFixture::destroyManager()
{
    m_manager.reset();
}

mvr::IpcMsgHandlerServer& VexalFixture::handler() const
{
    return *dynamic_cast<mvr::IpcMsgHandlerServer*>(m_server->getMessageHandler());
}

mvr::StylusState& VexalFixture::stylus() const
{
    return *dynamic_cast<mvr::StylusState*>(handler().stylusState(0));
}

kivora::ITrackerDeviceSource* VexalFixture::device() const
{
    // Null without a manager or a device; glasses() and stylusTarget() make no such check and need
    // both.
    return m_manager && m_manager->getNumDevices() > 0 ? m_manager->getDevice(0)->getSource() : nullptr;
}

kivora::ITrackerTargetSource* VexalFixture::glasses() const
{
    return m_manager->getDevice(0)->findTarget("Glasses")->getSource();
}

kivora::ITrackerTargetSource* VexalFixture::stylusTarget() const
{
    return m_manager->getDevice(0)->findTarget("Stylus")->getSource();
}

void VexalFixture::giveStylusPose(float x, float y, float z, double time)
{
    mvr::StylusState& s = stylus();
    s.setAlgorithmIndex(0);
    s.updateWithGyroSamp(0, 0, 0, 1000);
    s.updateWithAccelSamp(0, 0, 16384, 1000);
    mvr::TrackingPoseRecord pose{};
    // Identity without translation: x, y and z enter only through the markers below.
    pose.pose[0] = pose.pose[5] = pose.pose[10] = pose.pose[15] = 1.0f;
    pose.time = time;
    pose.confidence = 0.9f;
    auto markers = std::make_unique<mvr::TrackingMarkersRecord>();
    std::memset(static_cast<void*>(markers.get()), 0, sizeof *markers);
    // Marker A is the one with the smaller height: the stylus position.
    const float positions[2][3] = {{x, y + 0.1f, z}, {x, y, z}};
    for (int i = 0; i < 2; ++i) {
        mvr::MarkerEntry& e = markers->entries[i];
        e.found = 1;
        e.index = e.index2 = i;
        std::memcpy(e.position, positions[i], sizeof e.position);
        e.foundValue = 1.0f;
    }
    markers->entriesWritten = 2;
    markers->entriesFound = 2;
    s.updateWithCameraSample(pose, *markers);
}

void VexalFixture::pressStylusButtons(uint32_t bits)
{
    mvr::BfinPacketBuffer packet{};
    packet.header.signature = 0x2D4D562D;
    packet.header.messageId = mvr::RespIdBoardData;
    packet.header.payloadLength = 4;
    // The board reports the buttons inverted.
    const uint32_t word = 7u - bits;
    std::memcpy(packet.payload, &word, sizeof word);
    stylus().updateWithBfinData(packet);
}

bool VexalFixture::updateUntil(const std::function<bool()>& done)
{
    return kvtest::waitFor([&] {
        // Updating before each check lets done() see the state of that update.
        m_manager->update();
        return done();
    });
}

void EventLog::onEvent(const void* source, const void* payload, void* userData)
{
    auto* log = static_cast<EventLog*>(userData);
    Entry entry{source, {}};
    // userData must be the EventLog and payload a whole event record. The record is copied, so
    // payload need not outlast the call; source is kept as a bare pointer.
    std::memcpy(&entry.record, payload, sizeof entry.record);
    std::lock_guard lock(log->m_lock);
    log->m_entries.push_back(entry);
}

std::vector<EventLog::Entry> EventLog::entries() const
{
    std::lock_guard lock(m_lock);
    return m_entries;
}

size_t EventLog::size() const
{
    std::lock_guard lock(m_lock);
    return m_entries.size();
}

bool EventLog::waitFor(int eventType, Entry& out) const
{
    return kvtest::waitFor([&] {
        // Locked afresh for each poll, so onEvent() can add entries in between. The scan starts at
        // the oldest entry and removes nothing: earlier events count, and a repeated call finds
        // the same one.
        std::lock_guard lock(m_lock);
        for (const Entry& e : m_entries) {
            if (int(e.record.eventType) == eventType) {
                out = e;
                return true;
            }
        }
        return false;
    });
}

} // namespace vexaltest
