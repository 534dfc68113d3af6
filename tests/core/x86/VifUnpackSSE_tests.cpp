// The three ways an UNPACK is written - recompiled blocks, the loops with the generated per-vector
// functions, the loops with the field functions - against a small model written from the format,
// CYCLE, MODE and MASK rules: every format under both USN values, with and without the mask, in
// every MODE and for a table of CYCLE shapes and start offsets, on both VIFs, with legacy SSE and
// with VEX encodings. The model knows where
// the generated code zeroes w (V2-32 and V3) and the field functions do not.
#include "tests/core/VIF/VifTestSupport.h"

#include "core/x86/VifDynarec.h"
#include "core/x86/VifUnpackSSE.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

using namespace VifTest;

namespace UnpackBackEndTest
{
	enum class BackEnd
	{
		Fields, // the loops, field functions only
		Generated, // the loops, generated functions for MODE 0
		Blocks, // recompiled blocks, the loops for unpacks that run past the end of VU memory
	};

	const char* Name(BackEnd b)
	{
		return b == BackEnd::Fields ? "Fields" : b == BackEnd::Generated ? "Generated" : "Blocks";
	}

	struct Shape
	{
		uint32_t cl, wl;
		uint32_t num;
		uint32_t addr; // quadwords
		uint32_t tail; // stream words after the data (sets the start offset)
	};

	// Skipping, plain, filling, WL 0 (256), NUM 0 (256), filling with CL 0, start offsets 1 to 4,
	// unpacks that run past the end of VU memory.
	const Shape kShapes[] = {
		{4, 4, 5, 0, 1},
		{1, 1, 3, 17, 2},
		{4, 2, 7, 2, 3}, // skipping: 2 written, 2 skipped
		{3, 1, 4, 100, 4},
		{2, 4, 9, 3, 1}, // filling: 2 from input, 2 filled
		{1, 3, 5, 40, 2},
		{2, 0, 6, 8, 3}, // WL 0 counts as 256: filling
		{4, 4, 0, 0, 4}, // NUM 0: 256 vectors
		{0, 2, 4, 10, 1}, // filling with CL 0: no input
		{4, 4, 6, 1020, 2}, // past the end of either VU memory: wraps
		{4, 2, 0, 0, 3}, // 256 vectors over 510 quadwords: a block on VIF1, the loops on VIF0
		{5, 3, 11, 7, 4},
	};

