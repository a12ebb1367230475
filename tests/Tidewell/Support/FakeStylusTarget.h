// A tracker target source made to order for the SDK core's tests: a pose
// the test sets (matrix, time stamp, validity, visibility) and, when asked
// for, button, tap and slider capabilities whose states the test sets.
#pragma once

#include "Tidewell/Tracker/TrackerInterfaces.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace tidewelltest {

// Answers the tracker target interfaces from plain public fields: a test writes a state, and the
// code under test reads it back through the virtual calls. The target source owns at most one
// button, one tap and one slider capability, chosen at construction, and lends them out as raw
// pointers through getCapability. Nothing here locks, so a test that changes a field while another
// thread polls must order the two itself.
class FakeButtons : public kivora::ITrackerButtonCapability {
public:
    explicit FakeButtons(int count) : pressed(size_t(std::max(count, 0)), false), count(count) {}
    int getNumButtons(int* out) override { return *out = count, 0; }
    // An id outside pressed reads as not pressed and still returns 0: with two buttons, ids -1 and
    // 2 both give false. Every call adds to reads, whatever the id.
    int isButtonPressed(int id, bool* out) override
    {
        ++reads;
        *out = id >= 0 && id < int(pressed.size()) && pressed[size_t(id)];
        return 0;
    }
    std::vector<bool> pressed;
    int count;
    int reads = 0;
};

class FakeTap : public kivora::ITrackerTapCapability {
public:
    int isTapPressed(bool* out) override { return *out = pressed, 0; }
    int setTapHoldThreshold(float) override { return 0; }
    int getTapHoldThreshold(float* out) override { return *out = 0.5f, 0; }
    bool pressed = false;
};

class FakeSlider : public kivora::ITrackerSliderCapability {
public:
    int isPressed(bool* out) override { return *out = false, 0; }
    int getPosition(float* a, float* b) override { return *a = 0.0f, *b = 0.0f, 0; }
};

class FakeTargetSource : public kivora::ITrackerTargetSource {
public:
    // buttons < 0: no button capability.
    explicit FakeTargetSource(int buttons = -1, bool tap = false, bool slider = false)
    {
        // The parameters hide the members of the same name, hence this->. Zero differs from a
        // negative count: 0 makes a capability that reports no buttons.
        if (buttons >= 0)
            this->buttons = std::make_unique<FakeButtons>(buttons);
        if (tap)
            this->tap = std::make_unique<FakeTap>();
        if (slider)
            this->slider = std::make_unique<FakeSlider>();
        // Identity matrix: i % 5 is 0 at 0, 5, 10 and 15, the diagonal.
        for (int i = 0; i < 16; ++i)
            matrix[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    }

    int getName(char* buffer, int size) override
    {
        if (!buffer || size <= 0)
            return -1;
        // strncpy adds no terminator when the name fills the space, so the last byte is set by
        // hand: size 4 gives "Sty".
        std::strncpy(buffer, "Stylus", size_t(size) - 1);
        buffer[size - 1] = '\0';
        return 0;
    }
    int getPose(float (*out)[16], double* time, bool* isValid) override
    {
        // All three outputs are written even when the pose is invalid; only isValid and the -1
        // tell the caller.
        std::memcpy(*out, matrix, sizeof matrix);
        *time = timestamp;
        *isValid = valid;
        return valid ? 0 : -1;
    }
    int setEnabled(bool v) override { return enabled = v, 0; }
    int isEnabled(bool* out) override { return *out = enabled, 0; }
    int isVisible(bool* out) override { return *out = visible, 0; }
    int getCapability(int type, int index, kivora::ITrackerCapability** out) override
    {
        *out = nullptr;
        if (index != 0)
            return -1;
        if (type == KV_CAPABILITY_TYPE_BUTTON)
            *out = buttons.get();
        else if (type == KV_CAPABILITY_TYPE_TAP)
            *out = tap.get();
        else if (type == KV_CAPABILITY_TYPE_SLIDER)
            *out = slider.get();
        // The pointer stays owned by this source and dies with it. An absent capability and an
        // unknown type both give null and -1.
        return *out ? 0 : -1;
    }
    int getNumCapabilities(int type, int* out) override
    {
        kivora::ITrackerCapability* c = nullptr;
        // The status can be ignored, because c stays null on failure.
        getCapability(type, 0, &c);
        return *out = c ? 1 : 0, 0;
    }
    int setMoveEventThresholds(float, float, float) override { return 0; }
    int getMoveEventThresholds(float* t, float* d, float* a) override
    {
        *t = *d = *a = 0.0f;
        return 0;
    }

    float matrix[16];
    double timestamp = 0.0;
    bool valid = true;
    bool visible = true;
    bool enabled = true;
    std::unique_ptr<FakeButtons> buttons;
    std::unique_ptr<FakeTap> tap;
    std::unique_ptr<FakeSlider> slider;
};

} // namespace tidewelltest
