#include "Platform/Graphics/GraphicsTypes.h"

namespace kivora::platform::graphics {

// Out of line, so that the type's identity lives in this library alone.
Object::~Object() = default;

}  // namespace kivora::platform::graphics
