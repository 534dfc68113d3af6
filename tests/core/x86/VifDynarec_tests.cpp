// The recompiler's bookkeeping: blocks shared by shape, the chains and the messages about them, the
// full code region, unpacks handed to the loops, and the registers a block keeps for its caller.
#include "tests/core/VIF/VifTestSupport.h"

#include "core/x86/VifDynarec.h"
#include "core/x86/VifUnpackSSE.h"

#include "common/emitter/x86emitter.h"
#include "tests/TestLogCapture.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

using namespace VifTest;

namespace DynarecTest
{
	struct Unpacking
	{
		uint32_t format;
		bool m;
		uint32_t cl, wl;
		uint32_t mode;
		uint32_t mask;
		uint32_t num;
		uint32_t tail; // stream words after the data
		uint32_t addr = 0;
	};

	uint32_t DataWords(const Unpacking& u)
	{
		const uint32_t n = u.num ? u.num : 256;
		const uint32_t wl = u.wl ? u.wl : 256;
		uint32_t with_input = n;
		if (wl > u.cl)
			with_input = u.cl * (n / wl) + std::min(n % wl, u.cl);
		return (with_input * vifUnpackElementSize[u.format] + 3) / 4;
	}

	class VifDynarecTest : public VifFixture
	{
	protected:
		static void SetUpTestSuite()
		{
			VifFixture::SetUpTestSuite();
			ASSERT_TRUE(vifUnpackSSE_Init());
		}

		static void TearDownTestSuite()
		{
			vifSetUnpackRecompiler({});
			vifDynarecShutdown(1);
			vifDynarecShutdown(0);
			std::memset(vifGeneratedUnpacks, 0, sizeof(vifGeneratedUnpacks));
			VifFixture::TearDownTestSuite();
		}

		void SetUp() override
		{
			// Installed first, so that the VIF resets of the fixture reset the recompiler too.
			vifDynarecInstall();
			VifFixture::SetUp();
		}

		void TearDown() override
		{
			vifSetUnpackRecompiler({});
			VifFixture::TearDown();
		}

		// Runs one UNPACK on the VIF with the registers it names, data words 1, 2, 3, ...
		static void Run(uint32_t vif, const Unpacking& u)
		{
			std::vector<uint32_t> stream = {Code(Cmd::STCYCL, 0, (u.wl << 8) | u.cl), Code(Cmd::STMOD, 0, u.mode),
				Code(Cmd::STMASK), u.mask, Unpack(u.format, u.m, false, u.num, u.addr)};
			for (uint32_t i = 0; i < DataWords(u); i++)
				stream.push_back(i + 1);
			stream.insert(stream.end(), u.tail, Code(Cmd::NOP));
			ASSERT_TRUE(Transfer(vif, stream));
			ASSERT_EQ(vifState(vif).cmd, 0u);
		}

		// Calls `block` with XMM6 to XMM8 holding a pattern and returns what they hold afterwards: a
		// block must keep them, as the Windows x64 convention wants.
		using Trampoline = void(__attribute__((ms_abi)) *)(uint8_t* dest, const uint8_t* src, uint32_t* out);
		static Trampoline MakeTrampoline(const void* block, const uint32_t* pattern)
		{
			using namespace x86Emitter;
			SetBaseDataPtr(nullptr);
			SetCodePtr(SysMemory::GetCodePtr(HostMemoryMap::mVU1recOffset));
			const Trampoline t = reinterpret_cast<Trampoline>(GetCodePtr());
			// The caller's XMM6-XMM8 and the output pointer, with the home area below them.
			EmitGroup1_RI(ALU::SUB, rsp, 104);
			for (int j = 0; j < 3; j++)
				EmitSIMDImplMem(SIMD::MOVAPS.aligned_store, RegOperand{16, 6 + j}, RegOperand{16, 6 + j}, Mem(rsp, 32 + 16 * j), 0);
			EmitMOV_MR(Mem(rsp, 80, 8), r8);
			EmitMOV64_RI(rax, static_cast<int64_t>(reinterpret_cast<uintptr_t>(pattern)));
			for (int j = 0; j < 3; j++)
				EmitSIMDImplMem(SIMD::MOVUPS.unaligned_load, RegOperand{16, 6 + j}, RegOperand{16, 6 + j}, Mem(rax, 16 * j), 0);
			EmitMOV64_RI(rax, static_cast<int64_t>(reinterpret_cast<uintptr_t>(block)));
			EmitBranchIndirectReg(true, rax);
			EmitMOV_RM(r8, Mem(rsp, 80, 8));
			for (int j = 0; j < 3; j++)
				EmitSIMDImplMem(SIMD::MOVUPS.unaligned_store, RegOperand{16, 6 + j}, RegOperand{16, 6 + j}, Mem(r8, 16 * j), 0);
			for (int j = 0; j < 3; j++)
				EmitSIMDImplMem(SIMD::MOVAPS.aligned_load, RegOperand{16, 6 + j}, RegOperand{16, 6 + j}, Mem(rsp, 32 + 16 * j), 0);
			EmitGroup1_RI(ALU::ADD, rsp, 104);
			EmitRET();
			return t;
		}

