// Base of the settings file and of each of its sections.
#pragma once

#include "Internal/Settings/SettingsXml.h"

namespace kivora {

class SettingsBase {
public:
    // document: the document the object reads and writes; for a section it
    // belongs to the owning Settings object and may be null.
    explicit SettingsBase(SettingsDocument* document) : m_document(document) {}
    virtual ~SettingsBase() = default;
    SettingsBase(const SettingsBase&) = delete;
    SettingsBase& operator=(const SettingsBase&) = delete;

    virtual bool load() = 0;
    virtual bool save() = 0;

    bool isDirty() const { return m_dirty; }

protected:
    SettingsDocument* document() const { return m_document; }
    void setDocument(SettingsDocument* document) { m_document = document; }
    void setDirty() { m_dirty = true; }
    void clearDirty() { m_dirty = false; }
    // Writes the document to its bound file; clears the dirty flag on success.
    bool writeDocument();

private:
    SettingsDocument* m_document;
    bool m_dirty = false;
};

}  // namespace kivora
