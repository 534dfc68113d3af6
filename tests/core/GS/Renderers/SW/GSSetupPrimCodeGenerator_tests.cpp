// The generated set-up functions against the plain one, key by key, and the code area and the
// emitter base they are built with.
#include "core/GS/GSCpuFeatures.h"
#include "core/GS/Renderers/SW/GSCodeArea.h"
#include "core/GS/Renderers/SW/GSDrawScanline.h"
#include "core/GS/Renderers/SW/GSNewCodeGenerator.h"
#include "core/GS/Renderers/SW/GSRasterizerData.h"
#include "core/GS/Renderers/SW/GSSetupPrimCodeGenerator.h"

#include "SWTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace isa_native;

namespace
{
	struct alignas(16) SetupPrimRegisterImage
	{
		uint8_t xmm[10][16]; // xmm6-xmm15
		uint64_t gpr[8]; // rbx, rbp, rsi, rdi, r12-r15
	};

	// A thunk with the set-up function's type that fills every callee-saved register with a pattern,
	// calls the target and stores the registers as the target left them.
	class PreservationThunk
	{
	public:
		PreservationThunk(GSSetupPrimFunction target, const SetupPrimRegisterImage* in, SetupPrimRegisterImage* out)
		{
			using namespace Xbyak::util;
			m_code = GSCodeArea::Reserve(4096);
			if (!m_code)
				return;
			GSNewCodeGenerator g(m_code, 4096);
			auto& a = g.actual;
			const Xbyak::Reg64 gprs[8] = {rbx, rbp, rsi, rdi, r12, r13, r14, r15};
			for (const auto& r : gprs)
				a.push(r);
			a.sub(rsp, 8 + 160 + 32); // xmm6-15 of the caller, shadow space for the target
			for (int i = 0; i < 10; i++)
				a.movdqu(ptr[rsp + 32 + 16 * i], Xbyak::Xmm(6 + i));
			a.mov(rax, reinterpret_cast<uint64_t>(in));
			for (int i = 0; i < 10; i++)
				a.movdqu(Xbyak::Xmm(6 + i), ptr[rax + 16 * i]);
			for (int i = 0; i < 8; i++)
				a.mov(gprs[i], ptr[rax + 160 + 8 * i]);
			a.mov(rax, reinterpret_cast<uint64_t>(target));
			a.call(rax);
			a.mov(rax, reinterpret_cast<uint64_t>(out));
			for (int i = 0; i < 10; i++)
				a.movdqu(ptr[rax + 16 * i], Xbyak::Xmm(6 + i));
			for (int i = 0; i < 8; i++)
				a.mov(ptr[rax + 160 + 8 * i], gprs[i]);
			for (int i = 0; i < 10; i++)
				a.movdqu(Xbyak::Xmm(6 + i), ptr[rsp + 32 + 16 * i]);
			a.add(rsp, 8 + 160 + 32);
			for (int i = 7; i >= 0; i--)
				a.pop(gprs[i]);
			a.ret();
			m_ok = !GSNewCodeGenerator::HasError();
			GSCodeArea::Commit(g.GetSize());
		}

		GSSetupPrimFunction Get() const { return m_ok ? reinterpret_cast<GSSetupPrimFunction>(m_code) : nullptr; }

	private:
		uint8_t* m_code = nullptr;
		bool m_ok = false;
	};

