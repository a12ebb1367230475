// The trackable file converter's run: checks the command line, connects to
// the tracking server as a client, waits until tracking runs, sends one
// conversion request and reports by its result whether the server answered.
// Every message goes to standard output with a line end and to the process
// log.
#pragma once

#include "KvClientBase/VexalClient.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kivora::tools {

// Results of a run (the program's exit codes).
enum ConverterResult : int {
    kConverterAnswered = 0,
    kConverterUsage = -1,
    kConverterEmptyName = -2,
    kConverterSourceMissing = -3,
    kConverterBadIndex = -4,
    kConverterClientNotStarted = -5,
    kConverterServerNotReady = -6,
    kConverterConnectException = -7,
    kConverterBadExtension = -8,
    kConverterNoAnswer = -9,
};

struct TrackableFileConverterOptions {
    int readyWaitMs = 30000; // how long tracking may take to run
    int readyPollMs = 200;   // pause between readiness questions
    // Folder searched for a bare file name; empty: the program's own folder.
    std::string programFolder;
    // Makes the client; null: the product's client "ConvertTrackableFile".
    std::function<std::unique_ptr<mvr::VexalClient>()> makeClient;
};

// Prints and logs the usage text.
void PrintArgs();

// args: the command-line arguments after the program name.
int runTrackableFileConverter(const std::vector<std::string>& args,
                              const TrackableFileConverterOptions& options = TrackableFileConverterOptions());

} // namespace kivora::tools
