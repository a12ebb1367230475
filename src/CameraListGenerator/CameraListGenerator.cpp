/*
 * Turns the connected cameras into an XML list of serial numbers, in one pass from arguments to
 * file. The camera scan only collects serials and irregularities; a separate check then decides
 * whether they make a list, so nothing touches the output path until the scan has passed. Ordering
 * relies on that check, because it indexes fixed entries. The text is built wholly in memory and
 * then written through a temporary file that replaces the target by rename.
 */
#include "CameraListGenerator/CameraListGenerator.h"

#include "Platform/Camera/CameraLibrary.h"

#include <tinyxml2.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivora::cameralist {

namespace {

// Matches by prefix, so the value is whatever follows the option and may be empty; `value` is left
// untouched when there is no match.
bool hasOption(const std::string& argument, const char* option, std::string& value)
{
    const size_t length = std::strlen(option);
    if (argument.size() < length || strncasecmp(argument.c_str(), option, length) != 0)
        return false;
    value = argument.substr(length);
    return true;
}

// The folder part of a path, "." for a bare name.
std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // A slash at position 0 is the root folder itself: "/list.xml" gives "/", where the plain
    // substring would be empty.
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

// A repeated option overrides the earlier one. Any -2CAM= value other than TRUE or 1 sets the flag
// back to false, and an empty -OUTFILE= replaces the default name, which the writer later refuses.
GeneratorOptions parseGeneratorOptions(const std::vector<std::string>& arguments)
{
    GeneratorOptions options;
    std::string value;
    for (const std::string& argument : arguments) {
        if (hasOption(argument, "-2CAM=", value))
            options.twoCameras = strcasecmp(value.c_str(), "TRUE") == 0 || value == "1";
        else if (hasOption(argument, "-OUTFILE=", value))
            options.outputFile = value;
    }
    return options;
}

// Needs the library initialised before the list is taken, hence the scan and wait first. Irregular
// cameras are recorded rather than ending the loop, so the shutdown at the end is still reached.
FoundCameras findCameraSerials(std::FILE* out)
{
    auto& manager = CameraLibrary::Singleton<CameraLibrary::CameraManager>::X();
    if (manager.AreCamerasShutdown())
        manager.ScanForCameras();
    if (!manager.AreCamerasInitialized())
        manager.WaitForInitialization();

    std::fprintf(out, "Cameras:\n");
    const CameraLibrary::CameraList list;
    FoundCameras found;
    found.byPosition.assign(size_t(list.Count()), 0);
    // Kept apart from the serials because 0 in byPosition already means that no camera was placed
    // there.
    std::vector<bool> placed(found.byPosition.size(), false);
    for (int j = 0; j < list.Count(); ++j) {
        CameraLibrary::Camera* camera = manager.GetCamera(list[j].UID());
        if (!camera) {
            found.unopened.push_back(j);
            continue;
        }
        // CameraIDs count from 1 and entries from 0: with four cameras, ID 4 goes to entry 3,
        // while IDs 0 and 5 give -1 and 4 and are rejected before they can index the vector.
        const int position = camera->CameraID() - 1;
        if (position < 0 || position >= int(found.byPosition.size())) {
            found.outOfRange.push_back(camera->CameraID());
            continue;
        }
        // A second camera with the same ID must not replace the first.
        if (placed[size_t(position)]) {
            found.repeated.push_back(camera->CameraID());
            continue;
        }
        placed[size_t(position)] = true;
        found.byPosition[size_t(position)] = camera->Serial();
        std::fprintf(out, "Camera #%d: ID: %2d SN: %8d\n", j, position, camera->Serial());
    }
    manager.Shutdown();
    return found;
}

// Reports only the first problem, and the count must be tested first: with exactly four entries,
// none unopened, repeated or out of range, each entry must have been filled once. The range
// message also relies on it when it names kCamerasNeeded as the upper limit.
std::string cameraListProblem(const FoundCameras& found)
{
    char text[160];
    if (found.byPosition.size() != size_t(kCamerasNeeded)) {
        std::snprintf(text, sizeof text, "Found %zu cameras, %d are needed", found.byPosition.size(),
                      kCamerasNeeded);
    } else if (!found.unopened.empty()) {
        std::snprintf(text, sizeof text, "Camera #%d could not be opened", found.unopened.front());
    } else if (!found.repeated.empty()) {
        std::snprintf(text, sizeof text, "Camera ID %d was given to more than one camera",
                      found.repeated.front());
    } else if (!found.outOfRange.empty()) {
        std::snprintf(text, sizeof text, "Camera ID %d lies outside 1 to %d", found.outOfRange.front(),
                      kCamerasNeeded);
    } else {
        return {};
    }
    return text;
}

// Serials 11, 22, 33, 44 by position become 11, 44, 33, 22, or 44, 33 for two cameras. The size
// test protects the fixed indices; another size gives an empty list.
std::vector<int> orderCameraList(const std::vector<int>& byPosition, bool twoCameras)
{
    if (byPosition.size() != size_t(kCamerasNeeded))
        return {};
    if (twoCameras)
        return {byPosition[3], byPosition[2]};
    return {byPosition[0], byPosition[3], byPosition[2], byPosition[1]};
}

// The document owns the nodes it creates, so nothing is freed here. A list of 11, 44 yields IDX_0
// holding 11 and IDX_1 holding 44.
std::string cameraListXml(const std::vector<int>& list)
{
    tinyxml2::XMLDocument doc;
    doc.InsertEndChild(doc.NewDeclaration("xml version=\"1.0\" encoding=\"utf-8\""));
    tinyxml2::XMLElement* root = doc.NewElement("CAMERA_LIST");
    root->SetAttribute("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
    root->SetAttribute("xmlns:xsd", "http://www.w3.org/2001/XMLSchema");
    root->SetAttribute("type_id", "std-vector-int");
    doc.InsertEndChild(root);
    for (size_t i = 0; i < list.size(); ++i) {
        tinyxml2::XMLElement* entry = doc.NewElement(("IDX_" + std::to_string(i)).c_str());
        entry->SetText(list[i]);
        root->InsertEndChild(entry);
    }
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    return printer.CStr();
}

bool writeCameraListFile(const std::string& path, const std::string& text, std::string& error)
{
    if (path.empty()) {
        error = "no output file named";
        return false;
    }
    // The rename would replace a device or other special file by an ordinary one, so such targets
    // are refused. A path that does not exist yet fails stat and goes on.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return false;
    }
    // Placed in the target's own folder because rename cannot move a file across file systems.
    std::string temp = folderOf(path) + "/.camera-list.XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // Readable as an ordinary new file would be.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // mkstemp creates the file for its owner only. The umask can be read only by setting it, so it
    // is put back at once; a mask of 022 gives mode 0644.
    bool ok = ::fchmod(fd, 0666 & ~mask) == 0;
    // write may take only part of the text, so the loop resumes at `done`; an interrupted call is
    // repeated, and a result of 0 counts as failure rather than looping forever.
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += size_t(n);
    }
    // Flushed to disk before the rename, so that the new name does not come to stand for data that
    // was never stored.
    ok = ok && ::fsync(fd) == 0;
    if (!ok)
        error = std::strerror(errno);
    // The descriptor is closed on failure too, but a close error is reported only if nothing
    // failed earlier, which keeps the first cause in `error`.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = std::strerror(errno);
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = std::strerror(errno);
    }
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

int runCameraListGenerator(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err)
{
    const GeneratorOptions options = parseGeneratorOptions(arguments);
    const FoundCameras found = findCameraSerials(out);
    // Sends out the camera lines before any message goes to `err`, so the two keep their order
    // when both reach the same place.
    std::fflush(out);
    const std::string problem = cameraListProblem(found);
    if (!problem.empty()) {
        std::fprintf(err, "%s: no camera list written.\n", problem.c_str());
        return -1;
    }
    std::string error;
    if (!writeCameraListFile(options.outputFile, cameraListXml(orderCameraList(found.byPosition, options.twoCameras)),
                             error)) {
        std::fprintf(err, "Cannot write the camera list '%s': %s.\n", options.outputFile.c_str(),
                     error.c_str());
        return -1;
    }
    return 0;
}

} // namespace kivora::cameralist
