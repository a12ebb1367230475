/*
 * Copies a plug-in device's name and wraps its targets once, at construction; lookups then run
 * over that fixed list, while the enabled state is asked of the plug-in object on each call.
 */
#include "Tidewell/Tracker/TrackerDevice.h"

#include "Tidewell/Tracker/TrackerInterfaces.h"
#include "Tidewell/Tracker/TrackerTarget.h"

#include <cstring>

namespace kivora {

TrackerDevice::TrackerDevice(ITrackerDeviceSource* source) : m_source(source)
{
    if (!m_source)
        return;
    m_source->getName(m_name, int(sizeof m_name));
    // The plug-in fills the buffer, so the last byte is forced to zero: name comparisons then stop
    // within the 256 bytes whatever it wrote.
    m_name[sizeof m_name - 1] = '\0';
    int count = 0;
    m_source->getNumTargets(&count);
    for (int i = 0; i < count; ++i) {
        ITrackerTargetSource* target = nullptr;
        m_source->getTarget(i, &target);
        // A missing target is skipped, which shifts later indexes: if plug-in target 1 of 0..2 is
        // missing, target 2 becomes wrapper 1.
        if (target)
            m_targets.push_back(std::make_unique<TrackerTarget>(this, target));
    }
}

TrackerDevice::~TrackerDevice() = default;

void TrackerDevice::setEnabled(bool enabled)
{
    if (m_source)
        m_source->setEnabled(enabled);
}

bool TrackerDevice::isEnabled() const
{
    bool value = false;
    if (!m_source || m_source->isEnabled(&value) != 0)
        return false;
    return value;
}

void TrackerDevice::update()
{
    if (!isEnabled())
        return;
    // isEnabled is false for a null source, so m_source needs no check here.
    m_source->captureTargets();
    for (const auto& target : m_targets)
        target->update();
}

TrackerTarget* TrackerDevice::getTarget(int index) const
{
    return index >= 0 && index < getNumTargets() ? m_targets[size_t(index)].get() : nullptr;
}

TrackerTarget* TrackerDevice::findTarget(const char* name) const
{
    if (!name)
        return nullptr;
    for (const auto& target : m_targets) {
        if (std::strcmp(target->getName(), name) == 0)
            return target.get();
    }
    return nullptr;
}

} // namespace kivora