	const uint32_t kFormats[] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 15};

	// Every mask code in every cycle row.
	constexpr uint32_t kMask = 0x1BE4'93C6;

	uint32_t MemSize(uint32_t vif)
	{
		return vif ? VUMemorySize::VU1Data : VUMemorySize::VU0Data;
	}

	uint8_t* MemOf(uint32_t vif)
	{
		return vif ? VU1.dataMem : VU0.dataMem;
	}

	std::vector<uint8_t> Snapshot(uint32_t vif)
	{
		return {MemOf(vif), MemOf(vif) + MemSize(vif)};
	}

	uint32_t InputWords(uint32_t format, const Shape& sh)
	{
		const uint32_t n = sh.num ? sh.num : 256;
		const uint32_t wl = sh.wl ? sh.wl : 256;
		uint32_t with_input = n;
		if (wl > sh.cl)
			with_input = sh.cl * (n / wl) + std::min(n % wl, sh.cl);
		return (with_input * vifUnpackElementSize[format] + 3) / 4;
	}

	uint32_t Element(const std::vector<uint8_t>& in, uint32_t byte, uint32_t width, bool usn)
	{
		auto at = [&](uint32_t i) -> uint32_t { return i < in.size() ? in[i] : 0; };
		if (width == 32)
			return at(byte) | (at(byte + 1) << 8) | (at(byte + 2) << 16) | (at(byte + 3) << 24);
		if (width == 16)
		{
			const uint32_t v = at(byte) | (at(byte + 1) << 8);
			return usn ? v : static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v)));
		}
		const uint32_t v = at(byte);
		return usn ? v : static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v)));
	}

	struct Case
	{
		uint32_t vif;
		BackEnd backEnd;
		uint32_t format;
		bool usn, m;
		uint32_t mode;
		Shape sh;
	};

	struct Model
	{
		std::vector<uint8_t> mem;
		uint32_t row[4];
	};

	// The expected VU memory and ROW after the UNPACK, from `in` (the data bytes followed by what
	// comes after them in the stream).
	Model Expect(const Case& c, const std::vector<uint8_t>& in, const std::vector<uint8_t>& mem_before,
		const uint32_t row_in[4], const uint32_t col[4])
	{
		Model out{mem_before, {row_in[0], row_in[1], row_in[2], row_in[3]}};
		const Shape& sh = c.sh;
		const uint32_t format = c.format;
		const uint32_t n = sh.num ? sh.num : 256;
		const uint32_t wl = sh.wl ? sh.wl : 256;
		const bool filling = wl > sh.cl;
		const uint32_t size = vifUnpackElementSize[format];
		const uint32_t vn = format >> 2, vl = format & 3;
		const uint32_t width = vl == 0 ? 32 : vl == 1 ? 16 : 8;
		const uint32_t mem_mask = MemSize(c.vif) - 16;
		const uint32_t base = c.vif ? sh.addr & 0x3FF : sh.addr & 0xFF;
		if (size == 0)
			return out; // invalid formats write nothing

		// Where the w of V2-32 and V3 is zeroed: blocks by their iteration and start offset, the
		// generated functions always, the field functions never.
		uint32_t length = n * 16;
		if (!filling)
			length += ((n + wl - 1) / wl - 1) * (sh.cl - wl) * 16;
		const bool block = c.backEnd == BackEnd::Blocks && base * 16 + std::min(length, 0xFFFFu) <= MemSize(c.vif);
		const bool generated = !block && c.backEnd != BackEnd::Fields && c.mode == 0;
		const uint32_t start_offset = 4 - ((InputWords(format, sh) + sh.tail) % 4);
		const int32_t start = format == 9 ? static_cast<int32_t>(start_offset) : static_cast<int32_t>(start_offset & 1);

		uint32_t inputs_before = 0;
		for (uint32_t i = 0; i < n; i++)
		{
			const uint32_t pos = i % wl, cycle = i / wl;
			uint32_t qw, k;
			bool takes_input;
			if (!filling)
			{
				qw = base + cycle * sh.cl + pos;
				k = i;
				takes_input = true;
			}
			else
			{
				qw = base + i;
				k = cycle * sh.cl + std::min(pos, sh.cl);
				takes_input = pos < sh.cl;
			}
			const uint32_t src = k * size;
			uint32_t d[4];
			if (format == 15)
			{
				const uint32_t v = Element(in, src, 16, true);
				d[0] = (v & 31) << 3;
				d[1] = ((v >> 5) & 31) << 3;
				d[2] = ((v >> 10) & 31) << 3;
				d[3] = ((v >> 15) & 1) << 7;
			}
			else
			{
				const uint32_t step = width / 8;
				const uint32_t e0 = Element(in, src, width, c.usn), e1 = Element(in, src + step, width, c.usn);
				const uint32_t e2 = Element(in, src + 2 * step, width, c.usn), e3 = Element(in, src + 3 * step, width, c.usn);
				if (vn == 0)
					d[0] = d[1] = d[2] = d[3] = e0;
				else if (vn == 1)
					d[0] = e0, d[1] = e1, d[2] = e0, d[3] = e1;
				else
					d[0] = e0, d[1] = e1, d[2] = e2, d[3] = e3;
			}

			bool zero_w = false;
			if (generated)
				zero_w = format == 4 || vn == 2;
			else if (block)
			{
				if (format == 4)
					zero_w = start != 0;
				else if (format == 8)
					zero_w = static_cast<int32_t>(inputs_before & 1) != start;
				else if (format == 9 || format == 10)
				{
					const int32_t it = static_cast<int32_t>(inputs_before + (takes_input ? 1 : 0));
					zero_w = format == 10 ? it != start : (it & 1) == 0 && ((it / 4 - start) & 3) == 3;
				}
			}
			if (zero_w)
				d[3] = 0;
			if (takes_input)
				inputs_before++;

			const uint32_t cyc = std::min(pos, 3u);
			const uint32_t eff_mode = format == 15 ? 0 : c.mode;
			uint8_t* q = out.mem.data() + ((qw * 16) & mem_mask);
			for (uint32_t f = 0; f < 4; f++)
			{
				const uint32_t code = c.m ? (kMask >> (8 * cyc + 2 * f)) & 3 : 0;
				uint32_t v;
				std::memcpy(&v, q + f * 4, 4);
				if (code == 0)
				{
					if (eff_mode == 0)
						v = d[f];
					else if (eff_mode == 1)
						v = d[f] + out.row[f];
					else if (eff_mode == 2)
						v = out.row[f] = out.row[f] + d[f];
					else
						v = out.row[f] = d[f];
				}
				else if (code == 1)
					v = out.row[f];
				else if (code == 2)
					v = col[cyc];
				std::memcpy(q + f * 4, &v, 4);
			}
		}
		return out;
	}

	std::vector<uint32_t> RandomWords(uint32_t words, uint32_t seed)
	{
		std::vector<uint32_t> out(words);
		uint32_t x = seed * 2654435761u + 12345;
		for (uint32_t& w : out)
		{
			x ^= x << 13;
			x ^= x >> 17;
			x ^= x << 5;
			w = x;
		}
		return out;
	}

	std::string Describe(const Case& c)
	{
		return std::string(Name(c.backEnd)) + " VIF" + std::to_string(c.vif) + " format " + std::to_string(c.format) +
			   " mode " + std::to_string(c.mode) + " usn " + std::to_string(c.usn) + " m " + std::to_string(c.m) +
			   " CL " + std::to_string(c.sh.cl) + " WL " + std::to_string(c.sh.wl) + " NUM " + std::to_string(c.sh.num) +
			   " ADDR " + std::to_string(c.sh.addr) + " tail " + std::to_string(c.sh.tail);
	}

	// Both VIFs with the unpack code generated once for the suite; each test picks a back end.
	class UnpackBackEndFixture : public VifFixture
	{
	protected:
		static void SetUpTestSuite()
		{
			VifFixture::SetUpTestSuite();
			s_saved_vex = x86Emitter::GetUseVEX();
			ASSERT_TRUE(vifUnpackSSE_Init());
			std::memcpy(s_generated, vifGeneratedUnpacks, sizeof(s_generated));
		}

		static void TearDownTestSuite()
		{
			x86Emitter::SetUseVEX(s_saved_vex);
			vifSetUnpackRecompiler({});
			vifDynarecShutdown(1);
			vifDynarecShutdown(0);
			std::memset(vifGeneratedUnpacks, 0, sizeof(vifGeneratedUnpacks));
			VifFixture::TearDownTestSuite();
		}

		void TearDown() override
		{
			vifSetUnpackRecompiler({});
			std::memcpy(vifGeneratedUnpacks, s_generated, sizeof(s_generated));
			VifFixture::TearDown();
		}

		void Use(BackEnd backEnd, bool vex)
		{
			if (vex != x86Emitter::GetUseVEX())
			{
				x86Emitter::SetUseVEX(vex);
				ASSERT_TRUE(vifUnpackSSE_Init());
				std::memcpy(s_generated, vifGeneratedUnpacks, sizeof(s_generated));
			}
			if (backEnd == BackEnd::Blocks)
			{
				vifDynarecInstall();
				vifDynarecReset(0);
				vifDynarecReset(1);
			}
			else
			{
				vifSetUnpackRecompiler({});
			}
			if (backEnd == BackEnd::Fields)
				std::memset(vifGeneratedUnpacks, 0, sizeof(vifGeneratedUnpacks));
			else
				std::memcpy(vifGeneratedUnpacks, s_generated, sizeof(s_generated));
		}

		// CYCLE, MODE, MASK, ROW and COL through the VIF's stream, and a pattern in its VU memory so
		// that protected and skipped fields show.
		static void Prepare(uint32_t vif, uint32_t mode, const Shape& sh)
		{
			const std::vector<uint32_t> setup = {Code(Cmd::STCYCL, 0, (sh.wl << 8) | sh.cl), Code(Cmd::STMOD, 0, mode),
				Code(Cmd::STMASK), kMask, Code(Cmd::STROW), 0x10, 0xFFFFFFF0, 0x7FFFFFFF, 3, Code(Cmd::STCOL), 0xC0,
				0xC1, 0xC2, 0xC3};
			ASSERT_TRUE(Transfer(vif, setup));
			uint8_t* mem = MemOf(vif);
			for (uint32_t i = 0; i < MemSize(vif); i++)
				mem[i] = static_cast<uint8_t>(i * 7 + 1);
		}

		// Runs one UNPACK and compares VU memory and ROW with the model.
		static void RunCase(const Case& c, uint32_t seed)
		{
			Prepare(c.vif, c.mode, c.sh);
			const uint32_t words = InputWords(c.format, c.sh);
			std::vector<uint32_t> stream = {Unpack(c.format, c.m, c.usn, c.sh.num, c.sh.addr)};
			const std::vector<uint32_t> data = RandomWords(words, seed);
			stream.insert(stream.end(), data.begin(), data.end());
			stream.insert(stream.end(), c.sh.tail, Code(Cmd::NOP));
			std::vector<uint8_t> in(data.size() * 4);
			if (!data.empty())
				std::memcpy(in.data(), data.data(), in.size());

			VifState& vif = vifState(c.vif);
			const uint32_t row[4] = {vif.MaskRow[0], vif.MaskRow[1], vif.MaskRow[2], vif.MaskRow[3]};
			const Model want = Expect(c, in, Snapshot(c.vif), row, vif.MaskCol);
			ASSERT_TRUE(Transfer(c.vif, stream));

			const std::string what = Describe(c);
			ASSERT_EQ(vif.cmd, 0u) << what;
			ASSERT_EQ(vifReg(c.vif, VifReg::NUM), 0u) << what;
			const std::vector<uint8_t> got = Snapshot(c.vif);
			if (got != want.mem)
			{
				for (uint32_t i = 0; i < got.size(); i += 4)
				{
					uint32_t g, w;
					std::memcpy(&g, &got[i], 4);
					std::memcpy(&w, &want.mem[i], 4);
					ASSERT_EQ(g, w) << what << ": first difference at quadword " << i / 16 << " field " << (i / 4) % 4;
				}
			}
			for (int f = 0; f < 4; f++)
				ASSERT_EQ(vif.MaskRow[f], want.row[f]) << what << " ROW " << f;
		}

		static inline VifGeneratedUnpack s_generated[2][256];
		static inline bool s_saved_vex = false;
	};

	using BackEndParam = std::tuple<BackEnd, uint32_t, bool>; // back end, VIF, VEX encodings

	class UnpackBackEnds : public UnpackBackEndFixture, public ::testing::WithParamInterface<BackEndParam>
	{
	protected:
		void SetUp() override
		{
			UnpackBackEndFixture::SetUp();
			Use(std::get<0>(GetParam()), std::get<2>(GetParam()));
		}
	};
} // namespace UnpackBackEndTest

