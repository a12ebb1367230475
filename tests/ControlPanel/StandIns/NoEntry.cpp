// A loadable library without the entry points the control panel looks for.
extern "C" __attribute__((visibility("default"))) int kvNotAnEntry()
{
    return 42;
}