		// Generated code is entered only through a helper that is never inlined.
		__attribute__((noinline)) static void CallTrampoline(Trampoline t, uint8_t* dest, const uint8_t* src, uint32_t* out)
		{
			t(dest, src, out);
		}

		static uint16_t Key(const Unpacking& u)
		{
			return static_cast<uint16_t>((u.num & 0xFF) | (((u.m ? 0x10 : 0) | 0x60 | u.format) & 0x1F) << 8);
		}
	};
} // namespace DynarecTest

using namespace DynarecTest;

TEST_F(VifDynarecTest, BlocksAreSharedByShape)
{
	struct Case
	{
		const char* what;
		Unpacking first, second;
		bool shared;
	};
	const Case cases[] = {
		{"skipping without m, other MASK", {12, false, 4, 2, 0, 0x1111, 6, 1}, {12, false, 4, 2, 0, 0xFFFF, 6, 1}, true},
		{"skipping with m, other MASK", {12, true, 4, 2, 0, 0x1111, 6, 1}, {12, true, 4, 2, 0, 0x2222, 6, 1}, false},
		{"filling without m, other MASK", {12, false, 2, 4, 0, 0x1111, 6, 1}, {12, false, 2, 4, 0, 0x2222, 6, 1}, false},
		{"other address", {5, false, 4, 4, 1, 0, 6, 1, 0}, {5, false, 4, 4, 1, 0, 6, 1, 300}, true},
		{"other MODE", {5, false, 4, 4, 1, 0, 6, 1}, {5, false, 4, 4, 2, 0, 6, 1}, false},
		{"other NUM", {5, false, 4, 4, 1, 0, 6, 1}, {5, false, 4, 4, 1, 0, 7, 1}, false},
		// V3-32 with 6 vectors: 18 data words; 1 and 3 words after them give start offsets 1 and 3.
		{"V3-32, start offsets 1 and 3", {8, false, 4, 4, 0, 0, 6, 1}, {8, false, 4, 4, 0, 0, 6, 3}, true},
		{"V3-32, start offsets 1 and 2", {8, false, 4, 4, 0, 0, 6, 1}, {8, false, 4, 4, 0, 0, 6, 2}, false},
		// V3-16 with 6 vectors: 9 data words; 2 and 4 words after them give start offsets 1 and 3.
		{"V3-16, start offsets 1 and 3", {9, false, 4, 4, 0, 0, 6, 2}, {9, false, 4, 4, 0, 0, 6, 4}, false},
	};
	for (const Case& c : cases)
	{
		for (uint32_t vif = 0; vif < 2; vif++)
		{
			vifDynarecReset(vif);
			const VifDynarecContext& ctx = vifDynarecContext[vif];
			uint8_t* const start = ctx.codeWrite;
			Run(vif, c.first);
			uint8_t* const after_first = ctx.codeWrite;
			ASSERT_GT(after_first, start) << c.what;
			Run(vif, c.second);
			EXPECT_EQ(ctx.codeWrite == after_first, c.shared) << c.what << ", VIF" << vif;
			const uint32_t blocks = ctx.bucket.ChainLength(Key(c.first)) +
									(Key(c.first) != Key(c.second) ? ctx.bucket.ChainLength(Key(c.second)) : 0);
			EXPECT_EQ(blocks, c.shared ? 1u : 2u) << c.what << ", VIF" << vif;
		}
	}
}

