/*
 * Runs the command streams of the PS2's two VIFs, which load data and programs into the VUs and
 * pass graphics data on to the GIF. A transfer enters through vif0Transfer or vif1Transfer, and
 * TransferLoop takes a code word, picks the handler from the unit's table and calls it until the
 * command ends, the words run out or the VIF stalls. Handlers return how many words they used and
 * keep their progress in the shared VifState, so a command can span several transfers. Micro
 * programs are first queued there and start once the VU, and for some commands the GIF paths, are
 * free.
 */
#include "core/VIF/VifCommands.h"

#include "core/VIF/VifGifLink.h"
#include "core/VIF/VifState.h"
#include "core/VIF/VifUnpack.h"

#include "common/Console.h"
#include "core/Config.h"
#include "core/EEBus.h"
#include "core/Vu1Capture.h"
#include "core/VU/VU.h"
#include "core/VU/VUmicro.h"
#include "core/VU/VUprogram.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace
{
	// VU0's register file holds the status of both VUs, with VU1's bits eight places above VU0's.
	uint32_t& VpuStat()
	{
		return VU0.VI[REG_VPU_STAT].UL;
	}

	bool VuBusy(uint32_t index)
	{
		return (VpuStat() & (index ? 0x100u : 0x1u)) != 0;
	}

	// Tests one more bit than VuBusy (bit 2, or bit 10 for VU1), so a flush can still wait at a
	// time when a queued program would be allowed to start.
	bool VuMustBeWaitedFor(uint32_t index)
	{
		return (VpuStat() & (index ? 0x500u : 0x5u)) != 0;
	}

	// Paths count from 0 here, while ActivePath counts from 1 and uses 0 for none; CmdFlushGif
	// mixes the two.
	bool PathBusy(uint32_t path)
	{
		return vifGifLink().PathBusy(path);
	}

	// Marks the VIF's DMA channel as stalled until the VIF can go on.
	void MarkDmaStall(uint32_t index)
	{
		// While D_CTRL bits 2 and 3 hold 2, VIF1 is fed from the memory FIFO and the stall belongs
		// to that channel. D_CTRL = 0x8 is such a case.
		if (index == 0)
			eeBus().SetDmaStall(DMAC_VIF0, true);
		else
			eeBus().SetDmaStall(((eeBus().Hu32(HwReg::D_CTRL) >> 2) & 3) == 2 ? DMAC_MFIFO_VIF : DMAC_VIF1, true);
	}

	// Command 0 tells TransferLoop that the next word is a new code. The CODE register keeps the
	// finished one.
	void EndCommand(VifState& vif)
	{
		vif.cmd = 0;
		vif.pass = 0;
	}

	// Read from the CODE register and not from the data, so it is still there when a command is
	// retried or continued in a later transfer.
	uint32_t Immediate(uint32_t index)
	{
		return vifReg(index, VifReg::CODE) & 0xFFFF;
	}

	// The raw field; 0 stands for 256 where a command counts with it, and the caller has to handle
	// that.
	uint32_t Num(uint32_t index)
	{
		return (vifReg(index, VifReg::CODE) >> 16) & 0xFF;
	}

	// Does not block. It records the wait and asks for a stall, so callers must test `waitForVU`
	// afterwards; a later call clears the wait once the VU is done.
	void Flush(uint32_t index)
	{
		VifState& vif = vifState(index);
		if (VuMustBeWaitedFor(index))
		{
			vif.waitForVU = true;
			vifStall(index, VifFlags::STALL_TIMING);
			vifStat(index) |= VifReg::STAT_VEW;
		}
		else if (vif.waitForVU)
		{
			// The VU finished since the VIF started waiting for it.
			vif.waitForVU = false;
			vifStat(index) &= ~VifReg::STAT_VEW;
		}
	}

	// Queued-micro check, flush, queued-micro check.
	void CheckFlushCheck(uint32_t index)
	{
		// A program still in the queue has to start before the flush, or the flush would find an
		// idle VU and let the command overtake it.
		vifExecQueuedMicro(index);
		Flush(index);
		vifExecQueuedMicro(index);
	}

	void StartMicro(uint32_t index, uint32_t address)
	{
		if (index)
			vu1ExecMicro(address);
		else
			vu0ExecMicro(address);
	}

	template <uint32_t idx>
	uint32_t CmdNop(uint32_t pass, const uint32_t* data)
	{
		VifState& vif = vifState(idx);
		if (pass != 0)
			return 0;
		EndCommand(vif);
		vifExecQueuedMicro(idx);
		// Looks one word ahead, which is valid only if the packet holds a second word.
		if (vif.packetSize >= 2 && ((data[1] >> 24) & 0x7F) == 0x06 && (data[1] & 1))
			vifStall(idx, VifFlags::STALL_TIMING);
		return 1;
	}

	// Commands that consist of the code word alone. Bit 7 of the command is the interrupt flag, so
	// it is masked off before the switch.
	template <uint32_t idx>
	uint32_t CmdSimple(uint32_t pass, const uint32_t*)
	{
		VifState& vif = vifState(idx);
		if (pass != 0)
			return 0;
		const uint32_t imm = Immediate(idx);
		switch (vif.cmd & 0x7F)
		{
			case 0x01: // STCYCL
				vifReg(idx, VifReg::CYCLE) = imm;
				break;
			// Restarts double buffering: with DBF clear and TOPS at BASE, the next program gets
			// the first buffer.
			case 0x02: // OFFSET
				vifStat(idx) &= ~VifReg::STAT_DBF;
				vifReg(idx, VifReg::OFST) = imm & 0x3FF;
				vifReg(idx, VifReg::TOPS) = vifReg(idx, VifReg::BASE);
				break;
			case 0x03: // BASE
				vifReg(idx, VifReg::BASE) = imm & 0x3FF;
				break;
			case 0x04: // ITOP
				vifReg(idx, VifReg::ITOPS) = imm & 0x3FF;
				break;
			case 0x05: // STMOD
				vifReg(idx, VifReg::MODE) = imm & 3;
				break;
			case 0x06: // MSKPATH3
			{
				const bool masked = (imm >> 15) & 1;
				vifReg(1, VifReg::MSKPATH3) = masked ? 1 : 0;
				vifGifLink().MaskPath3(masked);
				break;
			}
			case 0x07: // MARK
				vifReg(idx, VifReg::MARK) = imm;
				vifStat(idx) |= VifReg::STAT_MRK;
				break;
		}
		EndCommand(vif);
		return 1;
	}

	// The code word and its data word are used in separate calls, so the data may arrive in the
	// next transfer. TransferLoop calls no handler with an empty packet, so data[0] exists in the
	// second call.
	template <uint32_t idx>
	uint32_t CmdStmask(uint32_t pass, const uint32_t* data)
	{
		VifState& vif = vifState(idx);
		if (pass == 0)
		{
			vif.tag.size = 1;
			vif.pass = 1;
			return 1;
		}
		vifReg(idx, VifReg::MASK) = data[0];
		vif.tag.size = 0;
		EndCommand(vif);
		return 1;
	}

	template <uint32_t idx, bool col>
	uint32_t CmdStrowStcol(uint32_t pass, const uint32_t* data)
	{
		VifState& vif = vifState(idx);
		if (pass == 0)
		{
			vif.tag.addr = 0;
			vif.tag.size = 4;
			vif.pass = 1;
			return 1;
		}
		uint32_t* dest = col ? vif.MaskCol : vif.MaskRow;
		// `tag.addr` is the next register and `tag.size` the number still to come. If only two
		// words are at hand, registers 0 and 1 are filled now and the next transfer continues at
		// 2.
		const uint32_t n = std::min(vif.packetSize, 4 - vif.tag.addr);
		std::memcpy(dest + vif.tag.addr, data, n * 4);
		vif.tag.addr += n;
		vif.tag.size -= n;
		if (vif.tag.size == 0)
		{
			EndCommand(vif);
			// The VU1 thread gets the registers only once the four of them are complete.
			if (idx == 1 && vifVU1ThreadInUse())
			{
				if (col)
					mtvuThread.WriteCol(vif.MaskCol);
				else
					mtvuThread.WriteRow(vif.MaskRow);
			}
		}
		return n;
	}

	// Returning 0 without EndCommand leaves the code word unused and the command current, so the
	// next transfer tries the same flush again.
	template <uint32_t idx>
	uint32_t CmdFlushE(uint32_t pass, const uint32_t*)
	{
		VifState& vif = vifState(idx);
		if (pass != 0)
			return 0;
		CheckFlushCheck(idx);
		if (vif.waitForVU)
		{
			MarkDmaStall(idx);
			return 0;
		}
		EndCommand(vif);
		return 1;
	}

	// FLUSH (all = false) and FLUSHA (all = true) of VIF1.
	template <bool all>
	uint32_t CmdFlushGif(uint32_t, const uint32_t*)
	{
		// FLUSH waits for the first two GIF paths, FLUSHA for the third as well. VGW is cleared
		// before it is decided again, so a retry does not keep waiting on an old result.
		VifState& vif = vif1;
		uint32_t& stat = vifStat(1);
		const uint32_t apath = vifGifLink().ActivePath();
		bool wait;
		if (all)
			wait = PathBusy(0) || PathBusy(1) || PathBusy(2) || apath != 0;
		stat &= ~VifReg::STAT_VGW;
		CheckFlushCheck(1);
		if (!all)
			wait = PathBusy(0) || PathBusy(1) || apath == 1 || apath == 2;
		if (wait)
		{
			stat |= VifReg::STAT_VGW;
			vifStall(1, VifFlags::STALL_TIMING);
		}
		if (vif.waitForVU || (stat & VifReg::STAT_VGW))
		{
			MarkDmaStall(1);
			return 0;
		}
		EndCommand(vif);
		return 1;
	}

	// With instant or threaded VU1 the program stays queued here and is started by a later
	// vifExecQueuedMicro, at the latest tried at the end of Transfer.
	bool StartMicroNowAllowed(uint32_t idx, bool gif_wait)
	{
		if (VuBusy(idx))
			return false;
		if (idx == 1 && (EmuConfig.Speedhacks.vu1Instant || vifVU1ThreadInUse()))
			return false;
		if (gif_wait && (PathBusy(0) || PathBusy(1)))
			return false;
		return true;
	}

	// MSCAL (0x14), MSCALF (0x15) and MSCNT (0x17).
	template <uint32_t idx>
	uint32_t CmdMscal(uint32_t pass, const uint32_t* data)
	{
		VifState& vif = vifState(idx);
		const uint32_t cmd = vif.cmd & 0x7F;
		const bool is_f = cmd == 0x15;
		if (pass != 0 && !is_f)
			return 0;
		if (is_f)
			vifStat(idx) &= ~VifReg::STAT_VGW;
		CheckFlushCheck(idx);
		if (!is_f)
		{
			if (vif.waitForVU)
			{
				MarkDmaStall(idx);
				return 0;
			}
		}
		else
		{
			if (PathBusy(0) || PathBusy(1))
			{
				vifStat(1) |= VifReg::STAT_VGW;
				vifStall(idx, VifFlags::STALL_TIMING);
			}
			if (vif.waitForVU || (vifStat(1) & VifReg::STAT_VGW))
			{
				MarkDmaStall(idx);
				return 0;
			}
		}
		// MSCNT carries no address and continues where the last program stopped.
		const uint32_t address = cmd == 0x17 ? VUProgram::RESUME : Immediate(idx);
		CheckFlushCheck(idx);
		if (vif.waitForVU)
		{
			MarkDmaStall(idx);
		}
		else
		{
			if (idx == 1)
				CaptureVu1ProgramStart(address, VU1.microMem);
			// VU0 has 256 quadwords of data memory but ITOPS holds ten bits, so 0x120 is cut to
			// 0x20 for VU0.
			uint32_t itops = vifReg(idx, VifReg::ITOPS);
			const uint32_t limit = idx ? 1024 : 256;
			if (itops >= limit)
			{
				Console::WriteLn("VIF%u ITOP overrun! %x", idx, itops);
				itops &= limit - 1;
				vifReg(idx, VifReg::ITOPS) = itops;
			}
			vifReg(idx, VifReg::ITOP) = itops;
			if (idx == 1)
			{
				uint32_t& stat = vifStat(1);
				// The program gets the buffer just filled, and TOPS moves to the other one for the
				// next unpacks. With BASE 0, OFST 0x200 and DBF clear, TOPS becomes 0x200; at the
				// next start TOP is 0x200 and TOPS returns to 0. DBF is flipped last because the
				// new TOPS depends on its old value.
				vifReg(1, VifReg::TOP) = vifReg(1, VifReg::TOPS) & 0x3FF;
				const uint32_t base = vifReg(1, VifReg::BASE);
				vifReg(1, VifReg::TOPS) = (stat & VifReg::STAT_DBF) ? base : base + vifReg(1, VifReg::OFST);
				stat ^= VifReg::STAT_DBF;
			}
			vif.queuedProgram = true;
			// Addresses count 8-byte instructions and wrap at the end of micro memory: 0x900
			// becomes 0x100 on VU1. The resume marker is not an address and must not be masked.
			vif.queuedPC = address == VUProgram::RESUME ? address : (address & (idx ? 0x7FFu : 0x1FFu));
			vif.unpackCount = 0;
			vif.queuedGifWait = is_f;
			if (StartMicroNowAllowed(idx, is_f))
			{
				vif.queuedProgram = false;
				StartMicro(idx, vif.queuedPC);
			}
		}
		EndCommand(vif);
		// Tries again without the instant and thread conditions. For MSCAL and MSCNT this happens
		// only if the next word is an UNPACK (commands 0x60 to 0x7F), so that the program starts
		// ahead of that unpack.
		if (is_f)
			vifExecQueuedMicro(idx);
		else if (vif.packetSize >= 2 && (data[1] & 0x60000000u) == 0x60000000u)
			vifExecQueuedMicro(idx);
		return 1;
	}

	template <uint32_t idx>
	uint32_t CmdMpg(uint32_t pass, const uint32_t* data)
	{
		VifState& vif = vifState(idx);
		const uint32_t mem_size = idx ? VUMemorySize::VU1Micro : VUMemorySize::VU0Micro;
		if (pass == 0)
		{
			const uint32_t num = Num(idx);
			// The immediate counts 8-byte instructions, and the mask wraps it into micro memory.
			// NUM counts them too, at two words each: 3 gives 6 words, and 0 means 256
			// instructions, or 512 words.
			vif.tag.addr = (Immediate(idx) * 8) & (mem_size - 8);
			vif.tag.size = num ? num * 2 : 512;
			CheckFlushCheck(idx);
			if (vif.waitForVU)
			{
				MarkDmaStall(idx);
				return 0;
			}
			vif.pass = 1;
			return 1;
		}
		vifExecQueuedMicro(idx);
		const uint32_t n = std::min(vif.packetSize, vif.tag.size);
		const uint32_t bytes = n * 4;
		uint8_t* micro = vuRegs[idx].microMem;
		BaseVUmicroCPU* core = idx ? vu1Provider : vu0Provider;
		const uint32_t addr = vif.tag.addr & (mem_size - 1);
		// An upload that runs past the end continues at address 0. On VU1, 32 bytes at 0x3FF0
		// become 16 at the end and 16 at the start, and the next words go to address 16.
		const uint32_t first = std::min(bytes, mem_size - addr);
		const bool threaded = idx == 1 && vifVU1ThreadInUse();
		// While the VU1 thread is in use, the write is handed to it instead of changing the micro
		// memory from here.
		if (threaded)
			mtvuThread.WriteMicroMem(addr, data, first);
		else
		{
			// The core is told which range changes, since it may hold code prepared from the old
			// bytes. There may be no core, hence the test.
			if (core)
				core->Clear(addr, first);
			std::memcpy(micro + addr, data, first);
		}
		if (first < bytes)
		{
			const uint8_t* rest = reinterpret_cast<const uint8_t*>(data) + first;
			if (threaded)
				mtvuThread.WriteMicroMem(0, rest, bytes - first);
			else
			{
				if (core)
					core->Clear(0, bytes - first);
				std::memcpy(micro, rest, bytes - first);
			}
			vif.tag.addr = bytes - first;
		}
		else
		{
			// This can equal the memory size; the mask at the next data call brings it back to 0.
			vif.tag.addr = addr + bytes;
		}
		vif.tag.size -= n;
		if (vif.tag.size == 0)
			EndCommand(vif);
		return n;
	}

	template <bool hl>
	uint32_t CmdDirect(uint32_t pass, const uint32_t* data)
	{
		VifState& vif = vif1;
		const char* name = hl ? "DirectHL" : "Direct";
		if (pass == 0)
		{
			const uint32_t imm = Immediate(1);
			// The immediate counts quadwords of four words, and 0 means 65536 of them, or 0x40000
			// words.
			vif.tag.size = imm ? imm * 4 : 0x40000;
			vif.pass = 1;
			return 1;
		}
		const uint32_t len = std::min(vif.tag.size, vif.packetSize) * 4;
		uint32_t taken = 0;
		if (len > 0)
			taken = vifGifLink().DirectToPath2(reinterpret_cast<const uint8_t*>(data), len, hl);
		vif.tag.size -= taken / 4;
		vifStat(1) &= ~VifReg::STAT_VGW;
		if (taken & 3)
			Console::VerboseWarning("Vif %s: Ret wasn't a multiple of 4!", name);
		if (len == 0)
			Console::VerboseWarning("Vif %s: No Data Transfer?", name);
		// If PATH2 accepts nothing, the words stay unused and are offered again after the stall.
		if (taken != len)
		{
			vifStall(1, VifFlags::STALL_TIMING);
			vifStat(1) |= VifReg::STAT_VGW;
			return 0;
		}
		if (vif.tag.size == 0)
		{
			EndCommand(vif);
			// Even a finished command asks for a timing stall, which ends the loop before the next
			// code word.
			vifStall(1, VifFlags::STALL_TIMING);
		}
		return taken / 4;
	}

	template <uint32_t idx>
	uint32_t CmdUnpack(uint32_t pass, const uint32_t* data)
	{
		if (pass == 0)
		{
			if (idx)
				vif1BeginUnpack();
			else
				vif0BeginUnpack();
			return 1;
		}
		if (pass == 1)
			return idx ? vif1FeedUnpack(data) : vif0FeedUnpack(data);
		return 0;
	}

	template <uint32_t idx>
	uint32_t CmdUnknown(uint32_t pass, const uint32_t*)
	{
		VifState& vif = vifState(idx);
		if (pass == 0)
		{
			// With ME1 set in ERR the bad code is skipped silently; otherwise it sets ER1 and
			// stops the VIF.
			if (!(vifReg(idx, VifReg::ERR) & VifReg::ERR_ME1))
			{
				Console::WriteLn("Vif%u: Unknown VifCmd! [%x]", idx, vif.cmd);
				vifStat(idx) |= VifReg::STAT_ER1;
				vifStall(idx, VifFlags::STALL_STOP);
			}
			// Taken before EndCommand clears the command. The interrupt requested by an unknown
			// code is dropped.
			const bool ibit = (vif.cmd & 0x80) != 0;
			EndCommand(vif);
			if (ibit)
				vif.irq = 0;
		}
		else
		{
			Console::WriteLn("Vif%u bad vifcode! [CMD = %x]", idx, vif.cmd);
		}
		return 1;
	}

	// VIF0 has no double buffering and no way to the GIF, so OFFSET, BASE, MSKPATH3, FLUSH,
	// FLUSHA, DIRECT and DIRECTHL count as unknown there.
	template <uint32_t idx>
	constexpr VifCmdHandler HandlerFor(uint32_t cmd)
	{
		if (cmd >= 0x60)
		{
			if (cmd == 0x67 || cmd == 0x77 || cmd == 0x7B)
				return CmdUnknown<idx>;
			return CmdUnpack<idx>;
		}
		switch (cmd)
		{
			case 0x00:
				return CmdNop<idx>;
			case 0x01:
			case 0x04:
			case 0x05:
			case 0x07:
				return CmdSimple<idx>;
			case 0x02:
			case 0x03:
			case 0x06:
				return idx ? CmdSimple<idx> : CmdUnknown<idx>;
			case 0x10:
				return CmdFlushE<idx>;
			case 0x11:
				return idx ? CmdFlushGif<false> : CmdUnknown<idx>;
			case 0x13:
				return idx ? CmdFlushGif<true> : CmdUnknown<idx>;
			case 0x14:
			case 0x15:
			case 0x17:
				return CmdMscal<idx>;
			case 0x20:
				return CmdStmask<idx>;
			case 0x30:
				return CmdStrowStcol<idx, false>;
			case 0x31:
				return CmdStrowStcol<idx, true>;
			case 0x4A:
				return CmdMpg<idx>;
			case 0x50:
				return idx ? CmdDirect<false> : CmdUnknown<idx>;
			case 0x51:
				return idx ? CmdDirect<true> : CmdUnknown<idx>;
			default:
				return CmdUnknown<idx>;
		}
	}

	template <uint32_t idx>
	constexpr std::array<VifCmdHandler, 128> MakeTable()
	{
		std::array<VifCmdHandler, 128> table{};
		for (uint32_t i = 0; i < 128; i++)
			table[i] = HandlerFor<idx>(i);
		return table;
	}

	constexpr std::array<VifCmdHandler, 128> s_table0 = MakeTable<0>();
	constexpr std::array<VifCmdHandler, 128> s_table1 = MakeTable<1>();

	void TransferLoop(uint32_t idx, const uint32_t* data)
	{
		VifState& vif = vifState(idx);
		uint32_t& stat = vifStat(idx);
		stat = (stat | VifReg::STAT_VPS) & ~VifReg::STAT_ER1;
		if (vif.packetSize == 0 || vif.stalled.enabled)
			return;
		for (;;)
		{
			if (vif.cmd == 0)
			{
				if (!(vifReg(idx, VifReg::ERR) & VifReg::ERR_MII))
				{
					// A command with the interrupt bit runs to its end first; the loop then stops
					// ahead of the next code word, and Transfer raises the stall. With MII set in
					// ERR the bit is not even recorded.
					if (vif.irq && !EmuConfig.Gamefixes.VIF1StallHack)
						break;
					vif.irq |= data[0] >> 31;
				}
				vifReg(idx, VifReg::CODE) = data[0];
				vif.cmd = data[0] >> 24;
				vif.pass = 0;
			}
			const uint32_t ret = vifCmdHandler[idx][vif.cmd & 0x7F](vif.pass, data);
			// Used words are counted before the stall test, so a command that stalls after using
			// data does not get it twice.
			data += ret;
			vif.packetSize -= ret;
			if (vif.stalled.enabled)
			{
				if (!vifDmaRunning(idx))
					Console::VerboseWarning("Warning! VIF%u stalled during FIFO transfer!", idx);
				return;
			}
			if (vif.packetSize == 0)
				return;
			// A command that has to wait while its stall cannot take effect (the VIF's DMA is not
			// running) is kept for the next call instead of being retried here forever.
			if (ret == 0 && vif.cmd != 0)
				return;
		}
	}

	bool Transfer(uint32_t idx, const uint32_t* data, uint32_t count, bool tte)
	{
		VifState& vif = vifState(idx);
		// Words of the current quadword that an earlier call already used; `count` does not
		// include them.
		const uint32_t start = vif.irqOffset.enabled ? vif.irqOffset.value : 0;
		vif.packetSize = count;
		TransferLoop(idx, data);
		const uint32_t transferred = start + (count - vif.packetSize);
		int32_t& cycles = idx ? vif1Cycles : vif0Cycles;
		cycles += static_cast<int32_t>(std::max(1u, transferred / 2));
		vif.irqOffset.value = transferred % 4;
		if (vif.irq && vif.cmd == 0)
			vifStall(idx, VifFlags::STALL_STOP);
		if (tte)
		{
			vif.irqOffset.enabled = vif.irqOffset.value != 0;
		}
		else
		{
			uint32_t& qwc = vifDmaReg(idx, VifDma::QWC);
			// Only whole quadwords move the DMA on. If 10 of 12 words are used with QWC at 3, QWC
			// drops to 1, MADR rises by 32 and the offset is 2; the next call adds those 2 back.
			// The limit keeps QWC from going below zero.
			const uint32_t q = std::min(transferred / 4, qwc);
			qwc -= q;
			vifDmaReg(idx, VifDma::MADR) += q * 16;
			vif.irqOffset.enabled = false;
			if (qwc == 0)
				vif.inProgress &= ~VifFlags::IN_PROGRESS_BLOCK;
			else
				vif.irqOffset.enabled = vif.irqOffset.value != 0;
		}
		vifExecQueuedMicro(idx);
		return !vif.stalled.enabled;
	}
} // namespace

