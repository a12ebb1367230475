/*
 * Offers the driver's quad-buffer stereo extension to this layer's Direct3D 10 and 11 devices. A
 * caller goes from findLoadedModule to symbol, casts the address back to CreateExtensionFn, and
 * asks the extension it creates for interface number 2, which switches stereo on the device. Each
 * of these steps reads DriverSettings::current() anew, so a changed setting can refuse a later
 * step after earlier ones succeeded. The objects hold their device weakly and keep no stereo state
 * of their own: the switch and the line offset live in the device.
 */
#include "Platform/Graphics/AmdExtension.h"

#include "Platform/Graphics/Direct3D.h"
#include "Platform/Graphics/DriverSettings.h"

#include <algorithm>

namespace kivora::platform::graphics::amd {

namespace {

class QuadBufferStereoImpl : public QuadBufferStereo {
public:
    explicit QuadBufferStereoImpl(const std::shared_ptr<Device>& device) : m_device(device) {}

    Result enableQuadBufferStereo(bool enable) override
    {
        const std::shared_ptr<Device> device = m_device.lock();
        if (!device)
            return kFail;
        const DriverSettings settings = DriverSettings::current();
        if (!settings.amdEnableOk)
            return kFail;
        // Switching off also sets the offset to 0, so no old row offset stays behind in the
        // device.
        device->setQuadBufferStereo(enable, enable ? settings.amdLineOffset : 0);
        return kOk;
    }

    Result stereoDisplayModes(uint32_t format, uint32_t* count, ModeDesc* modes) override
    {
        if (!count)
            return kInvalidArgument;
        const std::shared_ptr<Device> device = m_device.lock();
        if (!device || !device->quadBufferStereo())
            return kFail;
        // With modes null the incoming *count is ignored and each match is counted. Otherwise it
        // is the capacity: with *count 2 and three matching modes, two are written, the loop stops
        // at the third, and *count stays 2 with kOk.
        uint32_t found = 0;
        for (const ModeDesc& mode : DriverSettings::current().amdStereoModes) {
            if (mode.format != format)
                continue;
            if (modes) {
                if (found == *count)
                    break;
                modes[found] = mode;
            }
            ++found;
        }
        *count = found;
        return kOk;
    }

    uint32_t lineOffset(SwapChain* swapChain) override
    {
        const std::shared_ptr<Device> device = m_device.lock();
        // A swap chain of another device gets 0, the same answer as stereo switched off.
        if (!device || !swapChain || swapChain->device() != device || !device->quadBufferStereo())
            return 0;
        return device->lineOffset();
    }

private:
    std::weak_ptr<Device> m_device;
};

class ExtensionImpl : public Extension {
public:
    explicit ExtensionImpl(const std::shared_ptr<Device>& device) : m_device(device) {}

    std::shared_ptr<ExtensionInterface> extensionInterface(unsigned number) override
    {
        if (number != kQuadBufferStereoInterface || !DriverSettings::current().amdQuadBufferInterface)
            return nullptr;
        const std::shared_ptr<Device> device = m_device.lock();
        if (!device)
            return nullptr;
        return std::make_shared<QuadBufferStereoImpl>(device);
    }

private:
    std::weak_ptr<Device> m_device;
};

Result createExtension(Object* object, std::shared_ptr<Extension>* extension, bool direct3D11)
{
    if (!extension)
        return kInvalidArgument;
    extension->reset();
    // A null object also ends here, since the cast of a null pointer gives null.
    auto* device = dynamic_cast<Device*>(object);
    if (!device)
        return kInvalidArgument;
    // as() lets a Direct3D 11.1 device pass for 11; the Direct3D 10 entry takes an exact match
    // only.
    const bool matches = direct3D11 ? device->as(DeviceApi::Direct3D11) != nullptr
                                    : device->api() == DeviceApi::Direct3D10;
    if (!matches)
        return kInvalidArgument;
    if (!DriverSettings::current().amdCreateOk)
        return kFail;
    *extension = std::make_shared<ExtensionImpl>(device->shared());
    return kOk;
}

Result createExtension11(Object* device, std::shared_ptr<Extension>* extension)
{
    return createExtension(device, extension, true);
}

Result createExtension10(Object* device, std::shared_ptr<Extension>* extension)
{
    return createExtension(device, extension, false);
}

std::string lower(std::string text)
{
    // The lambda takes unsigned char because tolower is undefined for negative values other than
    // EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

void* LoadedModule::symbol(const std::string& name) const
{
    const DriverSettings settings = DriverSettings::current();
    // A listed name is not enough: one that matches neither entry below still gives null.
    if (!settings.amdExtensionLoaded ||
        std::find(settings.amdEntries.begin(), settings.amdEntries.end(), name) == settings.amdEntries.end())
        return nullptr;
    if (name == "AmdDxExtCreate11")
        return reinterpret_cast<void*>(&createExtension11);
    if (name == "AmdDxExtCreate")
        return reinterpret_cast<void*>(&createExtension10);
    return nullptr;
}

const LoadedModule* findLoadedModule(const std::string& name)
{
    // The module has no state, so one static object serves each caller and its address stays valid
    // until exit.
    static const LoadedModule module;
    if (lower(name) != "atidxx64.dll" || !DriverSettings::current().amdExtensionLoaded)
        return nullptr;
    return &module;
}

}  // namespace kivora::platform::graphics::amd
