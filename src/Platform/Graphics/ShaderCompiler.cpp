/*
 * Turns a small subset of shader source into a line-based text code, reads that code back and
 * writes GLSL 3.30 from it. compileShader collects structs, textures, samplers and functions with
 * regular expressions, then reduces the entry point to a ShaderInfo: for a vertex stage, which
 * input field feeds each output; for a pixel stage, one texture sample. decodeShader rebuilds the
 * ShaderInfo from the bytes and checks its indices, which glslSource then uses unchecked. Fields
 * are referred to by their position in the struct, so declaration order must survive every step.
 */
#include "Platform/Graphics/ShaderCompiler.h"

#include <map>
#include <regex>
#include <sstream>

namespace kivora::platform::graphics {

namespace {

std::string stripComments(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 2, "//") == 0) {
            while (i < text.size() && text[i] != '\n')
                ++i;
        } else if (text.compare(i, 2, "/*") == 0) {
            const size_t end = text.find("*/", i + 2);
            i = end == std::string::npos ? text.size() : end + 2;
            out += ' ';
        } else {
            out += text[i++];
        }
    }
    return out;
}

// 0 stands for a type that is not supported, which parseProgram turns into an error.
int componentsOf(const std::string& type)
{
    if (type == "float")
        return 1;
    if (type == "float2")
        return 2;
    if (type == "float3")
        return 3;
    if (type == "float4")
        return 4;
    return 0;
}

// Splits off trailing digits and upper-cases the rest, so later comparisons need one spelling:
// "SV_Position" gives SV_POSITION and 0, "TexCoord12" gives TEXCOORD and 12. At most six digits
// are converted, which keeps stoul in range.
void splitSemantic(const std::string& text, std::string* name, unsigned* index)
{
    size_t digits = text.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(text[digits - 1])))
        --digits;
    *name = text.substr(0, digits);
    for (char& c : *name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    *index = digits < text.size() ? static_cast<unsigned>(std::stoul(text.substr(digits, 6))) : 0;
}

struct Record {
    std::vector<ShaderField> fields;
    // The index returned is also the index into ShaderInfo's inputs or outputs, because those are
    // copied from fields in order. -1 means no such field.
    int find(const std::string& name) const
    {
        for (size_t i = 0; i < fields.size(); ++i)
            if (fields[i].name == name)
                return static_cast<int>(i);
        return -1;
    }
};

struct Function {
    std::string returnType;
    std::string paramType;
    std::string paramName;
    std::string semantic;
    std::string body;
};

// Declarations by name. parseProgram assigns into the maps, so a repeated name keeps the last
// declaration.
struct Program {
    std::map<std::string, Record> records;
    std::map<std::string, unsigned> textures;
    struct Sampler {
        bool point = false;
        bool clamp = false;
    };
    std::map<std::string, Sampler> samplers;
    std::map<std::string, Function> functions;
};

