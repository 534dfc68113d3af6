// The register cache: random sequences run against a plain model of the register file, and the
// eviction, request and consistency rules as tables.
#include "core/x86/iCore.h"

#include "core/Config.h"
#include "core/x86/iR5900Compile.h"
#include "tests/core/x86/RecTestCode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

using namespace x86Emitter;

namespace ICoreTest
{
	struct Value
	{
		uint64_t lo, hi;
		bool operator==(const Value& o) const { return lo == o.lo && hi == o.hi; }
	};

	Value Home(int gpr)
	{
		Value v;
		std::memcpy(&v, recGPRHome(gpr), 16);
		return v;
	}

	class RegisterCache : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_saved = EmuConfig;
			m_saved_code = cpuRegs.code;
			Begin();
		}
		void TearDown() override
		{
			recCurInstInfo = nullptr;
			EmuConfig = m_saved;
			SetBaseDataPtr(nullptr);
		}

		void Begin()
		{
			_initX86regs();
			_initXMMregs();
			recConstMask = 1;
			recConstFlushedMask = 1;
			recConstValues[0] = 0;
			recCurInstInfo = nullptr;
		}

		KorvuConfig m_saved;
		uint32_t m_saved_code = 0;
	};

	RegOperand R64(int r) { return RegOperand{8, r}; }
	RegOperand Xmm(int r) { return RegOperand{16, r}; }
} // namespace ICoreTest

using namespace ICoreTest;

// Random instructions of allocations, writes, reads, constants, releases and flushes; after a final
// flush the register file must hold what a plain model computed.
TEST_F(RegisterCache, RandomSequencesLeaveTheModelsValues)
{
	for (const bool fastmem : {false, true})
	{
		EmuConfig.Cpu.Recompiler.EnableEE = true;
		EmuConfig.Cpu.Recompiler.EnableFastmem = fastmem;
		for (uint32_t seed = 1; seed <= 40; seed++)
		{
			std::mt19937_64 rng(seed * 7919 + fastmem);
			Value model[34];
			for (int i = 0; i < 34; i++)
			{
				model[i] = {rng(), rng()};
				if (i == 0)
					model[i] = {0, 0};
				std::memcpy(recGPRHome(i), &model[i], 16);
			}
			Begin();
			RecTestCode::Function_ f;

			const auto any = [&](bool allow_zero) {
				const int n = static_cast<int>(rng() % 34);
				return (n == 0 && !allow_zero) ? 1 : n;
			};
			for (int step = 0; step < 60; step++)
			{
				const int ops = 1 + static_cast<int>(rng() % 3); // operations of one instruction
				for (int op = 0; op < ops; op++)
				{
					const int n = any(true);
					const uint64_t v = rng();
					switch (rng() % 12)
					{
						case 0:
							_allocX86reg(X86SlotEEGpr, n, SlotModeRead);
							break;
						case 1:
							if (n != 0)
							{
								const int r = _allocX86reg(X86SlotEEGpr, n, (rng() & 1) ? SlotModeWrite : (SlotModeRead | SlotModeWrite));
								EmitMOV64_RI(R64(r), static_cast<int64_t>(v));
								model[n].lo = v;
							}
							break;
						case 2:
							if (n != 0)
							{
								const int r = _allocX86reg(X86SlotEEGpr, n, SlotModeRead | SlotModeWrite);
								EmitGroup1_RI(ALU::ADD, R64(r), static_cast<int32_t>(v & 0xFFFF));
								model[n].lo += v & 0xFFFF;
							}
							break;
						case 3:
							if (n != 0)
							{
								const int r = _allocGPRtoXMMreg(n, SlotModeRead | SlotModeWrite);
								EmitMOV64_RI(rax, static_cast<int64_t>(v));
								EmitPINSRQ(Xmm(r), Xmm(r), rax, 1);
								model[n].hi = v;
							}
							break;
						case 4:
							if (n != 0)
							{
								const int r = _allocGPRtoXMMreg(n, SlotModeRead | SlotModeWrite);
								SIMD::PADDQ.Emit3(Xmm(r), Xmm(r), Xmm(r));
								model[n].lo *= 2;
								model[n].hi *= 2;
							}
							break;
						case 5:
							if (n != 0)
							{
								const int r = _allocGPRtoXMMreg(n, SlotModeWrite);
								const uint64_t hi = rng();
								EmitMOV64_RI(rax, static_cast<int64_t>(v));
								EmitPINSRQ(Xmm(r), Xmm(r), rax, 0);
								EmitMOV64_RI(rax, static_cast<int64_t>(hi));
								EmitPINSRQ(Xmm(r), Xmm(r), rax, 1);
								model[n] = {v, hi};
							}
							break;
						case 6:
							if (n > 0 && n < 32)
							{
								// A result known at compile time, as the templates make one.
								const uint64_t c = (rng() % 3 == 0) ? 0 : (rng() % 3 == 0) ? ~0ull : v;
								_releaseGPRtoX86reg(n, SlotReleaseDiscard);
								_releaseGPRtoXMMreg(n, SlotReleaseFree);
								recConstMask |= 1u << n;
								recConstFlushedMask &= ~(1u << n);
								recConstValues[n] = c;
								model[n].lo = c;
							}
							break;
						case 7:
							_allocGPRtoXMMreg(n, SlotModeRead);
							break;
						case 8:
							_releaseGPRtoX86reg(n, static_cast<int>(rng() % 3));
							break;
						case 9:
							_releaseGPRtoXMMreg(n, static_cast<int>(rng() % 3));
							break;
						case 10:
							switch (rng() % 4)
							{
								case 0: _writebackAllX86regs(); break;
								case 1: _writebackAllXMMregs(); break;
								case 2: _writebackConstRegs(rng() & 1); break;
								default: _flushConstReg(n); break;
							}
							break;
						default:
							// Pressure: temporaries that the next instruction's allocations evict.
							if (const int t = _allocX86reg(X86SlotTemp, 0, 0); t >= 0)
								EmitMOV64_RI(R64(t), static_cast<int64_t>(v));
							if (const int t = _allocTempXMMreg(); t >= 0)
								SIMD::PXOR.Emit3(Xmm(t), Xmm(t), Xmm(t));
							break;
					}
				}
				_clearNeededX86regs();
				_clearNeededXMMregs();
			}
			_writebackConstRegs(false);
			_writebackAllX86regs();
			_writebackAllXMMregs();
			f.Run();

			for (int i = 0; i < 34; i++)
				ASSERT_EQ(Home(i), model[i]) << "GPR " << i << ", seed " << seed << ", fast memory " << fastmem;
		}
	}
}

