// Desktop input injection: the mouse wheel that the stylus touch strip
// drives. Wheel amounts are in units of 120 per notch, positive away from
// the user (scroll up).
#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace kivora::platform {

class InputInjector {
public:
    virtual ~InputInjector() = default;
    // One wheel input; false when the desktop did not take it.
    virtual bool injectMouseWheel(int amount) = 0;
    // "uinput", "xtest" or "recorder".
    virtual const char* kind() const = 0;
};

// Keeps every wheel amount instead of injecting it (tests, machines
// without a desktop input device).
class InputRecorder : public InputInjector {
public:
    bool injectMouseWheel(int amount) override;
    const char* kind() const override { return "recorder"; }
    std::vector<int> wheelAmounts() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<int> m_amounts;
};

// A virtual wheel mouse on /dev/uinput; null when the device cannot be made.
std::unique_ptr<InputInjector> openUinputInjector();
// Wheel buttons through the X test extension of $DISPLAY; null without a
// display or the X libraries.
std::unique_ptr<InputInjector> openXTestInjector();
// uinput, else XTest, else a recorder.
std::unique_ptr<InputInjector> createInputInjector();

}  // namespace kivora::platform
