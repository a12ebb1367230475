// Start-up parameters and the calibration file.
#include "Platform/ImageProcessing/CalibrationState.h"

#include <opencv2/core/persistence.hpp>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace Trevane {

namespace {

// Leaves value alone when the key is absent, so the caller's initial value acts as the default. A
// present node of an unsuitable type may throw, and the callers catch that.
template <typename T> void readIf(const cv::FileNode& node, T& value)
{
    if (!node.empty())
        node >> value;
}

// Writes a file storage through a temporary file that is renamed into place.
template <typename Write> bool writeStorage(const std::string& path, Write write)
{
    // The callback writes to this name only. The target path isn't touched until replaceFile, so a
    // failed write keeps the old file.
    const std::string part = partName(path);
    try {
        cv::FileStorage fs(part, cv::FileStorage::WRITE);
        if (!fs.isOpened())
            return false;
        write(fs);
        // Finishes and closes the file while still inside the try, before it is renamed.
        fs.release();
    } catch (const cv::Exception&) {
        std::remove(part.c_str());
        return false;
    }
    return replaceFile(part, path);
}

// Compares exactly, with no tolerance. Values that differ by a rounding error make the cameras
// unequal.
bool sameCamera(const kivora::platform::scene::CameraModel& a, const kivora::platform::scene::CameraModel& b)
{
    return a.serial == b.serial && a.cameraNumber == b.cameraNumber && a.width == b.width &&
           a.height == b.height && a.K == b.K && a.dist == b.dist && a.R == b.R && a.t == b.t;
}

} // namespace

// "/data/cal.yml" becomes "/data/.cal.yml.part.yml". The same folder keeps the rename within one
// file system, and the extension is repeated at the end because cv::FileStorage picks its format
// (YAML, XML or JSON) from it.
std::string partName(const std::string& path)
{
    const std::filesystem::path p(path);
    return (p.parent_path() / ("." + p.filename().string() + ".part" + p.extension().string())).string();
}

// Uses the error_code overload, so a failed rename is reported by the return value and not by an
// exception. The part file is gone afterwards in either case: renamed, or removed on failure.
bool replaceFile(const std::string& part, const std::string& path)
{
    std::error_code ec;
    std::filesystem::rename(part, path, ec);
    if (ec)
        std::remove(part.c_str());
    return !ec;
}

// Reads the file into a copy and then merges it value by value. With replaceSet true, each value
// in the file wins. With false, only members still equal to their default are filled: a pitch
// already set to 30, where the default differs, stays 30 even if the file says 25.
bool StartupParams::Load(const std::string& path, bool replaceSet)
{
    // Starting from the current values means that a key missing from the file merges back as the
    // value already held, not as the default.
    StartupParams read = *this;
    const StartupParams defaults;
    if (!kivora::platform::scene::storageFileReadable(path))
        return false;
    try {
        cv::FileStorage fs(path, cv::FileStorage::READ);
        if (!fs.isOpened())
            return false;
        readIf(fs["camera_type"], read.m_cameraType);
        readIf(fs["image_source"], read.m_imageSource);
        readIf(fs["image_destination"], read.m_imageDestination);
        readIf(fs["camera_list_file"], read.m_cameraListFile);
        readIf(fs["intrinsic_image_mode"], read.m_intrinsicImageMode);
        readIf(fs["extrinsic_image_mode"], read.m_extrinsicImageMode);
        readIf(fs["world_image_mode"], read.m_worldImageMode);
        readIf(fs["intrinsic_folder"], read.m_intrinsicFolder);
        readIf(fs["extrinsic_folder"], read.m_extrinsicFolder);
        readIf(fs["world_folder"], read.m_worldFolder);
        // Boards are stored as a two-element cv::Vec2i, the form Save writes, and copied element
        // by element into the member arrays.
        cv::Vec2i board;
        if (!fs["intrinsic_board"].empty()) {
            fs["intrinsic_board"] >> board;
            read.m_intrinsicBoard[0] = board[0];
            read.m_intrinsicBoard[1] = board[1];
        }
        readIf(fs["intrinsic_pitch"], read.m_intrinsicPitch);
        if (!fs["extrinsic_board"].empty()) {
            fs["extrinsic_board"] >> board;
            read.m_extrinsicBoard[0] = board[0];
            read.m_extrinsicBoard[1] = board[1];
        }
        readIf(fs["extrinsic_pitch"], read.m_extrinsicPitch);
        readIf(fs["world_offset_meters"], read.m_worldOffset);
        readIf(fs["world_offset_rpy_degrees"], read.m_worldRpy);
        readIf(fs["runtime_params_file"], read.m_runtimeFile);
    } catch (const std::exception&) {
        return false;
    }
    // Takes a value read unless it should keep one set before.
    auto take = [&](auto& mine, const auto& theirs, const auto& def) {
        if (replaceSet || mine == def)
            mine = theirs;
    };
    take(m_cameraType, read.m_cameraType, defaults.m_cameraType);
    take(m_imageSource, read.m_imageSource, defaults.m_imageSource);
    take(m_imageDestination, read.m_imageDestination, defaults.m_imageDestination);
    take(m_cameraListFile, read.m_cameraListFile, defaults.m_cameraListFile);
    take(m_intrinsicImageMode, read.m_intrinsicImageMode, defaults.m_intrinsicImageMode);
    take(m_extrinsicImageMode, read.m_extrinsicImageMode, defaults.m_extrinsicImageMode);
    take(m_worldImageMode, read.m_worldImageMode, defaults.m_worldImageMode);
    take(m_intrinsicFolder, read.m_intrinsicFolder, defaults.m_intrinsicFolder);
    take(m_extrinsicFolder, read.m_extrinsicFolder, defaults.m_extrinsicFolder);
    take(m_worldFolder, read.m_worldFolder, defaults.m_worldFolder);
    // Each board dimension is decided on its own, so without replaceSet one can be kept while the
    // other comes from the file.
    for (int i = 0; i < 2; ++i) {
        take(m_intrinsicBoard[i], read.m_intrinsicBoard[i], defaults.m_intrinsicBoard[i]);
        take(m_extrinsicBoard[i], read.m_extrinsicBoard[i], defaults.m_extrinsicBoard[i]);
    }
    take(m_intrinsicPitch, read.m_intrinsicPitch, defaults.m_intrinsicPitch);
    take(m_extrinsicPitch, read.m_extrinsicPitch, defaults.m_extrinsicPitch);
    take(m_worldOffset, read.m_worldOffset, defaults.m_worldOffset);
    take(m_worldRpy, read.m_worldRpy, defaults.m_worldRpy);
    take(m_runtimeFile, read.m_runtimeFile, defaults.m_runtimeFile);
    return true;
}

