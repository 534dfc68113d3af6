// The "DovOvad/TraceLog" keys of the trace sources, in the order of their option bits: "MISC.sif",
// then the EE's and the IOP's sources. Written out here, so the tests check the program's names
// against a list of their own.
#pragma once

#include <array>

namespace TraceLogTestKeys
{
	inline constexpr std::array<const char*, 33> KEYS = {"MISC.sif", "EE.bios", "EE.memory", "EE.giftag",
		"EE.vifcode", "EE.mskpath3", "EE.r5900", "EE.cop0", "EE.cop1", "EE.cop2", "EE.cache", "EE.knownhw",
		"EE.unknownhw", "EE.dmahw", "EE.ipu", "EE.dmac", "EE.counters", "EE.spr", "EE.vif", "EE.gif", "IOP.bios",
		"IOP.memcards", "IOP.pad", "IOP.r3000a", "IOP.cop2", "IOP.memory", "IOP.knownhw", "IOP.unknownhw",
		"IOP.dmahw", "IOP.dmac", "IOP.counters", "IOP.cdvd", "IOP.mdec"};
} // namespace TraceLogTestKeys