TEST_F(RegisterCache, HostRegistersFollowTheSettings)
{
	const struct
	{
		bool fastmem;
		bool base;
		std::string allocatable; // registers 0-15
	} cases[] = {
		{false, true, "000001110111111" "1"},
		{true, true, "000000111111111" "1"},
		{false, false, "000101110111111" "1"},
		{true, false, "000100111111111" "1"},
	};
	for (const auto& c : cases)
	{
		EmuConfig.Cpu.Recompiler.EnableEE = true;
		EmuConfig.Cpu.Recompiler.EnableFastmem = c.fastmem;
		SetBaseDataPtr(c.base ? &cpuRegs : nullptr);
		std::string got;
		for (int r = 0; r < 16; r++)
			got += _isAllocatableX86reg(r) ? '1' : '0';
		EXPECT_EQ(got, c.allocatable) << "fast memory " << c.fastmem << ", base " << c.base;
	}
	// Fast memory needs the EE recompiler too.
	EmuConfig.Cpu.Recompiler.EnableEE = false;
	EmuConfig.Cpu.Recompiler.EnableFastmem = true;
	EXPECT_TRUE(_isAllocatableX86reg(5));
	EXPECT_FALSE(_isAllocatableX86reg(8));
}

TEST_F(RegisterCache, EvictionTakesTemporariesThenTheOldestLowestRegister)
{
	EmuConfig.Cpu.Recompiler.EnableFastmem = false;
	RecTestCode::Function_ f;
	// Fill every allocatable register with a GPR.
	int regs[16];
	int count = 0;
	for (int r = 0; r < 16; r++)
	{
		if (!_isAllocatableX86reg(r))
			continue;
		regs[count] = _allocX86reg(X86SlotEEGpr, count + 1, SlotModeRead);
		count++;
	}
	_clearNeededX86regs();
	ASSERT_EQ(count, 10) << "rbp, rsi, rdi, r9-r15";

	// Equal stamps: the lower register goes.
	for (int i = 0; i < count; i++)
		x86regs[regs[i]].counter = 500;
	int lowest = 16;
	for (int i = 0; i < count; i++)
		lowest = std::min(lowest, regs[i]);
	EXPECT_EQ(_getFreeX86reg(0), lowest);
	x86regs[lowest].inuse = 1;

	// The oldest stamp goes, wherever it is.
	x86regs[regs[7]].counter = 3;
	EXPECT_EQ(_getFreeX86reg(0), regs[7]);
	x86regs[regs[7]].inuse = 1;

	// An unneeded temporary goes before any guest register, whatever its age.
	x86regs[regs[9]].type = X86SlotTemp;
	x86regs[regs[9]].counter = 60000;
	x86regs[regs[7]].counter = 0;
	EXPECT_EQ(_getFreeX86reg(0), regs[9]);
	x86regs[regs[9]].inuse = 1;
	x86regs[regs[9]].type = X86SlotEEGpr;

	// A needed register never goes.
	for (int i = 0; i < count; i++)
		x86regs[regs[i]].needed = 1;
	x86regs[regs[8]].needed = 0;
	EXPECT_EQ(_getFreeX86reg(0), regs[8]);
	f.Run();
}

