// GSHotkeys: the GS's entries of the hotkey list (screenshots, GS dumps, video capture, renderer
// switch, upscale multiplier, display options). The input manager binds hotkeys by name and calls
// their handlers on the CPU thread with a non-zero value when the key goes down and 0 when it goes up.
#pragma once

#include "core/Input/HotkeyInfo.h"

#include <cstdint>

// Ends with an entry whose fields are all null.
extern const HotkeyInfo g_gs_hotkeys[];

namespace GSHotkeys
{
	// The names the messages use.
	extern const char* const DEINTERLACE_MODE_NAMES[10];
	extern const char* const TV_SHADER_NAMES[8];
	extern const char* const BLENDING_ACCURACY_NAMES[6];
	extern const char* const ASPECT_RATIO_NAMES[5];

	// The upscale multiplier after a change by `delta` from `current`, with the message text; the
	// ceiling is min(25 or 12, max(10, `gpu_max_multiplier`)).
	float ChangeUpscaleMultiplier(float current, int delta, bool extended, uint32_t gpu_max_multiplier, const char** text_key);

	// The entry of a name, or null.
	const HotkeyInfo* Find(const char* name);
} // namespace GSHotkeys
