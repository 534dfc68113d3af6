// The generated scanline functions against the plain one: for a table of selectors reaching every
// variant of every stage, both draw runs of 0 to 9 pixels at every start position into copies of the
// same local memory, which must stay byte for byte the same.
#include "core/GS/GSCpuFeatures.h"
#include "core/GS/Renderers/SW/GSCodeArea.h"
#include "core/GS/Renderers/SW/GSDrawScanline.h"
#include "core/GS/Renderers/SW/GSDrawScanlineCodeGenerator.h"
#include "core/GS/Renderers/SW/GSNewCodeGenerator.h"
#include "core/GS/Renderers/SW/GSRasterizerData.h"

#include "SWTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

using namespace isa_native;

namespace
{
	// Local memory of the tests: frame rows of 256 units from 0, depth rows from DEPTH_BASE.
	constexpr uint32_t VM_BYTES = 16384;
	constexpr int32_t DEPTH_BASE = 4096; // 16-bit units
	constexpr int ROWS = 8;
	constexpr int TEX_TEXELS = 64 << 10; // 64 rows of the widest texture
	constexpr int LEVELS = 7;

	struct Scene
	{
		alignas(32) GSRasterizerData data;
		alignas(16) uint8_t vm[VM_BYTES];
		alignas(16) GSScanlineGlobalData::OffsetPair rows[2048];
		alignas(16) GSScanlineGlobalData::OffsetPair cols[512];
		alignas(16) uint32_t clut[256];
		alignas(16) int16_t dimx[4 * 16];
		std::vector<uint32_t> tex[LEVELS];
	};

	uint16_t Rand16(std::mt19937& rng, int lo, int hi)
	{
		return static_cast<uint16_t>(std::uniform_int_distribution<int>(lo, hi)(rng));
	}

	// A selector with every field drawn at random among the values the renderer makes, kept to the
	// combinations it allows (no-test runs only for test-free sprites).
	GSScanlineSelector RandomKey(std::mt19937& rng)
	{
		auto pick = [&](int n) { return static_cast<uint32_t>(std::uniform_int_distribution<int>(0, n - 1)(rng)); };
		GSScanlineSelector sel;
		sel.fpsm = pick(3);
		sel.zpsm = pick(3);
		sel.ztst = pick(4);
		sel.atst = pick(8);
		sel.afail = pick(4);
		sel.iip = pick(2);
		sel.tfx = pick(5);
		sel.tcc = pick(2);
		sel.fst = pick(2);
		sel.ltf = pick(2);
		sel.tlu = pick(2);
		sel.fge = pick(2);
		sel.date = pick(2);
		sel.abe = pick(2);
		sel.aba = pick(3);
		sel.abb = pick(3);
		sel.abc = pick(3);
		sel.abd = pick(3);
		sel.pabe = pick(2);
		sel.aa1 = pick(4) == 0;
		sel.fwrite = pick(4) != 0;
		sel.ftest = pick(2);
		sel.rfb = pick(4) != 0;
		sel.zwrite = pick(2);
		sel.ztest = pick(2);
		sel.zoverflow = pick(2);
		sel.zclamp = pick(2);
		sel.wms = pick(4);
		sel.wmt = pick(4);
		sel.datm = pick(2);
		sel.colclamp = pick(2);
		sel.fba = pick(2);
		sel.dthe = pick(2);
		sel.prim = pick(4);
		sel.edge = sel.aa1 && pick(2);
		sel.tw = pick(8);
		sel.mmin = pick(3);
		sel.lcm = pick(2);
		sel.zequal = pick(6) == 0;
		if (sel.prim == GSScanlinePrimSprite && pick(3) == 0)
		{
			sel.notest = 1;
			sel.ztest = 0;
			sel.ftest = 0;
			sel.atst = 1;
			sel.date = 0;
		}
		if (sel.edge)
			sel.zwrite = 0;
		return sel;
	}

	void InitScene(Scene& s, std::mt19937& rng)
	{
		GSScanlineGlobalData& g = s.data.global;
		std::memset(static_cast<void*>(&g), 0, sizeof(g));
		g.vm = s.vm;
		for (int y = 0; y < 2048; y++)
			s.rows[y] = {(y % ROWS) * 256, DEPTH_BASE + (y % ROWS) * 256};
		for (int x = 0; x < 512; x++)
			s.cols[x] = {(x % 8) * 16, (x % 8) * 16};
		g.fzbr = s.rows;
		g.fzbc = s.cols;
		for (auto& c : s.clut)
			c = static_cast<uint32_t>(rng());
		for (auto& d : s.dimx)
			d = static_cast<int16_t>(Rand16(rng, 0, 7) - 4);
		g.clut = s.clut;
		g.dimx = s.dimx;
		for (int i = 0; i < LEVELS; i++)
		{
			s.tex[i].resize(TEX_TEXELS);
			for (auto& t : s.tex[i])
				t = static_cast<uint32_t>(rng());
			g.tex[i] = s.tex[i].data();
		}
	}