// Writes every parameter, including those at their defaults. The stream alternates key and value,
// and the key names must match those in Load, which silently skips names it doesn't find.
bool StartupParams::Save(const std::string& path) const
{
    return writeStorage(path, [&](cv::FileStorage& fs) {
        fs << "camera_type" << m_cameraType << "image_source" << m_imageSource << "image_destination"
           << m_imageDestination << "camera_list_file" << m_cameraListFile << "intrinsic_image_mode"
           << m_intrinsicImageMode << "extrinsic_image_mode" << m_extrinsicImageMode << "world_image_mode"
           << m_worldImageMode << "intrinsic_folder" << m_intrinsicFolder << "extrinsic_folder"
           << m_extrinsicFolder << "world_folder" << m_worldFolder << "intrinsic_board"
           << cv::Vec2i(m_intrinsicBoard[0], m_intrinsicBoard[1]) << "intrinsic_pitch" << m_intrinsicPitch
           << "extrinsic_board" << cv::Vec2i(m_extrinsicBoard[0], m_extrinsicBoard[1]) << "extrinsic_pitch"
           << m_extrinsicPitch << "world_offset_meters" << m_worldOffset << "world_offset_rpy_degrees"
           << m_worldRpy << "runtime_params_file" << m_runtimeFile;
    });
}

// Takes the clock once and derives all fields from that reading, so the milliseconds belong to the
// same instant as the seconds. The result is local time without a zone.
CalibrationTime CalibrationTime::now()
{
    const auto clock = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(clock);
    std::tm local{};
    // localtime_r fills the caller's struct, unlike localtime, whose shared static buffer another
    // thread could overwrite.
    localtime_r(&seconds, &local);
    CalibrationTime t;
    // std::tm counts years from 1900 and months from 0, so tm_year 100 and tm_mon 0 mean January
    // 2000.
    t.year = local.tm_year + 1900;
    t.month = local.tm_mon + 1;
    t.day = local.tm_mday;
    t.hour = local.tm_hour;
    t.minute = local.tm_min;
    t.second = local.tm_sec;
    // The remainder of the milliseconds since the epoch: a count of 5123 leaves 123.
    t.millisecond =
        int(std::chrono::duration_cast<std::chrono::milliseconds>(clock.time_since_epoch()).count() % 1000);
    return t;
}

namespace {

// Zero padding gives the fields a fixed width, so 45 milliseconds print as "045" and the texts
// sort in time order. parseTime reads this same layout.
std::string formatTime(const CalibrationTime& t)
{
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, t.millisecond);
    return text;
}

// All seven numbers must be present, so a text without milliseconds fails. %d reads decimal even
// with leading zeros: "045" gives 45 and "09" gives 9. t is assigned only on success.
bool parseTime(const std::string& text, CalibrationTime& t)
{
    CalibrationTime r;
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d.%d", &r.year, &r.month, &r.day, &r.hour, &r.minute,
                    &r.second, &r.millisecond) != 7)
        return false;
    t = r;
    return true;
}

} // namespace

