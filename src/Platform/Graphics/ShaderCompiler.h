// The shader compiler of the Direct3D device layer. It compiles the subset
// of HLSL that full-screen copies are written in:
// - records (struct) of float, float2, float3 and float4 fields with
//   semantics, Texture2D objects bound to t registers and SamplerState
//   objects with a state block (Filter, AddressU, AddressV);
// - vertex entries that copy their input record to their output record
//   field by field (one field with SV_POSITION), or return it unchanged;
// - pixel entries that return one texture sample at an input field.
// Anything else is refused with a message, as the real compiler refuses
// code it cannot compile. The code it produces runs as OpenGL shaders.
#pragma once

#include "Platform/Graphics/GraphicsTypes.h"

#include <string>
#include <vector>

// The layer is shared by the application and the plug-ins it loads: its
// types keep default visibility in modules built with hidden visibility.
#pragma GCC visibility push(default)

namespace kivora::platform::graphics {

struct ShaderCode {
    std::vector<uint8_t> bytes;
};

struct ShaderField {
    std::string name;
    int components = 4;
    std::string semantic;  // without its index: "TEXCOORD"
    unsigned semanticIndex = 0;
};

struct ShaderInfo {
    enum Stage { kVertex, kPixel };
    Stage stage = kVertex;
    std::vector<ShaderField> inputs;
    // Vertex shaders: the output record, each field with the input field it
    // is copied from.
    std::vector<ShaderField> outputs;
    std::vector<int> outputSources;
    // Pixel shaders: the sampled texture's register, the input field of the
    // coordinates and the sampler's state.
    unsigned textureSlot = 0;
    int coordinateInput = -1;
    bool pointFilter = false;
    bool clampAddressing = true;
};

// Compiles entry `entry` of `source` for `profile` ("vs_4_0", "ps_4_0",
// and the 4_1 and 5_0 profiles). kOk with the code, or kFail with the
// compiler's messages (each prefixed with sourceName).
Result compileShader(const std::string& source, const std::string& sourceName, const std::string& entry,
                     const std::string& profile, uint32_t flags, ShaderCode* code, std::string* messages);

// Reads compiled code back; false for anything this compiler did not make.
bool decodeShader(const ShaderCode& code, ShaderInfo* info);

// The OpenGL shading language text that runs the shader.
std::string glslSource(const ShaderInfo& info);

}  // namespace kivora::platform::graphics

#pragma GCC visibility pop