TEST_F(RegisterCache, CalleeSavedRequestsNeverGetR8ToR11)
{
	EmuConfig.Cpu.Recompiler.EnableFastmem = true;
	RecTestCode::Function_ f;
	// Everything but r8-r11 in use.
	for (int r = 0; r < 16; r++)
	{
		if (!_isAllocatableX86reg(r) || (r >= 8 && r <= 11))
			continue;
		x86regs[r] = {1, static_cast<int8_t>(r), SlotModeRead, 0, X86SlotEEGpr, static_cast<uint16_t>(100 + r)};
	}
	const int plain = _getFreeX86reg(0);
	EXPECT_GE(plain, 8);
	EXPECT_LE(plain, 11);
	const int saved = _getFreeX86reg(SlotModeCalleeSaved);
	EXPECT_TRUE(saved < 8 || saved > 11) << saved;
	EXPECT_EQ(saved, 6) << "the oldest callee-preserved register is evicted";

	// The callee-saved bit is never stored; the microVU bit is.
	const int r = _allocX86reg(X86SlotVuInt, 3, SlotModeRead | SlotModeCalleeSaved | SlotModeAvoidMicroVU);
	EXPECT_EQ(x86regs[r].mode, SlotModeRead | SlotModeAvoidMicroVU);
	f.Run();
}

TEST_F(RegisterCache, CopiesOfOneGPRStayConsistent)
{
	RecTestCode::Function_ f;
	std::memcpy(recGPRHome(5), "\x11\x11\x11\x11\x11\x11\x11\x11\x22\x22\x22\x22\x22\x22\x22\x22", 16);

	// A dirty XMM copy is stored whole before an x86 write takes over.
	const int x = _allocGPRtoXMMreg(5, SlotModeRead | SlotModeWrite);
	EmitMOV64_RI(rax, 0x3333333333333333);
	EmitPINSRQ(Xmm(x), Xmm(x), rax, 1);
	_clearNeededXMMregs();
	const int r = _allocX86reg(X86SlotEEGpr, 5, SlotModeRead | SlotModeWrite);
	EXPECT_FALSE(xmmregs[x].inuse);
	EmitMOV64_RI(R64(r), 0x4444444444444444);
	_clearNeededX86regs();

	// A dirty x86 copy is merged into a new XMM copy and dropped.
	const int x2 = _allocGPRtoXMMreg(5, SlotModeRead);
	EXPECT_FALSE(x86regs[r].inuse);
	EXPECT_TRUE(xmmregs[x2].mode & SlotModeWrite);
	_clearNeededXMMregs();

	// A clean XMM copy stays beside an x86 copy read from it; an XMM write drops that x86 copy
	// without any store.
	_writebackAllXMMregs();
	const int r2 = _allocX86reg(X86SlotEEGpr, 5, SlotModeRead);
	EXPECT_TRUE(xmmregs[x2].inuse) << "read on both sides: both copies stay";
	EXPECT_FALSE(x86regs[r2].mode & SlotModeWrite);
	_allocGPRtoXMMreg(5, SlotModeWrite);
	EXPECT_FALSE(x86regs[r2].inuse);
	_writebackAllXMMregs();
	f.Run();
	EXPECT_EQ(Home(5), (Value{0x4444444444444444, 0x3333333333333333}));
}

