// Two diagnostic captures for comparing the emulated VU1 road with the game process's own output,
// both off unless their environment variables are set, both writing into the logs folder. The
// variables' values come from the options (EmuConfig.GS.Environment), taken on first use:
// - "OXLE_CMP_MSCAL" (numbers separated by commas): VU1 micro memory is dumped to
//   "host_vu1_<n>.bin" when VIF1 sets up its n-th micro program;
// - "OXLE_CMP_PATH1" ("<a>,<last>"): every PATH1 XGKICK packet sent while the program number is at
//   most <last> is appended to "host_path1.bin" as {u32 program, u32 size, bytes}.
// The program number counts the micro programs VIF1's MSCAL, MSCALF and MSCNT have set up.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace Vu1Capture
{
	// The numbers of a dump list: decimal numbers separated by commas, up to the first other character.
	std::vector<uint32_t> ParseMscalDumpList(std::string_view text);
	// The last program number of a PATH1 capture setting ("<a>,<last>"); 0 for none.
	uint32_t ParsePath1Limit(std::string_view text);

	// Programs set up so far.
	uint32_t ProgramCount();

	// Forgets the settings taken and closes the PATH1 file; the next use takes them from the options
	// again and the program count restarts at 0.
	void Reset();
} // namespace Vu1Capture

// VIF1 set up a micro program at `pc` (0xFFFFFFFF: continue); `micro_mem` is VU1's micro memory.
void CaptureVu1ProgramStart(uint32_t pc, const uint8_t* micro_mem);
// A PATH1 XGKICK packet as handed to PATH1.
void CaptureXgkickPacket(const uint8_t* data, uint32_t size);
