/*
 * Runs the calibration wizard as a loop of modal pages. runCalibrationWizard makes the page for
 * the current index, shows it and takes the next index from its return code, so the pages decide
 * the path. Index 0 starts the processing, and the pages share one sceneProcessing, which is
 * deleted after the loop. Coming back to index 0 begins another unit: clearScratchCalibration then
 * empties the scratch folder of calibration files, except the start-up files named in the
 * arguments.
 */
#include "ManufacturingCalibration/CalibrationWizard.h"

#include "Calibration/CalibrationStartup.h"
#include "Internal/Common/FeatureFlags.h"
#include "Internal/Common/Helpers.h"
#include "Internal/Reporting/Logger.h"
#include "ManufacturingCalibration/WizardPages.h"

#include <strings.h>

#include <filesystem>
#include <memory>
#include <set>

namespace kivora::calibration {

namespace {

bool hasExtension(const std::filesystem::path& path, const char* extension)
{
    return strcasecmp(path.extension().string().c_str(), extension) == 0;
}

// The start-up file a name from the command line means in the folder.
std::string inFolder(const std::string& folder, const std::string& name)
{
    if (name.empty())
        return {};
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::path(name).is_absolute()
                                           ? std::filesystem::path(name)
                                           : std::filesystem::path(folder) / name;
    // Resolves "./a.xml" and "a.xml" to the same string, so that the keep set compares files and
    // not spellings. The weak form also accepts a file that does not exist.
    return std::filesystem::weakly_canonical(path, ec).string();
}

} // namespace

CalibrationFiles commandLineFiles(const std::vector<std::string>& arguments)
{
    // applyCalibrationArguments fills both objects, but only the file names are wanted here.
    Trevane::StartupParams ignored;
    CalibrationFiles files;
    applyCalibrationArguments(arguments, ignored, files);
    return files;
}

void clearScratchCalibration(Trevane::SceneProcessing* sceneProcessing, const std::string& scratchFolder,
                             const CalibrationFiles& files)
{
    if (!scratchFolder.empty()) {
        // The start-up files stay: the next unit (other cameras, a new start)
        // begins from them.
        std::set<std::string> keep;
        for (const std::string* name :
             {&files.completeParams, &files.rawCalibration, &files.startupArguments})
            if (!name->empty())
                keep.insert(inFolder(scratchFolder, *name));
        std::error_code ec;
        for (const char* extension : {".xml", ".dat"}) {
            // With ec, a folder that cannot be opened gives an empty range instead of an
            // exception.
            for (const auto& entry : std::filesystem::directory_iterator(scratchFolder, ec)) {
                std::error_code fileError;
                if (!entry.is_regular_file(fileError) || !hasExtension(entry.path(), extension))
                    continue;
                if (keep.count(inFolder(scratchFolder, entry.path().string())))
                    continue;
                if (!std::filesystem::remove(entry.path(), fileError))
                    KV_WARN("Cannot delete %s: %s", entry.path().string().c_str(),
                            fileError.message().c_str());
            }
        }
    }
    if (sceneProcessing) {
        sceneProcessing->ClearAllCalibration();
        sceneProcessing->SetVelmoraSerialNumber("");
    }
}

int runCalibrationWizard(const WizardOptions& options)
{
    const std::string scratch = getKivoraScratchFolder(true);
    const std::string calibrated = getKivoraCalibratedFolder(true);
    Logger::getInstance()->setLogSubdirectory("MVVexal");
    const std::vector<std::string> arguments = options.arguments ? *options.arguments : processArguments();
    const CalibrationFiles files = commandLineFiles(arguments);
    Clock& clock = options.clock ? *options.clock : Clock::system();

    Trevane::SceneProcessing* sceneProcessing = nullptr;
    std::vector<int> cameras;
    int pageIndex = 0;
    int passes = 0;
    // Pages are 0 to 7. An index of 8 ends the loop, which is how a failed start and a cancelled
    // page both leave it.
    while (pageIndex <= 7) {
        ++passes;
        PageBase* page = nullptr;
        switch (pageIndex) {
        case 0: {
            setMarlixAcquisitionImages(1, true);
            if (!startCalibrationProcessing(sceneProcessing, cameras, scratch.c_str(), nullptr, nullptr,
                                            &arguments, options.timing)) {
                KV_ERROR("The calibration could not start in %s.", scratch.c_str());
                pageIndex = 8;
                continue;
            }
            // passes counts every page shown, so at index 0 it is above 1 only on a return. The
            // first start keeps what the scratch folder holds.
            if (passes > 1)
                clearScratchCalibration(sceneProcessing, scratch, files);
            if (Trevane::ImageAcquisition* acq = sceneProcessing->GetImageAcquisition()) {
                bool ready = acq->Ready();
                // Waits at most readyPolls times readyPollMs: 3 polls of 100 ms make 300 ms. If
                // the cameras are still not ready, the page opens anyway and the camera list is
                // left as it was.
                for (int poll = 0; !ready && poll < options.readyPolls; ++poll) {
                    clock.sleepMs(options.readyPollMs);
                    ready = acq->Ready();
                }
                if (ready)
                    cameras = acq->AvailableCameras();
            }
            page = new PageSerialNumber(sceneProcessing, scratch);
            break;
        }
        case 1:
        case 2:
        case 3:
        case 4:
            page = new PageIntrinsic(sceneProcessing, pageIndex, scratch);
            break;
        case 5:
            page = new PageExtrinsic(sceneProcessing, scratch);
            break;
        case 6:
            page = new PageWorld(sceneProcessing, scratch, calibrated, files);
            break;
        default:
            page = new PageNextUnit(sceneProcessing, scratch, options.gradientAvailable);
            break;
        }
        if (options.onPage)
            options.onPage(*page);
        const int code = page->ShowModal();
        page->destroyPage();
        // The low 16 bits hold the result and the high 16 bits the next index: (5 << 16) | kPageOk
        // leads to page 5. Any other result ends the wizard.
        pageIndex = (code & 0xFFFF) == kPageOk ? (code >> 16) & 0xFFFF : 8;
    }
    // Each page was given this pointer, so it is deleted only after the last page is destroyed.
    delete sceneProcessing; // stops the cameras
    return 0;
}

} // namespace kivora::calibration
