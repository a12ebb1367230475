/*
 * Creates a GLX context with the layer's internal helper and binds it to the window on
 * construction; the destructor unbinds it only if it is still current on the calling thread, then
 * destroys it.
 */
#include "ForeignContext.h"

#include "Platform/Graphics/GlInternal.h"

namespace gfxtest {

namespace detail = kivora::platform::graphics::detail;

ForeignContext::ForeignContext(unsigned long window)
{
    GLXContext context = detail::createGlxContext();
    m_context = context;
    if (context)
        m_current = glXMakeCurrent(detail::xDisplay(), window, context);
}

ForeignContext::~ForeignContext()
{
    if (!m_context)
        return;
    Display* display = detail::xDisplay();
    if (glXGetCurrentContext() == static_cast<GLXContext>(m_context))
        glXMakeCurrent(display, None, nullptr);
    glXDestroyContext(display, static_cast<GLXContext>(m_context));
}

} // namespace gfxtest
