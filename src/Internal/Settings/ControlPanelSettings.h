// Section Settings/Software/ControlPanel: the control panel window's size and
// placement and the language of its user interface.
#pragma once

#include <string>

#include "Internal/Settings/SettingsBase.h"

namespace kivora {

class ControlPanelSettings : public SettingsBase {
public:
    struct Point {
        int x = 0;
        int y = 0;
        bool operator==(const Point&) const = default;
    };

    static constexpr int kLocationUnknown = -1;
    static constexpr int kLocationCenter = 0;
    static constexpr int kLocationPoint = 1;

    explicit ControlPanelSettings(SettingsDocument* document);

    bool load() override;
    bool save() override;

    // Each setter marks the object changed only when the value differs.
    Point getSize() const { return m_size; }
    void setSize(const Point& size);
    Point getLocation() const { return m_location; }
    void setLocation(const Point& location);
    int getLocationMode() const { return m_locationMode; }
    void setLocationMode(int mode);
    const std::string& getLanguageCode() const { return m_languageCode; }
    void setLanguageCode(const std::string& code);

private:
    Point m_size;
    int m_locationMode = kLocationCenter;
    Point m_location;
    std::string m_languageCode;
};

}  // namespace kivora
