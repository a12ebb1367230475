// The camera scene's stylus as the board's inertial sensors feel it, so that
// the markers the cameras see and the inertial samples the board streams
// describe one motion: the stylus filter of the server can then acquire and
// track it as it would a real stylus.
#pragma once

#include "BoardSimulator/BoardSimulator.h"
#include "Platform/Camera/Scene.h"
#include "StylusSimulator/SyntheticStylus.h"

#include <functional>

namespace kvsim {

// The stylus target of a scene in the stylus filter's terms: the body origin
// is the stylus's inertial frame, the world is the frame of the tracking
// records ((x, z, -y) of the scene's display frame), where the filter takes
// the specific force of gravity at rest along +x.
class SceneStylusMotion : public kivora::sim::StylusMotion {
public:
    explicit SceneStylusMotion(kivora::platform::scene::PosePath path);
    kivora::sim::StylusKinematics at(double t) const override;

private:
    kivora::platform::scene::PosePath m_path;
};

// The stylus type a board with the scene's stylus reports. The server takes
// the stylus's marker geometry from the type; the scene's stylus has that of
// this type (markers 0.143 m apart, the front one 0.0963 m before the
// inertial sensor), so the markers the cameras see fit what the board says.
constexpr int32_t kSceneStylusType = 4;

// Seconds of scene time now.
using SceneClock = std::function<double()>;

// The shared scene time (KIVORA_SCENE_EPOCH_NS) when it is set, otherwise
// the seconds since this call.
SceneClock defaultSceneClock();

// The resting stylus's stream (touch strip, station accelerometer) with the
// stylus accelerometer and gyroscope (id 3) of the scene's stylus target
// (the target named "stylus") at the clock's scene time, with a count or two
// of sensor noise, and a jolt in the sample after each of the target's
// landings on the display. Without a stylus target the resting stylus is
// returned.
SensorSource sceneStylusSource(const kivora::platform::scene::Scene& scene, SceneClock clock = defaultSceneClock());

}  // namespace kvsim
