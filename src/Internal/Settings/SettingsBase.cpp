/*
 * Gives every section one write step that leaves failed saves dirty.
 */
#include "Internal/Settings/SettingsBase.h"

namespace kivora {

bool SettingsBase::writeDocument()
{
    if (!m_document || !m_document->save())
        return false;
    clearDirty();
    return true;
}

}  // namespace kivora
