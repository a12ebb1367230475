// KvTrackableFileConverter64 <source-file> [<trackable-index>]
#include "KvTrackableFileConverter/TrackableFileConverter.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    // Negative results reach the shell as their low eight bits.
    return kivora::tools::runTrackableFileConverter(args);
}