	// Every variant of every set-up step: primitive class, shading, texture function and alpha
	// source, fixed-point coordinates, fog, frame and depth use, and the no-test start.
	std::vector<GSScanlineSelector> SetupKeys()
	{
		std::vector<GSScanlineSelector> keys;
		for (uint32_t prim = 0; prim < 4; prim++)
			for (uint32_t iip = 0; iip < 2; iip++)
				for (uint32_t tfx : {0u, 1u, 2u, 4u})
					for (uint32_t tcc = 0; tcc < 2; tcc++)
						for (uint32_t fst = 0; fst < 2; fst++)
							for (uint32_t fge = 0; fge < 2; fge++)
								for (uint32_t fb = 0; fb < 3; fb++)
									for (uint32_t zb = 0; zb < 3; zb++)
										for (uint32_t notest = 0; notest < 2; notest++)
										{
											GSScanlineSelector sel = SWTest::BaseSelector(prim);
											sel.iip = iip;
											sel.tfx = tfx;
											sel.tcc = tcc;
											sel.fst = fst;
											sel.fge = fge;
											sel.fwrite = fb == 1;
											sel.ftest = fb == 2;
											sel.zwrite = zb == 1;
											sel.ztest = zb == 2;
											sel.notest = notest;
											keys.push_back(GSScanlineSelector(sel.SetupKey()));
										}
		return keys;
	}

	void FillPattern(GSScanlineLocalData& local, uint8_t pattern)
	{
		std::memset(static_cast<void*>(&local), pattern, sizeof(local));
	}

	void RandomPrimitive(std::mt19937& rng, GSVertexSW* vertices, GSVertexSW& dscan, bool sprite)
	{
		std::uniform_real_distribution<float> gradient(-300.0f, 300.0f);
		std::uniform_real_distribution<float> colour(0.0f, 255.0f * 128.0f);
		auto fill = [&](GSVertexSW& v) {
			for (int i = 0; i < 4; i++)
			{
				v.p.f[i] = gradient(rng);
				v.t.f[i] = gradient(rng);
				v.c.f[i] = colour(rng);
			}
			if (sprite)
			{
				v.p.f[3] = colour(rng) / 128.0f * 255.0f; // fog x 128
				v.t.u[3] = static_cast<uint32_t>(rng());
			}
		};
		for (int i = 0; i < 3; i++)
			fill(vertices[i]);
		fill(dscan);
		dscan.p.d[1] = std::uniform_real_distribution<double>(-70000.0, 70000.0)(rng);
		dscan.c.f[0] = gradient(rng);
		dscan.c.f[1] = gradient(rng);
	}

	class GSSetupPrimCodeGeneratorTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			CpuFeatures::InitializeForProcess();
			m_draw = std::make_unique<GSDrawScanline>();
			GSCodeArea::Reset();
		}

		std::unique_ptr<GSDrawScanline> m_draw;
	};
} // namespace

TEST_F(GSSetupPrimCodeGeneratorTest, GeneratedFunctionsWriteWhatThePlainOneWrites)
{
	std::mt19937 rng(39);
	auto data = std::make_unique<GSRasterizerData>();
	auto plain = std::make_unique<GSScanlineLocalData>();
	auto generated = std::make_unique<GSScanlineLocalData>();
	alignas(32) GSVertexSW vertices[3];
	alignas(32) GSVertexSW dscan;

	int compared = 0;
	for (const GSScanlineSelector sel : SetupKeys())
	{
		uint8_t* const code = GSCodeArea::Reserve(8192);
		ASSERT_NE(code, nullptr);
		GSNewCodeGenerator::ClearError();
		GSSetupPrimCodeGenerator cg(sel.key, code, 8192);
		cg.Emit();
		ASSERT_FALSE(GSNewCodeGenerator::HasError()) << GSDrawScanline::SelectorToString(sel);
		ASSERT_LE(cg.GetSize(), 1100u);
		GSCodeArea::Commit(cg.GetSize());
		const auto f = reinterpret_cast<GSSetupPrimFunction>(code);

		data->global.sel = sel;
		const bool sprite = sel.prim == GSScanlinePrimSprite;
		static const uint16_t INDEX_ORDERS[2][3] = {{0, 1, 2}, {2, 0, 1}};
		for (const auto& index : INDEX_ORDERS)
		{
			RandomPrimitive(rng, vertices, dscan, sprite);
			FillPattern(*plain, 0xA5);
			FillPattern(*generated, 0xA5);
			plain->gd = generated->gd = &data->global;
			GSCallSetupPrim(&GSDrawScanline::PlainSetupPrim, vertices, index, dscan, *plain);
			GSCallSetupPrim(f, vertices, index, dscan, *generated);
			ASSERT_EQ(std::memcmp(plain.get(), generated.get(), sizeof(GSScanlineLocalData)), 0)
				<< GSDrawScanline::SelectorToString(sel);
			compared++;
		}
	}
	EXPECT_GT(compared, 1000);
}