	// Per-key global values: references, masks, fog, blend factor, wrap bounds and levels.
	void RandomGlobal(GSScanlineGlobalData& g, GSScanlineSelector sel, std::mt19937& rng)
	{
		g.sel = sel;
		const int32_t aref = Rand16(rng, 0, 255);
		for (int i = 0; i < 4; i++)
			g.aref[i] = aref;
		const int16_t afix = static_cast<int16_t>(Rand16(rng, 0, 255) << 7);
		for (auto& a : g.afix)
			a = afix;

		static const uint32_t MASKS[] = {0, 0, 0xFF000000u, 0x00FF00FFu, 0x80000000u};
		const uint32_t fm = Rand16(rng, 0, 5) == 5 ? static_cast<uint32_t>(rng()) : MASKS[Rand16(rng, 0, 4)];
		const uint32_t zm = Rand16(rng, 0, 3) == 0 ? 0xFF0000FFu : 0;
		for (int i = 0; i < 4; i++)
		{
			g.fm[i] = fm;
			g.zm[i] = zm;
		}
		const int16_t fr = Rand16(rng, 0, 255), fg = Rand16(rng, 0, 255), fb = Rand16(rng, 0, 255);
		for (int i = 0; i < 4; i++)
		{
			g.frb[2 * i] = fr;
			g.frb[2 * i + 1] = fb;
			g.fga[2 * i] = fg;
			g.fga[2 * i + 1] = 0;
		}

		// Wrap data keeping every coordinate inside 64 x 64 texels.
		auto axis = [&](uint32_t mode, int lane0) {
			const bool repeat = mode == 0 || mode == 3;
			uint16_t lo, hi;
			if (repeat)
			{
				lo = static_cast<uint16_t>((1 << Rand16(rng, 0, 5)) - 1);
				hi = mode == 3 ? static_cast<uint16_t>(Rand16(rng, 0, 1) << 5) : 0;
			}
			else
			{
				lo = mode == 2 ? Rand16(rng, 0, 10) : 0;
				hi = Rand16(rng, lo, 63);
			}
			for (int i = 0; i < 4; i++)
			{
				g.t.min[lane0 + i] = lo;
				g.t.max[lane0 + i] = hi;
				g.t.mask[lane0 + i] = repeat ? 0xFFFF : 0;
				g.t.invmask[lane0 + i] = repeat ? 0 : 0xFFFF;
			}
		};
		axis(sel.wms, 0);
		axis(sel.wmt, 4);
		g.t.minmax[0] = Rand16(rng, 0, 8);
		g.t.minmax[1] = Rand16(rng, 0, 8);
		g.t.minmax[2] = Rand16(rng, g.t.minmax[0], 63);
		g.t.minmax[3] = Rand16(rng, g.t.minmax[1], 63);

		for (int i = 0; i < 4; i++)
		{
			g.mxl[i] = static_cast<float>(Rand16(rng, 1, 5) * 0x10000);
			g.k[i] = static_cast<float>(Rand16(rng, 0, 3 * 0x100) * 0x100);
			g.l[i] = -static_cast<float>(0x10000 << Rand16(rng, 0, 1));
		}
		const uint32_t level = Rand16(rng, 0, 5);
		const uint16_t frac = Rand16(rng, 0, 0xFFFF);
		for (int i = 0; i < 4; i++)
			g.lod.i[i] = level;
		for (auto& f : g.lod.f)
			f = frac;
	}

	// A primitive and its gradient, set up by the plain set-up function into `local`.
	void RandomPrimitive(std::mt19937& rng, GSScanlineSelector sel, GSVertexSW& scan, GSScanlineLocalData& local)
	{
		std::uniform_real_distribution<float> unit(0.0f, 1.0f);
		alignas(32) GSVertexSW vertices[3] = {};
		alignas(32) GSVertexSW dscan = {};
		for (auto& v : vertices)
		{
			v.p.f[3] = unit(rng) * 255.0f * 128.0f;
			v.t.u[3] = static_cast<uint32_t>(rng());
			for (int i = 0; i < 4; i++)
				v.c.f[i] = unit(rng) * 255.0f * 128.0f;
		}
		dscan.p.d[1] = (unit(rng) - 0.5) * 2e6;
		const float st_range = sel.fst ? 2.0f * 65536.0f : 0.6f;
		dscan.t.f[0] = (unit(rng) - 0.5f) * st_range;
		dscan.t.f[1] = (unit(rng) - 0.5f) * st_range;
		dscan.t.f[2] = (unit(rng) - 0.5f) * 0.02f;
		dscan.t.f[3] = (unit(rng) - 0.5f) * 400.0f;
		for (int i = 0; i < 4; i++)
			dscan.c.f[i] = (unit(rng) - 0.5f) * 600.0f;

		static const uint16_t index[3] = {0, 1, 2};
		GSCallSetupPrim(&GSDrawScanline::PlainSetupPrim, vertices, index, dscan, local);

		scan = {};
		scan.p.i[0] = static_cast<int32_t>(rng() & 0xFFFF);
		scan.p.d[1] = static_cast<double>(unit(rng)) * 4.2e9;
		if (sel.fst)
		{
			scan.t.f[0] = unit(rng) * 70.0f * 65536.0f - 3.0f * 65536.0f;
			scan.t.f[1] = unit(rng) * 70.0f * 65536.0f - 3.0f * 65536.0f;
			scan.t.f[2] = 1.0f;
		}
		else
		{
			const float q = 0.25f + unit(rng) * 4.0f;
			scan.t.f[0] = (unit(rng) * 70.0f - 3.0f) * q;
			scan.t.f[1] = (unit(rng) * 70.0f - 3.0f) * q;
			scan.t.f[2] = q;
		}
		scan.t.f[3] = unit(rng) * 255.0f * 128.0f;
		for (int i = 0; i < 4; i++)
			scan.c.f[i] = unit(rng) * 255.0f * 128.0f;
	}

