// Conversion of trackable files between the kit's own format (".tra") and
// the XML trackable file, as the tracker runs it for a client's request.
// The kit converts through its trackable list, so the tracker's own
// trackables leave the kit for the conversion and are put back afterwards by
// the tracker's start-up; the tracker's locks are held meanwhile.
#pragma once

#include "KvVexalBase/IpcRecords.h"
#include "KvVexalBase/XmlSettings/GlimraTrackable.h"

#include <map>
#include <memory>
#include <string>

namespace mvr {

// Results of ConvertTrackable_MarlixToXml (kit file to XML).
constexpr int kKitToXmlConverted = 0;
constexpr int kKitToXmlEmptyPath = -10;
constexpr int kKitToXmlSourceMissing = -11;
constexpr int kKitToXmlNotLoaded = -12;
constexpr int kKitToXmlNoMarkers = -13;
constexpr int kKitToXmlNotSaved = -14;
// Results of ConvertTrackable_XmlToMarlix (XML to kit file).
constexpr int kXmlToKitConverted = 0;
constexpr int kXmlToKitEmptyPath = -20;
constexpr int kXmlToKitSourceMissing = -21;
constexpr int kXmlToKitNotRead = -22;
constexpr int kXmlToKitRefused = -23;
constexpr int kXmlToKitNotSaved = -24;

// What a conversion needs of the tracker that owns the kit.
class TrackableKitOwner {
public:
    virtual ~TrackableKitOwner() = default;
    // Takes the set-up lock, then the frame lock.
    virtual void lockTrackableKit() = 0;
    // Runs the tracker's start-up again (both locks held), so that its own
    // trackables are back in the kit.
    virtual void restoreTrackableKit() = 0;
    // Releases the frame lock, then the set-up lock.
    virtual void unlockTrackableKit() = 0;
};

// Loads the kit file named by the request and writes the trackable at the
// request's index as XML beside it (".xml" in place of the extension).
int ConvertTrackable_MarlixToXml(const TrackableConversionRecord& request, TrackableKitOwner& owner);
// Reads the XML trackable file named by the request, creates it in the kit
// under the request's index as its ID and saves it as a kit file beside it
// (".tra" in place of the extension).
int ConvertTrackable_XmlToMarlix(const TrackableConversionRecord& request, TrackableKitOwner& owner);

// A trackable from the kit trackable at kitIndex with the kit's settings
// block and markers; null when the kit reports no markers for it.
std::unique_ptr<Trackable> TrackableFromKit(int kitIndex);

// The kit index recorded for a trackable ID, -1 when none.
int GetKitTrackableIndex(const std::map<int, int>& idToIndex, int id);

// The extension of a path as Windows finds it: from the last dot of the last
// path component ("/" or "\" separates components) when no blank follows
// that dot; "" when there is none.
std::string findPathExtension(const std::string& path);
// The path with its extension replaced by `extension` (appended when there
// is none).
std::string renamePathExtension(const std::string& path, const std::string& extension);

} // namespace mvr
