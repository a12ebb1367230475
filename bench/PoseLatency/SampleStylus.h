// The pose-latency server's stylus state. Its own translation unit: the
// product's stylus state and the system client name some record sizes alike.
#pragma once

#include "KvServerBase/ServerNeighbours.h"

#include <memory>

class SampleStylus {
public:
    virtual ~SampleStylus() = default;
    // A product stylus state whose pose is that of the last camera sample.
    virtual mvr::ServerStylusState& state() = 0;
    // Forgets the pose: the stylus no longer moves.
    virtual void clear() = 0;
};

std::unique_ptr<SampleStylus> makeSampleStylus();