TEST_F(RegisterCache, KnownConstantsAreLoadedAsImmediatesAndStoredOnce)
{
	RecTestCode::Function_ f;
	std::memcpy(recGPRHome(7), "\x00\x00\x00\x00\x00\x00\x00\x00\x99\x99\x99\x99\x99\x99\x99\x99", 16);
	recConstMask |= 1u << 7;
	recConstValues[7] = 0x123456789A;

	const int r = _allocX86reg(X86SlotEEGpr, 7, SlotModeRead);
	EXPECT_TRUE(x86regs[r].mode & SlotModeWrite) << "its write-back stores the constant";
	EXPECT_TRUE(recConstFlushedMask & (1u << 7));
	EXPECT_TRUE(recConstMask & (1u << 7)) << "still known";
	_clearNeededX86regs();

	// Into XMM: the memory's upper half and the constant below it; the x86 copy is dropped.
	const int x = _allocGPRtoXMMreg(7, SlotModeRead);
	EXPECT_FALSE(x86regs[r].inuse);
	EXPECT_TRUE(xmmregs[x].mode & SlotModeWrite);
	_writebackAllXMMregs();
	f.Run();
	EXPECT_EQ(Home(7), (Value{0x123456789A, 0x9999999999999999}));
}

TEST_F(RegisterCache, PendingConstantsShareRAXForZerosAndOnes)
{
	const struct
	{
		std::vector<std::pair<int, uint64_t>> constants;
		std::vector<std::string> code; // the mnemonic and first operand of each instruction
	} cases[] = {
		{{{3, 0}, {4, 0}, {5, 5}}, {"xor eax", "mov QWORD", "mov QWORD", "mov QWORD"}},
		{{{3, 0}, {4, ~0ull}}, {"mov QWORD", "mov QWORD"}},
		{{{3, 0}, {4, 0}, {5, ~0ull}, {6, ~0ull}}, {"xor eax", "mov QWORD", "mov QWORD", "not rax", "mov QWORD", "mov QWORD"}},
		{{{3, ~0ull}, {4, ~0ull}}, {"mov rax", "mov QWORD", "mov QWORD"}},
		{{{3, 0x123456789AB}}, {"movabs rax", "mov QWORD"}},
	};
	for (const auto& c : cases)
	{
		Begin();
		SetBaseDataPtr(reinterpret_cast<const uint8_t*>(&cpuRegs) + RecLayout::BASE_DATA_OFFSET);
		SetCodePtr(RecTestCode::CodeStart());
		uint8_t* const start = GetCodePtr();
		for (const auto& [gpr, value] : c.constants)
		{
			recConstMask |= 1u << gpr;
			recConstValues[gpr] = value;
		}
		_writebackConstRegs(true);
		EXPECT_EQ(recConstMask, 1u);
		const std::vector<std::string> lines = RecTestCode::Disassemble(start, GetCodePtr());
		ASSERT_EQ(lines.size(), c.code.size());
		for (size_t i = 0; i < lines.size(); i++)
			EXPECT_EQ(lines[i].rfind(c.code[i], 0), 0u) << lines[i];
	}
	// Stored: nothing more to store.
	uint8_t* const before = GetCodePtr();
	_writebackConstRegs(false);
	EXPECT_EQ(GetCodePtr(), before);
}

TEST_F(RegisterCache, XMMEvictionSparesRegistersReadAgain)
{
	RecTestCode::Function_ f;
	EEInstInfo info;
	EEInstInfo::Reset(&info);
	recCurInstInfo = &info;
	for (int i = 0; i < 16; i++)
	{
		_allocGPRtoXMMreg(i + 1, SlotModeRead);
		xmmregs[i].counter = static_cast<uint16_t>(100 + i);
	}
	_clearNeededXMMregs();
	info.gpr[1] = EEInfoUsed; // xmm0 is read again
	info.gpr[2] = EEInfoUsed | EEInfoLastUse; // xmm1 dies here
	EXPECT_EQ(_getFreeXMMreg(16), 1);
	xmmregs[1].inuse = 1;
	for (int i = 0; i < 16; i++)
		info.gpr[i + 1] = EEInfoUsed;
	EXPECT_EQ(_getFreeXMMreg(16), 0) << "all read again: the oldest";
	xmmregs[0].inuse = 1;
	EXPECT_EQ(_getFreeXMMreg(0), -1);
	f.Run();
}