TEST_F(GSSetupPrimCodeGeneratorTest, KeysDifferingOnlyInDepthModesGetIdenticalCode)
{
	GSScanlineSelector sel = SWTest::BaseSelector(GSScanlinePrimTriangle);
	sel.fwrite = 1;
	sel.zwrite = 1;
	sel.iip = 1;
	sel.fge = 1;
	std::vector<std::vector<uint8_t>> codes;
	for (uint32_t variant = 0; variant < 3; variant++)
	{
		sel.zoverflow = variant == 1;
		sel.zequal = variant == 2;
		uint8_t* const code = GSCodeArea::Reserve(8192);
		GSSetupPrimCodeGenerator cg(sel.key, code, 8192);
		cg.Emit();
		codes.emplace_back(code, code + cg.GetSize());
		GSCodeArea::Commit(cg.GetSize());
	}
	EXPECT_EQ(codes[0], codes[1]);
	EXPECT_EQ(codes[0], codes[2]);
}

TEST_F(GSSetupPrimCodeGeneratorTest, GeneratedFunctionsKeepCalleeSavedRegisters)
{
	SetupPrimRegisterImage in, out;
	for (size_t i = 0; i < sizeof(in); i++)
		reinterpret_cast<uint8_t*>(&in)[i] = static_cast<uint8_t>(i * 7 + 3);
	std::memset(&out, 0, sizeof(out));

	auto data = std::make_unique<GSRasterizerData>();
	auto local = std::make_unique<GSScanlineLocalData>();
	alignas(32) GSVertexSW vertices[3] = {};
	alignas(32) GSVertexSW dscan = {};
	static const uint16_t index[3] = {0, 1, 2};

	// Gouraud with every step uses the most registers; notest uses its own mask register.
	for (uint32_t notest = 0; notest < 2; notest++)
	{
		GSScanlineSelector sel = SWTest::BaseSelector(GSScanlinePrimTriangle);
		sel.fwrite = 1;
		sel.zwrite = 1;
		sel.iip = 1;
		sel.fge = 1;
		sel.tfx = 0;
		sel.notest = notest;
		data->global.sel = sel;
		local->gd = &data->global;

		ASSERT_TRUE(m_draw->SelectFunctions(*data));
		const GSSetupPrimFunction f = data->setup_prim;
		ASSERT_NE(f, nullptr);
		ASSERT_NE(f, &GSDrawScanline::PlainSetupPrim);
		PreservationThunk thunk(f, &in, &out);
		ASSERT_NE(thunk.Get(), nullptr);
		GSCallSetupPrim(thunk.Get(), vertices, index, dscan, *local);
		EXPECT_EQ(std::memcmp(&in, &out, sizeof(in)), 0) << "notest " << notest;
	}
}

TEST_F(GSSetupPrimCodeGeneratorTest, CodeAreaCountsCommittedBytesAndRefusesWhenFull)
{
	EXPECT_EQ(GSCodeArea::UsedBytes(), 0u);
	uint8_t* const first = GSCodeArea::Reserve(8192);
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(GSCodeArea::Reserve(8192), first); // reserving does not move
	GSCodeArea::Commit(100);
	GSCodeArea::Commit(28);
	EXPECT_EQ(GSCodeArea::UsedBytes(), 128u);
	EXPECT_EQ(GSCodeArea::Reserve(16), first + 128);

	SWTest::LeaveCodeAreaRoom(8192 + 64);
	GSCodeArea::Commit(100);
	EXPECT_EQ(GSCodeArea::Reserve(8192), nullptr);
	EXPECT_EQ(GSCodeArea::Reserve(8192 + 64 - 100 + 1), nullptr);
	EXPECT_NE(GSCodeArea::Reserve(8192 + 64 - 100), nullptr);
	GSCodeArea::Reset();
	EXPECT_EQ(GSCodeArea::UsedBytes(), 0u);
}

