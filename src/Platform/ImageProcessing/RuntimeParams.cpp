// Start-up parameters and the calibration file.
#include "Platform/ImageProcessing/ImageProcessing.h"

#include <opencv2/core/persistence.hpp>

#include <cstdio>
#include <filesystem>

namespace Trevane {

namespace {

template <typename T>
void readIf(const cv::FileNode& node, T& value) {
    if (!node.empty()) node >> value;
}

// A temporary name beside `path` with the same extension, so that the file
// storage picks the same format.
std::string partName(const std::string& path) {
    const std::filesystem::path p(path);
    return (p.parent_path() / ("." + p.filename().string() + ".part" + p.extension().string())).string();
}

bool sameCamera(const kivora::platform::scene::CameraModel& a, const kivora::platform::scene::CameraModel& b) {
    return a.serial == b.serial && a.cameraNumber == b.cameraNumber && a.width == b.width &&
           a.height == b.height && a.K == b.K && a.dist == b.dist && a.R == b.R && a.t == b.t;
}

}  // namespace

bool StartupParams::Load(const std::string& path) {
    try {
        cv::FileStorage fs(path, cv::FileStorage::READ);
        if (!fs.isOpened()) return false;
        readIf(fs["camera_type"], m_cameraType);
        readIf(fs["intrinsic_image_mode"], m_intrinsicImageMode);
        readIf(fs["extrinsic_image_mode"], m_extrinsicImageMode);
        readIf(fs["world_image_mode"], m_worldImageMode);
        readIf(fs["intrinsic_folder"], m_intrinsicFolder);
        readIf(fs["extrinsic_folder"], m_extrinsicFolder);
        readIf(fs["world_folder"], m_worldFolder);
        readIf(fs["runtime_params_file"], m_runtimeFile);
        return true;
    } catch (const cv::Exception&) {
        return false;
    }
}

bool StartupParams::Save(const std::string& path) const {
    const std::string part = partName(path);
    try {
        cv::FileStorage fs(part, cv::FileStorage::WRITE);
        if (!fs.isOpened()) return false;
        fs << "camera_type" << m_cameraType << "intrinsic_image_mode" << m_intrinsicImageMode
           << "extrinsic_image_mode" << m_extrinsicImageMode << "world_image_mode" << m_worldImageMode
           << "intrinsic_folder" << m_intrinsicFolder << "extrinsic_folder" << m_extrinsicFolder
           << "world_folder" << m_worldFolder << "runtime_params_file" << m_runtimeFile;
        fs.release();
    } catch (const cv::Exception&) {
        std::remove(part.c_str());
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(part, path, ec);
    if (ec) std::remove(part.c_str());
    return !ec;
}

bool CompleteRuntimeParams::Load(const std::string& path) {
    std::optional<kivora::platform::scene::Rig> rig;
    try {
        rig = kivora::platform::scene::readCalibration(path);
    } catch (const cv::Exception&) {
        return false;
    }
    if (!rig || rig->cameras.empty()) return false;
    int cameraType = m_startup.CameraType();
    std::string serial;
    try {
        cv::FileStorage fs(path, cv::FileStorage::READ);
        if (fs.isOpened()) {
            readIf(fs["camera_type"], cameraType);
            readIf(fs["velmora_serial_number"], serial);
        }
    } catch (const cv::Exception&) {
        return false;
    }
    m_rig = std::move(*rig);
    m_startup.CameraType() = cameraType;
    m_serial = serial;
    return true;
}

bool CompleteRuntimeParams::Save(const std::string& path) const {
    const std::string part = partName(path);
    bool ok = kivora::platform::scene::writeCalibration(part, m_rig);
    if (ok) {
        try {
            cv::FileStorage fs(part, cv::FileStorage::APPEND);
            ok = fs.isOpened();
            if (ok) fs << "camera_type" << m_startup.CameraType() << "velmora_serial_number" << m_serial;
        } catch (const cv::Exception&) {
            ok = false;
        }
    }
    std::error_code ec;
    if (ok) std::filesystem::rename(part, path, ec);
    if (!ok || ec) {
        std::remove(part.c_str());
        return false;
    }
    return true;
}

bool CompleteRuntimeParams::operator==(const CompleteRuntimeParams& other) const {
    if (m_startup.CameraType() != other.m_startup.CameraType() || m_serial != other.m_serial) return false;
    if (m_rig.cameras.size() != other.m_rig.cameras.size()) return false;
    for (size_t i = 0; i < m_rig.cameras.size(); ++i)
        if (!sameCamera(m_rig.cameras[i], other.m_rig.cameras[i])) return false;
    return true;
}

}  // namespace Trevane