using namespace UnpackBackEndTest;

TEST_P(UnpackBackEnds, EveryFormatModeMaskAndCycleShapeMatchesTheModel)
{
	const auto [backEnd, vif, vex] = GetParam();
	uint32_t seed = 1;
	for (const Shape& sh : kShapes)
		for (uint32_t format : kFormats)
			for (uint32_t mode = 0; mode < 4; mode++)
				for (int usn = 0; usn < 2; usn++)
					for (int m = 0; m < 2; m++)
					{
						RunCase({vif, backEnd, format, usn != 0, m != 0, mode, sh}, seed++);
						if (HasFatalFailure())
							return;
					}
}

TEST_P(UnpackBackEnds, V2AndV3WUnderEveryStartOffset)
{
	const auto [backEnd, vif, vex] = GetParam();
	uint32_t seed = 5000;
	for (uint32_t format : {4u, 8u, 9u, 10u})
		for (uint32_t tail = 1; tail <= 4; tail++)
			for (const Shape base : {Shape{1, 1, 19, 5, 0}, Shape{3, 5, 23, 40, 0}, Shape{5, 2, 17, 9, 0}})
			{
				Shape sh = base;
				sh.tail = tail;
				RunCase({vif, backEnd, format, false, false, 0, sh}, seed++);
				if (HasFatalFailure())
					return;
			}
}