	GSDrawScanlineFunction Emit(uint64_t key, size_t* size)
	{
		uint8_t* const code = GSCodeArea::Reserve(8192);
		if (!code)
			return nullptr;
		const GSDrawScanlineFunction f = GSGeneratedDrawScanlineSource::Generate(key, code, 8192, size);
		GSCodeArea::Commit(*size);
		return f;
	}

	struct alignas(16) RegisterImage
	{
		uint8_t xmm[10][16]; // xmm6-xmm15
		uint64_t gpr[8]; // rbx, rbp, rsi, rdi, r12-r15
	};

	// A thunk with the scanline function's type that fills every callee-saved register with a
	// pattern, calls the target with the same arguments and stores the registers it left.
	GSDrawScanlineFunction MakeThunk(GSDrawScanlineFunction target, const RegisterImage* in, RegisterImage* out)
	{
		using namespace Xbyak::util;
		uint8_t* const code = GSCodeArea::Reserve(4096);
		if (!code)
			return nullptr;
		GSNewCodeGenerator::ClearError();
		GSNewCodeGenerator g(code, 4096);
		auto& a = g.actual;
		const Xbyak::Reg64 gprs[8] = {rbx, rbp, rsi, rdi, r12, r13, r14, r15};
		for (const auto& r : gprs)
			a.push(r);
		constexpr int frame = 8 + 160 + 48; // xmm6-15 of the caller, the target's shadow space and fifth argument
		a.sub(rsp, frame);
		for (int i = 0; i < 10; i++)
			a.movdqu(ptr[rsp + 48 + 16 * i], Xbyak::Xmm(6 + i));
		a.mov(rax, ptr[rsp + frame + 64 + 8 + 32]); // our fifth argument
		a.mov(ptr[rsp + 32], rax);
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
			a.movdqu(Xbyak::Xmm(6 + i), ptr[rsp + 48 + 16 * i]);
		a.add(rsp, frame);
		for (int i = 7; i >= 0; i--)
			a.pop(gprs[i]);
		a.ret();
		if (GSNewCodeGenerator::HasError())
			return nullptr;
		GSCodeArea::Commit(g.GetSize());
		return reinterpret_cast<GSDrawScanlineFunction>(code);
	}

	class GSDrawScanlineCodeGeneratorTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			CpuFeatures::InitializeForProcess();
			// An override may ask for more than this processor has.
			if ((g_cpu_features.vector_isa >= 1 && !__builtin_cpu_supports("avx")) ||
				(g_cpu_features.vector_isa >= 2 && !__builtin_cpu_supports("avx2")) ||
				(g_cpu_features.has_fma && !__builtin_cpu_supports("fma")))
				GTEST_SKIP() << "the processor lacks the overridden instruction set";
			m_draw = std::make_unique<GSDrawScanline>();
			GSCodeArea::Reset();
			m_scene = std::make_unique<Scene>();
		}

		std::unique_ptr<GSDrawScanline> m_draw;
		std::unique_ptr<Scene> m_scene;
	};
	// The plain and the generated function's own local data and memory images, for drawing the same
	// runs both ways and comparing what they leave.
	struct BothWays
	{
		std::unique_ptr<GSScanlineLocalData> plain_local = std::make_unique<GSScanlineLocalData>();
		std::unique_ptr<GSScanlineLocalData> gen_local = std::make_unique<GSScanlineLocalData>();
		std::vector<uint8_t> plain_vm = std::vector<uint8_t>(VM_BYTES);
		std::vector<uint8_t> gen_vm = std::vector<uint8_t>(VM_BYTES);

		// Once the plain local data holds its primitive: prepares it, copies it for the generated
		// function, and gives both images the same random bytes.
		void Prepare(Scene& s, std::mt19937& rng)
		{
			GSDrawScanline::PrepareLocalData(s.data, *plain_local);
			std::memcpy(static_cast<void*>(gen_local.get()), plain_local.get(), sizeof(GSScanlineLocalData));
			for (auto& b : plain_vm)
				b = static_cast<uint8_t>(rng());
			gen_vm = plain_vm;
		}

		// Draws one run with `plain` into the plain image and with `generated` into the generated one,
		// each image put into the scene's memory for its run and taken back after it.
		void DrawRun(Scene& s, GSDrawScanlineFunction plain, GSDrawScanlineFunction generated, int pixels, int left,
			int top, const GSVertexSW& scan)
		{
			std::memcpy(s.vm, plain_vm.data(), VM_BYTES);
			GSCallDrawScanline(plain, pixels, left, top, scan, *plain_local);
			std::memcpy(plain_vm.data(), s.vm, VM_BYTES);

			std::memcpy(s.vm, gen_vm.data(), VM_BYTES);
			GSCallDrawScanline(generated, pixels, left, top, scan, *gen_local);
			std::memcpy(gen_vm.data(), s.vm, VM_BYTES);
		}
	};
} // namespace

