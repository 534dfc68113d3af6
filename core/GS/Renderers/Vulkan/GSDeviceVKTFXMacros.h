// The macro lines that choose a hardware-draw (TFX) shader variant: one "#define NAME value" line
// per selector field, in the order the device writes them between the stage define and the TFX
// source. Shared by the device's shader variants and the shader validation tool.
#pragma once

#include "core/GS/Renderers/Common/GSHWDrawConfig.h"

#include <string>

// VS_TME, VS_FST, VS_IIP, VS_POINT_SIZE, VS_EXPAND and VS_PROVOKING_VERTEX_LAST (1 when the device
// has the last-vertex provoking mode).
std::string GetTFXVertexShaderMacros(const GSHWDrawConfig::VSSelector& sel, bool provoking_vertex_last);

// The PS_* lines of every pixel-selector field that has a macro (all but `point_sampler`).
std::string GetTFXFragmentShaderMacros(const GSHWDrawConfig::PSSelector& sel);