TEST_P(UnpackBackEnds, InvalidFormatsConsumeAndWriteNothing)
{
	const auto [backEnd, vif, vex] = GetParam();
	for (uint32_t format : {3u, 7u, 11u})
		for (uint32_t mode = 0; mode < 4; mode++)
			for (int m = 0; m < 2; m++)
			{
				RunCase({vif, backEnd, format, false, m != 0, mode, Shape{2, 3, 5, 12, 1}}, 0);
				if (HasFatalFailure())
					return;
			}
}

std::string BackEndParamName(const ::testing::TestParamInfo<BackEndParam>& info)
{
	return std::string(Name(std::get<0>(info.param))) + "_VIF" + std::to_string(std::get<1>(info.param)) +
		   (std::get<2>(info.param) ? "_VEX" : "_SSE");
}

// The field functions are not generated code: one encoding is enough for them.
INSTANTIATE_TEST_SUITE_P(Interpreted, UnpackBackEnds,
	::testing::Combine(::testing::Values(BackEnd::Fields), ::testing::Values(0u, 1u), ::testing::Values(false)),
	BackEndParamName);
INSTANTIATE_TEST_SUITE_P(GeneratedCode, UnpackBackEnds,
	::testing::Combine(::testing::Values(BackEnd::Generated, BackEnd::Blocks), ::testing::Values(0u, 1u),
		::testing::Values(false, true)),
	BackEndParamName);