bool CompleteRuntimeParams::Complete() const
{
    if (m_rig.cameras.empty() || !m_extrinsicSolved || !m_world.Solved())
        return false;
    // A negative error marks a camera whose intrinsics aren't solved; 0 counts as solved.
    for (double rms : m_intrinsicRms)
        if (rms < 0)
            return false;
    return true;
}

// Reads the same file twice: once for the camera rig, then again for the extra keys that Save
// appends. All results stay in locals until the end, so a failed load doesn't alter the object.
bool CompleteRuntimeParams::Load(const std::string& path)
{
    std::optional<kivora::platform::scene::Rig> rig;
    try {
        rig = kivora::platform::scene::readCalibration(path);
    } catch (const std::exception&) {
        return false;
    }
    if (!rig || rig->cameras.empty())
        return false;
    // Without its key, the camera type keeps its current value, while the serial number becomes
    // empty.
    int cameraType = m_startup.CameraType();
    std::string serial;
    // These starting values apply to a file holding just the rig: zero errors and everything
    // solved, so that Complete() returns true after loading it.
    std::vector<double> intrinsic(rig->cameras.size(), 0.0);
    bool extrinsicSolved = true;
    double extrinsicRms = 0;
    WorldParamSet world;
    world.Solved() = true;
    try {
        cv::FileStorage fs(path, cv::FileStorage::READ);
        if (fs.isOpened()) {
            readIf(fs["camera_type"], cameraType);
            readIf(fs["velmora_serial_number"], serial);
            if (!fs["intrinsic_rms"].empty()) {
                std::vector<double> values;
                fs["intrinsic_rms"] >> values;
                // There must be one error per camera: three values for a rig of four cameras fail
                // the load.
                if (values.size() != intrinsic.size())
                    return false;
                intrinsic = values;
            }
            if (!fs["extrinsic_solved"].empty())
                extrinsicSolved = int(fs["extrinsic_solved"]) != 0;
            readIf(fs["extrinsic_rms"], extrinsicRms);
            const cv::FileNode w = fs["world"];
            if (!w.empty()) {
                if (!w.isMap())
                    return false;
                // A missing "solved" key reads as 0, so a world map without it counts as unsolved,
                // whereas a file with no world map at all keeps the solved state set above.
                world.Solved() = int(w["solved"]) != 0;
                readIf(w["rms"], world.RmsError());
                std::string time;
                readIf(w["time"], time);
                // A missing or empty time is accepted and leaves the time as constructed, but a
                // text that doesn't parse rejects the whole file.
                if (!time.empty() && !parseTime(time, world.Time()))
                    return false;
                readIf(w["offset_meters"], world.DisplayOffsetMeters());
                readIf(w["offset_rpy_degrees"], world.DisplayOffsetRpyDegrees());
            }
        }
    } catch (const std::exception&) {
        return false;
    }
    // The commit point: no step that can reject the file comes after this.
    m_rig = std::move(*rig);
    m_startup.CameraType() = cameraType;
    m_serial = serial;
    m_intrinsicRms = intrinsic;
    m_extrinsicSolved = extrinsicSolved;
    m_extrinsicRms = extrinsicRms;
    m_world = world;
    return true;
}

// The order matters: writeCalibration creates the part file with the rig, the remaining keys are
// appended to it, and only a complete file is renamed over the target.
bool CompleteRuntimeParams::Save(const std::string& path) const
{
    const std::string part = partName(path);
    bool ok = kivora::platform::scene::writeCalibration(part, m_rig);
    if (ok) {
        try {
            // The storage is local to the try block, so it is closed before the rename below.
            cv::FileStorage fs(part, cv::FileStorage::APPEND);
            ok = fs.isOpened();
            if (ok) {
                std::vector<double> intrinsic = m_intrinsicRms;
                // Pads with zeros or cuts the list to the number of cameras, because Load refuses
                // any other length. Two errors for four cameras are written as two values and two
                // zeros.
                intrinsic.resize(m_rig.cameras.size(), 0.0);
                fs << "camera_type" << m_startup.CameraType() << "velmora_serial_number" << m_serial;
                fs << "intrinsic_rms" << intrinsic << "extrinsic_solved" << int(m_extrinsicSolved)
                   << "extrinsic_rms" << m_extrinsicRms;
                // "{" and "}" open and close a nested map, the form Load requires for this node.
                // Flags are written as integers, 0 or 1, and read back that way.
                fs << "world"
                   << "{"
                   << "solved" << int(m_world.Solved()) << "rms" << m_world.RmsError() << "time"
                   << formatTime(m_world.Time()) << "offset_meters" << m_world.DisplayOffsetMeters()
                   << "offset_rpy_degrees" << m_world.DisplayOffsetRpyDegrees() << "}";
            }
        } catch (const cv::Exception&) {
            ok = false;
        }
    }
    // A failure to write the rig, to open for appending or to append ends here, with the partial
    // file removed and the target untouched.
    if (!ok) {
        std::remove(part.c_str());
        return false;
    }
    return replaceFile(part, path);
}