TEST_F(VifDynarecTest, TheFourthBlockOfAShapeKeyIsReported)
{
	TestLogCapture log(Console::LogLevel::Verbose);
	// V4-32, NUM 2, without m: key 0x0C02; MODE makes four blocks of it.
	for (uint32_t mode = 0; mode < 3; mode++)
		Run(1, {12, false, 4, 4, mode, 0, 2, 1});
	EXPECT_FALSE(log.Contains("recVifUnpk: Bucket"));
	Run(1, {12, false, 4, 4, 3, 0, 2, 1});
	EXPECT_TRUE(log.Contains("recVifUnpk: Bucket 0x0c02 has 4 micro-programs")) << log.Text();
	EXPECT_EQ(vifDynarecContext[1].bucket.ChainLength(0x0C02), 4u);
}

TEST_F(VifDynarecTest, AFullCodeRegionIsEmptiedBeforeTheNextCompile)
{
	VifDynarecContext& ctx = vifDynarecContext[0];
	uint8_t* const region = ctx.codeWrite;
	const Unpacking first = {12, false, 4, 4, 0, 0, 2, 1};
	Run(0, first);
	ASSERT_EQ(ctx.bucket.ChainLength(Key(first)), 1u);

	// As if the region had filled up to its limit.
	ctx.codeWrite = ctx.codeEnd;
	TestLogCapture log(Console::LogLevel::Verbose);
	const Unpacking second = {12, false, 4, 4, 0, 0, 3, 1, 20};
	Run(0, second);
	EXPECT_TRUE(log.Contains("nVif Recompiler Cache Reset! [0x")) << log.Text();
	EXPECT_EQ(ctx.bucket.ChainLength(Key(first)), 0u);
	EXPECT_EQ(ctx.bucket.ChainLength(Key(second)), 1u);
	EXPECT_GT(ctx.codeWrite, region);
	EXPECT_LT(ctx.codeWrite, region + 0x1000);
	EXPECT_EQ(ctx.codeEnd, region + VIF_DYNAREC_CODE_LIMIT);

	// The block compiled after the reset wrote its three vectors (words 1 to 12 at quadword 20).
	for (uint32_t i = 0; i < 12; i++)
		EXPECT_EQ(reinterpret_cast<const uint32_t*>(VU0.dataMem + 20 * 16)[i], i + 1);
}

TEST_F(VifDynarecTest, BlocksKeepTheCallerSavedVectorRegisters)
{
	// V3-32, masked with COL in every cycle row, accumulating: COL registers for four rows, ROW, a
	// temporary and the zero register take XMM2 to XMM8.
	vifDynarecReset(1);
	const uint8_t* const block = vifDynarecContext[1].codeWrite;
	const Unpacking u = {8, true, 4, 4, 2, 0x1BE493C6, 8, 1};
	Run(1, u);
	ASSERT_EQ(vifDynarecContext[1].bucket.ChainLength(Key(u)), 1u);

	alignas(16) static const uint32_t pattern[12] = {0x60, 0x61, 0x62, 0x63, 0x70, 0x71, 0x72, 0x73, 0x80, 0x81, 0x82, 0x83};
	alignas(16) uint8_t input[8 * 12 + 16] = {};
	uint32_t out[12] = {};
	CallTrampoline(MakeTrampoline(block, pattern), VU1.dataMem, input, out);
	for (int i = 0; i < 12; i++)
		EXPECT_EQ(out[i], pattern[i]) << "XMM" << 6 + i / 4 << " lane " << i % 4;
}