TEST_F(GSSetupPrimCodeGeneratorTest, FullAreaResetsAndDrawsAgainWithNewCode)
{
	// Room for about one draw's functions only (a scanline and a set-up function): selecting many
	// keys runs the area full, which makes the lookup fail; after the reset the same key is
	// generated again and works.
	GSCodeArea::Reset();
	SWTest::LeaveCodeAreaRoom(8192 + 2048);
	GSDrawScanline ds; // a second live object: must not reset the area under m_draw
	auto data = std::make_unique<GSRasterizerData>();
	int failures = 0;
	for (uint32_t tfx : {0u, 1u, 2u, 4u})
	{
		GSScanlineSelector sel = SWTest::BaseSelector(GSScanlinePrimTriangle);
		sel.fwrite = 1;
		sel.tfx = tfx;
		data->global.sel = sel;
		if (!ds.SelectFunctions(*data))
		{
			failures++;
			SWTest::LogCapture log;
			ds.ResetGeneratedCode();
			EXPECT_NE(log.Text().find("GS Software JIT cache overflow, resetting."), std::string::npos);
			SWTest::LeaveCodeAreaRoom(8192 + 2048);
			ASSERT_TRUE(ds.SelectFunctions(*data));
		}
		ASSERT_NE(data->setup_prim, &GSDrawScanline::PlainSetupPrim);

		auto plain = std::make_unique<GSScanlineLocalData>();
		auto generated = std::make_unique<GSScanlineLocalData>();
		FillPattern(*plain, 0x5A);
		FillPattern(*generated, 0x5A);
		plain->gd = generated->gd = &data->global;
		alignas(32) GSVertexSW vertices[3] = {};
		alignas(32) GSVertexSW dscan = {};
		std::mt19937 rng(tfx);
		RandomPrimitive(rng, vertices, dscan, false);
		static const uint16_t index[3] = {0, 1, 2};
		GSCallSetupPrim(&GSDrawScanline::PlainSetupPrim, vertices, index, dscan, *plain);
		GSCallSetupPrim(data->setup_prim, vertices, index, dscan, *generated);
		EXPECT_EQ(std::memcmp(plain.get(), generated.get(), sizeof(GSScanlineLocalData)), 0);
	}
	EXPECT_GE(failures, 1);
	GSCodeArea::Reset();
}

TEST_F(GSSetupPrimCodeGeneratorTest, SecondLiveObjectDoesNotResetTheArea)
{
	GSScanlineSelector sel = SWTest::BaseSelector(GSScanlinePrimTriangle);
	sel.fwrite = 1;
	sel.iip = 1;
	auto data = std::make_unique<GSRasterizerData>();
	data->global.sel = sel;
	ASSERT_TRUE(m_draw->SelectFunctions(*data));
	const size_t used = GSCodeArea::UsedBytes();
	EXPECT_GT(used, 0u);

	{
		GSDrawScanline second;
		EXPECT_EQ(GSCodeArea::UsedBytes(), used);
		// An overflow reset by the second one makes the first forget its code.
		second.ResetGeneratedCode();
	}
	ASSERT_TRUE(m_draw->SelectFunctions(*data));
	EXPECT_EQ(GSCodeArea::UsedBytes(), used); // both made anew at the start of the reset area
}

