// The define lines that select a variant of the hardware-draw (TFX) shader: one
// "#define NAME value" line per selector field, in the order the shader cache keys depend on.
#pragma once

#include "core/GS/Renderers/Common/GSHWDrawConfig.h"

#include <string>

namespace GSDeviceVKTFXMacros
{
	// Appends the vertex-stage defines of `sel` (VS_TME ... VS_PROVOKING_VERTEX_LAST).
	void AppendVertexShaderMacros(std::string* out, GSHWDrawConfig::VSSelector sel, bool provoking_vertex_last);
	// Appends the fragment-stage defines of `sel` (PS_FST ... PS_ROV_DEPTH); point_sampler has none.
	void AppendFragmentShaderMacros(std::string* out, const GSHWDrawConfig::PSSelector& sel);
} // namespace GSDeviceVKTFXMacros
