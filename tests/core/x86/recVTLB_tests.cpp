// Memory accesses of translated EE code: every width through fast memory, the page-table lookup and
// constant addresses, to RAM and to a handler page; the first fault of a fast access on a handler
// page rewrites it once into a jump to a thunk that keeps the live registers; the dispatcher block.
#include "core/x86/recVTLB.h"

#include "core/EE/memory/Fastmem.h"
#include "core/EE/HwRegisters.h"
#include "core/x86/iCore.h"
#include "core/x86/iR5900Compile.h"
#include "tests/core/EE/EETestSupport.h"
#include "tests/core/x86/RecTestCode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace RecVTLBTest
{
	using namespace x86Emitter;

	// A handler page: reads give fixed patterns, writes are recorded.
	constexpr uint32_t DEVICE_PHYS = 0x0F002000;
	// The OR gives 0xAF002000. Guest code uses this address, while the handlers are expected to
	// receive the physical one, which is why the store checks compare against DEVICE_PHYS.
	constexpr uint32_t DEVICE_ADDRESS = 0xA0000000 | DEVICE_PHYS;
	constexpr uint32_t RAM_ADDRESS = 0x80030000;
	// The low 8, 16 and 32 bits are 0x88, 0x9788 and 0xB5A69788. Each has its top bit set, so a
	// signed load gives a different result from an unsigned one at each of these widths.
	constexpr uint64_t PATTERN = 0xF1E2D3C4B5A69788ull;

	// Holds the last write and a running count. Each write handler replaces the whole record with
	// the old count plus one, so a test clears it before the store it wants to judge.
	struct DeviceLog
	{
		uint32_t address = 0;
		uint64_t value = 0;
		int writes = 0;
	};
	DeviceLog g_device;

	VTLB_CALL uint8_t DevRead8(uint32_t) { return static_cast<uint8_t>(PATTERN); }
	VTLB_CALL uint16_t DevRead16(uint32_t) { return static_cast<uint16_t>(PATTERN); }
	VTLB_CALL uint32_t DevRead32(uint32_t) { return static_cast<uint32_t>(PATTERN); }
	VTLB_CALL uint64_t DevRead64(uint32_t) { return PATTERN; }
	VTLB_CALL r128 DevRead128(uint32_t) { return _mm_set_epi64x(0x0123456789ABCDEFll, static_cast<int64_t>(PATTERN)); }
	VTLB_CALL void DevWrite8(uint32_t a, uint8_t v) { g_device = {a, v, g_device.writes + 1}; }
	VTLB_CALL void DevWrite16(uint32_t a, uint16_t v) { g_device = {a, v, g_device.writes + 1}; }
	VTLB_CALL void DevWrite32(uint32_t a, uint32_t v) { g_device = {a, v, g_device.writes + 1}; }
	VTLB_CALL void DevWrite64(uint32_t a, uint64_t v) { g_device = {a, v, g_device.writes + 1}; }
	// Keeps the low quadword of the value; the high one is dropped because the log has a 64-bit
	// field.
	VTLB_CALL void DevWrite128(uint32_t a, r128 v) { g_device = {a, static_cast<uint64_t>(_mm_cvtsi128_si64(v)), g_device.writes + 1}; }

	alignas(16) uint64_t g_out[2];
	alignas(16) uint64_t g_regs_out[16];
	alignas(16) uint64_t g_xmm_out[16][2];

	// Fast and Lookup go through the same dynamic emitters. What separates them is the flag given
	// to Prepare, so a test must prepare with fast memory on for Fast and off for Lookup.
	enum class Path
	{
		Fast,
		Lookup,
		Const
	};

	const char* PathName(Path p) { return p == Path::Fast ? "fast" : p == Path::Lookup ? "lookup" : "const"; }

	// The load emitters take a callback that names the destination register. The number must match
	// the register the test stores afterwards: 7 is RDI, 3 is XMM3, and -1 stands for no
	// destination.
	int DestRdi() { return 7; }
	int DestXmm3() { return 3; }
	int DestNone() { return -1; }

	// Models the result of a load: cut to the width, then filled with zeros or the sign.
	// Extend(PATTERN, 8, true) masks to 0x88, finds bit 7 set and returns 0xFFFFFFFFFFFFFF88.
	uint64_t Extend(uint64_t v, int bits, bool sign)
	{
		// Has to return early, because shifting a 64-bit one by 64 is undefined.
		if (bits == 64)
			return v;
		const uint64_t mask = (1ull << bits) - 1;
		v &= mask;
		if (sign && (v >> (bits - 1)))
			v |= ~mask;
		return v;
	}

	class RecVTLB : public EETest::EEMemoryFixture
	{
	protected:
		void SetUp() override
		{
			EEMemoryFixture::SetUp();
			Prepare(false);
		}

		void TearDown() override
		{
			recShutdownEE();
			EEMemoryFixture::TearDown();
		}

		// Rebuilds the guest memory and the recompiler for one setting of fast memory. The old
		// recompiler goes first, then the memory map and options are set, and the recompiler is
		// reserved and reset last. SetUp already ran this once, so tests may call it again to
		// switch modes.
		void Prepare(bool fastmem)
		{
			recShutdownEE();
			Rebuild(fastmem, false);
			EmuConfig.Cpu.Recompiler.EnableEE = true;
			EmuConfig.Cpu.Recompiler.EnableFastmem = fastmem;
			const vtlbHandler id = vtlb_CreateHandler(DevRead8, DevRead16, DevRead32, DevRead64, DevRead128, DevWrite8,
				DevWrite16, DevWrite32, DevWrite64, DevWrite128);
			// The handler is tied to the physical page first, then the guest address is mapped
			// onto that page.
			vtlb_MapHandlerRange(id, DEVICE_PHYS, VTLB::PAGE_SIZE);
			vtlb_MapVirtualRange(DEVICE_ADDRESS, DEVICE_PHYS, VTLB::PAGE_SIZE);
			recReserve();
			recResetEE();
			// The backpatcher clears through the provider in use: the recording one keeps the calls.
			eeActiveCpu = &EETest::g_recording_cpu;
			g_device = {};
			uint8_t* const ram = Block().Main + (RAM_ADDRESS & 0x1FFFFFFF);
			// Gives RAM bytes with their top bits set where the scalar loads read. At offset 8 the
			// bytes are B8 BF C6 CD, so the 32-bit value is 0xCDC6BFB8, negative at every narrower
			// width too.
			for (int i = 0; i < 64; i++)
				ram[i] = static_cast<uint8_t>(0x80 + i * 7);
		}

		// Starts with no register marked as in use and sets the guest PC under which the next
		// access is compiled. A fault is remembered by this PC, so a site meant to take the fast
		// path needs a PC that has not faulted.
		static void BeginSite(uint32_t pc)
		{
			_initX86regs();
			_initXMMregs();
			recCompilePC = pc;
		}

		// Loads with the path, into RDI; the result goes to g_out[0].
		static uint8_t* RunLoad(Path path, int bits, bool sign, uint32_t address, uint32_t pc)
		{
			// Every function is written at the same place: no record of an earlier one may match.
			vtlb_ClearLoadStoreInfo();
			RecTestCode::Function_ f;
			// RBP is the base of the fast access [rbp+rsi], with the guest address in RSI,
			// register 6 in the emitter call.
			EmitMOV64_RI(rbp, static_cast<int64_t>(reinterpret_cast<uintptr_t>(vtlb_GetFastmemBase())));
			EmitMOV_RI(esi, address);
			BeginSite(pc);
			// Taken after the setup moves, so the returned pointer is the first byte of the access
			// itself, the place a fault rewrites.
			uint8_t* const site = GetCodePtr();
			if (path == Path::Const)
				vtlb_EmitLoadConst(bits, sign, false, address, DestRdi);
			else
				vtlb_EmitLoadDynamic(bits, sign, false, 6, DestRdi);
			// Stores all 64 bits, so the extension above the loaded width is checked as well.
			EmitMOV_MR(Mem(g_out, 8), rdi);
			f.Run();
			return site;
		}

		// Counterpart of RunLoad with the value in RDI, register 7. There is no result to fetch:
		// the caller looks at guest RAM or g_device.
		static uint8_t* RunStore(Path path, int bits, uint32_t address, uint64_t value, uint32_t pc)
		{
			vtlb_ClearLoadStoreInfo();
			RecTestCode::Function_ f;
			EmitMOV64_RI(rbp, static_cast<int64_t>(reinterpret_cast<uintptr_t>(vtlb_GetFastmemBase())));
			EmitMOV_RI(esi, address);
			EmitMOV64_RI(rdi, static_cast<int64_t>(value));
			BeginSite(pc);
			uint8_t* const site = GetCodePtr();
			if (path == Path::Const)
				vtlb_EmitStoreConst(bits, false, address, 7);
			else
				vtlb_EmitStoreDynamic(bits, false, 6, 7);
			f.Run();
			return site;
		}
	};
} // namespace RecVTLBTest

