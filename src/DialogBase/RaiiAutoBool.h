// Raises a busy flag for the life of a scope and gives it back its earlier
// value at the end, so guards nest: change handlers that return at once
// while the flag is set ignore what the program itself writes into its
// controls.
#pragma once

namespace kivora {

class RaiiAutoBool {
public:
    explicit RaiiAutoBool(bool& flag) : m_flag(&flag), m_saved(flag) { flag = true; }
    virtual ~RaiiAutoBool() { *m_flag = m_saved; }
    RaiiAutoBool(const RaiiAutoBool&) = delete;
    RaiiAutoBool& operator=(const RaiiAutoBool&) = delete;

private:
    bool* m_flag;
    bool m_saved;
};

}  // namespace kivora
