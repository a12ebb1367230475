/*
 * Moves camera override records between memory and XML, with a flag beside each value that decides
 * whether it is written. On the way in, load parses a file and passes its root to read, which
 * clears the record's own flags, lets nested records read their child elements and sets each flag
 * from the result. A nested record whose element is absent keeps its old contents, so its flag
 * must be checked before its values are used. On the way out, save builds a new document, and
 * write adds elements only for flagged members.
 */
#include "KvVexalBase/XmlSettings/GlimraSettings.h"

#include <filesystem>
#include <stdexcept>

#include "KvVexalBase/XmlSettings/XmlRecordIo.h"

namespace mvr::settings {

namespace {

// The overloads give the PairValues template one name to call for each supported T. Numbers are
// handled as the text of a child element, a rectangle as a child element with four children of its
// own.
bool readValue(const tinyxml2::XMLElement* el, const char* name, int& v) { return xml::readInt(el, name, v); }
bool readValue(const tinyxml2::XMLElement* el, const char* name, float& v) { return xml::readFloat(el, name, v); }
bool readValue(const tinyxml2::XMLElement* el, const char* name, cv::Rect& v)
{
    // A missing child leaves v untouched and reports false.
    const tinyxml2::XMLElement* child = xml::childElement(el, name);
    return child ? readRect(child, v) : false;
}

// writeText gives back a pointer, which becomes the bool result: null means failure.
bool writeValue(tinyxml2::XMLElement* el, const char* name, int v) { return xml::writeText(el, name, xml::formatInt(v)); }
bool writeValue(tinyxml2::XMLElement* el, const char* name, float v) { return xml::writeText(el, name, xml::formatFloat(v)); }
bool writeValue(tinyxml2::XMLElement* el, const char* name, const cv::Rect& v)
{
    // Passing true lets childElement create the element, so null here means it could not be made.
    tinyxml2::XMLElement* child = xml::childElement(el, name, true);
    return child ? writeRect(child, v) : false;
}

// Writes the record into a fresh document with its root element and saves it.
template <typename Record>
bool saveRecord(const Record& record, const char* rootName, const std::string& path)
{
    // The document owns root and every node below it, so it has to stay alive until saveDocument
    // is done.
    tinyxml2::XMLDocument doc;
    tinyxml2::XMLElement* root = xml::newSettingsDocument(doc, rootName);
    // This runs before the path is used, so a record that fails to write leaves an existing file
    // as it was. A null root also ends here, because write rejects null.
    if (!record.write(root))
        return false;
    return xml::saveDocument(doc, path);
}

}  // namespace

// ---- CameraParams ----

CameraParams::CameraParams(int exposure, int illumination, int threshold)
    : m_exposure(exposure), m_exposureSet(true), m_illumination(illumination), m_illuminationSet(true),
      m_threshold(threshold), m_thresholdSet(true)
{
}

// Assigning a fresh record restores exposure 1, illumination 0 and threshold 0 and clears the
// three flags along with them.
void CameraParams::setDefaults() { *this = CameraParams(); }

// The numbers stay: after setExposure(5) and this call, getExposure still returns 5 while
// hasExposure returns false.
void CameraParams::clearPresence() { m_exposureSet = m_illuminationSet = m_thresholdSet = false; }

// The result says whether there was an element to read, not whether it held values. An empty
// element gives true with no flag set.
bool CameraParams::read(const tinyxml2::XMLElement* el)
{
    if (!el)
        return false;
    clearPresence();
    m_exposureSet = xml::readInt(el, "EXPOSURE", m_exposure);
    m_illuminationSet = xml::readInt(el, "ILLUMINATION", m_illumination);
    m_thresholdSet = xml::readInt(el, "THRESHOLD", m_threshold);
    return true;
}

// Puts an XML comment ahead of each value to explain it to whoever edits the file. On failure the
// elements already added stay in el, so the caller should drop the document, as saveRecord does.
bool CameraParams::write(tinyxml2::XMLElement* el) const
{
    if (!el)
        return false;
    el->SetAttribute("type_id", typeId());
    if (m_exposureSet) {
        xml::appendComment(el, "Override the default exposure with the supplied value.");
        if (!xml::writeText(el, "EXPOSURE", xml::formatInt(m_exposure)))
            return false;
    }
    if (m_illuminationSet) {
        xml::appendComment(el, "Override the default LED illumination intensity with the supplied value.");
        if (!xml::writeText(el, "ILLUMINATION", xml::formatInt(m_illumination)))
            return false;
    }
    if (m_thresholdSet) {
        xml::appendComment(el, "Override the default segmentation threshold with the supplied value.");
        if (!xml::writeText(el, "THRESHOLD", xml::formatInt(m_threshold)))
            return false;
    }
    return true;
}

bool CameraParams::load(const std::string& path)
{
    // Clearing first means that a failed load leaves no value marked as present, even if the
    // record was filled before.
    clearPresence();
    xml::SettingsDocument doc;
    const tinyxml2::XMLElement* root = xml::loadSettingsDocument(doc, path);
    return root ? read(root) : false;
}

bool CameraParams::save(const std::string& path) const { return saveRecord(*this, "CAMERA_PARAMS", path); }

// ---- rectangles ----

bool readRect(const tinyxml2::XMLElement* el, cv::Rect& rect)
{
    // Only a null element fails. The results of the four reads below are not passed on, so true
    // means that the element existed.
    if (!el)
        return false;
    xml::readInt(el, "X", rect.x);
    xml::readInt(el, "Y", rect.y);
    xml::readInt(el, "WIDTH", rect.width);
    xml::readInt(el, "HEIGHT", rect.height);
    return true;
}

bool writeRect(tinyxml2::XMLElement* el, const cv::Rect& rect)
{
    if (!el)
        return false;
    // The chain stops at the first failure, and coordinates written before it remain in the
    // element.
    return xml::writeText(el, "X", xml::formatInt(rect.x)) && xml::writeText(el, "Y", xml::formatInt(rect.y)) &&
           xml::writeText(el, "WIDTH", xml::formatInt(rect.width)) &&
           xml::writeText(el, "HEIGHT", xml::formatInt(rect.height));
}

// ---- PairValues ----

template <typename T>
bool PairValues<T>::read(const tinyxml2::XMLElement* el)
{
    if (!el)
        return false;
    clearPresence();
    // The type T picks the readValue overload, and each side gets its own flag, so a file may
    // override one camera of the pair alone.
    m_leftSet = readValue(el, "LEFT", m_left);
    m_rightSet = readValue(el, "RIGHT", m_right);
    return true;
}

// An unset side is skipped and is no error: with just the right value set, the element holds RIGHT
// and no LEFT.
template <typename T>
bool PairValues<T>::write(tinyxml2::XMLElement* el) const
{
    if (!el)
        return false;
    el->SetAttribute("type_id", typeId());
    if (m_leftSet && !writeValue(el, "LEFT", m_left))
        return false;
    if (m_rightSet && !writeValue(el, "RIGHT", m_right))
        return false;
    return true;
}

// ---- PerCamera ----

template <typename T>
bool PerCamera<T>::read(const tinyxml2::XMLElement* el)
{
    if (!el)
        return false;
    // This resets the two flags here but not those inside the pairs. If INNER is absent,
    // getInner().hasLeft() can still be true from earlier contents, so test hasInner() first.
    clearPresence();
    if (const tinyxml2::XMLElement* inner = xml::childElement(el, "INNER"))
        m_innerPresent = m_inner.read(inner);
    if (const tinyxml2::XMLElement* outer = xml::childElement(el, "OUTER"))
        m_outerPresent = m_outer.read(outer);
    return true;
}

// Unlike Glimra::write, this passes on a failure from the nested pair writers.
template <typename T>
bool PerCamera<T>::write(tinyxml2::XMLElement* el) const
{
    if (!el)
        return false;
    if (m_innerPresent) {
        tinyxml2::XMLElement* inner = xml::childElement(el, "INNER", true);
        if (!inner || !m_inner.write(inner))
            return false;
    }
    if (m_outerPresent) {
        tinyxml2::XMLElement* outer = xml::childElement(el, "OUTER", true);
        if (!outer || !m_outer.write(outer))
            return false;
    }
    return true;
}

// The template bodies live here and the header declares these instantiations extern. A further T
// needs a line in both places, plus readValue and writeValue overloads.
template class PairValues<int>;
template class PairValues<float>;
template class PairValues<cv::Rect>;
template class PerCamera<int>;
template class PerCamera<float>;
template class PerCamera<cv::Rect>;

// ---- Glimra ----

Glimra::Glimra(const std::string& path)
{
    // Throwing from the constructor means a caller never holds a record whose file failed to load.
    if (!load(path))
        throw std::runtime_error("Failed to load the Glimra Settings XML file");
}

std::string Glimra::defaultFilePath() { return xml::programFolder() + "/XML/glimra_settings.xml"; }

Glimra Glimra::GetDefaultSettings() { return GetSettingsFrom(defaultFilePath()); }

Glimra Glimra::GetSettingsFrom(const std::string& path)
{
    // With an error code, exists does not throw. If the path cannot be examined it returns false,
    // which is handled like a missing file: defaults and no report.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return Glimra();
    try {
        // The constructor's exception is turned into a report here, so a broken file leads to the
        // defaults below.
        return Glimra(path);
    } catch (const std::exception& e) {
        xml::reportStartupFileFailure("mvr::settings::Glimra::GetDefaultSettings",
                                      "Found glimra_settings.xml, but failed to load the file: %s", e.what());
    }
    return Glimra();
}

// Replaces the nested records too, so their inner flags are cleared as well, which clearPresence
// does not do.
void Glimra::setDefaults() { *this = Glimra(); }

void Glimra::clearPresence()
{
    m_calFilePresent = m_outerCamerasPresent = m_innerCamerasPresent = false;
    m_shutterDelayPresent = m_cameraRotationPresent = m_gutterPresent = false;
}

bool Glimra::read(const tinyxml2::XMLElement* el)
{
    if (!el)
        return false;
    clearPresence();
    m_calFilePresent = xml::readText(el, "CALFILE", m_calFile);
    // The nested reader fails only on null, so the flag becomes true whenever the element exists,
    // even if it is empty.
    if (const tinyxml2::XMLElement* e = xml::childElement(el, "OUTER_CAMERAS"))
        m_outerCamerasPresent = m_outerCameras.read(e);
    if (const tinyxml2::XMLElement* e = xml::childElement(el, "INNER_CAMERAS"))
        m_innerCamerasPresent = m_innerCameras.read(e);
    if (const tinyxml2::XMLElement* e = xml::childElement(el, "SHUTTER_DELAY"))
        m_shutterDelayPresent = m_shutterDelay.read(e);
    if (const tinyxml2::XMLElement* e = xml::childElement(el, "CAMERA_ROTATION"))
        m_cameraRotationPresent = m_cameraRotation.read(e);
    if (const tinyxml2::XMLElement* e = xml::childElement(el, "GUTTER"))
        m_gutterPresent = m_gutter.read(e);
    return true;
}

bool Glimra::write(tinyxml2::XMLElement* el) const
{
    if (!el)
        return false;
    el->SetAttribute("type_id", typeId());
    // The inner writers' results are not consulted: only an element that
    // cannot be created fails the record.
    if (m_calFilePresent) {
        xml::appendComment(el, "Instead of downloading the marlix calibration file from Fenna, use the supplied "
                               "calibration file location on the PC.");
        if (!xml::writeText(el, "CALFILE", m_calFile))
            return false;
    }
    // No XML comment is added for the two camera groups, since CameraParams::write explains each
    // value itself.
    if (m_outerCamerasPresent) {
        tinyxml2::XMLElement* e = xml::childElement(el, "OUTER_CAMERAS", true);
        if (!e)
            return false;
        m_outerCameras.write(e);
    }
    if (m_innerCamerasPresent) {
        tinyxml2::XMLElement* e = xml::childElement(el, "INNER_CAMERAS", true);
        if (!e)
            return false;
        m_innerCameras.write(e);
    }
    if (m_shutterDelayPresent) {
        xml::appendComment(el, "Override the default camera shutter delay of 0 with the supplied value in units of "
                               "microseconds.");
        tinyxml2::XMLElement* e = xml::childElement(el, "SHUTTER_DELAY", true);
        if (!e)
            return false;
        m_shutterDelay.write(e);
    }
    if (m_cameraRotationPresent) {
        xml::appendComment(el, "Override the default camera twist in degrees of 0 with the supplied value.");
        tinyxml2::XMLElement* e = xml::childElement(el, "CAMERA_ROTATION", true);
        if (!e)
            return false;
        m_cameraRotation.write(e);
    }
    if (m_gutterPresent) {
        xml::appendComment(el, "Overrides the default camera gutter values with the supplied values.");
        tinyxml2::XMLElement* e = xml::childElement(el, "GUTTER", true);
        if (!e)
            return false;
        m_gutter.write(e);
    }
    return true;
}

bool Glimra::load(const std::string& path)
{
    // As in CameraParams::load, old flags must not survive a file that cannot be read.
    clearPresence();
    xml::SettingsDocument doc;
    const tinyxml2::XMLElement* root = xml::loadSettingsDocument(doc, path);
    return root ? read(root) : false;
}

bool Glimra::save(const std::string& path) const { return saveRecord(*this, "GLIMRA_PARAMETERS", path); }

}  // namespace mvr::settings