TEST_F(GSDrawScanlineCodeGeneratorTest, GeneratedFunctionsDrawWhatThePlainOneDraws)
{
	std::mt19937 rng(39);
	Scene& s = *m_scene;
	InitScene(s, rng);
	BothWays both;

	// Fused multiply-adds round the mip level once where the plain function rounds twice: with them
	// on, keys with a computed level may draw other texels; every other key stays identical.
	const bool fused = g_cpu_features.has_fma && g_cpu_features.vector_isa >= 1;

	// Every value of every field must be drawn at least once by a generated function.
	std::set<std::pair<int, uint64_t>> seen;
	int runs = 0, keys = 0, plain_keys = 0, fused_keys = 0;
	while (keys < 1200)
	{
		if (GSCodeArea::UsedBytes() > 48u * 1024 * 1024)
			GSCodeArea::Reset();
		const GSScanlineSelector sel = RandomKey(rng);
		size_t size = 0;
		const GSDrawScanlineFunction f = Emit(sel.key, &size);
		ASSERT_NE(f, nullptr);
		if (GSDrawScanlineCodeGenerator::NeedsPlainFunction(sel))
		{
			EXPECT_EQ(f, GSDrawScanline::PlainFunctionFor(sel.key));
			plain_keys++;
			continue;
		}
		ASSERT_NE(f, GSDrawScanline::PlainFunctionFor(sel.key)) << GSDrawScanline::SelectorToString(sel);
		ASSERT_GT(size, 0u);
		keys++;
		for (int bit = 0; bit < 58; bit++)
			seen.insert({bit, (sel.key >> bit) & 1});
		seen.insert({100 + static_cast<int>(sel.tfx), 0});
		seen.insert({200 + static_cast<int>(sel.mmin) * 2 + sel.lcm, 0});

		const bool textured = (sel.fwrite || sel.ftest) && sel.tfx != GS_SCANLINE_TFX_NONE;
		const bool may_differ = fused && textured && sel.mmin && !sel.lcm;
		fused_keys += may_differ;

		RandomGlobal(s.data.global, sel, rng);
		if (sel.edge)
		{
			// An edge function draws for an anti-aliased draw whose selector has no edge bit and
			// may write depth; its plain stand-in derives the edge key from it.
			GSScanlineSelector draw = sel;
			draw.edge = 0;
			draw.zwrite = rng() & 1;
			ASSERT_EQ(draw.EdgeKey(), sel.key);
			s.data.global.sel = draw;
		}
		const GSDrawScanlineFunction reference = GSDrawScanline::PlainFunctionFor(sel.key);
		GSVertexSW scan;
		both.plain_local->gd = &s.data.global;
		RandomPrimitive(rng, sel, scan, *both.plain_local);
		both.Prepare(s, rng);

		const int max_skip = sel.notest ? 0 : 3;
		for (int pixels = 0; pixels <= 9; pixels++)
		{
			for (int skip = 0; skip <= max_skip; skip++)
			{
				const int left = 8 + skip;
				const int top = static_cast<int>(rng() % ROWS);
				both.DrawRun(s, reference, f, pixels, left, top, scan);

				if (may_differ)
				{
					both.gen_vm = both.plain_vm;
				}
				else if (both.plain_vm != both.gen_vm)
				{
					size_t at = 0;
					while (both.plain_vm[at] == both.gen_vm[at])
						at++;
					FAIL() << GSDrawScanline::SelectorToString(sel) << "\nkey " << std::hex << sel.key << std::dec
						   << " pixels " << pixels << " left " << left << " top " << top << ": byte " << at
						   << " plain " << int(both.plain_vm[at]) << " generated " << int(both.gen_vm[at]);
				}
				runs++;
			}
		}
	}
	EXPECT_GT(plain_keys, 0);
	EXPECT_GT(runs, 20000);
	if (fused)
	{
		EXPECT_GT(fused_keys, 0);
	}
	for (int bit = 0; bit < 58; bit++)
		EXPECT_TRUE(seen.count({bit, 1})) << "bit " << bit << " never set";
	for (int tfx = 0; tfx < 5; tfx++)
		EXPECT_TRUE(seen.count({100 + tfx, 0})) << "tfx " << tfx;
	for (int lod = 0; lod < 6; lod++)
		EXPECT_TRUE(seen.count({200 + lod, 0})) << "mmin/lcm " << lod;
}

