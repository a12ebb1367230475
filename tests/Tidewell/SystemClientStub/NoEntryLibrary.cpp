// A shared object that carries a system client library's file name but not
// its entry point.
#define KV_EXPORT extern "C" __attribute__((visibility("default")))

KV_EXPORT int noEntryLibraryMarker()
{
    return 42;
}
