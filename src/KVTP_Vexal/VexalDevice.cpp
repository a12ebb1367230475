/*
 * Owns one system client session and the targets that read from it. initialize opens the session
 * and builds the targets on it, captureTargets then refreshes them, and getTarget hands out
 * pointers that the device keeps owning. The targets hold the raw session handle, so the session
 * has to outlive them; the destructor tears down in that order.
 */
#include "VexalDevice.h"

#include "VexalNames.h"
#include "VexalTarget.h"

#include "Tidewell/SystemClientStub/SystemClientStub.h"

#include <new>
#include <vector>

struct VexalDevice::Private {
    bool enabled = false;
    SystemClientHandle session = nullptr;
    kivora::ITrackerEventDispatcher* dispatcher = nullptr;
    std::vector<VexalTarget*> targets;
};

VexalDevice::VexalDevice() : d(std::make_unique<Private>()) {}

VexalDevice::~VexalDevice()
{
    for (VexalTarget* target : d->targets)
        delete target;
    d->targets.clear();
    disconnect();
}

int VexalDevice::connect()
{
    // A valid handle counts as connected without asking the server again, because this method
    // keeps no session that failed to connect.
    if (scIsValidHandle(d->session))
        return 0;
    d->session = scCreateSystemClient(kClientName);
    if (!scIsValidHandle(d->session)) {
        d->session = nullptr;
        return -1;
    }
    bool connected = false;
    if (scIsConnected(d->session, &connected) == SCTW_OK && connected)
        return 0;
    char errorText[1024] = {};
    scConnectWithError(d->session, nullptr, sizeof errorText, errorText);
    // Success is read back with scIsConnected, not taken from the connect call. The reset keeps an
    // earlier answer from standing in when that query fails.
    connected = false;
    if (scIsConnected(d->session, &connected) == SCTW_OK && connected)
        return 0;
    scDestroySystemClient(d->session);
    d->session = nullptr;
    return -1;
}

int VexalDevice::disconnect()
{
    if (!scIsValidHandle(d->session))
        return -1;
    const int status = scDestroySystemClient(d->session);
    d->session = nullptr;
    return status;
}

int VexalDevice::initialize(const kivora::KVTrackerServices* services)
{
    // Targets are made once; a second initialize would orphan the first.
    if (!services || !d->targets.empty())
        return -1;
    // Stored before the targets are built, since each one copies the pointer in its constructor.
    d->dispatcher = services->dispatcher;
    // A failure here or below leaves the target list empty, so initialize can be called again.
    if (connect() != 0)
        return -1;
    VexalTarget* glasses = nullptr;
    VexalTarget* stylus = nullptr;
    try {
        glasses = new VexalGlassesTarget(d->session, d->dispatcher);
        stylus = new VexalStylusTarget(d->session, d->dispatcher);
    } catch (const std::bad_alloc&) {
        // When the stylus cannot be allocated, glasses already has a handler on the session and
        // must go before it. When glasses itself failed, the pointer is null and delete does
        // nothing.
        delete glasses;
        disconnect();
        return -1;
    }
    d->targets.push_back(glasses);
    d->targets.push_back(stylus);
    return 0;
}

int VexalDevice::captureTargets()
{
    // Each target's result is dropped: one that is disabled or unreadable has cleared its own
    // state and does not stop the others.
    for (VexalTarget* target : d->targets)
        target->update();
    return 0;
}

int VexalDevice::getName(char* buffer, int size)
{
    return vexalplugin::copyName(buffer, size, kName);
}

int VexalDevice::setEnabled(bool enabled)
{
    if (!scIsValidHandle(d->session))
        return -1;
    // The device's flag starts false while the targets start enabled, so setEnabled(false) on a
    // fresh device returns 0 without reaching them.
    if (enabled == d->enabled)
        return 0;
    for (VexalTarget* target : d->targets)
        target->setEnabled(enabled);
    d->enabled = enabled;
    return 0;
}

int VexalDevice::isEnabled(bool* out)
{
    if (!out)
        return -1;
    *out = d->enabled;
    return 0;
}

int VexalDevice::getTarget(int index, kivora::ITrackerTargetSource** out)
{
    if (!out || index < 0 || static_cast<size_t>(index) >= d->targets.size())
        return -1;
    *out = d->targets[static_cast<size_t>(index)];
    return 0;
}

int VexalDevice::getNumTargets(int* out)
{
    if (!out)
        return -1;
    *out = static_cast<int>(d->targets.size());
    return 0;
}
