// KvGenerateTrevaneCameraList64 [-2CAM=TRUE|1] [-OUTFILE=path]
#include "CameraListGenerator/CameraListGenerator.h"

// Passes the arguments after the program name to the generator and returns its result as exit
// code.
int main(int argc, char** argv)
{
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        if (argv[i])
            arguments.push_back(argv[i]);
    return kivora::cameralist::runCameraListGenerator(arguments, stdout, stderr);
}