using namespace RecVTLBTest;

TEST_F(RecVTLB, EveryWidthThroughEveryPathToRAMAndHandlerPages)
{
	uint32_t pc = 0x00100000;
	for (const Path path : {Path::Fast, Path::Lookup, Path::Const})
	{
		Prepare(path == Path::Fast);
		for (const bool device : {false, true})
		{
			const uint32_t base = device ? DEVICE_ADDRESS : RAM_ADDRESS;
			for (const int bits : {8, 16, 32, 64})
			{
				for (const bool sign : {false, true})
				{
					// A 64-bit load has no upper bits to fill, so the signed case would repeat the
					// unsigned one.
					if (sign && bits == 64)
						continue;
					SCOPED_TRACE(std::string(PathName(path)) + (device ? " device " : " RAM ") + std::to_string(bits) +
								 (sign ? " signed" : ""));
					const uint32_t address = base + 8;
					uint64_t raw;
					if (device)
						raw = PATTERN;
					else
						std::memcpy(&raw, Block().Main + (address & 0x1FFFFFFF), 8);
					const uint64_t expected = Extend(raw, bits, sign);
					for (int pass = 0; pass < 2; pass++)
					{
						// A marker unlike any expected value, so a load that stores nothing cannot
						// pass on the result of the previous pass.
						g_out[0] = 0x5555;
						// Each pass compiles a new site under a new PC. On the fast path to the
						// device, the second pass therefore faults again instead of being sent to
						// the lookup by the first.
						RunLoad(path, bits, sign, address, pc += 4);
						EXPECT_EQ(g_out[0], expected) << "pass " << pass;
					}

					// Stores: to RAM the bytes of the width, to the device its handler.
					const uint64_t value = 0x0BADF00DCAFE1234ull ^ (static_cast<uint64_t>(bits) << 40);
					g_device = {};
					RunStore(path, bits, address + 16, value, pc += 4);
					if (device)
					{
						// Exactly one write is allowed, also when the store first faults and is
						// then completed through the thunk.
						EXPECT_EQ(g_device.writes, 1);
						// 24 is the 8 added to the base plus the 16 added for the store, which
						// keeps stores clear of the bytes at 8 to 15 that the loads read.
						EXPECT_EQ(g_device.address, DEVICE_PHYS + 24);
						EXPECT_EQ(g_device.value, Extend(value, bits, false));
					}
					else
					{
						uint64_t stored = 0;
						std::memcpy(&stored, Block().Main + ((address + 16) & 0x1FFFFFFF), bits / 8);
						EXPECT_EQ(stored, Extend(value, bits, false));
					}
				}
			}
		}
	}
}