// Each kind of declaration is searched for in a pass of its own over the stripped text. Text that
// matches no pattern is passed over without an error; only a malformed struct field or sampler
// state fails the parse.
bool parseProgram(const std::string& source, Program* program, std::string* error)
{
    const std::string text = stripComments(source);
    static const std::regex structs(R"(struct\s+(\w+)\s*\{([^}]*)\}\s*;)");
    static const std::regex field(R"(^\s*(\w+)\s+(\w+)\s*:\s*(\w+)\s*$)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), structs); it != std::sregex_iterator(); ++it) {
        Record record;
        std::stringstream body((*it)[2].str());
        for (std::string item; std::getline(body, item, ';');) {
            // The piece after the last semicolon is normally just white space and is no field.
            if (item.find_first_not_of(" \t\r\n") == std::string::npos)
                continue;
            std::smatch m;
            // A field needs a type, a name and a semantic; arrays, matrices and interpolation
            // modifiers are refused here.
            if (!std::regex_match(item, m, field) || componentsOf(m[1]) == 0) {
                *error = "unsupported field \"" + item + "\" in struct " + (*it)[1].str();
                return false;
            }
            ShaderField f;
            f.name = m[2];
            f.components = componentsOf(m[1]);
            splitSemantic(m[3], &f.semantic, &f.semanticIndex);
            record.fields.push_back(f);
        }
        program->records[(*it)[1]] = record;
    }
    // Only textures with an explicit t register are recorded, as the slot is taken from it:
    // register(t3) gives 3. The slot is cut to three digits before conversion, so stoul cannot
    // overflow.
    static const std::regex textures(R"(Texture2D(?:\s*<\s*float4\s*>)?\s+(\w+)\s*:\s*register\s*\(\s*t(\d+)\s*\)\s*;)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), textures); it != std::sregex_iterator(); ++it)
        program->textures[(*it)[1]] = static_cast<unsigned>(std::stoul((*it)[2].str().substr(0, 3)));
    // The braces are optional. A sampler without them has an empty body and keeps both defaults,
    // point and clamp false.
    static const std::regex samplers(R"(SamplerState\s+(\w+)\s*(?:\{([^}]*)\})?\s*;)");
    static const std::regex state(R"(^\s*(\w+)\s*=\s*(\w+)\s*$)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), samplers); it != std::sregex_iterator(); ++it) {
        Program::Sampler sampler;
        std::stringstream body((*it)[2].str());
        for (std::string item; std::getline(body, item, ';');) {
            if (item.find_first_not_of(" \t\r\n") == std::string::npos)
                continue;
            std::smatch m;
            if (!std::regex_match(item, m, state)) {
                *error = "bad sampler state \"" + item + "\"";
                return false;
            }
            // Other state names are accepted and have no effect. Both axes share the one clamp
            // flag.
            if (m[1] == "Filter")
                sampler.point = m[2] == "MIN_MAG_MIP_POINT";
            else if (m[1] == "AddressU" || m[1] == "AddressV")
                sampler.clamp = m[2] == "Clamp" || m[2] == "CLAMP";
        }
        program->samplers[(*it)[1]] = sampler;
    }
    // Matches functions with exactly one parameter and a body that ends at the first closing
    // brace. A function with another parameter count is not recorded, so naming it as the entry
    // reports it as not found.
    static const std::regex functions(
        R"((\w+)\s+(\w+)\s*\(\s*(\w+)\s+(\w+)\s*\)\s*(?::\s*(\w+)\s*)?\{([^}]*)\})");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), functions); it != std::sregex_iterator(); ++it) {
        if ((*it)[1] == "struct")
            continue;
        // Group 2, the function's name, becomes the map key; the other groups fill Function in
        // member order. The semantic is empty when the function has none.
        Function f{(*it)[1], (*it)[3], (*it)[4], (*it)[5], (*it)[6]};
        program->functions[(*it)[2]] = f;
    }
    return true;
}

// Splits a body at semicolons and trims each piece, which the callers need because their patterns
// are anchored at both ends and allow no outer white space. Empty statements vanish.
std::vector<std::string> statements(const std::string& body)
{
    std::vector<std::string> out;
    std::stringstream stream(body);
    for (std::string item; std::getline(stream, item, ';');) {
        const size_t b = item.find_first_not_of(" \t\r\n");
        if (b == std::string::npos)
            continue;
        const size_t e = item.find_last_not_of(" \t\r\n");
        out.push_back(item.substr(b, e - b + 1));
    }
    return out;
}

// Relies on splitSemantic having upper-cased the semantic. The index is not looked at.
bool isPosition(const ShaderField& f)
{
    return f.semantic == "SV_POSITION" || f.semantic == "POSITION";
}