TEST_F(VifDynarecTest, UnpacksPastTheEndOfVUMemoryWrapThroughTheLoops)
{
	// VIF0 at quadword 255 with two V4-32 vectors: the second lands on quadword 0.
	Run(0, {12, false, 4, 4, 0, 0, 2, 1, 255});
	const uint32_t* q255 = reinterpret_cast<const uint32_t*>(VU0.dataMem + 0xFF0);
	const uint32_t* q0 = reinterpret_cast<const uint32_t*>(VU0.dataMem);
	for (uint32_t f = 0; f < 4; f++)
	{
		EXPECT_EQ(q255[f], f + 1);
		EXPECT_EQ(q0[f], f + 5);
	}

	// NUM 256 with CL 4 and WL 2: 256 vectors over 510 quadwords, more than VU0 holds. The last
	// vector lands on quadword 509, which wraps to 253 on VIF0.
	std::memset(VU0.dataMem, 0, VUMemorySize::VU0Data);
	std::memset(VU1.dataMem, 0, VUMemorySize::VU1Data);
	const Unpacking big = {0, false, 4, 2, 0, 0, 0, 1};
	Run(0, big);
	Run(1, big);
	const VifBlock probe = {Key(big), 0, 0, 0x02040000u | (1u << 8), nullptr};
	ASSERT_NE(vifDynarecContext[1].bucket.find(probe), nullptr);
	EXPECT_EQ(vifDynarecContext[1].bucket.find(probe)->length, 8160u);
	EXPECT_EQ(reinterpret_cast<const uint32_t*>(VU1.dataMem + 509 * 16)[0], 256u);
	EXPECT_EQ(reinterpret_cast<const uint32_t*>(VU0.dataMem + 253 * 16)[0], 256u);
	EXPECT_EQ(reinterpret_cast<const uint32_t*>(VU1.dataMem + 510 * 16)[0], 0u);
}

TEST_F(VifDynarecTest, ASplitUnpackRunsAsOneBlockOfItsWholeShape)
{
	struct Case
	{
		Unpacking u;
		uint32_t splits[2]; // stream positions where a new transfer starts
	};
	// Formats without a w rule, so that the start offset (which a split moves) changes nothing.
	const Case cases[] = {
		{{12, false, 4, 4, 0, 0, 6, 1, 3}, {2, 13}}, // V4-32 plain
		{{5, true, 4, 2, 2, 0x1BE493C6, 9, 1, 40}, {6, 8}}, // V2-16 skipping, masked, accumulating
		{{2, false, 2, 5, 1, 0, 40, 1, 7}, {1, 3}}, // S-8 filling, offset: 16 bytes of input
	};
	for (const Case& c : cases)
	{
		std::vector<uint32_t> stream = {Code(Cmd::STCYCL, 0, (c.u.wl << 8) | c.u.cl), Code(Cmd::STMOD, 0, c.u.mode),
			Code(Cmd::STMASK), c.u.mask, Code(Cmd::STROW), 5, 6, 7, 8, Code(Cmd::STCOL), 9, 10, 11, 12,
			Unpack(c.u.format, c.u.m, false, c.u.num, c.u.addr)};
		const size_t data_start = stream.size();
		for (uint32_t i = 0; i < DataWords(c.u); i++)
			stream.push_back(0x01020304u * (i + 1));
		stream.push_back(Code(Cmd::NOP));

		std::vector<uint8_t> whole;
		uint32_t row[4];
		for (int split = 0; split < 2; split++)
		{
			SetUp();
			if (!split)
			{
				ASSERT_TRUE(Transfer(1, stream));
				whole.assign(VU1.dataMem, VU1.dataMem + VUMemorySize::VU1Data);
				std::memcpy(row, vif1.MaskRow, sizeof(row));
				continue;
			}
			const size_t a = data_start + c.splits[0], b = data_start + c.splits[1];
			ASSERT_TRUE(Transfer(1, std::vector<uint32_t>(stream.begin(), stream.begin() + a)));
			ASSERT_TRUE(Transfer(1, std::vector<uint32_t>(stream.begin() + a, stream.begin() + b)));
			EXPECT_EQ(vifDynarecContext[1].bucket.ChainLength(Key(c.u)), 0u) << "format " << c.u.format << ": nothing compiled before the end";
			ASSERT_TRUE(Transfer(1, std::vector<uint32_t>(stream.begin() + b, stream.end())));
			EXPECT_EQ(vif1.cmd, 0u);
			EXPECT_EQ(vifDynarecContext[1].bucket.ChainLength(Key(c.u)), 1u) << "format " << c.u.format;
			EXPECT_TRUE(std::equal(whole.begin(), whole.end(), VU1.dataMem)) << "format " << c.u.format;
			for (int f = 0; f < 4; f++)
				EXPECT_EQ(vif1.MaskRow[f], row[f]) << "format " << c.u.format;
		}
	}
}