TEST_F(RecVTLB, AFastSiteFaultingOnAHandlerPageIsRewrittenOnceAndTheNextCompileUsesTheLookup)
{
	Prepare(true);
	const uint32_t pc = 0x00200000;
	uint8_t* const site = RunLoad(Path::Fast, 32, false, DEVICE_ADDRESS, pc);
	EXPECT_EQ(g_out[0], static_cast<uint32_t>(PATTERN));
	EXPECT_TRUE(vtlb_PCHasFastmemFault(pc));
	const std::vector<EETest::ProviderCall> clears = EETest::g_provider.Clears();
	// Must stop the test on failure, since the next line indexes the first entry.
	ASSERT_EQ(clears.size(), 1u);
	EXPECT_EQ(clears[0].address, pc);

	// The 4-byte access (mov edi, [rbp+rsi]) padded to 5 became one 5-byte jump.
	const std::vector<std::string> patched = RecTestCode::Disassemble(site, site + 5);
	ASSERT_EQ(patched.size(), 1u);
	// Finding the text at position 0 is a prefix test; the jump target varies and is left out.
	EXPECT_EQ(patched[0].rfind("jmp ", 0), 0u) << patched[0];

	// The next compile of the faulted PC takes the lookup path and records nothing.
	RecTestCode::Function_ f;
	// RBP is not loaded with the fast memory base here, so this access has to work without it.
	EmitMOV_RI(esi, DEVICE_ADDRESS);
	BeginSite(pc);
	uint8_t* const again = GetCodePtr();
	vtlb_EmitLoadDynamic(32, false, false, 6, DestRdi);
	uint8_t* const end = GetCodePtr();
	EmitMOV_MR(Mem(g_out, 8), rdi);
	f.Run();
	const std::vector<std::string> lookup = RecTestCode::Disassemble(again, end);
	ASSERT_FALSE(lookup.empty());
	EXPECT_EQ(lookup[0], "mov ecx,esi");
	EXPECT_EQ(g_out[0], static_cast<uint32_t>(PATTERN));

	// A longer access (movsx rdi, byte [rbp+rsi+0]: 5 bytes or more) keeps its length: the jump and
	// NOPs up to the end of the site.
	const uint8_t* const site8 = RunLoad(Path::Fast, 8, true, DEVICE_ADDRESS, pc + 4);
	EXPECT_EQ(g_out[0], Extend(PATTERN, 8, true));
	const std::vector<std::string> patched8 = RecTestCode::Disassemble(site8, site8 + 5);
	ASSERT_FALSE(patched8.empty());
	EXPECT_EQ(patched8[0].rfind("jmp ", 0), 0u) << patched8[0];
}

