// GSUtil: printable names of GS register field values, the relation tables between pixel storage
// modes, colour-channel masks and the renderer that the automatic setting stands for.
#pragma once

#include "core/Config.h"

#include <cstdint>

namespace GSUtil
{
	// Names of field values; an index beyond the table gives the empty text.
	const char* GetATSTName(uint32_t atst);
	const char* GetAFAILName(uint32_t afail);
	const char* GetWMName(uint32_t wm);
	const char* GetZTSTName(uint32_t ztst);
	const char* GetPrimName(uint32_t prim);
	const char* GetPrimClassName(uint32_t primclass);
	const char* GetMMAGName(uint32_t mmag);
	const char* GetMMINName(uint32_t mmin);
	const char* GetLCMName(uint32_t lcm);
	const char* GetSCANMSKName(uint32_t scanmsk);
	const char* GetDATMName(uint32_t datm);
	const char* GetTFXName(uint32_t tfx);
	const char* GetTCCName(uint32_t tcc);
	const char* GetACName(uint32_t ac);
	const char* GetPerfMonCounterName(uint32_t counter, bool hardware);

	// Short name of a format code ("C_32", "P_4HH", ...), "BAD_PSM" for undefined codes.
	const char* GetPSMName(uint32_t psm);

	// Row of the not-shared table for a destination format, for testing many sources against it.
	const uint32_t* HasSharedBitsPtr(uint32_t dpsm);
	// True when bit spsm of the row is clear.
	bool HasSharedBits(uint32_t spsm, const uint32_t* row);
	// True when writing one format can change the other's pixels.
	bool HasSharedBits(uint32_t spsm, uint32_t dpsm);
	bool HasSharedBits(uint32_t sbp, uint32_t spsm, uint32_t dbp, uint32_t dpsm);
	// True when the two formats store the same bits in the same places.
	bool HasCompatibleBits(uint32_t spsm, uint32_t dpsm);
	// True when the two formats place pixels at the same addresses.
	bool HasSameSwizzleBits(uint32_t spsm, uint32_t dpsm);

	// Colour channels a format stores: bit 0 red, 1 green, 2 blue, 3 alpha.
	uint32_t GetChannelMask(uint32_t psm);
	// The same without the channels that FRAME.FBMSK masks completely.
	uint32_t GetChannelMask(uint32_t psm, uint32_t fbmsk);

	bool IsKnownPSM(uint32_t psm);

	// The renderer the automatic setting stands for: Vulkan where a Vulkan adapter exists, else
	// OpenGL where an OpenGL display can be initialised, else Auto (no GPU device: the automatic type
	// stays, and every type but an explicit Vulkan or OpenGL one opens the headless device). Chosen
	// on the first call from the installed back end's probes and cached.
	GSRendererType GetPreferredRenderer();
	// The choice GetPreferredRenderer makes from the two probes' answers.
	GSRendererType ChoosePreferredRenderer(bool has_vulkan_device, bool has_opengl_device);
} // namespace GSUtil
