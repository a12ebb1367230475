// Registration of a detection plug-in's one object type: the create and
// destroy functions of its pattern window class and the registration
// record passed to the plug-in manager.
#pragma once

#include "Tidewell/Detection/StereoPatternWindow.h"
#include "Tidewell/Plugins/KVPlugin.h"

#include <new>

namespace kivora::lrdetect {

// The object handed out is the IStereoPatternWindow pointer itself, so
// the core may turn the untyped pointer straight back into one.
template <typename Window>
void* createPatternWindow()
{
    return static_cast<IStereoPatternWindow*>(new (std::nothrow) Window);
}

template <typename Window>
void destroyPatternWindow(void* object)
{
    delete static_cast<IStereoPatternWindow*>(object);
}

// Registers `objectType` with the services' registerObject and returns its
// result; -1 without services.
template <typename Window>
int registerPatternWindow(const KVPluginServices* services, const char* objectType)
{
    if (!services || !services->registerObject)
        return -1;
    static const KVPluginRegistrationParams params{1, 0, 1, &createPatternWindow<Window>,
                                                   &destroyPatternWindow<Window>};
    return services->registerObject(objectType, services->registrationSource, &params);
}

}  // namespace kivora::lrdetect
