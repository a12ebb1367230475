// A GLX context made current without the graphics layer, as a toolkit's
// canvas makes its own (kept apart from the tests: X's macros clash with
// GoogleTest's names).
#pragma once

namespace gfxtest {

class ForeignContext {
public:
    // Made current on the X window at once; isCurrent() tells whether it is.
    explicit ForeignContext(unsigned long window);
    ~ForeignContext();
    ForeignContext(const ForeignContext&) = delete;
    ForeignContext& operator=(const ForeignContext&) = delete;
    bool isCurrent() const { return m_current; }

private:
    void* m_context = nullptr;
    bool m_current = false;
};

} // namespace gfxtest