// Runs of many groups: the texture sampling that is worked out a group ahead alternates between
// its two buffers, the interpolated values step many times, and groups whose four pixels all write
// are stored whole beside partly written ones. Each key draws with all write masks open and with
// the random ones of RandomGlobal.
TEST_F(GSDrawScanlineCodeGeneratorTest, LongRunsMatchThePlainFunction)
{
	struct Case
	{
		const char* what;
		uint32_t prim, fpsm, zpsm, ztest, zwrite, zoverflow, tfx, fst, ltf, tlu, wms, wmt, fge, atst;
	};
	static const Case CASES[] = {
		{"perspective bilinear, repeat", GSScanlinePrimTriangle, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
		{"perspective bilinear, clamp and region", GSScanlinePrimTriangle, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 2, 0, 1},
		{"perspective point, palette, fog", GSScanlinePrimTriangle, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 3, 1, 1},
		{"fixed-point bilinear sprite", GSScanlinePrimSprite, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1},
		{"fixed-point point, alpha test", GSScanlinePrimTriangle, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 6},
		{"textured over a depth test", GSScanlinePrimTriangle, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1},
		{"Gouraud, 32-bit depth", GSScanlinePrimTriangle, 0, 0, 1, 1, 0, 4, 0, 0, 0, 0, 0, 0, 1},
		{"Gouraud, depth past 2^31", GSScanlinePrimTriangle, 0, 0, 1, 1, 1, 4, 0, 0, 0, 0, 0, 0, 1},
		{"Gouraud, depth written untested", GSScanlinePrimTriangle, 0, 0, 0, 1, 0, 4, 0, 0, 0, 0, 0, 0, 1},
		{"Gouraud, 24-bit frame and depth", GSScanlinePrimTriangle, 1, 1, 1, 1, 0, 4, 0, 0, 0, 0, 0, 0, 1},
		{"Gouraud, 16-bit frame and depth", GSScanlinePrimTriangle, 2, 2, 1, 1, 0, 4, 0, 0, 0, 0, 0, 0, 1},
	};

	std::mt19937 rng(67);
	Scene& s = *m_scene;
	InitScene(s, rng);
	BothWays both;

	for (const Case& c : CASES)
	{
		GSScanlineSelector sel = SWTest::BaseSelector(c.prim);
		sel.fpsm = c.fpsm;
		sel.zpsm = c.zpsm;
		sel.ztest = c.ztest;
		sel.ztst = c.ztest ? 2 : 1;
		sel.zwrite = c.zwrite;
		sel.zoverflow = c.zoverflow;
		sel.tfx = c.tfx;
		sel.tcc = 1;
		sel.iip = 1;
		sel.fst = c.fst;
		sel.ltf = c.ltf;
		sel.tlu = c.tlu;
		sel.wms = c.wms;
		sel.wmt = c.wmt;
		sel.tw = 3;
		sel.fge = c.fge;
		sel.atst = c.atst;
		sel.fwrite = 1;
		sel.colclamp = 1;
		size_t size = 0;
		const GSDrawScanlineFunction f = Emit(sel.key, &size);
		ASSERT_NE(f, GSDrawScanline::PlainFunctionFor(sel.key)) << c.what;

		for (int pass = 0; pass < 6; pass++)
		{
			RandomGlobal(s.data.global, sel, rng);
			if (pass % 2 == 0)
			{
				for (int i = 0; i < 4; i++)
					s.data.global.fm[i] = s.data.global.zm[i] = 0;
			}
			GSVertexSW scan;
			both.plain_local->gd = &s.data.global;
			RandomPrimitive(rng, sel, scan, *both.plain_local);
			both.Prepare(s, rng);

			for (const int pixels : {5, 13, 31, 64, 97})
			{
				for (int skip = 0; skip <= 3; skip++)
				{
					const int left = 8 + skip;
					const int top = static_cast<int>(rng() % ROWS);
					both.DrawRun(s, GSDrawScanline::PlainFunctionFor(sel.key), f, pixels, left, top, scan);

					ASSERT_TRUE(both.plain_vm == both.gen_vm) << c.what << ", pass " << pass << ", " << pixels << " pixels from " << left;
				}
			}
		}
	}
}

// Bilinear sampling against the plain function where rounding decides the texel and weight: s / q
// exactly on, just below and just above texel edges, q far from 1, coordinates that wrap or clamp
// between a pixel's two texels, and a modulated colour above 255 (a bright vertex colour doubles
// the random texels) that the alpha test or the frame write's wrapping reads. u and v are given in texels at the run's first pixel and sixteen pixels on.
TEST_F(GSDrawScanlineCodeGeneratorTest, BilinearSamplingMatchesThePlainFunctionAtTexelEdges)
{
	enum Wrap
	{
		Repeat,
		Clamp,
		Region,
		MixedRepeatClamp,
	};
	struct Case
	{
		const char* what;
		uint32_t fst, prim;
		float u0, u16, v0, v16, q0, q16;
		Wrap wrap;
		uint32_t atst, aref, colclamp, tcc;
		float colour; // of the vertex, 0-255: 128 keeps the texel, 255 about doubles it
	};
	static const Case CASES[] = {
		{"texel centres, q 3", 0, GSScanlinePrimTriangle, 0.5f, 16.5f, 7.5f, 7.5f, 3.0f, 3.0f, Repeat, 1, 0, 1, 1, 128.0f},
		{"texel centres, q 1/3", 0, GSScanlinePrimTriangle, 2.5f, 34.5f, 1.5f, 17.5f, 1.0f / 3.0f, 1.0f / 3.0f, Repeat, 1, 0, 1, 1, 128.0f},
		{"texel centres, q 7, backwards", 0, GSScanlinePrimTriangle, 60.5f, 44.5f, 3.5f, 9.5f, 7.0f, 7.0f, Repeat, 1, 0, 1, 1, 128.0f},
		{"just below centres", 0, GSScanlinePrimTriangle, 0.4999999f, 16.4999981f, 5.4999995f, 5.4999995f, 0.1f, 0.1f, Repeat, 1, 0, 1, 1, 128.0f},
		{"just above centres", 0, GSScanlinePrimTriangle, 0.5000001f, 24.500002f, 0.5000001f, 8.500001f, 11.0f, 11.0f, Repeat, 1, 0, 1, 1, 128.0f},
		{"perspective, q 0.001 to 5", 0, GSScanlinePrimTriangle, 0.5f, 40.5f, 2.5f, 30.0f, 0.001f, 5.0f, Repeat, 1, 0, 1, 1, 128.0f},
		{"perspective, q 4096 to 0.25", 0, GSScanlinePrimTriangle, 63.5f, 0.5f, 0.5f, 63.5f, 4096.0f, 0.25f, Repeat, 1, 0, 1, 1, 128.0f},
		{"tiny q, coordinates out of range", 0, GSScanlinePrimTriangle, 1000.0f, 90000.0f, -70000.0f, 3.0f, 1e-6f, 2e-6f, Repeat, 1, 0, 1, 1, 128.0f},
		{"right texel wraps to column 0", 0, GSScanlinePrimTriangle, 56.5f, 72.5f, 10.5f, 11.0f, 1.5f, 1.5f, Repeat, 1, 0, 1, 1, 128.0f},
		{"clamped at the right edge", 0, GSScanlinePrimTriangle, 48.0f, 80.0f, 62.0f, 66.0f, 2.0f, 2.0f, Clamp, 1, 0, 1, 1, 128.0f},
		{"clamped at the left edge", 0, GSScanlinePrimTriangle, -8.0f, 8.0f, -3.0f, 2.0f, 0.75f, 0.75f, Clamp, 1, 0, 1, 1, 128.0f},
		{"region repeat", 0, GSScanlinePrimTriangle, 0.5f, 64.5f, 3.25f, 40.0f, 1.25f, 2.5f, Region, 1, 0, 1, 1, 128.0f},
		{"u repeats, v clamps", 0, GSScanlinePrimTriangle, 50.5f, 90.5f, 58.5f, 70.5f, 0.5f, 0.5f, MixedRepeatClamp, 1, 0, 1, 1, 128.0f},
		{"alpha above 255 against 255", 0, GSScanlinePrimTriangle, 0.5f, 16.25f, 0.5f, 4.0f, 2.0f, 2.0f, Repeat, 7, 255, 1, 1, 255.0f},
		{"alpha above 255, greater test", 0, GSScanlinePrimTriangle, 0.5f, 16.25f, 0.5f, 4.0f, 2.0f, 2.0f, Repeat, 2, 255, 1, 1, 255.0f},
		{"alpha above 255, less test", 0, GSScanlinePrimTriangle, 0.5f, 16.25f, 0.5f, 4.0f, 2.0f, 2.0f, Repeat, 5, 254, 1, 1, 255.0f},
		{"colour above 255 wrapped", 0, GSScanlinePrimTriangle, 0.5f, 16.25f, 0.5f, 4.0f, 2.0f, 2.0f, Repeat, 1, 0, 0, 1, 255.0f},
		{"vertex alpha", 0, GSScanlinePrimTriangle, 0.5f, 16.25f, 0.5f, 4.0f, 2.0f, 2.0f, Repeat, 7, 255, 1, 0, 255.0f},
		{"fixed point on texel edges", 1, GSScanlinePrimTriangle, 0.0f, 16.0f, 3.0f, 3.9375f, 1.0f, 1.0f, Repeat, 1, 0, 1, 1, 128.0f},
		{"fixed-point sprite wrapping", 1, GSScanlinePrimSprite, 40.0f, 72.0f, 9.5f, 9.5f, 1.0f, 1.0f, Repeat, 1, 0, 1, 1, 128.0f},
		{"fixed-point sprite clamped", 1, GSScanlinePrimSprite, 50.0f, 66.0f, 63.75f, 63.75f, 1.0f, 1.0f, Clamp, 1, 0, 1, 1, 128.0f},
	};

	std::mt19937 rng(101);
	Scene& s = *m_scene;
	InitScene(s, rng);
	BothWays both;

	for (const Case& c : CASES)
	{
		GSScanlineSelector sel = SWTest::BaseSelector(c.prim);
		sel.fpsm = 0;
		sel.fwrite = 1;
		sel.rfb = 1;
		sel.iip = 1;
		sel.tfx = 0;
		sel.tcc = c.tcc;
		sel.fst = c.fst;
		sel.ltf = 1;
		sel.tw = 3; // 64 texels a row
		sel.wms = c.wrap == Repeat || c.wrap == MixedRepeatClamp ? 0 : c.wrap == Clamp ? 1 : 3;
		sel.wmt = c.wrap == Repeat ? 0 : c.wrap == Region ? 3 : 1;
		sel.atst = c.atst;
		sel.afail = 0;
		sel.colclamp = c.colclamp;
		size_t size = 0;
		const GSDrawScanlineFunction f = Emit(sel.key, &size);
		ASSERT_NE(f, GSDrawScanline::PlainFunctionFor(sel.key)) << c.what;

		GSScanlineGlobalData& g = s.data.global;
		g.sel = sel;
		for (int i = 0; i < 4; i++)
		{
			g.aref[i] = static_cast<int32_t>(c.aref);
			g.fm[i] = 0;
			g.zm[i] = 0;
		}
		for (int i = 0; i < 8; i++)
		{
			const bool repeat = (i < 4 ? sel.wms : sel.wmt) != 1;
			g.t.min[i] = repeat ? (c.wrap == Region ? 31 : 63) : 0;
			g.t.max[i] = repeat ? (c.wrap == Region ? 32 : 0) : 63;
			g.t.mask[i] = repeat ? 0xFFFF : 0;
			g.t.invmask[i] = repeat ? 0 : 0xFFFF;
		}

		// s, t and q at the first pixel and their step per pixel.
		auto st = [&](float texels, float q) { return c.fst ? texels * 65536.0f : texels * 65536.0f * q; };
		alignas(32) GSVertexSW vertices[3] = {};
		alignas(32) GSVertexSW dscan = {};
		GSVertexSW scan = {};
		scan.t.f[0] = st(c.u0, c.q0);
		scan.t.f[1] = st(c.v0, c.q0);
		scan.t.f[2] = c.fst ? 1.0f : c.q0;
		dscan.t.f[0] = (st(c.u16, c.q16) - scan.t.f[0]) / 16.0f;
		dscan.t.f[1] = c.prim == GSScanlinePrimSprite ? 0.0f : (st(c.v16, c.q16) - scan.t.f[1]) / 16.0f;
		dscan.t.f[2] = c.fst ? 0.0f : (c.q16 - c.q0) / 16.0f;
		for (int i = 0; i < 4; i++)
		{
			scan.c.f[i] = c.colour * 128.0f - 300.0f * static_cast<float>(i);
			dscan.c.f[i] = -20.0f;
		}
		static const uint16_t index[3] = {0, 1, 2};
		both.plain_local->gd = &g;
		GSCallSetupPrim(&GSDrawScanline::PlainSetupPrim, vertices, index, dscan, *both.plain_local);
		both.Prepare(s, rng);

		for (const int pixels : {1, 3, 4, 5, 8, 13, 16, 31, 64})
		{
			for (int skip = 0; skip <= 3; skip++)
			{
				const int left = 8 + skip;
				const int top = static_cast<int>(rng() % ROWS);
				both.DrawRun(s, GSDrawScanline::PlainFunctionFor(sel.key), f, pixels, left, top, scan);

				ASSERT_TRUE(both.plain_vm == both.gen_vm) << c.what << ", " << pixels << " pixels from " << left;
			}
		}
	}
}

TEST_F(GSDrawScanlineCodeGeneratorTest, KeysThatWouldReadUnfilledStateGetThePlainFunction)
{
	struct Case
	{
		uint32_t prim, fst, ltf, mmin, lcm;
		bool plain;
	};
	static const Case CASES[] = {
		{GSScanlinePrimTriangle, 1, 0, 1, 0, true}, // fixed-point coordinates, computed level: no q
		{GSScanlinePrimTriangle, 1, 1, 2, 0, true},
		{GSScanlinePrimTriangle, 1, 1, 2, 1, false}, // constant level
		{GSScanlinePrimSprite, 0, 1, 0, 0, true}, // perspective bilinear sprite: no run weight
		{GSScanlinePrimSprite, 1, 1, 0, 0, false},
		{GSScanlinePrimSprite, 0, 0, 0, 0, false},
		{GSScanlinePrimSprite, 0, 1, 1, 0, false},
	};
	for (const Case& c : CASES)
	{
		GSScanlineSelector sel = SWTest::BaseSelector(c.prim);
		sel.fwrite = 1;
		sel.tfx = 0;
		sel.fst = c.fst;
		sel.ltf = c.ltf;
		sel.mmin = c.mmin;
		sel.lcm = c.lcm;
		size_t size = 1;
		const GSDrawScanlineFunction f = Emit(sel.key, &size);
		EXPECT_EQ(f == &GSDrawScanline::PlainDrawScanline, c.plain) << GSDrawScanline::SelectorToString(sel);
		EXPECT_EQ(size == 0, c.plain);

		// Without a texture the same fields do not matter.
		sel.tfx = GS_SCANLINE_TFX_NONE;
		EXPECT_NE(Emit(sel.key, &size), &GSDrawScanline::PlainDrawScanline);

		// The edge function of such a key gets the plain edge function, which draws as the edge
		// key does although the draw's selector has no edge bit.
		sel.tfx = 0;
		sel.aa1 = 1;
		sel.zwrite = 1;
		const GSDrawScanlineFunction edge = Emit(sel.EdgeKey(), &size);
		if (c.plain)
			EXPECT_EQ(edge, &GSDrawScanline::PlainDrawEdge);
		else
			EXPECT_NE(edge, &GSDrawScanline::PlainDrawEdge);
	}
}

TEST_F(GSDrawScanlineCodeGeneratorTest, FunctionThatDoesNotFitIsNeverHandedOut)
{
	GSScanlineSelector sel = SWTest::BaseSelector(GSScanlinePrimTriangle);
	sel.fwrite = 1;
	sel.zwrite = 1;
	sel.ztest = 1;
	sel.ztst = 2;
	sel.iip = 1;
	sel.tfx = 0;
	sel.ltf = 1;
	uint8_t* const code = GSCodeArea::Reserve(8192);
	ASSERT_NE(code, nullptr);

	size_t size = 1;
	SWTest::LogCapture log;
	EXPECT_EQ(GSGeneratedDrawScanlineSource::Generate(sel.key, code, 256, &size), &GSDrawScanline::PlainDrawScanline);
	EXPECT_EQ(size, 0u);
	char key[32];
	std::snprintf(key, sizeof(key), "%016llx", static_cast<unsigned long long>(sel.key));
	EXPECT_NE(log.Text().find(key), std::string::npos) << log.Text();
	EXPECT_FALSE(GSNewCodeGenerator::HasError());

	EXPECT_NE(GSGeneratedDrawScanlineSource::Generate(sel.key, code, 8192, &size), &GSDrawScanline::PlainDrawScanline);
	EXPECT_GT(size, 256u);
}

TEST_F(GSDrawScanlineCodeGeneratorTest, GeneratedFunctionsKeepCalleeSavedRegisters)
{
	RegisterImage in, out;
	for (size_t i = 0; i < sizeof(in); i++)
		reinterpret_cast<uint8_t*>(&in)[i] = static_cast<uint8_t>(i * 7 + 3);

	std::mt19937 rng(7);
	Scene& s = *m_scene;
	InitScene(s, rng);
	auto local = std::make_unique<GSScanlineLocalData>();

	// Keys that use every register of the plan: depth, mipmapped bilinear palette texture, fog,
	// blending, dithering; and a no-test sprite.
	GSScanlineSelector full = SWTest::BaseSelector(GSScanlinePrimTriangle);
	full.fwrite = full.rfb = full.zwrite = full.ztest = 1;
	full.ztst = 2;
	full.iip = full.fge = full.ltf = full.tlu = full.abe = full.dthe = 1;
	full.tfx = 0;
	full.mmin = 2;
	full.fpsm = 2;
	full.abb = 1;
	full.abd = 1;
	GSScanlineSelector sprite = SWTest::BaseSelector(GSScanlinePrimSprite);
	sprite.fwrite = 1;
	sprite.notest = 1;
	sprite.tfx = 0;
	sprite.fst = 1;
	sprite.ltf = 1;

	for (const GSScanlineSelector sel : {full, sprite})
	{
		size_t size = 0;
		const GSDrawScanlineFunction f = Emit(sel.key, &size);
		ASSERT_NE(f, &GSDrawScanline::PlainDrawScanline);
		RandomGlobal(s.data.global, sel, rng);
		local->gd = &s.data.global;
		GSVertexSW scan;
		RandomPrimitive(rng, sel, scan, *local);
		std::memset(&out, 0, sizeof(out));
		const GSDrawScanlineFunction thunk = MakeThunk(f, &in, &out);
		ASSERT_NE(thunk, nullptr);
		GSCallDrawScanline(thunk, 9, 8, 3, scan, *local);
		EXPECT_EQ(std::memcmp(&in, &out, sizeof(in)), 0) << GSDrawScanline::SelectorToString(sel);
	}
}

TEST_F(GSDrawScanlineCodeGeneratorTest, FullAreaResetsAndRedrawsWithNewCode)
{
	// Room for about one draw's functions: selecting draws of many keys runs the area full; the
	// caller resets and selects again, and the new code draws what the plain function draws.
	struct ResetGuard
	{
		~ResetGuard() { GSCodeArea::Reset(); }
	} guard;
	GSCodeArea::Reset();
	SWTest::LeaveCodeAreaRoom(2 * 8192);
	GSDrawScanline ds;

	std::mt19937 rng(11);
	Scene& s = *m_scene;
	InitScene(s, rng);
	auto plain_local = std::make_unique<GSScanlineLocalData>();
	auto gen_local = std::make_unique<GSScanlineLocalData>();
	std::vector<uint8_t> plain_vm(VM_BYTES);

	int resets = 0;
	for (int draws = 0; draws < 24;)
	{
		GSScanlineSelector sel = RandomKey(rng);
		sel.edge = 0;
		sel.aa1 = 0;
		if (GSDrawScanlineCodeGenerator::NeedsPlainFunction(sel))
			continue;
		draws++;
		RandomGlobal(s.data.global, sel, rng);
		if (!ds.SelectFunctions(s.data))
		{
			resets++;
			SWTest::LogCapture log;
			ds.ResetGeneratedCode();
			EXPECT_NE(log.Text().find("GS Software JIT cache overflow, resetting."), std::string::npos);
			SWTest::LeaveCodeAreaRoom(2 * 8192);
			ASSERT_TRUE(ds.SelectFunctions(s.data)) << GSDrawScanline::SelectorToString(sel);
		}
		ASSERT_NE(s.data.draw_scanline, &GSDrawScanline::PlainDrawScanline);

		GSVertexSW scan;
		plain_local->gd = &s.data.global;
		RandomPrimitive(rng, sel, scan, *plain_local);
		GSDrawScanline::PrepareLocalData(s.data, *plain_local);
		std::memcpy(static_cast<void*>(gen_local.get()), plain_local.get(), sizeof(GSScanlineLocalData));
		for (auto& b : s.vm)
			b = static_cast<uint8_t>(rng());
		std::memcpy(plain_vm.data(), s.vm, VM_BYTES);

		const int pixels = 1 + static_cast<int>(rng() % 9);
		const int left = 8 + (sel.notest ? 0 : static_cast<int>(rng() % 4)); // no-test runs start on a group
		GSCallDrawScanline(s.data.draw_scanline, pixels, left, 2, scan, *gen_local);
		std::vector<uint8_t> gen_vm(s.vm, s.vm + VM_BYTES);
		std::memcpy(s.vm, plain_vm.data(), VM_BYTES);
		GSCallDrawScanline(&GSDrawScanline::PlainDrawScanline, pixels, left, 2, scan, *plain_local);
		ASSERT_EQ(std::memcmp(gen_vm.data(), s.vm, VM_BYTES), 0) << GSDrawScanline::SelectorToString(sel);
	}
	EXPECT_GE(resets, 2);
}