namespace UnpackBackEndTest
{
	__attribute__((noinline)) void CallGeneratedUnpack(VifGeneratedUnpack fn, uint32_t* dest, const uint8_t* src)
	{
		fn(dest, src);
	}

	class GeneratedUnpacks : public UnpackBackEndFixture
	{
	};
} // namespace UnpackBackEndTest

TEST_F(GeneratedUnpacks, ValuesWorkedOutByHand)
{
	struct Case
	{
		const char* what;
		uint32_t format;
		bool usn, m;
		uint32_t row; // cycle row of the function
		std::array<uint32_t, 5> input; // words at the source
		std::array<uint32_t, 4> want;
	};
	constexpr uint32_t OLD = 0xDEADBEEF;
	const Case cases[] = {
		{"S-16 sign-extended", 1, false, false, 0, {0x8000}, {0xFFFF8000, 0xFFFF8000, 0xFFFF8000, 0xFFFF8000}},
		{"S-16 zero-extended", 1, true, false, 0, {0x8000}, {0x8000, 0x8000, 0x8000, 0x8000}},
		{"S-8 sign-extended", 2, false, false, 0, {0xFF}, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
		{"V2-16", 5, false, false, 0, {0x00020001}, {1, 2, 1, 2}},
		{"V2-32 zeroes w", 4, false, false, 0, {1, 2, 7, 7}, {1, 2, 1, 0}},
		{"V3-32 zeroes w", 8, false, false, 0, {1, 2, 3, 4}, {1, 2, 3, 0}},
		{"V3-8 zeroes w", 10, true, false, 0, {0x04030201}, {1, 2, 3, 0}},
		{"V4-5, the upper half ignored", 15, false, false, 0, {0xFFFFFFFF}, {0xF8, 0xF8, 0xF8, 0x80}},
		{"V4-5 fields", 15, false, false, 0, {0x1234ABCD}, {0x68, 0xF0, 0x50, 0x80}},
		// kMask row 0 (0xC6): x COL, y ROW, z data, w protected; row 3 (0x1B): x protected, y COL,
		// z ROW, w data.
		{"masked, row 0", 12, false, true, 0, {1, 2, 3, 4}, {0xC0, 0xFFFFFFF0, 3, OLD}},
		{"masked, row 3", 12, false, true, 3, {1, 2, 3, 4}, {OLD, 0xC3, 0x7FFFFFFF, 4}},
	};
	// A masked MODE 0 unpack through the loops builds VIF1's write-mask tables from MASK, ROW and COL.
	Use(BackEnd::Generated, false);
	Prepare(1, 0, Shape{4, 4, 1, 0, 1});
	ASSERT_TRUE(Transfer(1, {Unpack(12, true, false, 1, 0), 1, 2, 3, 4}));
	for (const Case& c : cases)
	{
		const VifGeneratedUnpack fn = vifGeneratedUnpacks[1][c.usn * 128 + c.m * 64 + c.format * 4 + c.row];
		ASSERT_NE(fn, nullptr) << c.what;
		alignas(16) uint32_t dest[4] = {OLD, OLD, OLD, OLD};
		alignas(16) uint32_t src[8] = {};
		std::copy(c.input.begin(), c.input.end(), src);
		CallGeneratedUnpack(fn, dest, reinterpret_cast<const uint8_t*>(src));
		for (int f = 0; f < 4; f++)
			EXPECT_EQ(dest[f], c.want[f]) << c.what << ", field " << f;
	}
}