// Fills a random set of registers, marks them as in use, lets a fast access fault on the device,
// and compares the registers afterwards. The handler is ordinary compiled code and may overwrite
// volatile registers such as R9 to R11, so the thunk has to save those that are live.
TEST_F(RecVTLB, TheThunkKeepsTheLiveRegisters)
{
	Prepare(true);
	// The fixed seed makes every run choose the same registers and values.
	std::mt19937_64 rng(7);
	const int candidates[] = {9, 10, 11, 12, 13, 14, 15};
	for (int round = 0; round < 12; round++)
	{
		SCOPED_TRACE(round);
		const bool load = round % 2 == 0;
		// Rounds 0 and 6 are 64-bit loads, 3 and 9 are 64-bit stores, and the rest use 32 bits, so
		// both directions meet both widths.
		const int bits = (round % 3 == 0) ? 64 : 32;
		uint64_t values[16] = {};
		uint64_t xvalues[16][2] = {};
		vtlb_ClearLoadStoreInfo();
		RecTestCode::Function_ f;
		EmitMOV64_RI(rbp, static_cast<int64_t>(reinterpret_cast<uintptr_t>(vtlb_GetFastmemBase())));
		EmitMOV_RI(esi, DEVICE_ADDRESS + 0x40);
		// Must come before the loop below, because it would wipe the in-use marks set there.
		_initX86regs();
		_initXMMregs();
		// A separate PC for each round keeps the fault of one round from turning the next into a
		// lookup.
		recCompilePC = 0x00300000 + 4 * round;
		std::vector<int> live, live_xmm;
		for (const int r : candidates)
		{
			if (rng() & 1)
			{
				values[r] = rng();
				EmitMOV64_RI(RegOperand{8, r}, static_cast<int64_t>(values[r]));
				// The mark is what tells the emitter that the register is live; loading a value
				// alone would not.
				x86regs[r].inuse = 1;
				live.push_back(r);
			}
		}
		for (int x = 1; x < 8; x++)
		{
			if (rng() & 1)
			{
				xvalues[x][0] = rng();
				xvalues[x][1] = rng();
				// PINSRQ takes its source from a general register. RAX is free for this because it
				// is not among the candidates.
				EmitMOV64_RI(rax, static_cast<int64_t>(xvalues[x][0]));
				EmitPINSRQ(RegOperand{16, x}, RegOperand{16, x}, rax, 0);
				EmitMOV64_RI(rax, static_cast<int64_t>(xvalues[x][1]));
				EmitPINSRQ(RegOperand{16, x}, RegOperand{16, x}, rax, 1);
				xmmregs[x].inuse = 1;
				live_xmm.push_back(x);
			}
		}
		// The value to store in odd rounds; in even rounds the load has to replace it.
		EmitMOV64_RI(rdi, 0x1122334455667788ll);
		if (load)
			vtlb_EmitLoadDynamic(bits, false, false, 6, DestRdi);
		else
			vtlb_EmitStoreDynamic(bits, false, 6, 7);
		EmitMOV_MR(Mem(g_out, 8), rdi);
		// Copies the registers out inside the generated function, straight after the access,
		// before its ending can restore any of them.
		for (const int r : live)
			EmitMOV_MR(Mem(&g_regs_out[r], 8), RegOperand{8, r});
		for (const int x : live_xmm)
			EmitSIMDMove_MR(SIMD::MOVUPS, Mem(g_xmm_out[x], 16), RegOperand{16, x});
		g_device = {};
		f.Run();
		for (const int r : live)
			EXPECT_EQ(g_regs_out[r], values[r]) << "register " << r;
		for (const int x : live_xmm)
		{
			EXPECT_EQ(g_xmm_out[x][0], xvalues[x][0]) << "xmm " << x;
			EXPECT_EQ(g_xmm_out[x][1], xvalues[x][1]) << "xmm " << x;
		}
		if (load)
			EXPECT_EQ(g_out[0], Extend(PATTERN, bits, false));
		else
			EXPECT_EQ(g_device.value, Extend(0x1122334455667788ull, bits, false));
	}
}

