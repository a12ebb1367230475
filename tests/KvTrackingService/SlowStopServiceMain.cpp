// The tracking service host whose teardown takes 6.5 s, longer than the
// 5 s wait hint it reports, for the tests of stop and restart.
#include <chrono>
#include <thread>

#include "KvTrackingService/TrackingServiceHost.h"

int main(int argc, char** argv)
{
    mvr::TrackingServiceOptions options;
    options.beforeServerDestroyed = [] { std::this_thread::sleep_for(std::chrono::milliseconds(6500)); };
    return mvr::runTrackingService(argc, argv, options);
}