TEST_F(RegisterCache, VectorRegistersAndTheirEdgeCases)
{
	RecTestCode::Function_ f;
	const int a = _allocVFtoXMMreg(4, SlotModeRead);
	const int b = _allocVFtoXMMreg(4, 0);
	EXPECT_NE(a, b) << "mode 0 is always a fresh slot";
	EXPECT_EQ(_allocVFtoXMMreg(4, SlotModeRead), a);
	for (int i = 0; i < 15; i++)
		if (!xmmregs[i].inuse)
			_allocVFtoXMMreg(5 + i, SlotModeRead);
	_clearNeededXMMregs();
	_allocVFtoXMMreg(30, SlotModeRead);
	EXPECT_FALSE(xmmregs[15].inuse) << "XMM15 is never a VU register";

	// A dirty VF0 or negative slot is dropped without a store.
	_releaseVFXMMregs();
	uint8_t* start = GetCodePtr();
	_assignXMMslot(3, XmmSlotVuVector, 0, SlotModeWrite, false);
	_assignXMMslot(4, XmmSlotVuVector, -2, SlotModeWrite, false);
	_releaseXMMreg(3);
	_releaseXMMreg(4);
	EXPECT_EQ(GetCodePtr(), start);
	start = GetCodePtr();
	// The allocation of GPR 0 for reading is a PXOR of the register with itself.
	const int z = _allocGPRtoXMMreg(0, SlotModeRead);
	const std::vector<std::string> lines = RecTestCode::Disassemble(start, GetCodePtr());
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(lines[0].find("pxor"), lines[0].find("p")) << lines[0];
	EXPECT_NE(lines[0].find("xmm" + std::to_string(z)), std::string::npos);
	f.Run();
}

// A move of a GPR held nowhere into a host register first caches it where the analysis wants it when
// it is used after this instruction (in XMM when it is best held there), and never when preloading
// is not allowed or the value dies here; the value moved is the same either way.
TEST_F(RegisterCache, AMoveOfAGPRUsedLaterCachesItWhereTheAnalysisWantsIt)
{
	enum Where
	{
		Nowhere,
		InX86,
		InXMM,
	};
	const struct
	{
		uint8_t usage;
		bool allow;
		Where where;
	} rows[] = {
		{EEInfoUsed, true, InX86}, {EEInfoUsed | EEInfoXMM, true, InXMM}, {EEInfoUsed | EEInfoLastUse, true, Nowhere},
		{EEInfoUsed | EEInfoXMM | EEInfoLastUse, true, Nowhere}, {0, true, Nowhere}, {EEInfoUsed, false, Nowhere},
		{EEInfoUsed | EEInfoXMM, false, Nowhere},
	};
	static uint64_t s_out;
	for (const auto& row : rows)
	{
		for (const int kind : {32, 64, 0})
		{
			SCOPED_TRACE(testing::Message() << "usage " << int{row.usage} << (row.allow ? "" : ", no preloading") << ", "
											<< (kind ? std::to_string(kind) + "-bit move" : std::string("store")));
			Begin();
			EEInstInfo info;
			EEInstInfo::Reset(&info);
			info.gpr[9] = row.usage;
			recCurInstInfo = &info;
			std::memcpy(recGPRHome(9), "\x81\x82\x83\x84\x85\x86\x87\x88\x99\x99\x99\x99\x99\x99\x99\x99", 16);
			s_out = 0;
			RecTestCode::Function_ f;
			if (kind == 32)
				recMoveGPRtoReg(edx, 9, row.allow);
			else if (kind == 64)
				recMoveGPRtoReg64(rdx, 9, row.allow);
			else if (row.allow)
				recStoreGPRtoMem(recHostMem(&s_out, 4, rcx), 9);
			else
				continue;
			const bool x86 = _checkX86reg(X86SlotEEGpr, 9, 0) >= 0, xmm = _hasXMMreg(XmmSlotEEGpr, 9);
			EXPECT_EQ(x86, row.where == InX86);
			EXPECT_EQ(xmm, row.where == InXMM);
			if (kind)
				EmitMOV_MR(recHostMem(&s_out, 8, rcx), rdx);
			f.Run();
			EXPECT_EQ(s_out & (kind == 64 ? ~0ull : 0xFFFFFFFFull), kind == 64 ? 0x8887868584838281ull : 0x84838281ull);
			EXPECT_EQ(Home(9), (Value{0x8887868584838281ull, 0x9999999999999999ull})) << "the home is not changed";
		}
	}
}
