// The shader compiler: the full-screen copy it was made for compiles and
// decodes; what it cannot compile is refused with a message.
#include "Platform/Graphics/ShaderCompiler.h"

#include <gtest/gtest.h>

namespace {

namespace gfx = kivora::platform::graphics;

// Holds three entry points: Quad copies field by field into another record, Same returns its input
// whole, and Copy samples the texture. Both comment styles are included so that the compiler has
// to skip them.
const char* const kCopy = R"(
struct VIn { float4 Pos : POSITION; float2 Tex : TEXCOORD0; };
struct POut { float4 Pos : SV_POSITION; float2 Tex : TEXCOORD0; };
SamplerState Points { Filter = MIN_MAG_MIP_POINT; AddressU = Clamp; AddressV = Clamp; };
Texture2D Source : register(t0);
/* the vertices pass through */
POut Quad(VIn i) { POut o; o.Pos = i.Pos; o.Tex = i.Tex; return o; }
VIn Same(VIn i) { return i; }
float4 Copy(POut i) : SV_Target { return Source.Sample(Points, i.Tex); }  // one sample
)";

TEST(ShaderCompiler, CompilesThePassThroughAndTheCopy)
{
    gfx::ShaderCode code;
    std::string messages;
    // Asserted, because decoding needs the code this call fills in.
    ASSERT_EQ(gfx::compileShader(kCopy, "copy.hlsl", "Quad", "vs_4_0", 0x800, &code, &messages), gfx::kOk)
        << messages;
    gfx::ShaderInfo info;
    ASSERT_TRUE(gfx::decodeShader(code, &info));
    EXPECT_EQ(info.stage, gfx::ShaderInfo::kVertex);
    ASSERT_EQ(info.inputs.size(), 2u);
    EXPECT_EQ(info.inputs[0].semantic, "POSITION");
    // The index is split from the name: TEXCOORD0 in the source is decoded as TEXCOORD.
    EXPECT_EQ(info.inputs[1].semantic, "TEXCOORD");
    EXPECT_EQ(info.inputs[1].components, 2);
    // Entry i is the input that feeds output i: Pos comes from input 0 and Tex from input 1.
    EXPECT_EQ(info.outputSources, (std::vector<int>{0, 1}));
    EXPECT_NE(gfx::glslSource(info).find("gl_Position"), std::string::npos);

    // The same code object serves all three compiles; each successful one replaces what it held,
    // as the pixel stage decoded below shows.
    ASSERT_EQ(gfx::compileShader(kCopy, "copy.hlsl", "Same", "vs_5_0", 0, &code, &messages), gfx::kOk) << messages;

    ASSERT_EQ(gfx::compileShader(kCopy, "copy.hlsl", "Copy", "ps_4_0", 0x800, &code, &messages), gfx::kOk)
        << messages;
    ASSERT_TRUE(gfx::decodeShader(code, &info));
    EXPECT_EQ(info.stage, gfx::ShaderInfo::kPixel);
    EXPECT_EQ(info.textureSlot, 0u);
    // The sample reads i.Tex, the second field of POut, so the index is 1; slot 0 above comes from
    // register(t0). The two flags below come from the sampler's state block.
    EXPECT_EQ(info.coordinateInput, 1);
    EXPECT_TRUE(info.pointFilter);
    EXPECT_TRUE(info.clampAddressing);
}

TEST(ShaderCompiler, RefusesWhatItCannotCompile)
{
    // Shared declarations: output record A, input record B, sampler S and texture X. Most cases
    // append one function with a single mistake, so the message can have only that cause.
    const std::string base = "struct A { float4 P : SV_POSITION; float2 T : TEXCOORD0; };\n"
                             "struct B { float4 P : POSITION; float2 T : TEXCOORD0; };\n"
                             "SamplerState S { Filter = MIN_MAG_MIP_LINEAR; };\nTexture2D X : register(t1);\n";
    struct Case {
        const char* name;
        // An owning string, since base + "..." is a temporary that a plain pointer would outlive.
        std::string source;
        const char* entry;
        const char* profile;
        const char* message;
    } const cases[] = {
        {"missing entry", kCopy, "Main", "vs_4_0", "entry point \"Main\" not found"},
        {"unknown profile", kCopy, "Quad", "gs_4_0", "unknown profile \"gs_4_0\""},
        {"vertex entry as pixel", kCopy, "Quad", "ps_4_0", "returns a float4 to SV_Target"},
        {"pixel entry as vertex", kCopy, "Copy", "vs_4_0", "takes and returns a struct"},
        {"field left unwritten", base + "A V(B i) { A o; o.P = i.P; return o; }", "V", "vs_4_0",
         "output field T is never written"},
        {"arithmetic", base + "A V(B i) { A o; o.P = i.P * 2; o.T = i.T; return o; }", "V", "vs_4_0",
         "unsupported statement"},
        {"type mismatch", base + "A V(B i) { A o; o.P = i.T; o.T = i.T; return o; }", "V", "vs_4_0",
         "type mismatch"},
        {"returning another record", base + "A V(B i) { return i; }", "V", "vs_4_0", "cannot return a B as a A"},
        {"undeclared sampler", base + "float4 F(A i) : SV_Target { return X.Sample(Q, i.T); }", "F", "ps_4_0",
         "undeclared sampler Q"},
        {"undeclared texture", base + "float4 F(A i) : SV_Target { return Y.Sample(S, i.T); }", "F", "ps_4_0",
         "undeclared texture Y"},
        {"sampling at a float4", base + "float4 F(A i) : SV_Target { return X.Sample(S, i.P); }", "F", "ps_4_0",
         "must be a float2"},
        {"unsupported field type", "struct C { int4 P : POSITION; };\n", "V", "vs_4_0", "unsupported field"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gfx::ShaderCode code;
        std::string messages;
        EXPECT_EQ(gfx::compileShader(c.source, "test.hlsl", c.entry, c.profile, 0, &code, &messages), gfx::kFail);
        // A result of 0 from rfind at position 0 means the message starts with this prefix, which
        // carries the source name passed in.
        EXPECT_EQ(messages.rfind("test.hlsl: error: ", 0), 0u) << messages;
        EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
        // A refused compile must not leave partial code for a caller to decode.
        EXPECT_TRUE(code.bytes.empty());
    }
}

TEST(ShaderCompiler, DecodesOnlyItsOwnCode)
{
    // From the third text on the first word is the right one, so the decoder cannot stop there: it
    // must also check the version, the stage and the numbers in the declarations.
    const std::vector<std::string> foreign = {
        "", "DXBC\x01\x02", "KVSHADER 2\nvertex\n", "KVSHADER 1\ngeometry\n", "KVSHADER 1\nvertex\nin P 9 POSITION 0\n",
        "KVSHADER 1\nvertex\nin P 4 POSITION 0\nout P 4 SV_POSITION 0 3\n", "KVSHADER 1\npixel\nsample 0 5 1 1\n",
    };
    for (const std::string& text : foreign) {
        SCOPED_TRACE(text);
        gfx::ShaderCode code;
        code.bytes.assign(text.begin(), text.end());
        gfx::ShaderInfo info;
        EXPECT_FALSE(gfx::decodeShader(code, &info));
    }
}

}  // namespace
