// The plug-in protocol of the SDK core. A plug-in is a shared library that
// exports two plain functions:
//
//   extern "C" int kvPluginInitialize(const KVPluginServices* services);
//   extern "C" int kvPluginShutdown();            // optional
//
// kvPluginInitialize registers each object type the plug-in offers by
// calling services->registerObject(typeName, services->registrationSource,
// &params) once per type. The registration source is valid only during
// that call. kvPluginShutdown is called once before the library is freed.
// Objects are made with params.create and destroyed with params.destroy,
// so every object is freed by the library that made it.
//
// Plain records, natural alignment; sizes are those of 64-bit builds.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Identifies the manager and the plug-in being loaded; opaque to plug-ins.
struct KVPluginRegistrationSource;

typedef void* (*KVPluginCreateFunc)(void);
typedef void (*KVPluginDestroyFunc)(void* object);

typedef struct KVPluginRegistrationParams {
    int versionMajor; // 1
    int versionMinor; // 0
    int reserved;     // plug-ins set 1; copied, never read
    KVPluginCreateFunc create;
    KVPluginDestroyFunc destroy;
} KVPluginRegistrationParams;

// 0 registered, -1 refused.
typedef int (*KVPluginRegisterObjectFunc)(const char* objectType,
                                          const struct KVPluginRegistrationSource* source,
                                          const KVPluginRegistrationParams* params);

typedef struct KVPluginServices {
    int apiVersionMajor; // 1
    int apiVersionMinor; // 0
    const struct KVPluginRegistrationSource* registrationSource;
    KVPluginRegisterObjectFunc registerObject;
} KVPluginServices;

typedef int (*KVPluginInitializeFunc)(const KVPluginServices* services);
typedef int (*KVPluginShutdownFunc)(void);

#define KV_PLUGIN_INITIALIZE_NAME "kvPluginInitialize"
#define KV_PLUGIN_SHUTDOWN_NAME "kvPluginShutdown"

// Marks a plug-in's exported functions.
#define KV_PLUGIN_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
}

static_assert(sizeof(KVPluginServices) == 24 && offsetof(KVPluginServices, registrationSource) == 8 &&
                  offsetof(KVPluginServices, registerObject) == 16,
              "services record layout");
static_assert(sizeof(KVPluginRegistrationParams) == 32 &&
                  offsetof(KVPluginRegistrationParams, reserved) == 8 &&
                  offsetof(KVPluginRegistrationParams, create) == 16 &&
                  offsetof(KVPluginRegistrationParams, destroy) == 24,
              "registration record layout");
#endif