// A const at namespace scope is private to its source file by default; `extern` makes the table
// visible to others.
extern const std::array<std::array<VifCmdHandler, 128>, 2> vifCmdHandler = {s_table0, s_table1};

bool vif0Transfer(const uint32_t* data, uint32_t count, bool tte)
{
	return Transfer(0, data, count, tte);
}

bool vif1Transfer(const uint32_t* data, uint32_t count, bool tte)
{
	return Transfer(1, data, count, tte);
}

void vifExecQueuedMicro(uint32_t index)
{
	VifState& vif = vifState(index);
	if (!vif.queuedProgram || VuBusy(index))
		return;
	if (vif.queuedGifWait && (PathBusy(0) || PathBusy(1)))
		return;
	// Cleared before the start, so a nested call finds nothing queued.
	vif.queuedProgram = false;
	StartMicro(index, vif.queuedPC);
}

void vif0Flush()
{
	Flush(0);
}

void vif1Flush()
{
	Flush(1);
}

void vu1ResetRegs()
{
	// Bits 8 to 15 of both registers belong to VU1; VU0's bits are kept. `waitForVU` is left alone
	// and falls at the next flush.
	VpuStat() &= 0xFFFF00FF;
	VU0.VI[REG_FBRST].UL &= 0xFFFF00FF;
	vifStat(1) &= ~VifReg::STAT_VEW;
}