// Accepts two shapes of body: returning the parameter unchanged, or declaring one local of the
// return type, copying whole fields into it and returning it. Either way the result is
// outputSources, the input index for each output. With inputs pos, uv and the body "o.uv = i.uv;
// o.pos = i.pos;" on outputs pos, uv it becomes {0, 1}, whatever the order of the assignments.
bool compileVertex(const Program& program, const Function& f, ShaderInfo* info, std::string* error)
{
    const auto in = program.records.find(f.paramType);
    const auto out = program.records.find(f.returnType);
    if (in == program.records.end() || out == program.records.end()) {
        *error = "a vertex entry takes and returns a struct";
        return false;
    }
    info->inputs = in->second.fields;
    info->outputs = out->second.fields;
    // -1 marks an output not yet written; the loop after the body refuses any that remain.
    info->outputSources.assign(info->outputs.size(), -1);
    const std::vector<std::string> body = statements(f.body);
    static const std::regex declaration(R"(^(\w+)\s+(\w+)$)");
    static const std::regex assignment(R"(^(\w+)\s*\.\s*(\w+)\s*=\s*(\w+)\s*\.\s*(\w+)$)");
    static const std::regex ret(R"(^return\s+(\w+)$)");
    std::smatch m;
    // The pass-through form needs the same struct on both sides, so output i simply comes from
    // input i.
    if (body.size() == 1 && std::regex_match(body[0], m, ret) && m[1] == f.paramName) {
        if (f.paramType != f.returnType) {
            *error = "cannot return a " + f.paramType + " as a " + f.returnType;
            return false;
        }
        for (size_t i = 0; i < info->outputs.size(); ++i)
            info->outputSources[i] = static_cast<int>(i);
    } else {
        std::string local;
        bool returned = false;
        for (const std::string& s : body) {
            if (returned) {
                *error = "statement after return";
                return false;
            }
            // Taken only while there is no local, so a second declaration ends up as an
            // unsupported statement. Assignments and the return are likewise refused before the
            // declaration.
            if (local.empty() && std::regex_match(s, m, declaration) && m[1] == f.returnType) {
                local = m[2];
            } else if (!local.empty() && std::regex_match(s, m, assignment) && m[1] == local &&
                       m[3] == f.paramName) {
                const int target = out->second.find(m[2]);
                const int source = in->second.find(m[4]);
                if (target < 0 || source < 0) {
                    *error = "unknown field in \"" + s + "\"";
                    return false;
                }
                // glslSource copies the whole variable with no conversion, so both sides must have
                // the same width.
                if (info->outputs[target].components != info->inputs[source].components) {
                    *error = "type mismatch in \"" + s + "\"";
                    return false;
                }
                info->outputSources[target] = source;
            } else if (!local.empty() && std::regex_match(s, m, ret) && m[1] == local) {
                returned = true;
            } else {
                *error = "unsupported statement \"" + s + "\"";
                return false;
            }
        }
        if (!returned) {
            *error = "the vertex entry returns nothing";
            return false;
        }
    }
    // Checked for both body shapes. The position must be a float4 because glslSource reads its x,
    // y, z and w, and there must be exactly one since it feeds gl_Position.
    int positions = 0;
    for (size_t i = 0; i < info->outputs.size(); ++i) {
        if (info->outputSources[i] < 0) {
            *error = "output field " + info->outputs[i].name + " is never written";
            return false;
        }
        if (isPosition(info->outputs[i])) {
            ++positions;
            if (info->outputs[i].components != 4) {
                *error = "the position must be a float4";
                return false;
            }
        }
    }
    if (positions != 1) {
        *error = "the output record needs one SV_POSITION field";
        return false;
    }
    return true;
}

// Accepts a body of one statement, returning texture.Sample(sampler, parameter.field), and records
// the slot, the coordinate's input index and the sampler's two flags.
bool compilePixel(const Program& program, const Function& f, ShaderInfo* info, std::string* error)
{
    std::string semantic;
    unsigned index = 0;
    // The index is split off so that SV_Target and SV_Target0 compare alike; it is not used
    // further. A missing semantic gives an empty name and is refused below.
    splitSemantic(f.semantic, &semantic, &index);
    if (f.returnType != "float4" || (semantic != "SV_TARGET" && semantic != "COLOR")) {
        *error = "a pixel entry returns a float4 to SV_Target";
        return false;
    }
    const auto in = program.records.find(f.paramType);
    if (in == program.records.end()) {
        *error = "a pixel entry takes a struct";
        return false;
    }
    info->inputs = in->second.fields;
    const std::vector<std::string> body = statements(f.body);
    static const std::regex sample(R"(^return\s+(\w+)\s*\.\s*Sample\s*\(\s*(\w+)\s*,\s*(\w+)\s*\.\s*(\w+)\s*\)$)");
    std::smatch m;
    // The order of the tests matters: body[0] exists only when the size is 1, and m[3] is filled
    // only after a match.
    if (body.size() != 1 || !std::regex_match(body[0], m, sample) || m[3] != f.paramName) {
        *error = "unsupported pixel entry body";
        return false;
    }
    const auto texture = program.textures.find(m[1]);
    const auto sampler = program.samplers.find(m[2]);
    if (texture == program.textures.end()) {
        *error = "undeclared texture " + m[1].str();
        return false;
    }
    if (sampler == program.samplers.end()) {
        *error = "undeclared sampler " + m[2].str();
        return false;
    }
    // Exactly two components, because glslSource declares the coordinate as a vec2.
    const int coordinate = in->second.find(m[4]);
    if (coordinate < 0 || info->inputs[coordinate].components != 2) {
        *error = "texture coordinates must be a float2 input field";
        return false;
    }
    info->textureSlot = texture->second;
    info->coordinateInput = coordinate;
    info->pointFilter = sampler->second.point;
    info->clampAddressing = sampler->second.clamp;
    return true;
}

