// The log viewer's fill of a 10 MiB log written by the process logger
// (KV_BENCH_LOG_MB changes the size): a refresh of the open document reads
// the file, formats the shown text and puts it into the window's text
// view. Beside it, in the same run, reading the same file with the log
// reader alone, and the document's read and format without the window.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <wx/app.h>
#include <wx/docview.h>

#include "Internal/Reporting/Logger.h"
#include "LogViewer/LogDocumentModel.h"
#include "LogViewer/LogViewerShell.h"

namespace {

namespace fs = std::filesystem;
using namespace kivora::logviewer;

// A log of at least the size asked, as a program of the system writes it:
// public and developer messages of every level from several functions.
std::string writeLog()
{
    const char* mb = std::getenv("KV_BENCH_LOG_MB");
    const std::uintmax_t size = (mb != nullptr ? std::strtoull(mb, nullptr, 10) : 10) * 1024 * 1024;
    const char* tmp = std::getenv("TMPDIR");
    const fs::path folder = fs::path(tmp && *tmp ? tmp : "/tmp") / ("kv-logviewer-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    kivora::Logger logger;
    logger.setLogDirectory(nullptr, nullptr, folder.string().c_str());
    const std::string path = logger.getLogFilePath();
    static const char* const kFunctions[] = {"mvr::IpcMsgHandlerServer::handleRequest",
                                             "mvr::BfinMessenger::threadWorker", "kivora::viewers::tick",
                                             "mvr::VexalClient::Start"};
    // The logger starts a new file once one holds 10 MiB: at that size a
    // file is as large as the logger makes it.
    for (long i = 0;; ++i) {
        std::error_code ec;
        if (const auto written = fs::file_size(path, ec); !ec && written >= size)
            break;
        const int developer = i % 3 == 0 ? kivora::LOG_PUBLIC : kivora::LOG_DEVELOPER;
        const int level = int(i % 7 == 0 ? kivora::LOG_ERROR : i % 5 == 0 ? kivora::LOG_WARN : kivora::LOG_STATUS);
        logger.logMessage("src/KvServerBase/Clients/IpcMsgHandlerServer.cpp", int(100 + i % 400), kFunctions[i % 4],
                          developer, level, false, "Client %ld asked for record %ld; answered in %.3f ms from camera %ld",
                          i % 17, i, 0.125 * double(i % 97), i % 4);
    }
    return path;
}

const std::string& logPath()
{
    static const std::string path = writeLog();
    return path;
}

void BM_ReadLogFile(benchmark::State& state)
{
    std::int64_t records = 0;
    for (auto _ : state) {
        kivora::LogLine** lines = nullptr;
        int count = 0;
        if (!kivora::Logger::readLogFile(logPath().c_str(), &lines, &count)) {
            state.SkipWithError("the log cannot be read");
            return;
        }
        records = count;
        kivora::Logger::freeLogLines(&lines, count);
    }
    state.counters["records"] = double(records);
    state.counters["file_bytes"] = double(fs::file_size(logPath()));
}

void BM_DocumentReadAndFormat(benchmark::State& state)
{
    LogDocumentModel model;
    for (auto _ : state) {
        if (!model.open(logPath())) {
            state.SkipWithError("the log cannot be opened");
            return;
        }
        benchmark::DoNotOptimize(model.text().data());
    }
    state.counters["text_bytes"] = double(model.text().size());
}

// Opens the log in the viewer; the refresh of the open document, with
// `layout` also the toolkit's line layout of the whole text, which it does
// in the background, a slice at a time, while the window goes on working.
void fill(benchmark::State& state, bool layout)
{
    CLogViewerApp* app = theApp();
    wxDocument* opened = app->docManager()->CreateDocument(wxString::FromUTF8(logPath()), wxDOC_SILENT);
    auto* doc = dynamic_cast<CLogViewerDoc*>(opened);
    CLogViewerView* view = doc ? dynamic_cast<CLogViewerView*>(doc->GetFirstView()) : nullptr;
    if (!view || !view->text()) {
        state.SkipWithError("the log viewer did not open the log");
        return;
    }
    wxTheApp->Yield(true);
    for (auto _ : state) {
        doc->Refresh();
        if (layout)
            wxTheApp->Yield(true);
    }
    state.counters["shown_chars"] = double(view->text()->GetLastPosition());
    doc->Close();
    doc->DeleteAllViews();
    wxTheApp->Yield(true);
}

void BM_LogViewerFill(benchmark::State& state) { fill(state, false); }
void BM_LogViewerFillAndLayout(benchmark::State& state) { fill(state, true); }

BENCHMARK(BM_ReadLogFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DocumentReadAndFormat)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_LogViewerFill)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_LogViewerFillAndLayout)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

// The benchmarks run with the viewer's application and main window up, as
// the program has them when it opens a file.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    auto* app = new CLogViewerApp;
    wxApp::SetInstance(app);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "LogViewerBench: no display (run it under Xvfb)\n");
        return 1;
    }
    app->SetExitOnFrameDelete(false);
    if (!app->InitInstance({})) {
        std::fprintf(stderr, "LogViewerBench: the main window cannot be made\n");
        wxEntryCleanup();
        return 1;
    }
    std::error_code ec;
    std::fprintf(stderr, "LogViewerBench: %s, %ju bytes\n", logPath().c_str(), std::uintmax_t(fs::file_size(logPath(), ec)));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (wxWindow* frame = app->frame())
        frame->Destroy();
    wxTheApp->Yield(true);
    app->ExitInstance();
    wxEntryCleanup();
    fs::remove_all(fs::path(logPath()).parent_path(), ec);
    return 0;
}
