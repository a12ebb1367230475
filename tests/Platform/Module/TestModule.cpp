// A module for the loader test.
extern "C" __attribute__((visibility("default"))) int kvTestModuleAnswer()
{
    return 42;
}