void writeField(std::ostringstream& out, const char* tag, const ShaderField& f)
{
    out << tag << ' ' << f.name << ' ' << f.components << ' ' << f.semantic << ' ' << f.semanticIndex;
}

// Names a varying by semantic instead of field name, because GLSL links stages by name while
// Direct3D matches them by semantic. A vertex output "tex" and a pixel input "uv", both TEXCOORD0,
// become kv_TEXCOORD0.
std::string varyingName(const ShaderField& f)
{
    return "kv_" + f.semantic + std::to_string(f.semanticIndex);
}

// The default stands for 4; parseProgram and decodeShader admit only 1 to 4.
const char* vectorType(int components)
{
    switch (components) {
    case 1:
        return "float";
    case 2:
        return "vec2";
    case 3:
        return "vec3";
    default:
        return "vec4";
    }
}

}  // namespace

// On failure the code is left untouched and messages, if given, gets one line starting with the
// source name. On success messages is cleared. The six profiles select only the stage; the shader
// model has no effect on the result.
Result compileShader(const std::string& source, const std::string& sourceName, const std::string& entry,
                     const std::string& profile, uint32_t /*flags*/, ShaderCode* code, std::string* messages)
{
    auto fail = [&](const std::string& text) {
        if (messages)
            *messages = sourceName + ": error: " + text;
        return kFail;
    };
    if (!code)
        return kInvalidArgument;
    ShaderInfo info;
    if (profile == "vs_4_0" || profile == "vs_4_1" || profile == "vs_5_0")
        info.stage = ShaderInfo::kVertex;
    else if (profile == "ps_4_0" || profile == "ps_4_1" || profile == "ps_5_0")
        info.stage = ShaderInfo::kPixel;
    else
        return fail("unknown profile \"" + profile + "\"");
    Program program;
    std::string error;
    if (!parseProgram(source, &program, &error))
        return fail(error);
    const auto function = program.functions.find(entry);
    if (function == program.functions.end())
        return fail("entry point \"" + entry + "\" not found");
    const bool ok = info.stage == ShaderInfo::kVertex ? compileVertex(program, function->second, &info, &error)
                                                      : compilePixel(program, function->second, &info, &error);
    if (!ok)
        return fail(entry + ": " + error);

    std::ostringstream out;
    // The header is followed by one line per field, such as "in uv 2 TEXCOORD 0" for name, width,
    // semantic and index. An output line ends with its source, so "out uv 2 TEXCOORD 0 1" is fed
    // by input 1. Names are single words, which lets decodeShader read by white space. Any change
    // here needs the same change there.
    out << "KVSHADER 1\n" << (info.stage == ShaderInfo::kVertex ? "vertex" : "pixel") << '\n';
    for (const ShaderField& f : info.inputs) {
        writeField(out, "in", f);
        out << '\n';
    }
    for (size_t i = 0; i < info.outputs.size(); ++i) {
        writeField(out, "out", info.outputs[i]);
        out << ' ' << info.outputSources[i] << '\n';
    }
    // The two flags are written as 0 or 1: "sample 0 1 1 0" means slot 0, coordinate from input 1,
    // point filter on, clamping off.
    if (info.stage == ShaderInfo::kPixel)
        out << "sample " << info.textureSlot << ' ' << info.coordinateInput << ' ' << info.pointFilter << ' '
            << info.clampAddressing << '\n';
    const std::string text = out.str();
    code->bytes.assign(text.begin(), text.end());
    if (messages)
        messages->clear();
    return kOk;
}

