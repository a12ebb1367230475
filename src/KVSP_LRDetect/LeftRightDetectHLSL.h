// The shaders of the AMD drivers' right-eye copy: a full-screen quad that
// samples the right eye's texture with a point sampler. Compiled twice
// from this text, entries "QuadVS" (vs_4_0) and "CopyPS" (ps_4_0).
#pragma once

namespace kivora::lrdetect {

constexpr const char kLeftRightDetectSourceName[] = "LeftRightDetectHLSL.h";

constexpr const char kLeftRightDetectHLSL[] = R"hlsl(
struct VS_INPUT
{
    float4 Pos : POSITION;
    float2 Tex : TEXCOORD0;
};

struct PS_INPUT
{
    float4 Pos : SV_POSITION;
    float2 Tex : TEXCOORD0;
};

SamplerState PointSampler
{
    Filter = MIN_MAG_MIP_POINT;
    AddressU = Clamp;
    AddressV = Clamp;
};

Texture2D<float4> SourceTexture : register(t0);

PS_INPUT QuadVS(VS_INPUT input)
{
    PS_INPUT output;
    output.Pos = input.Pos;
    output.Tex = input.Tex;
    return output;
}

float4 CopyPS(PS_INPUT input) : SV_Target
{
    return SourceTexture.Sample(PointSampler, input.Tex);
}
)hlsl";

}  // namespace kivora::lrdetect
