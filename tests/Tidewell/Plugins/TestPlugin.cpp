// Test plug-ins of the plug-in protocol, one shared object per variant
// (chosen by a KV_TEST_PLUGIN_<VARIANT> definition), named by
// KV_TEST_PLUGIN_NAME:
//   ALPHA        registers "Widget" and "Gadget"; at shutdown tries to
//                register again with the source it kept from initialize
//   BETA         registers "Widget" as well
//   NOINIT       has no kvPluginInitialize
//   FAILINIT     registers nothing and returns -1
//   NULLDESTROY  registers "Broken" without a destroy and "NoCreate"
//                without a create
//   NOSHUTDOWN   registers "Widget"; has no kvPluginShutdown
//   THROWING     registers "Widget", then throws
#include "TestPluginObject.h"

#include "Tidewell/Plugins/KVPlugin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

void journal(const std::string& line)
{
    const char* path = std::getenv(KV_TEST_PLUGIN_JOURNAL_VARIABLE);
    if (!path)
        return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s %s\n", KV_TEST_PLUGIN_NAME, line.c_str());
        std::fclose(f);
    }
}

int g_serial = 0;
KVPluginRegisterObjectFunc g_register = nullptr;
const KVPluginRegistrationSource* g_source = nullptr;

template <const char* Type> void* create()
{
    auto* object = new KvTestPluginObject{};
    std::snprintf(object->plugin, sizeof object->plugin, "%s", KV_TEST_PLUGIN_NAME);
    std::snprintf(object->type, sizeof object->type, "%s", Type);
    object->serial = ++g_serial;
    journal(std::string("create ") + Type + " " + std::to_string(object->serial));
    return object;
}

[[maybe_unused]] void destroy(void* p)
{
    auto* object = static_cast<KvTestPluginObject*>(p);
    journal(std::string("destroy ") + object->type + " " + std::to_string(object->serial));
    delete object;
}

constexpr char kWidget[] = "Widget";
constexpr char kGadget[] = "Gadget";

[[maybe_unused]] int registerType(const char* name, KVPluginCreateFunc createFn,
                                  KVPluginDestroyFunc destroyFn)
{
    const KVPluginRegistrationParams params{1, 0, 1, createFn, destroyFn};
    const int result = g_register(name, g_source, &params);
    journal(std::string("register ") + name + " -> " + std::to_string(result));
    return result;
}

} // namespace

#ifndef KV_TEST_PLUGIN_NOINIT
extern "C" KV_PLUGIN_EXPORT int kvPluginInitialize(const KVPluginServices* services)
{
    journal("init");
    g_register = services->registerObject;
    g_source = services->registrationSource;
#if defined(KV_TEST_PLUGIN_ALPHA)
    registerType(kWidget, &create<kWidget>, &destroy);
    registerType(kGadget, &create<kGadget>, &destroy);
    return 0;
#elif defined(KV_TEST_PLUGIN_BETA) || defined(KV_TEST_PLUGIN_NOSHUTDOWN)
    return registerType(kWidget, &create<kWidget>, &destroy);
#elif defined(KV_TEST_PLUGIN_FAILINIT)
    return -1;
#elif defined(KV_TEST_PLUGIN_NULLDESTROY)
    registerType("Broken", &create<kWidget>, nullptr);
    registerType("NoCreate", nullptr, &destroy);
    return 0;
#elif defined(KV_TEST_PLUGIN_THROWING)
    registerType(kWidget, &create<kWidget>, &destroy);
    throw std::runtime_error("initialize failed");
#else
#error "no test plug-in variant"
#endif
}
#endif

#ifndef KV_TEST_PLUGIN_NOSHUTDOWN
extern "C" KV_PLUGIN_EXPORT int kvPluginShutdown()
{
    journal("shutdown");
#if defined(KV_TEST_PLUGIN_ALPHA)
    // The source was valid only during initialize.
    if (g_register)
        registerType("Late", &create<kWidget>, &destroy);
#endif
    return 0;
}
#endif