// Decodes into a local and copies it out at the end, so a false return leaves info as it was.
// Reading stops at the first malformed value or unknown tag.
bool decodeShader(const ShaderCode& code, ShaderInfo* info)
{
    std::istringstream in(std::string(code.bytes.begin(), code.bytes.end()));
    std::string magic;
    int version = 0;
    std::string stage;
    if (!(in >> magic >> version >> stage) || magic != "KVSHADER" || version != 1)
        return false;
    ShaderInfo decoded;
    if (stage == "vertex")
        decoded.stage = ShaderInfo::kVertex;
    else if (stage == "pixel")
        decoded.stage = ShaderInfo::kPixel;
    else
        return false;
    for (std::string tag; in >> tag;) {
        if (tag == "in" || tag == "out") {
            ShaderField f;
            if (!(in >> f.name >> f.components >> f.semantic >> f.semanticIndex) || f.components < 1 ||
                f.components > 4)
                return false;
            if (tag == "in") {
                decoded.inputs.push_back(f);
            } else {
                int source = -1;
                // A negative source would mean an output nobody wrote, which the compiler does not
                // emit.
                if (!(in >> source) || source < 0)
                    return false;
                decoded.outputs.push_back(f);
                decoded.outputSources.push_back(source);
            }
        } else if (tag == "sample") {
            if (!(in >> decoded.textureSlot >> decoded.coordinateInput >> decoded.pointFilter >>
                  decoded.clampAddressing))
                return false;
        } else {
            return false;
        }
    }
    // Checked after the loop, since an out line may precede the in lines it refers to and the
    // number of inputs is known only now.
    for (int source : decoded.outputSources)
        if (source >= static_cast<int>(decoded.inputs.size()))
            return false;
    if (decoded.stage == ShaderInfo::kPixel &&
        (decoded.coordinateInput < 0 || decoded.coordinateInput >= static_cast<int>(decoded.inputs.size())))
        return false;
    *info = decoded;
    return true;
}

// Expects a ShaderInfo whose indices are valid, as compileShader and decodeShader leave them. The
// texture slot, filter and addressing do not appear in the text, so they have to be applied from
// the ShaderInfo when drawing.
std::string glslSource(const ShaderInfo& info)
{
    std::ostringstream out;
    out << "#version 330\n";
    if (info.stage == ShaderInfo::kVertex) {
        // An attribute's location is its field's index in the input struct, so vertex data must be
        // bound in that order.
        for (size_t i = 0; i < info.inputs.size(); ++i)
            out << "layout(location = " << i << ") in " << vectorType(info.inputs[i].components) << " kv_in" << i
                << ";\n";
        // The position leaves through gl_Position and gets no varying.
        for (const ShaderField& f : info.outputs)
            if (!isPosition(f))
                out << "out " << vectorType(f.components) << ' ' << varyingName(f) << ";\n";
        out << "void main() {\n";
        for (size_t i = 0; i < info.outputs.size(); ++i) {
            const std::string source = "kv_in" + std::to_string(info.outputSources[i]);
            // Depth is remapped from 0..w to OpenGL's -w..w before the divide: with w 2, z 0 gives
            // -2, z 1 gives 0 and z 2 gives 2.
            if (isPosition(info.outputs[i]))
                // Direct3D's +y is the top row, which is the first row of
                // the layer's textures; its depth runs from 0 to 1.
                out << "  gl_Position = vec4(" << source << ".x, -" << source << ".y, " << source << ".z * 2.0 - "
                    << source << ".w, " << source << ".w);\n";
            else
                out << "  " << varyingName(info.outputs[i]) << " = " << source << ";\n";
        }
        out << "}\n";
    } else {
        // Only the sampled coordinate is declared; the stage's other inputs are left out because
        // nothing reads them. The texture is an array and layer 0 is the one sampled.
        const ShaderField& coordinate = info.inputs[info.coordinateInput];
        out << "in vec2 " << varyingName(coordinate) << ";\n"
            << "uniform sampler2DArray kv_texture;\n"
            << "out vec4 kv_color;\n"
            << "void main() {\n"
            << "  kv_color = texture(kv_texture, vec3(" << varyingName(coordinate) << ", 0.0));\n"
            << "}\n";
    }
    return out.str();
}

}  // namespace kivora::platform::graphics