bool SerialNumberParams::Save(const std::string& path) const
{
    return writeStorage(path, [&](cv::FileStorage& fs) { fs << "serial_number" << m_serial; });
}

bool SerialNumberParams::Load(const std::string& path)
{
    if (!kivora::platform::scene::storageFileReadable(path))
        return false;
    try {
        cv::FileStorage fs(path, cv::FileStorage::READ);
        // The node must be a string: an unquoted 12345 in YAML is parsed as an integer and
        // refused. m_serial keeps its old value on failure.
        if (!fs.isOpened() || fs["serial_number"].empty() || !fs["serial_number"].isString())
            return false;
        m_serial = std::string(fs["serial_number"]);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

namespace {

// Builds the pose that maps board coordinates (origin at the first corner, z = 0) to world
// coordinates as R * p + t. The display offset is applied last: its rotation turns the whole
// fixture about the world origin, then its translation shifts it.
void fixturePose(const StartupParams& startup, cv::Matx33d& R, cv::Vec3d& t)
{
    const cv::Vec3d rpy = startup.WorldDisplayOffsetRpyDegrees() * (CV_PI / 180.0);
    const cv::Matx33d turn = kivora::platform::scene::rotationXYZ(rpy[0], rpy[1], rpy[2]);
    // The diagonal matrix is a half turn about z. It reverses the board's x and y directions but
    // keeps the normal, and with determinant +1 it is still a proper rotation. The tilt about x
    // follows it.
    const cv::Matx33d base =
        kivora::platform::scene::rotationXYZ(kWorldFixtureTiltDegrees * CV_PI / 180.0, 0, 0) *
        cv::Matx33d(-1, 0, 0, 0, -1, 0, 0, 0, 1);
    const cv::Size board = startup.ExtrinsicBoard();
    const double pitch = startup.ExtrinsicPitch();
    // Corners are numbered from 0, so a board of 9 by 6 corners spans 8 by 5 pitches. With a pitch
    // of 0.03 the middle lies at (0.12, 0.075, 0).
    const cv::Vec3d middle((board.width - 1) * pitch / 2.0, (board.height - 1) * pitch / 2.0, 0.0);
    R = turn * base;
    // Subtracting the rotated middle puts the board's centre, not its first corner, on
    // kWorldFixtureCentre. For p = middle, R * p + t reduces to turn * kWorldFixtureCentre plus
    // the offset.
    t = turn * (kWorldFixtureCentre - base * middle) + startup.WorldDisplayOffsetMeters();
}

} // namespace

void WorldFixturePose(const StartupParams& startup, cv::Matx33d& R, cv::Vec3d& t)
{
    fixturePose(startup, R, t);
}

// Uses the same pose as WorldFixturePose, so the points and the reported pose agree. A board with
// a zero dimension gives an empty list.
std::vector<cv::Point3f> WorldFixturePoints(const StartupParams& startup)
{
    cv::Matx33d R;
    cv::Vec3d t;
    fixturePose(startup, R, t);
    std::vector<cv::Point3f> out;
    const cv::Size board = startup.ExtrinsicBoard();
    // Row by row with the column running fastest, so corner (r, c) is at index r * width + c: on a
    // board 9 wide, row 2, column 3 is entry 21. Code that pairs these points with detected
    // corners depends on this order.
    for (int r = 0; r < board.height; ++r)
        for (int c = 0; c < board.width; ++c) {
            // Computed in double and narrowed to float only when stored.
            const cv::Vec3d w =
                R * cv::Vec3d(c * startup.ExtrinsicPitch(), r * startup.ExtrinsicPitch(), 0) + t;
            out.emplace_back(float(w[0]), float(w[1]), float(w[2]));
        }
    return out;
}

// Covers the camera type, the serial number and the cameras. The RMS errors, solved flags, world
// parameters and other start-up settings are left out, so objects differing only in those are
// equal. Cameras are compared by position, so the same ones in another order are unequal.
bool CompleteRuntimeParams::operator==(const CompleteRuntimeParams& other) const
{
    if (m_startup.CameraType() != other.m_startup.CameraType() || m_serial != other.m_serial)
        return false;
    if (m_rig.cameras.size() != other.m_rig.cameras.size())
        return false;
    for (size_t i = 0; i < m_rig.cameras.size(); ++i)
        if (!sameCamera(m_rig.cameras[i], other.m_rig.cameras[i]))
            return false;
    return true;
}

} // namespace Trevane
