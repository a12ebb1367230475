// Motor, LED and haptic outputs of the stylus state and the user settings
// that gate them.
#include "KvServerBase/Stylus/StylusState.h"

#include "Internal/Reporting/Logger.h"
#include "Internal/Settings/Settings.h"
#include "Internal/Settings/UserSettings.h"

#include <memory>

namespace mvr {

namespace {

// Raw effect numbers run from 0 to 123.
constexpr int32_t kRawEffectCount = 124;
constexpr int32_t kLibraryEffects[16] = {1, 2, 3, 7, 8, 9, 24, 25, 26, 10, 11, 12, 52, 53, 56, 57};

}  // namespace

// A raw effect passes through when in range; otherwise it is an index into the table of 16. Effect
// 3 maps to 7, while 16 or a negative number gives -1, which setHapticLraState treats as a
// refusal.
int32_t StylusState::remapHapticEffect(int32_t effect, bool raw)
{
    if (raw)
        return effect >= 0 && effect < kRawEffectCount ? effect : -1;
    return effect >= 0 && effect < 16 ? kLibraryEffects[effect] : -1;
}

void StylusState::setMotorState(const StylusOutputRecord& record, bool push)
{
    Lock lock(m_lock);
    // The user's setting wins over the request, but the timing below is stored either way.
    m_motorOn = m_motorEnabled && record.on != 0;
    for (int i = 0; i < 3; ++i)
        m_motorTiming[i] = record.value[i];
    StylusBoardLink* l = link();
    // With `push` false, or with no board link, the request changes the stored state alone.
    if (push && l && !l->setMotorState(m_motorOn, m_motorTiming[0], m_motorTiming[1], m_motorTiming[2]))
        KV_ERROR("can't set stylus motor state.");
}

void StylusState::getMotorState(StylusOutputRecord& record) const
{
    Lock lock(m_lock);
    // The reply comes from the stored state, after the user's gate, and does not ask the board.
    record.known = m_stylusKnown ? 1 : 0;
    record.on = m_motorOn ? 1 : 0;
    for (int i = 0; i < 3; ++i)
        record.value[i] = m_motorTiming[i];
}

bool StylusState::setLedState(const StylusOutputRecord& record)
{
    Lock lock(m_lock);
    // Here just the value 1 means on, whereas the motor accepts any value other than 0.
    m_ledOn = m_ledEnabled && record.on == 1;
    for (int i = 0; i < 3; ++i)
        m_ledColour[i] = record.value[i];
    StylusBoardLink* l = link();
    // A missing link counts as success: the colour and state are kept, and false is left for a
    // board that refused the command.
    if (!l)
        return true;
    if (!l->setLedState(m_ledOn, m_ledColour[0], m_ledColour[1], m_ledColour[2])) {
        KV_ERROR("Can't set stylus tricolor-LED.");
        return false;
    }
    return true;
}

void StylusState::getLedState(StylusOutputRecord& record) const
{
    Lock lock(m_lock);
    record.known = m_stylusKnown ? 1 : 0;
    record.on = m_ledOn ? 1 : 0;
    for (int i = 0; i < 3; ++i)
        record.value[i] = m_ledColour[i];
}

void StylusState::setHapticLraState(const StylusOutputRecord& record)
{
    Lock lock(m_lock);
    // Without a remap function for the connected type nothing is stored or sent.
    if (!m_hapticRemap) {
        KV_DEV_WARN("no Haptic interface exists for connected stylus type = %d", m_stylusType);
        return;
    }
    // value[0] selects raw numbering, value[1] is the effect and value[2] its parameter.
    const bool raw = record.value[0] == 1;
    const int32_t effect = m_hapticRemap(record.value[1], raw);
    // The check comes before any member is written, so a refused effect leaves the previous haptic
    // state in place.
    if (effect == -1) {
        if (raw)
            KV_DEV_WARN("invalid haptic effect = %lu???", static_cast<unsigned long>(uint32_t(record.value[1])));
        else
            KV_DEV_WARN("remap of haptic effect = %lu failed???", static_cast<unsigned long>(uint32_t(record.value[1])));
        return;
    }
    m_hapticOn = record.on != 0;
    m_hapticEffect = effect;
    m_hapticParameter = record.value[2];
    StylusBoardLink* l = link();
    if (l && !l->setHapticLraState(m_hapticOn, m_hapticEffect, m_hapticParameter))
        KV_ERROR("can't set stylus haptic LRA state.");
}

void StylusState::setDefaultOutputStates()
{
    Lock lock(m_lock);
    m_ledOn = false;
    m_ledColour[0] = m_ledColour[1] = m_ledColour[2] = 255;
    m_motorOn = false;
    m_motorTiming[0] = 32;
    m_motorTiming[1] = 6;
    m_motorTiming[2] = 3;
    m_hapticOn = false;
    m_hapticEffect = 0;
    m_hapticParameter = 0;
    m_doubleClickTime = kDoubleClickTimeMs;
    m_tapHoldThreshold = kTapHoldThresholdMs;
    // These literals repeat the values stored above, and the two sets must stay equal or the
    // getters would report something the board was not told.
    if (StylusBoardLink* l = link()) {
        l->setLedState(false, 255, 255, 255);
        l->setMotorState(false, 32, 6, 3);
        l->setHapticLraState(false, 0, 0);
    }
}

void StylusState::applyUserSettings(const char* settingsPath)
{
    Lock lock(m_lock);
    auto settings = settingsPath ? std::make_unique<kivora::Settings>(settingsPath)
                                 : std::make_unique<kivora::Settings>(false);
    kivora::UserSettings* user = nullptr;
    if (settings->load() && settings->loadSettings(kivora::kUserSettings))
        user = dynamic_cast<kivora::UserSettings*>(settings->getSettings(kivora::kUserSettings));
    // Without readable user settings the button map becomes the identity, while the LED and motor
    // switches keep their current values.
    if (!user) {
        m_buttonMap = {0, 1, 2};
        return;
    }
    m_ledEnabled = user->getStylusLedEnabled();
    if (!m_ledEnabled) {
        StylusOutputRecord off;
        off.on = 0;
        for (int i = 0; i < 3; ++i)
            off.value[i] = m_ledColour[i];
        // setLedState takes m_lock again while this method holds it, so the lock must allow
        // re-entry by the same thread. The stored colour is passed back so that it survives.
        setLedState(off);
    }
    m_motorEnabled = user->getStylusMotorEnabled();
    if (!m_motorEnabled) {
        // Disabling also stops a running motor; enabling does not start one.
        m_motorOn = false;
        StylusBoardLink* l = link();
        if (l && !l->setMotorState(false, m_motorTiming[0], m_motorTiming[1], m_motorTiming[2]))
            KV_ERROR("can't set stylus motor state.");
    }
    int physical[3] = {0, 1, 2};
    user->getButtonMap(physical);
    std::array<int32_t, 3> map = {0, 1, 2};
    bool valid = true;
    // One entry outside 0 to 2 rejects the whole map, since the entries index the array below.
    for (int j = 0; j < 3; ++j)
        valid = valid && physical[j] >= 0 && physical[j] < 3;
    if (!valid) {
        KV_DEV_WARN("ButtonMap %d %d %d names no stylus button; identity map used", physical[0], physical[1],
                    physical[2]);
    } else {
        // The setting is inverted here: {2, 0, 1} gives map[2] = 0, map[0] = 1 and map[1] = 2,
        // that is {1, 2, 0}.
        for (int j = 0; j < 3; ++j)
            map[size_t(physical[j])] = j;
    }
    m_buttonMap = map;
}

bool StylusState::isMotorEnabledByUser() const
{
    Lock lock(m_lock);
    return m_motorEnabled;
}

// Unlike the record overload, this one stores the values as given, without the user's gate and
// without sending them to the board.
void StylusState::setMotorState(bool on, int32_t duration, int32_t period, int32_t onTime)
{
    Lock lock(m_lock);
    m_motorOn = on;
    m_motorTiming[0] = duration;
    m_motorTiming[1] = period;
    m_motorTiming[2] = onTime;
}

void StylusState::setMotorOn(bool on)
{
    // Changes the stored flag alone; timing and board are left as they are.
    Lock lock(m_lock);
    m_motorOn = on;
}

}  // namespace mvr