TEST_F(RecVTLB, DispatcherBlockHasItsStubsAtTheirOffsets)
{
	const uint8_t* const base = vtlbDispatcherBase;
	ASSERT_NE(base, nullptr);
	// Thirteen stubs, 0x20 bytes apart. Five extend the result in RAX; cdqe does so for a signed
	// 32-bit value.
	const struct
	{
		uint32_t offset;
		const char* extension; // the instruction before the stack restore, or null
	} stubs[] = {
		{0x00, "movzx rax,al"}, {0x20, "movzx rax,ax"}, {0x40, nullptr}, {0x60, nullptr}, {0x80, nullptr},
		{0xA0, "movsx rax,al"}, {0xC0, "movsx rax,ax"}, {0xE0, "cdqe"}, {0x100, nullptr}, {0x120, nullptr},
		{0x140, nullptr}, {0x160, nullptr}, {0x180, nullptr},
	};
	for (const auto& stub : stubs)
	{
		SCOPED_TRACE(stub.offset);
		const uint8_t* const p = base + stub.offset;
		std::vector<std::string> lines = RecTestCode::Disassemble(p, p + ::RecVTLB::STUB_SPACING);
		const auto ret = std::find(lines.begin(), lines.end(), "ret");
		ASSERT_NE(ret, lines.end());
		// Disassembly covers the whole slot, so whatever decodes after the return is dropped
		// before counting.
		lines.erase(ret + 1, lines.end());
		ASSERT_GE(lines.size(), 6u);
		// 0x28 is 32 bytes of home space for the called function plus 8 that, with the return
		// address, keep the stack aligned to 16.
		EXPECT_EQ(lines[0], "sub rsp,0x28");
		// AL brings in the index that selects the function from the table, and the same index is
		// subtracted from the address in ECX before the call.
		EXPECT_EQ(lines[1], "movzx eax,al");
		EXPECT_EQ(lines[2], "sub ecx,eax");
		EXPECT_EQ(lines[3].rfind("call QWORD PTR [rax*8", 0), 0u) << lines[3];
		if (stub.extension)
		{
			EXPECT_EQ(lines[4], stub.extension);
		}
		EXPECT_EQ(lines[lines.size() - 2], "add rsp,0x28");
		EXPECT_EQ(lines.back(), "ret");
		// Six instructions are common to all stubs: sub, movzx, sub, call, add, ret. An extension
		// makes seven.
		EXPECT_EQ(lines.size(), stub.extension ? 7u : 6u);
	}
	// The last stub starts at 0x180 and its slot ends at 0x1A0. From there on the block must be
	// filled with 0xCC, the breakpoint instruction, which traps if execution strays into it.
	for (uint32_t i = 0x1A0; i < ::RecVTLB::DISPATCHER_SIZE; i++)
		ASSERT_EQ(base[i], 0xCC) << i;
}