TEST(GSNewCodeGenerator, SseLevelEmitsLegacyForms)
{
	alignas(16) uint8_t buffer[256];
	GSNewCodeGenerator g(buffer, sizeof(buffer));
	if (g.hasAVX)
		GTEST_SKIP() << "the process runs at an AVX level";
	using namespace Xbyak::util;
	g.psrlw(xmm1, 3);
	const size_t legacy = g.GetSize();
	EXPECT_EQ(legacy, 5u); // 66 0F 71 /2 ib
	EXPECT_EQ(buffer[0], 0x66);
}

TEST_F(GSSetupPrimCodeGeneratorTest, FunctionThatDoesNotFitIsNeverHandedOut)
{
	GSScanlineSelector sel = SWTest::BaseSelector(GSScanlinePrimTriangle);
	sel.fwrite = 1;
	sel.zwrite = 1;
	sel.iip = 1;
	sel.fge = 1;
	uint8_t* const code = GSCodeArea::Reserve(8192);
	ASSERT_NE(code, nullptr);

	size_t size = 1;
	SWTest::LogCapture log;
	const GSSetupPrimFunction f = GSGeneratedSetupPrimSource::Generate(sel.SetupKey(), code, 64, &size);
	EXPECT_EQ(f, &GSDrawScanline::PlainSetupPrim);
	EXPECT_EQ(size, 0u);
	char key[32];
	std::snprintf(key, sizeof(key), "%016llx", static_cast<unsigned long long>(sel.SetupKey()));
	EXPECT_NE(log.Text().find(key), std::string::npos) << log.Text();
	EXPECT_FALSE(GSNewCodeGenerator::HasError()); // cleared for the next function

	// With room, the same key is generated.
	EXPECT_NE(GSGeneratedSetupPrimSource::Generate(sel.SetupKey(), code, 8192, &size), &GSDrawScanline::PlainSetupPrim);
	EXPECT_GT(size, 64u);
}

TEST(GSNewCodeGenerator, SplitBytesGivesTheSameHalvesWhateverRegisterHoldsTheSource)
{
	using namespace Xbyak::util;
	alignas(16) static const uint8_t SOURCE[16] = {0x01, 0x82, 0x7F, 0xFF, 0x10, 0x20, 0x00, 0x80,
		0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89};
	alignas(16) uint8_t low[3][16], high[3][16];

	// Source in a third register, in l, and in h: store l and h each time.
	GSCodeArea::Reset(); // this suite may run on its own, before any renderer has set the area up
	uint8_t* const code = GSCodeArea::Reserve(4096);
	ASSERT_NE(code, nullptr);
	GSNewCodeGenerator::ClearError();
	GSNewCodeGenerator g(code, 4096);
	for (int variant = 0; variant < 3; variant++)
	{
		const Xbyak::Xmm src = variant == 0 ? xmm3 : variant == 1 ? xmm1 : xmm2;
		g.actual.mov(rax, reinterpret_cast<uint64_t>(SOURCE));
		g.movdqa(src, g.actual.ptr[rax]);
		g.SplitBytes(xmm1, xmm2, src);
		g.actual.mov(rax, reinterpret_cast<uint64_t>(low[variant]));
		g.movdqa(g.actual.ptr[rax], xmm1);
		g.actual.mov(rax, reinterpret_cast<uint64_t>(high[variant]));
		g.movdqa(g.actual.ptr[rax], xmm2);
	}
	g.actual.ret();
	ASSERT_FALSE(GSNewCodeGenerator::HasError());
	GSCodeArea::Commit(g.GetSize());
	reinterpret_cast<void(__attribute__((ms_abi)) *)()>(code)();

	for (int variant = 0; variant < 3; variant++)
		for (int w = 0; w < 8; w++)
		{
			EXPECT_EQ(low[variant][2 * w], SOURCE[2 * w]) << variant;
			EXPECT_EQ(low[variant][2 * w + 1], 0) << variant;
			EXPECT_EQ(high[variant][2 * w], SOURCE[2 * w + 1]) << variant;
			EXPECT_EQ(high[variant][2 * w + 1], 0) << variant;
		}
}
