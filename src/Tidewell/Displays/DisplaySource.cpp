/*
 * Answers angle and presence queries, either with constants or through the system client. A Kivora
 * source takes a session when made, uses it for each angle query and returns it when destroyed.
 */
#include "Tidewell/Displays/DisplaySource.h"

#include "Tidewell/Displays/DisplaySystemClient.h"

namespace kivora {

void DisplaySourceGeneric::getDisplayAngle(float* angle)
{
    if (!angle)
        return;
    angle[0] = 90.0f;
    angle[1] = 0.0f;
    angle[2] = 0.0f;
}

bool DisplaySourceGeneric::isHardwarePresent()
{
    return false;
}

DisplaySourceKivora::DisplaySourceKivora(IDisplaySystemClient* client) : m_client(client)
{
    if (m_client)
        m_session = m_client->acquireSession();
}

DisplaySourceKivora::~DisplaySourceKivora()
{
    // Null and all-ones handles stand for no session, so there is nothing to return.
    if (m_client && isValidSession(m_session))
        m_client->releaseSession(m_session);
}

void DisplaySourceKivora::getDisplayAngle(float* angle)
{
    if (!angle)
        return;
    // Written first, so each early exit or failed query below leaves a usable angle.
    angle[0] = 30.0f;
    angle[1] = 0.0f;
    angle[2] = 0.0f;
    if (!m_client || !isValidSession(m_session))
        return;
    double roll = 0.0, pitch = 0.0, yaw = 0.0;
    if (m_client->getDisplayAngles(m_session, &roll, &pitch, &yaw) == 0)
        angle[0] = float(pitch);  // roll and yaw are not passed on
}

bool DisplaySourceKivora::isHardwarePresent()
{
    if (!m_client)
        return false;
    bool present = false;
    bool detectionIncomplete = false;
    // A failed call counts as absent.
    return m_client->isLocalHardwarePresent(&present, &detectionIncomplete) == 0 && present;
}

}  // namespace kivora