// Both settings must load the same value; what differs is the code. With the hack off the register
// is read directly, with it on the emitted code contains a call.
TEST_F(RecVTLB, ConstantINTCStatReadsTheHostCopyUnlessTheSpeedHackIsOn)
{
	psHu32(HwReg::INTC_STAT) = 0x8421;
	for (const bool hack : {false, true})
	{
		SCOPED_TRACE(hack);
		EmuConfig.Speedhacks.IntcStat = hack;
		RecTestCode::Function_ f;
		BeginSite(0x00400000);
		uint8_t* const start = GetCodePtr();
		// 0xB000F000 is the guest address of the register written through psHu32 above.
		vtlb_EmitLoadConst(32, false, false, 0xB000F000, DestRdi);
		uint8_t* const end = GetCodePtr();
		EmitMOV_MR(Mem(g_out, 8), rdi);
		f.Run();
		bool calls = false;
		for (const std::string& line : RecTestCode::Disassemble(start, end))
			calls |= line.rfind("call", 0) == 0;
		EXPECT_EQ(calls, hack);
		EXPECT_EQ(g_out[0] & 0xFFFF, 0x8421u);
	}
}

TEST_F(RecVTLB, QuadwordsThroughEveryPath)
{
	uint32_t pc = 0x00500000;
	for (const Path path : {Path::Fast, Path::Lookup, Path::Const})
	{
		Prepare(path == Path::Fast);
		for (const bool device : {false, true})
		{
			SCOPED_TRACE(std::string(PathName(path)) + (device ? " device" : " RAM"));
			const uint32_t address = (device ? DEVICE_ADDRESS : RAM_ADDRESS) + 0x10;
			uint64_t expected[2];
			if (device)
			{
				// The low quadword comes first in memory, so g_out[0] is compared with PATTERN and
				// g_out[1] with the upper half from DevRead128.
				expected[0] = PATTERN;
				expected[1] = 0x0123456789ABCDEFull;
			}
			else
				std::memcpy(expected, Block().Main + (address & 0x1FFFFFFF), 16);
			RecTestCode::Function_ f;
			EmitMOV64_RI(rbp, static_cast<int64_t>(reinterpret_cast<uintptr_t>(vtlb_GetFastmemBase())));
			// Register 1, ECX, carries the address here, matching the 1 passed to the dynamic quad
			// emitter, where the scalar tests use RSI.
			EmitMOV_RI(ecx, address);
			BeginSite(pc += 4);
			if (path == Path::Const)
				vtlb_EmitLoadQuadConst(128, address, DestXmm3);
			else
				vtlb_EmitLoadQuadDynamic(128, 1, DestXmm3);
			EmitSIMDMove_MR(SIMD::MOVUPS, Mem(g_out, 16), xmm3);
			f.Run();
			EXPECT_EQ(g_out[0], expected[0]);
			EXPECT_EQ(g_out[1], expected[1]);
		}
	}

	// A constant plain-memory quad load whose destination is negative emits nothing.
	BeginSite(pc + 4);
	uint8_t* const start = GetCodePtr();
	// The negative destination is handed back unchanged, and the unmoved code pointer shows that
	// no bytes were written.
	EXPECT_EQ(vtlb_EmitLoadQuadConst(128, RAM_ADDRESS, DestNone), -1);
	EXPECT_EQ(GetCodePtr(), start);
}
