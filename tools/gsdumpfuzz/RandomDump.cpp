// The random dump: a state block and privileged registers that start from the synthetic dump's
// and are then changed at random, and per frame a list of operations (register writes, draws,
// transfers, raw GIF tags, path changes) encoded into GIF data on one path at a time and cut into
// Transfer packets at random places.
#include "tools/gsdumpfuzz/RandomDump.h"

#include "tools/gsdumpfuzz/DumpMutator.h"
#include "tools/gsdumpgen/SyntheticDump.h"

#include "common/Error.h"
#include "core/GS/GSRegs.h"
#include "core/GSDumpWriter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

namespace
{
	namespace StateBlock = SyntheticDump::StateBlock;
	namespace PrivBlock = SyntheticDump::PrivBlock;

	constexpr uint32_t VALID_PSMS[] = {PSMCT32, PSMCT24, PSMCT16, PSMCT16S, PSMT8, PSMT4, PSMT8H, PSMT4HL, PSMT4HH,
		PSMZ32, PSMZ24, PSMZ16, PSMZ16S};
	constexpr uint32_t COLOR_PSMS[] = {PSMCT32, PSMCT24, PSMCT16, PSMCT16S};
	constexpr uint32_t DEPTH_PSMS[] = {PSMZ32, PSMZ24, PSMZ16, PSMZ16S};
	constexpr uint32_t CLUT_PSMS[] = {PSMCT32, PSMCT16, PSMCT16S};
	// What a plain dump's textures are: a texture in a depth format is the depth buffer it reads.
	constexpr uint32_t TEXTURE_PSMS[] = {PSMCT32, PSMCT24, PSMCT16, PSMCT16S, PSMT8, PSMT4, PSMT8H, PSMT4HL, PSMT4HH};

	constexpr const char* RENDER_HACK_TOKENS[] = {"af", "cpufb", "dds", "dpi", "dsf", "tinrt", "plf"};

	// The registers of the state block's environment, in its order.
	constexpr uint32_t ENV_REG_ADDRS[StateBlock::ENV_REGS] = {GIF_A_D_REG_PRIM, GIF_A_D_REG_PRMODECONT,
		GIF_A_D_REG_TEXCLUT, GIF_A_D_REG_SCANMSK, GIF_A_D_REG_TEXA, GIF_A_D_REG_FOGCOL, GIF_A_D_REG_DIMX,
		GIF_A_D_REG_DTHE, GIF_A_D_REG_COLCLAMP, GIF_A_D_REG_PABE, GIF_A_D_REG_BITBLTBUF, GIF_A_D_REG_TRXDIR,
		GIF_A_D_REG_TRXPOS, GIF_A_D_REG_TRXREG, GIF_A_D_REG_TRXREG};
	// A context's registers (context 1 addresses), in the state block's order.
	constexpr uint32_t CONTEXT_REG_ADDRS[StateBlock::CTX_REGS] = {GIF_A_D_REG_XYOFFSET_1, GIF_A_D_REG_TEX0_1,
		GIF_A_D_REG_TEX1_1, GIF_A_D_REG_CLAMP_1, GIF_A_D_REG_MIPTBP1_1, GIF_A_D_REG_MIPTBP2_1, GIF_A_D_REG_SCISSOR_1,
		GIF_A_D_REG_ALPHA_1, GIF_A_D_REG_TEST_1, GIF_A_D_REG_FBA_1, GIF_A_D_REG_FRAME_1, GIF_A_D_REG_ZBUF_1};
	// Every register an A+D write names, context 1 and 2 alike.
	constexpr uint32_t AD_REG_ADDRS[] = {GIF_A_D_REG_PRIM, GIF_A_D_REG_RGBAQ, GIF_A_D_REG_ST, GIF_A_D_REG_UV,
		GIF_A_D_REG_XYZF2, GIF_A_D_REG_XYZ2, GIF_A_D_REG_TEX0_1, GIF_A_D_REG_TEX0_2, GIF_A_D_REG_CLAMP_1,
		GIF_A_D_REG_CLAMP_2, GIF_A_D_REG_FOG, GIF_A_D_REG_XYZF3, GIF_A_D_REG_XYZ3, GIF_A_D_REG_NOP,
		GIF_A_D_REG_RGBAQ2, GIF_A_D_REG_TEX1_1, GIF_A_D_REG_TEX1_2, GIF_A_D_REG_TEX2_1, GIF_A_D_REG_TEX2_2,
		GIF_A_D_REG_XYOFFSET_1, GIF_A_D_REG_XYOFFSET_2, GIF_A_D_REG_PRMODECONT, GIF_A_D_REG_PRMODE,
		GIF_A_D_REG_TEXCLUT, GIF_A_D_REG_SCANMSK, GIF_A_D_REG_MIPTBP1_1, GIF_A_D_REG_MIPTBP1_2,
		GIF_A_D_REG_MIPTBP2_1, GIF_A_D_REG_MIPTBP2_2, GIF_A_D_REG_TEXA, GIF_A_D_REG_FOGCOL, GIF_A_D_REG_TEXFLUSH,
		GIF_A_D_REG_SCISSOR_1, GIF_A_D_REG_SCISSOR_2, GIF_A_D_REG_ALPHA_1, GIF_A_D_REG_ALPHA_2, GIF_A_D_REG_DIMX,
		GIF_A_D_REG_DTHE, GIF_A_D_REG_COLCLAMP, GIF_A_D_REG_TEST_1, GIF_A_D_REG_TEST_2, GIF_A_D_REG_PABE,
		GIF_A_D_REG_FBA_1, GIF_A_D_REG_FBA_2, GIF_A_D_REG_FRAME_1, GIF_A_D_REG_FRAME_2, GIF_A_D_REG_ZBUF_1,
		GIF_A_D_REG_ZBUF_2, GIF_A_D_REG_BITBLTBUF, GIF_A_D_REG_TRXPOS, GIF_A_D_REG_TRXREG, GIF_A_D_REG_TRXDIR,
		GIF_A_D_REG_HWREG, GIF_A_D_REG_SIGNAL, GIF_A_D_REG_FINISH, GIF_A_D_REG_LABEL};

	// Vertex layouts of the draws (PACKED descriptors; REGLIST takes the same list).
	struct VertexLayout
	{
		uint32_t count;
		uint32_t regs[6];
	};
	constexpr VertexLayout VERTEX_LAYOUTS[] = {
		{2, {GIF_REG_RGBA, GIF_REG_XYZ2}},
		{3, {GIF_REG_RGBA, GIF_REG_STQ, GIF_REG_XYZ2}},
		{3, {GIF_REG_STQ, GIF_REG_RGBA, GIF_REG_XYZF2}},
		{3, {GIF_REG_RGBA, GIF_REG_UV, GIF_REG_XYZ2}},
		{4, {GIF_REG_UV, GIF_REG_RGBA, GIF_REG_FOG, GIF_REG_XYZF2}},
		{5, {GIF_REG_RGBA, GIF_REG_STQ, GIF_REG_UV, GIF_REG_FOG, GIF_REG_XYZ2}},
		{4, {GIF_REG_RGBA, GIF_REG_XYZ3, GIF_REG_RGBA, GIF_REG_XYZ2}},
		{3, {GIF_REG_A_D, GIF_REG_RGBA, GIF_REG_XYZF2}},
		{4, {GIF_REG_NOP, GIF_REG_STQ, GIF_REG_RGBA, GIF_REG_XYZ2}},
		{3, {GIF_REG_RGBA, GIF_REG_INVALID, GIF_REG_XYZ2}},
		{3, {GIF_REG_TEX0_1, GIF_REG_RGBA, GIF_REG_XYZ2}},
		{3, {GIF_REG_CLAMP_2, GIF_REG_UV, GIF_REG_XYZ2}},
	};

	// The largest image a host-to-local transfer sends, and what one PATH1 transfer of the old
	// kind may hold.
	constexpr size_t MAX_IMAGE_BYTES = 128 * 1024;
	constexpr size_t PATH1_OLD_LIMIT = 16 * 1024;
	// A Transfer packet is cut once it holds this much.
	constexpr size_t MAX_TRANSFER_BYTES = 256 * 1024;

	uint32_t BitsPerPixel(uint32_t psm)
	{
		switch (psm)
		{
			case PSMCT24:
			case PSMZ24: return 24;
			case PSMCT16:
			case PSMCT16S:
			case PSMZ16:
			case PSMZ16S: return 16;
			case PSMT8:
			case PSMT8H: return 8;
			case PSMT4:
			case PSMT4HL:
			case PSMT4HH: return 4;
			default: return 32;
		}
	}

	template <typename T>
	void Put(std::vector<uint8_t>& block, uint32_t offset, T value)
	{
		std::memcpy(block.data() + offset, &value, sizeof(value));
	}

	template <typename T>
	T Get(const std::vector<uint8_t>& block, uint32_t offset)
	{
		T value;
		std::memcpy(&value, block.data() + offset, sizeof(value));
		return value;
	}

	// Plain dumps: the frame buffer at page 0 (640 pixels wide, PSMCT32) and the depth buffer after
	// it (DEPTH_PAGE, 140 pages each), textures, colour tables and transfers on the pages after both,
	// each starting early enough that the largest of them (256 x 256 PSMCT32, 32 pages) ends in memory.
	constexpr uint32_t PLAIN_FRAME_WIDTH = 640;
	constexpr uint32_t PLAIN_DEPTH_PAGE = 140;
	constexpr uint32_t PLAIN_FIRST_PAGE = 2 * PLAIN_DEPTH_PAGE;
	constexpr uint32_t PLAIN_LAST_PAGE = 470;

	struct Vertex
	{
		uint32_t x, y; // 12.4 fixed point, before XYOFFSET
		uint32_t z;
		uint32_t rgba;
		float s, t, q;
		uint32_t u, v;
		uint32_t fog;
	};

	class Generator
	{
	public:
		Generator(uint64_t seed, GSDumpBase* dump, RandomDump::Summary* summary, bool plain)
			: m_rng(seed), m_dump(dump), m_summary(summary), m_plain(plain)
		{
			// A few pages that frame buffers, depth buffers, textures and transfers share, some
			// of them next to each other so that buffers overlap. A plain dump's are texture pages.
			if (m_plain)
			{
				for (uint32_t& page : m_pages)
					page = PlainPage();
				m_plain_zpsm = Pick(DEPTH_PSMS);
				return;
			}
			m_pages[0] = 0;
			for (uint32_t i = 1; i < POOL; i++)
				m_pages[i] = Percent(50) ? Below(512) : ((m_pages[Below(i)] + Range(-8, 8)) & 511);
		}

		void SetDump(GSDumpBase* dump) { m_dump = dump; }

		std::vector<uint8_t> MakeState();
		// The privileged registers of the next vertical sync (the first: those of the header).
		const std::vector<uint8_t>& NextRegisters(uint32_t frame);
		void BuildFrame();
		// The transfer that is being built goes into the dump.
		void Flush();

	private:
		static constexpr uint32_t POOL = 6;

		uint64_t Next() { return m_rng.Next(); }
		uint32_t Below(uint64_t n) { return static_cast<uint32_t>(m_rng.Below(n)); }
		bool Percent(uint32_t p) { return m_rng.Below(100) < p; }
		uint64_t Bits(uint32_t n) { return n >= 64 ? Next() : (Next() & ((1ull << n) - 1)); }
		int32_t Range(int32_t lo, int32_t hi) { return lo + static_cast<int32_t>(m_rng.Below(static_cast<uint64_t>(hi - lo) + 1)); }
		template <typename T, size_t N>
		T Pick(const T (&list)[N])
		{
			return list[m_rng.Below(N)];
		}

		// The bits above a plain dump's depth format: 0 for 32-bit depth, 8 for 24-bit, 16 for 16-bit.
		uint32_t PlainDepthShift() const { return m_plain_zpsm == PSMZ32 ? 0 : m_plain_zpsm == PSMZ24 ? 8 : 16; }
		uint32_t PlainPage() { return static_cast<uint32_t>(Range(PLAIN_FIRST_PAGE, PLAIN_LAST_PAGE)); }
		uint32_t Page() { return Percent(85) ? m_pages[Below(POOL)] : m_plain ? PlainPage() : Below(512); }
		uint32_t Block()
		{
			const uint32_t p = Below(100);
			if (m_plain)
				return p < 75 ? Page() * 32 : Page() * 32 + Below(32);
			if (p < 75)
				return Page() * 32;
			if (p < 90)
				return (Page() * 32 + Below(32)) & 0x3FFF;
			return static_cast<uint32_t>(Bits(14));
		}
		uint32_t BufferWidth()
		{
			if (m_plain)
				return static_cast<uint32_t>(Range(1, 4));
			const uint32_t p = Below(100);
			return p < 80 ? Range(1, 10) : p < 90 ? 16 : p < 95 ? 0 : static_cast<uint32_t>(Bits(6));
		}
		template <size_t N>
		uint32_t Psm(const uint32_t (&preferred)[N])
		{
			const uint32_t p = Below(100);
			if (m_plain)
				return p < 80 ? Pick(preferred) : Pick(VALID_PSMS);
			return p < 80 ? Pick(preferred) : p < 95 ? Pick(VALID_PSMS) : static_cast<uint32_t>(Bits(6));
		}
		float Special()
		{
			constexpr float values[] = {0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(),
				std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 1e-40f, 1e38f, -1.0f,
				std::numeric_limits<float>::min()};
			return Pick(values);
		}
		// A plain dump's Q and texture coordinates are finite and Q is not 0: a GPU samples a texture
		// at an infinite or undefined coordinate as it likes.
		float Q()
		{
			const uint32_t p = Below(100);
			if (p < 65)
				return 1.0f;
			if (p < 85 || m_plain)
				return 0.05f + static_cast<float>(Below(4000)) / 1000.0f;
			return Special();
		}
		float Coordinate(float q)
		{
			if (!m_plain && Percent(5))
				return Special();
			return (static_cast<float>(Range(-500, 1500)) / 1000.0f) * (std::isfinite(q) ? q : 1.0f);
		}
		// A plain dump's alpha is at most 0x80 (1.0).
		uint32_t Colour()
		{
			if (Percent(20))
				return 0x80808080u;
			const uint32_t c = static_cast<uint32_t>(Next());
			return m_plain ? (c & 0x00FFFFFFu) | (Below(0x81) << 24) : c;
		}

		uint64_t Prim();
		uint64_t RegisterValue(uint32_t addr);
		uint64_t Tex0(uint32_t ctx);
		uint64_t Scissor(uint32_t ctx);
		uint64_t XyOffset();
		uint64_t Frame();
		void Track(uint32_t addr, uint64_t value);

		std::vector<Vertex> Vertices(uint32_t count);
		GIFPackedReg Packed(uint32_t desc, const Vertex& v);
		uint64_t RegList(uint32_t desc, const Vertex& v);

		void Append(const void* data, size_t size);
		void Tag(uint32_t nloop, bool eop, bool pre, uint32_t prim, uint32_t flg, uint32_t nreg, uint64_t regs);
		void AD(uint32_t addr, uint64_t data);
		void ADTag(std::initializer_list<std::pair<uint32_t, uint64_t>> writes);
		void Image(size_t bytes);
		void SwitchPath();
		void TagData(const GIFTag& tag, uint32_t first_reg, uint64_t items);
		void PayOwed();
		void LeaveOldPath1();

		void OpRegisters();
		void OpSetup(bool whole = false);
		void OpDraw();
		void OpHostToLocal();
		void OpLocalToLocal();
		void OpLocalToHost();
		void OpRawTag();

		DumpMutator::Random m_rng;
		GSDumpBase* m_dump;
		RandomDump::Summary* m_summary;
		const bool m_plain;
		// A plain dump's depth buffer keeps one format: another would read the same pages as
		// another buffer.
		uint32_t m_plain_zpsm = PSMZ32;
		uint32_t m_pages[POOL] = {};
		std::vector<uint8_t> m_gif;
		int m_path = 3;
		std::vector<uint8_t> m_regs;

		// What the draws aim at: each context's origin (12.4), frame buffer page and width.
		uint32_t m_ofx[2] = {2048 << 4, 2048 << 4};
		uint32_t m_ofy[2] = {2048 << 4, 2048 << 4};
		uint32_t m_fbp[2] = {0, 0};
		uint32_t m_width[2] = {640, 640};
		uint32_t m_ctxt = 0;
		uint32_t m_setup_ctxt = 0;
		// What the state block's GIF stream still waits for (a tag with loops left, and the
		// descriptor of the loop reached).
		std::optional<GIFTag> m_owed;
		uint32_t m_owed_reg = 0;
	};

	// --- Register values ------------------------------------------------------------------------

	uint64_t Generator::Prim()
	{
		GIFRegPRIM prim;
		// Type 7 is reserved.
		prim.PRIM = Percent(4) ? 7 : Below(7);
		prim.U64 |= Bits(8) << 3;
		if (m_plain)
			prim.AA1 = 0;
		m_ctxt = static_cast<uint32_t>(prim.CTXT);
		return prim.U64;
	}

	uint64_t Generator::Tex0(uint32_t ctx)
	{
		GIFRegTEX0 t;
		if (m_plain)
		{
			// A texture on the texture pages, as wide as its buffer (or narrower), its alpha never
			// taken (blending by more than 1.0).
			t.TBP0 = Block();
			t.PSM = Pick(TEXTURE_PSMS);
			t.TW = Range(5, 8);
			t.TH = Range(5, 8);
			t.TBW = std::max<uint32_t>(1, (1u << t.TW) / 64);
			t.TCC = 0;
			t.TFX = Bits(2);
			t.CBP = Block();
			t.CPSM = Pick(CLUT_PSMS);
			t.CSM = Bits(1);
			t.CSA = Bits(5);
			t.CLD = Bits(3);
			return t.U64;
		}
		if (Percent(10))
		{
			// The frame buffer's own pages as a small or large texture.
			t.TBP0 = m_fbp[ctx] * 32;
			t.PSM = PSMCT32;
			t.TBW = m_width[ctx] / 64;
		}
		else
		{
			t.TBP0 = Block();
			t.PSM = Psm(VALID_PSMS);
			t.TBW = BufferWidth();
		}
		t.TW = Percent(12) ? Range(11, 15) : Range(0, 10);
		t.TH = Percent(12) ? Range(11, 15) : Range(0, 10);
		t.TCC = Bits(1);
		t.TFX = Bits(2);
		t.CBP = Block();
		t.CPSM = Percent(75) ? Pick(CLUT_PSMS) : Bits(4);
		t.CSM = Bits(1);
		t.CSA = Bits(5);
		t.CLD = Bits(3);
		return t.U64;
	}

	uint64_t Generator::Scissor(uint32_t ctx)
	{
		GIFRegSCISSOR s;
		const uint32_t p = Below(100);
		if (m_plain)
		{
			// Inside the frame buffer, which the depth buffer follows; inverted at times.
			s.SCAX0 = Percent(70) ? 0 : Below(64);
			s.SCAX1 = Percent(70) ? PLAIN_FRAME_WIDTH - 1 : Range(0, PLAIN_FRAME_WIDTH - 1);
			s.SCAY0 = Percent(70) ? 0 : Below(64);
			s.SCAY1 = Percent(70) ? 447 : Range(0, 447);
			return s.U64;
		}
		if (p < 75)
		{
			s.SCAX0 = Percent(70) ? 0 : Below(64);
			s.SCAX1 = std::max<uint32_t>(m_width[ctx], 1) - 1;
			s.SCAY0 = Percent(70) ? 0 : Below(64);
			s.SCAY1 = Percent(70) ? 447 : Range(1, 1023);
		}
		else if (p < 83)
		{
			// Inverted: the end before the start.
			s.SCAX0 = Range(100, 2047);
			s.SCAX1 = Below(s.SCAX0);
			s.SCAY0 = Range(0, 2047);
			s.SCAY1 = Percent(50) ? Below(s.SCAY0 + 1) : Range(0, 2047);
		}
		else if (p < 93)
		{
			s.SCAX0 = 0;
			s.SCAX1 = 2047;
			s.SCAY0 = 0;
			s.SCAY1 = 2047;
		}
		else
			s.U64 = Next();
		return s.U64;
	}

	uint64_t Generator::XyOffset()
	{
		GIFRegXYOFFSET o;
		if (Percent(75))
		{
			o.OFX = ((2048 - Below(64)) << 4) | Bits(4);
			o.OFY = ((2048 - Below(64)) << 4) | Bits(4);
		}
		else
		{
			o.OFX = Bits(16);
			o.OFY = Bits(16);
		}
		return o.U64;
	}

	uint64_t Generator::Frame()
	{
		GIFRegFRAME f;
		if (m_plain)
		{
			f.FBP = 0;
			f.FBW = PLAIN_FRAME_WIDTH / 64;
			f.PSM = PSMCT32;
			// Whole channels only: a mask that keeps some bits of a channel turns the level or two
			// by which texturing and fog may differ between renderers into any difference at all.
			if (Percent(80))
				f.FBMSK = 0;
			else
			{
				const uint32_t bits = static_cast<uint32_t>(Next());
				f.FBMSK = 0;
				for (uint32_t byte = 0; byte < 4; byte++)
					f.FBMSK |= ((bits >> (byte * 8 + 7)) & 1u) ? 0xFFu << (byte * 8) : 0u;
			}
			return f.U64;
		}
		f.FBP = Page();
		f.FBW = BufferWidth();
		f.PSM = Psm(COLOR_PSMS);
		const uint32_t p = Below(100);
		f.FBMSK = p < 75 ? 0 : p < 85 ? static_cast<uint32_t>(Next()) : p < 90 ? 0xFFFFFFFFu : 0xFF000000u;
		return f.U64;
	}

	uint64_t Generator::RegisterValue(uint32_t addr)
	{
		switch (addr)
		{
			case GIF_A_D_REG_PRIM:
				return Prim();
			case GIF_A_D_REG_RGBAQ:
			case GIF_A_D_REG_RGBAQ2:
			{
				GIFRegRGBAQ c;
				c.RGBABits = Colour();
				c.Q = Q();
				return c.U64;
			}
			case GIF_A_D_REG_ST:
			{
				GIFRegST st;
				st.S = Coordinate(1.0f);
				st.T = Coordinate(1.0f);
				return st.U64;
			}
			case GIF_A_D_REG_UV:
				return Bits(14) | (Bits(14) << 16);
			case GIF_A_D_REG_XYZF2:
			case GIF_A_D_REG_XYZ2:
			case GIF_A_D_REG_XYZF3:
			case GIF_A_D_REG_XYZ3:
			{
				const Vertex v = Vertices(1)[0];
				return v.x | (uint64_t{v.y} << 16) | (uint64_t{v.z} << 32);
			}
			case GIF_A_D_REG_TEX0_1:
			case GIF_A_D_REG_TEX0_2:
				return Tex0(addr - GIF_A_D_REG_TEX0_1);
			case GIF_A_D_REG_TEX2_1:
			case GIF_A_D_REG_TEX2_2:
				return Tex0(addr - GIF_A_D_REG_TEX2_1);
			case GIF_A_D_REG_CLAMP_1:
			case GIF_A_D_REG_CLAMP_2:
			{
				GIFRegCLAMP c;
				c.WMS = Bits(2);
				c.WMT = Bits(2);
				if (m_plain)
				{
					// Region ranges inside the smallest plain texture (32 texels): the GS reads
					// outside a texture what the GPU's copy of it does not hold.
					auto range = [&](uint64_t wm, uint32_t* lo, uint32_t* hi) {
						const uint32_t a = Below(32), b = Below(32);
						if (wm == CLAMP_REGION_REPEAT)
						{
							*lo = Percent(50) ? (1u << Range(0, 5)) - 1 : a;
							*hi = b;
						}
						else
						{
							*lo = std::min(a, b);
							*hi = std::max(a, b);
						}
					};
					uint32_t minu, maxu, minv, maxv;
					range(c.WMS, &minu, &maxu);
					range(c.WMT, &minv, &maxv);
					c.MINU = minu;
					c.MAXU = maxu;
					c.MINV = minv;
					c.MAXV = maxv;
				}
				else if (Percent(50))
				{
					// The mask and fix of region repeat, or a clamp rectangle inside a small texture.
					c.MINU = (1u << Range(0, 10)) - 1;
					c.MINV = (1u << Range(0, 10)) - 1;
					c.MAXU = Bits(6);
					c.MAXV = Bits(6);
				}
				else
					c.U64 = (c.U64 & 0xF) | (Bits(40) << 4);
				return c.U64;
			}
			case GIF_A_D_REG_FOG:
				return Bits(8) << 56;
			case GIF_A_D_REG_TEX1_1:
			case GIF_A_D_REG_TEX1_2:
			{
				GIFRegTEX1 t;
				t.LCM = Bits(1);
				t.MXL = Bits(3);
				t.MMAG = Bits(1);
				t.MMIN = m_plain ? Below(6) : Bits(3); // 6 and 7 are reserved
				t.MTBA = Bits(1);
				t.L = Bits(2);
				t.K = static_cast<int64_t>(Range(-2048, 2047));
				return t.U64;
			}
			case GIF_A_D_REG_XYOFFSET_1:
			case GIF_A_D_REG_XYOFFSET_2:
				return XyOffset();
			case GIF_A_D_REG_PRMODECONT:
				return Percent(80) ? 1 : 0;
			case GIF_A_D_REG_PRMODE:
				return (Bits(8) << 3) & (m_plain ? ~uint64_t{1u << 7} : ~uint64_t{0});
			case GIF_A_D_REG_TEXCLUT:
			{
				GIFRegTEXCLUT t;
				t.CBW = BufferWidth();
				t.COU = m_plain ? Bits(2) : Bits(6);
				t.COV = m_plain ? Bits(5) : Bits(10);
				return t.U64;
			}
			case GIF_A_D_REG_SCANMSK:
			{
				// 1 is reserved.
				const uint64_t msk = Bits(2);
				return (m_plain && msk == 1) ? 0 : msk;
			}
			case GIF_A_D_REG_MIPTBP1_1:
			case GIF_A_D_REG_MIPTBP1_2:
			case GIF_A_D_REG_MIPTBP2_1:
			case GIF_A_D_REG_MIPTBP2_2:
			{
				uint64_t v = 0;
				for (uint32_t i = 0; i < 3; i++)
					v |= (uint64_t{Block()} | (uint64_t{BufferWidth()} << 14)) << (20 * i);
				return v;
			}
			case GIF_A_D_REG_TEXA:
			{
				GIFRegTEXA t;
				t.TA0 = Bits(8);
				t.AEM = Bits(1);
				t.TA1 = Bits(8);
				return t.U64;
			}
			case GIF_A_D_REG_FOGCOL:
				return Bits(24);
			case GIF_A_D_REG_SCISSOR_1:
			case GIF_A_D_REG_SCISSOR_2:
				return Scissor(addr - GIF_A_D_REG_SCISSOR_1);
			case GIF_A_D_REG_ALPHA_1:
			case GIF_A_D_REG_ALPHA_2:
			{
				GIFRegALPHA a;
				a.A = Bits(2);
				a.B = Bits(2);
				a.C = Bits(2);
				a.D = Bits(2);
				a.FIX = Bits(8);
				if (m_plain)
				{
					// No reserved operand (3), and the source's alpha or a fixed one of at most 1.0:
					// never the frame's own alpha, which FBA and earlier draws may take past 1.0.
					a.A = Below(3);
					a.B = Below(3);
					a.D = Below(3);
					a.C = Percent(50) ? 0 : 2;
					a.FIX = Below(0x81);
				}
				return a.U64;
			}
			case GIF_A_D_REG_DIMX:
				return Next() & 0x7777777777777777ull;
			case GIF_A_D_REG_DTHE:
			case GIF_A_D_REG_COLCLAMP:
			case GIF_A_D_REG_PABE:
			case GIF_A_D_REG_FBA_1:
			case GIF_A_D_REG_FBA_2:
				return Bits(1);
			case GIF_A_D_REG_TEST_1:
			case GIF_A_D_REG_TEST_2:
			{
				GIFRegTEST t;
				t.ATE = Bits(1);
				t.ATST = Bits(3);
				t.AREF = Bits(8);
				t.AFAIL = Bits(2);
				t.DATE = Bits(1);
				t.DATM = Bits(1);
				t.ZTE = Percent(85) ? 1 : 0;
				t.ZTST = Bits(2);
				return t.U64;
			}
			case GIF_A_D_REG_FRAME_1:
			case GIF_A_D_REG_FRAME_2:
				return Frame();
			case GIF_A_D_REG_ZBUF_1:
			case GIF_A_D_REG_ZBUF_2:
			{
				GIFRegZBUF z;
				z.ZBP = m_plain ? PLAIN_DEPTH_PAGE : Page();
				z.PSM = m_plain ? m_plain_zpsm : Psm(DEPTH_PSMS);
				z.ZMSK = Percent(30) ? 1 : 0;
				return z.U64;
			}
			case GIF_A_D_REG_BITBLTBUF:
			{
				GIFRegBITBLTBUF b;
				b.SBP = Block();
				b.SBW = BufferWidth();
				b.SPSM = Psm(VALID_PSMS);
				b.DBP = Block();
				b.DBW = BufferWidth();
				b.DPSM = Psm(VALID_PSMS);
				return b.U64;
			}
			case GIF_A_D_REG_TRXPOS:
				return Next() & (m_plain ? 0x003F003F003F003Full : 0x1FFF07FF07FF07FFull);
			case GIF_A_D_REG_TRXREG:
				return m_plain ? Range(1, 128) | (uint64_t{static_cast<uint32_t>(Range(1, 128))} << 32) : Bits(12) | (Bits(12) << 32);
			case GIF_A_D_REG_TRXDIR:
				return Bits(2);
			default:
				return Next();
		}
	}

	// Keeps what later draws aim at up to date with a register write.
	void Generator::Track(uint32_t addr, uint64_t value)
	{
		switch (addr)
		{
			case GIF_A_D_REG_XYOFFSET_1:
			case GIF_A_D_REG_XYOFFSET_2:
			{
				const GIFRegXYOFFSET o(value);
				m_ofx[addr - GIF_A_D_REG_XYOFFSET_1] = static_cast<uint32_t>(o.OFX);
				m_ofy[addr - GIF_A_D_REG_XYOFFSET_1] = static_cast<uint32_t>(o.OFY);
				break;
			}
			case GIF_A_D_REG_FRAME_1:
			case GIF_A_D_REG_FRAME_2:
			{
				const GIFRegFRAME f(value);
				m_fbp[addr - GIF_A_D_REG_FRAME_1] = static_cast<uint32_t>(f.FBP);
				m_width[addr - GIF_A_D_REG_FRAME_1] = std::clamp<uint32_t>(static_cast<uint32_t>(f.FBW) * 64, 64, 1024);
				break;
			}
			case GIF_A_D_REG_PRIM:
				m_ctxt = static_cast<uint32_t>(GIFRegPRIM(value).CTXT);
				break;
			default:
				break;
		}
	}

	// --- Vertices ---------------------------------------------------------------------------------

	std::vector<Vertex> Generator::Vertices(uint32_t count)
	{
		std::vector<Vertex> out(count);
		const uint32_t ctx = m_ctxt & 1;
		// Where the vertices lie: over the frame buffer, in a small cluster, or anywhere.
		const uint32_t where = Below(100);
		const int32_t width = static_cast<int32_t>(m_width[ctx]);
		int32_t x0 = -16, x1 = width + 16, y0 = -16, y1 = 464;
		if (where >= 75 && where < 90)
		{
			x0 = Range(-8, width);
			y0 = Range(-8, 448);
			x1 = x0 + Range(0, 12);
			y1 = y0 + Range(0, 12);
		}
		// Depth: one value, a spread, or the extremes.
		const uint32_t zmode = Below(4);
		const uint32_t zbase = static_cast<uint32_t>(Next());
		const uint32_t shade = Colour();
		const bool flat = Percent(40);
		const float q = Q();
		for (uint32_t i = 0; i < count; i++)
		{
			Vertex& v = out[i];
			if (where >= 90)
			{
				v.x = static_cast<uint32_t>(Bits(16));
				v.y = static_cast<uint32_t>(Bits(16));
			}
			else
			{
				v.x = (m_ofx[ctx] + static_cast<uint32_t>(Range(x0, x1) * 16) + static_cast<uint32_t>(Bits(4))) & 0xFFFF;
				v.y = (m_ofy[ctx] + static_cast<uint32_t>(Range(y0, y1) * 16) + static_cast<uint32_t>(Bits(4))) & 0xFFFF;
			}
			v.z = zmode == 0 ? zbase : zmode == 1 ? static_cast<uint32_t>(Next()) : zmode == 2 ? (zbase >> 8) + i : (Percent(50) ? 0u : ~0u);
			// A plain dump's depth stays within what its depth buffer holds: the hardware renderer
			// clamps a larger depth only where it writes it.
			if (m_plain)
				v.z >>= PlainDepthShift();
			v.rgba = flat ? shade : Colour();
			v.q = Percent(70) ? q : Q();
			v.s = Coordinate(v.q);
			v.t = Coordinate(v.q);
			v.u = Percent(15) ? static_cast<uint32_t>(Bits(14)) : static_cast<uint32_t>(Range(0, 512 << 4));
			v.v = Percent(15) ? static_cast<uint32_t>(Bits(14)) : static_cast<uint32_t>(Range(0, 512 << 4));
			v.fog = static_cast<uint32_t>(Bits(8));
		}
		return out;
	}

	GIFPackedReg Generator::Packed(uint32_t desc, const Vertex& v)
	{
		GIFPackedReg r = {};
		switch (desc)
		{
			case GIF_REG_PRIM:
				r.U64[0] = Prim();
				break;
			case GIF_REG_RGBA:
				r.RGBA.R = v.rgba & 0xFF;
				r.RGBA.G = (v.rgba >> 8) & 0xFF;
				r.RGBA.B = (v.rgba >> 16) & 0xFF;
				r.RGBA.A = v.rgba >> 24;
				if (Percent(3))
					r.U64[0] |= Next() & 0xFFFFFF00FFFFFF00ull;
				break;
			case GIF_REG_STQ:
				r.STQ.S = std::bit_cast<uint32_t>(v.s);
				r.STQ.T = std::bit_cast<uint32_t>(v.t);
				r.STQ.Q = std::bit_cast<uint32_t>(v.q);
				break;
			case GIF_REG_UV:
				r.UV.U = v.u;
				r.UV.V = v.v;
				break;
			case GIF_REG_XYZF2:
			case GIF_REG_XYZF3:
				r.XYZF2.X = v.x;
				r.XYZF2.Y = v.y;
				r.XYZF2.Z = v.z >> 8;
				r.XYZF2.F = v.fog;
				r.XYZF2.ADC = Percent(5) ? 1 : 0;
				break;
			case GIF_REG_XYZ2:
			case GIF_REG_XYZ3:
				r.XYZ2.X = v.x;
				r.XYZ2.Y = v.y;
				r.XYZ2.Z = v.z;
				r.XYZ2.ADC = Percent(5) ? 1 : 0;
				break;
			case GIF_REG_FOG:
				r.FOG.F = v.fog;
				break;
			case GIF_REG_TEX0_1:
			case GIF_REG_TEX0_2:
				r.U64[0] = Tex0(desc - GIF_REG_TEX0_1);
				break;
			case GIF_REG_CLAMP_1:
			case GIF_REG_CLAMP_2:
				r.U64[0] = RegisterValue(GIF_A_D_REG_CLAMP_1 + (desc - GIF_REG_CLAMP_1));
				break;
			case GIF_REG_A_D:
			{
				const uint32_t addr = (m_plain || Percent(90)) ? Pick(AD_REG_ADDRS) : static_cast<uint32_t>(Bits(8));
				r.A_D.DATA = RegisterValue(addr);
				r.A_D.ADDR = addr;
				Track(addr, r.A_D.DATA);
				break;
			}
			default:
				// NOP and the reserved descriptor: anything.
				r.U64[0] = Next();
				r.U64[1] = Next();
				break;
		}
		if (desc == GIF_REG_XYZF2 || desc == GIF_REG_XYZ2)
			m_summary->vertices++;
		return r;
	}

	uint64_t Generator::RegList(uint32_t desc, const Vertex& v)
	{
		// In REGLIST mode each descriptor names the register its 64 bits go to.
		switch (desc)
		{
			case GIF_REG_RGBA:
			{
				GIFRegRGBAQ c;
				c.RGBABits = v.rgba;
				c.Q = v.q;
				return c.U64;
			}
			case GIF_REG_STQ:
			{
				GIFRegST st;
				st.S = v.s;
				st.T = v.t;
				return st.U64;
			}
			case GIF_REG_UV:
				return v.u | (uint64_t{v.v} << 16);
			case GIF_REG_XYZF2:
			case GIF_REG_XYZF3:
				if (desc == GIF_REG_XYZF2)
					m_summary->vertices++;
				return v.x | (uint64_t{v.y} << 16) | (uint64_t{v.z >> 8} << 32) | (uint64_t{v.fog} << 56);
			case GIF_REG_XYZ2:
			case GIF_REG_XYZ3:
				if (desc == GIF_REG_XYZ2)
					m_summary->vertices++;
				return v.x | (uint64_t{v.y} << 16) | (uint64_t{v.z} << 32);
			case GIF_REG_FOG:
				return uint64_t{v.fog} << 56;
			case GIF_REG_PRIM:
				return Prim();
			case GIF_REG_TEX0_1:
			case GIF_REG_TEX0_2:
				return Tex0(desc - GIF_REG_TEX0_1);
			case GIF_REG_CLAMP_1:
			case GIF_REG_CLAMP_2:
				// A plain dump's region ranges, as its other CLAMP writes keep them.
				return m_plain ? RegisterValue(GIF_A_D_REG_CLAMP_1 + (desc - GIF_REG_CLAMP_1)) : Next();
			default:
				return Next();
		}
	}

	// --- GIF data ---------------------------------------------------------------------------------

	void Generator::Append(const void* data, size_t size)
	{
		const uint8_t* bytes = static_cast<const uint8_t*>(data);
		m_gif.insert(m_gif.end(), bytes, bytes + size);
	}

	void Generator::Tag(uint32_t nloop, bool eop, bool pre, uint32_t prim, uint32_t flg, uint32_t nreg, uint64_t regs)
	{
		GIFTag tag = {};
		tag.NLOOP = nloop & 0x7FFF;
		tag.EOP = eop ? 1 : 0;
		tag.PRE = pre ? 1 : 0;
		tag.PRIM = prim & 0x7FF;
		tag.FLG = flg & 3;
		tag.NREG = nreg & 0xF;
		tag.REGS = regs;
		Append(&tag, sizeof(tag));
		if (pre && flg == GIF_FLG_PACKED)
			m_ctxt = (prim >> 9) & 1;
	}

	void Generator::AD(uint32_t addr, uint64_t data)
	{
		GIFPackedReg r = {};
		r.A_D.DATA = data;
		r.A_D.ADDR = addr;
		Append(&r, sizeof(r));
		Track(addr, data);
		if (addr == GIF_A_D_REG_XYZ2 || addr == GIF_A_D_REG_XYZF2)
			m_summary->vertices++;
	}

	void Generator::ADTag(std::initializer_list<std::pair<uint32_t, uint64_t>> writes)
	{
		Tag(static_cast<uint32_t>(writes.size()), Percent(50), false, 0, GIF_FLG_PACKED, 1, GIF_REG_A_D);
		for (const auto& [addr, data] : writes)
			AD(addr, data);
	}

	// `bytes` of image data (random, a gradient or one value), padded to whole quadwords.
	void Generator::Image(size_t bytes)
	{
		const size_t start = m_gif.size();
		const size_t size = (bytes + 15) & ~size_t{15};
		m_gif.resize(start + size);
		uint8_t* p = m_gif.data() + start;
		const uint32_t kind = Below(3);
		const uint64_t value = Next();
		for (size_t i = 0; i < size; i += 8)
		{
			const uint64_t v = kind == 0 ? Next() : kind == 1 ? (i * 0x0101010101010101ull) ^ value : value;
			std::memcpy(p + i, &v, 8);
		}
	}

	void Generator::Flush()
	{
		if (m_gif.empty())
			return;
		m_dump->Transfer(m_path, m_gif.data(), static_cast<uint32_t>(m_gif.size()));
		m_summary->transfers++;
		m_gif.clear();
	}

	// The next data goes on another path: mostly PATH3, at times PATH1 or PATH2, and now and then an
	// old-style PATH1 transfer.
	void Generator::SwitchPath()
	{
		Flush();
		const uint32_t p = Below(100);
		m_path = p < 80 ? 3 : p < 88 ? 2 : p < 96 ? 1 : 0;
	}

	// Before data that an old-style PATH1 transfer cannot hold: PATH3.
	void Generator::LeaveOldPath1()
	{
		if (m_path != 0)
			return;
		Flush();
		m_path = 3;
	}

	// --- Operations -------------------------------------------------------------------------------

	void Generator::OpRegisters()
	{
		const uint32_t count = Range(1, 10);
		// Several A+D descriptors in one tag at times.
		const uint32_t nreg = Percent(70) ? 1 : Range(2, 4);
		uint64_t regs = 0;
		for (uint32_t i = 0; i < nreg; i++)
			regs |= uint64_t{GIF_REG_A_D} << (4 * i);
		const uint32_t nloop = (count + nreg - 1) / nreg;
		Tag(nloop, Percent(50), false, 0, GIF_FLG_PACKED, nreg, regs);
		for (uint32_t i = 0; i < nloop * nreg; i++)
		{
			const uint32_t addr = (m_plain || Percent(92)) ? Pick(AD_REG_ADDRS) : static_cast<uint32_t>(Bits(8));
			AD(addr, RegisterValue(addr));
		}
	}

	// The registers a draw depends on, for one context, each written or not (`whole`: the frame
	// buffer, depth buffer, tests, scissor and origin always).
	void Generator::OpSetup(bool whole)
	{
		const uint32_t ctx = Bits(1);
		m_setup_ctxt = ctx;
		std::vector<uint32_t> addrs;
		for (const uint32_t addr : CONTEXT_REG_ADDRS)
		{
			const bool target = addr == GIF_A_D_REG_FRAME_1 || addr == GIF_A_D_REG_ZBUF_1 || addr == GIF_A_D_REG_TEST_1 ||
								addr == GIF_A_D_REG_SCISSOR_1 || addr == GIF_A_D_REG_XYOFFSET_1;
			if ((whole && target) || Percent(55))
				addrs.push_back(addr + ctx);
		}
		if (Percent(30))
			addrs.push_back(GIF_A_D_REG_TEXA);
		if (Percent(30))
			addrs.push_back(GIF_A_D_REG_TEXCLUT);
		if (Percent(30))
			addrs.push_back(GIF_A_D_REG_TEXFLUSH);
		if (Percent(20))
			addrs.push_back(GIF_A_D_REG_COLCLAMP);
		if (Percent(20))
			addrs.push_back(GIF_A_D_REG_DTHE);
		if (Percent(15))
			addrs.push_back(GIF_A_D_REG_PABE);
		if (addrs.empty())
			addrs.push_back(GIF_A_D_REG_FRAME_1 + ctx);
		// In a random order at times.
		if (Percent(30))
		{
			for (size_t i = addrs.size() - 1; i > 0; i--)
				std::swap(addrs[i], addrs[Below(i + 1)]);
		}
		std::vector<uint64_t> values;
		for (const uint32_t addr : addrs)
			values.push_back(RegisterValue(addr));
		// Often the depth buffer starts at the frame buffer's page in a format of another bit depth,
		// as games that draw depth into a colour buffer's memory do: the lookup of one of the draw's
		// targets must never let the other go. Not in a plain dump: its buffers are kept apart.
		const auto frame = std::find(addrs.begin(), addrs.end(), GIF_A_D_REG_FRAME_1 + ctx);
		const auto zbuf = std::find(addrs.begin(), addrs.end(), GIF_A_D_REG_ZBUF_1 + ctx);
		if (frame != addrs.end() && zbuf != addrs.end() && Percent(40) && !m_plain)
		{
			const GIFRegFRAME f(values[static_cast<size_t>(frame - addrs.begin())]);
			GIFRegZBUF z(values[static_cast<size_t>(zbuf - addrs.begin())]);
			z.ZBP = f.FBP;
			// 16-bit colour (PSMCT16, PSMCT16S) under 32- or 24-bit depth, any other under 16-bit depth.
			constexpr uint32_t DEEP[] = {PSMZ32, PSMZ24};
			constexpr uint32_t SHALLOW[] = {PSMZ16, PSMZ16S};
			z.PSM = (f.PSM & 2) ? Pick(DEEP) : Pick(SHALLOW);
			z.ZMSK = 0;
			values[static_cast<size_t>(zbuf - addrs.begin())] = z.U64;
		}
		Tag(static_cast<uint32_t>(addrs.size()), Percent(50), false, 0, GIF_FLG_PACKED, 1, GIF_REG_A_D);
		for (size_t i = 0; i < addrs.size(); i++)
			AD(addrs[i], values[i]);
	}

	void Generator::OpDraw()
	{
		// The primitive: by the tag's PRIM field, an A+D write before, or the one in place; mostly in
		// the context set up last.
		uint64_t prim = Prim();
		if (Percent(70))
		{
			prim = (prim & ~(1ull << 9)) | (uint64_t{m_setup_ctxt} << 9);
			m_ctxt = m_setup_ctxt;
		}
		const uint32_t how = Below(100);
		const bool pre = how < 55;
		if (how >= 55 && how < 85)
		{
			Tag(1, false, false, 0, GIF_FLG_PACKED, 1, GIF_REG_A_D);
			AD(GIF_A_D_REG_PRIM, prim);
		}
		else if (!pre)
			prim = 0;
		const uint32_t type = static_cast<uint32_t>(prim & 7);
		static constexpr uint32_t MIN_COUNT[8] = {1, 2, 2, 3, 3, 3, 2, 1};
		uint32_t count = Range(static_cast<int32_t>(MIN_COUNT[type]), 12);
		if (type == GS_TRIANGLELIST && Percent(70))
			count -= count % 3;
		if (type == GS_SPRITE && Percent(70))
			count &= ~1u;
		count = std::max<uint32_t>(count, 1);
		const std::vector<Vertex> vertices = Vertices(count);

		const VertexLayout& layout = Pick(VERTEX_LAYOUTS);
		uint64_t regs = 0;
		for (uint32_t i = 0; i < layout.count; i++)
			regs |= uint64_t{layout.regs[i]} << (4 * i);
		const uint32_t form = Below(100);
		const bool eop = Percent(40);
		if (form < 65)
		{
			Tag(count, eop, pre, static_cast<uint32_t>(prim), GIF_FLG_PACKED, layout.count, regs);
			for (const Vertex& v : vertices)
			{
				for (uint32_t i = 0; i < layout.count; i++)
				{
					const GIFPackedReg r = Packed(layout.regs[i], v);
					Append(&r, sizeof(r));
				}
			}
		}
		else if (form < 88)
		{
			Tag(count, eop, pre, static_cast<uint32_t>(prim), GIF_FLG_REGLIST, layout.count, regs);
			std::vector<uint64_t> words;
			for (const Vertex& v : vertices)
			{
				for (uint32_t i = 0; i < layout.count; i++)
					words.push_back(RegList(layout.regs[i], v));
			}
			// An odd count of words is padded to a whole quadword.
			if (words.size() & 1)
				words.push_back(Percent(50) ? 0 : Next());
			Append(words.data(), words.size() * sizeof(uint64_t));
		}
		else
		{
			// Every vertex through A+D writes.
			if (pre)
			{
				Tag(1, false, false, 0, GIF_FLG_PACKED, 1, GIF_REG_A_D);
				AD(GIF_A_D_REG_PRIM, prim);
			}
			Tag(count * 3, eop, false, 0, GIF_FLG_PACKED, 1, GIF_REG_A_D);
			for (const Vertex& v : vertices)
			{
				AD(GIF_A_D_REG_RGBAQ, RegList(GIF_REG_RGBA, v));
				AD(Percent(50) ? GIF_A_D_REG_ST : GIF_A_D_REG_UV, RegList(Percent(50) ? GIF_REG_STQ : GIF_REG_UV, v));
				const bool fog = Percent(30);
				AD(fog ? GIF_A_D_REG_XYZF2 : GIF_A_D_REG_XYZ2, RegList(fog ? GIF_REG_XYZF3 : GIF_REG_XYZ3, v));
			}
		}
	}

	void Generator::OpHostToLocal()
	{
		GIFRegBITBLTBUF b(RegisterValue(GIF_A_D_REG_BITBLTBUF));
		GIFRegTRXPOS pos;
		pos.DSAX = Percent(70) ? Below(64) : Bits(11);
		pos.DSAY = Percent(70) ? Below(64) : Bits(11);
		pos.DIRX = Percent(10) ? 1 : 0;
		pos.DIRY = Percent(10) ? 1 : 0;
		GIFRegTRXREG reg;
		const uint32_t p = Below(100);
		reg.RRW = p < 60 ? Range(1, 64) : p < 85 ? Range(1, 300) : p < 95 ? Range(1, 2047) : Below(2);
		reg.RRH = p < 60 ? Range(1, 64) : p < 85 ? Range(1, 200) : p < 95 ? Range(1, 2047) : Below(2);
		if (m_plain)
		{
			// On the texture pages only.
			pos.DSAX = Below(64);
			pos.DSAY = Below(64);
			reg.RRW = Range(1, 128);
			reg.RRH = Range(1, 128);
		}
		const uint64_t bits = uint64_t{reg.RRW} * reg.RRH * BitsPerPixel(static_cast<uint32_t>(b.DPSM));
		size_t bytes = static_cast<size_t>((bits + 7) / 8);
		// Now and then a little less or more than the rectangle holds.
		const uint32_t fit = Below(100);
		if (fit < 8)
			bytes = Below(bytes + 1);
		else if (fit < 16)
			bytes += Range(1, 8) * 16;
		bytes = std::min(bytes, MAX_IMAGE_BYTES);
		LeaveOldPath1();

		ADTag({{GIF_A_D_REG_BITBLTBUF, b.U64}, {GIF_A_D_REG_TRXPOS, pos.U64}, {GIF_A_D_REG_TRXREG, reg.U64},
			{GIF_A_D_REG_TRXDIR, 0}});
		const size_t qwords = (bytes + 15) / 16;
		if (Percent(12) && qwords <= 512)
		{
			// Through the HWREG register instead of an IMAGE tag.
			Tag(static_cast<uint32_t>(qwords * 2), Percent(50), false, 0, GIF_FLG_PACKED, 1, GIF_REG_A_D);
			for (size_t i = 0; i < qwords * 2; i++)
				AD(GIF_A_D_REG_HWREG, Next());
			return;
		}
		// In one to three IMAGE tags (IMAGE or its second form).
		size_t left = qwords;
		const uint32_t pieces = Range(1, 3);
		for (uint32_t i = 0; i < pieces && left > 0; i++)
		{
			const size_t n = (i + 1 == pieces) ? left : Below(left + 1);
			const size_t part = std::min<size_t>(n, 0x7FFF);
			Tag(static_cast<uint32_t>(part), i + 1 == pieces && Percent(60), false, 0, Percent(85) ? GIF_FLG_IMAGE : GIF_FLG_IMAGE2, 0, 0);
			Image(part * 16);
			left -= part;
			if (Percent(10))
				Flush();
		}
	}

	void Generator::OpLocalToLocal()
	{
		GIFRegBITBLTBUF b(RegisterValue(GIF_A_D_REG_BITBLTBUF));
		if (Percent(50))
			b.DPSM = b.SPSM;
		GIFRegTRXPOS pos(RegisterValue(GIF_A_D_REG_TRXPOS));
		if (Percent(60))
		{
			pos.SSAX = Below(128);
			pos.SSAY = Below(128);
			pos.DSAX = Below(128);
			pos.DSAY = Below(128);
		}
		GIFRegTRXREG reg;
		reg.RRW = Percent(80) ? Range(1, 160) : Bits(12);
		reg.RRH = Percent(80) ? Range(1, 160) : Bits(12);
		if (m_plain)
		{
			pos.SSAX = Below(64);
			pos.SSAY = Below(64);
			pos.DSAX = Below(64);
			pos.DSAY = Below(64);
			reg.RRW = Range(1, 128);
			reg.RRH = Range(1, 128);
		}
		ADTag({{GIF_A_D_REG_BITBLTBUF, b.U64}, {GIF_A_D_REG_TRXPOS, pos.U64}, {GIF_A_D_REG_TRXREG, reg.U64},
			{GIF_A_D_REG_TRXDIR, 2}});
	}

	void Generator::OpLocalToHost()
	{
		GIFRegBITBLTBUF b(RegisterValue(GIF_A_D_REG_BITBLTBUF));
		GIFRegTRXPOS pos;
		pos.SSAX = Percent(70) ? Below(64) : Bits(11);
		pos.SSAY = Percent(70) ? Below(64) : Bits(11);
		GIFRegTRXREG reg;
		reg.RRW = Percent(85) ? Range(1, 128) : Bits(12);
		reg.RRH = Percent(85) ? Range(1, 128) : Bits(12);
		ADTag({{GIF_A_D_REG_BITBLTBUF, b.U64}, {GIF_A_D_REG_TRXPOS, pos.U64}, {GIF_A_D_REG_TRXREG, reg.U64},
			{GIF_A_D_REG_TRXDIR, 1}});
		// The read comes after the packet that started it.
		Flush();
		const uint64_t bits = uint64_t{reg.RRW} * reg.RRH * BitsPerPixel(static_cast<uint32_t>(b.SPSM));
		const uint32_t exact = static_cast<uint32_t>(std::max<uint64_t>((bits + 127) / 128, 1));
		const uint32_t p = Below(100);
		const uint32_t quadwords = p < 70 ? exact : p < 85 ? Range(1, static_cast<int32_t>(std::min<uint32_t>(exact * 2, 1u << 20))) : Range(1, 4096);
		m_dump->ReadFIFO2(quadwords);
		m_summary->fifo_reads++;
	}

	// A tag with random fields, followed by about as much data as it asks for.
	void Generator::OpRawTag()
	{
		uint32_t flg = static_cast<uint32_t>(Bits(2));
		uint32_t nloop = Percent(5) ? Range(25, 300) : Range(0, 24);
		if (Percent(3))
		{
			// A long image: up to half a megabyte.
			flg = Percent(50) ? GIF_FLG_IMAGE : GIF_FLG_IMAGE2;
			nloop = static_cast<uint32_t>(Bits(15));
			LeaveOldPath1();
		}
		Tag(nloop, Percent(50), Percent(50), static_cast<uint32_t>(Bits(11)), flg, static_cast<uint32_t>(Bits(4)), Next());
		GIFTag tag;
		std::memcpy(&tag, m_gif.data() + m_gif.size() - sizeof(tag), sizeof(tag));
		uint64_t items = (flg == GIF_FLG_PACKED || flg == GIF_FLG_REGLIST) ? uint64_t{nloop} * tag.RegCount() : nloop;
		// Cut short now and then: what follows is then read as the rest of this tag.
		if (Percent(3))
			items = Below(items + 1);
		TagData(tag, 0, items);
	}

	// `items` of the data a tag asks for (quadwords, or register words in REGLIST mode), from
	// descriptor `first_reg` on.
	void Generator::TagData(const GIFTag& tag, uint32_t first_reg, uint64_t items)
	{
		const uint32_t count = tag.RegCount();
		const Vertex v = Vertices(1)[0];
		if (tag.FLG == GIF_FLG_PACKED)
		{
			for (uint64_t i = 0; i < items; i++)
			{
				const GIFPackedReg r = Packed(tag.Reg(static_cast<uint32_t>((first_reg + i) % count)), v);
				Append(&r, sizeof(r));
			}
		}
		else if (tag.FLG == GIF_FLG_REGLIST)
		{
			std::vector<uint64_t> words;
			for (uint64_t i = 0; i < items; i++)
				words.push_back(RegList(tag.Reg(static_cast<uint32_t>((first_reg + i) % count)), v));
			if (words.size() & 1)
				words.push_back(0);
			Append(words.data(), words.size() * sizeof(uint64_t));
		}
		else
			Image(static_cast<size_t>(items) * 16);
	}

	// Before the first data of the dump, when the saved GIF stream is inside a tag: the rest of it.
	void Generator::PayOwed()
	{
		if (!m_owed)
			return;
		const GIFTag tag = *m_owed;
		const bool image = tag.FLG != GIF_FLG_PACKED && tag.FLG != GIF_FLG_REGLIST;
		const uint64_t items = image ? tag.NLOOP : uint64_t{tag.NLOOP} * tag.RegCount() - m_owed_reg;
		TagData(tag, m_owed_reg, items);
		m_owed.reset();
	}

	// --- State, registers and frames ---------------------------------------------------------------

	std::vector<uint8_t> Generator::MakeState()
	{
		std::vector<uint8_t> state = SyntheticDump::InitialState();
		for (uint32_t i = 0; i < StateBlock::ENV_REGS; i++)
		{
			if (!Percent(40))
				continue;
			const uint32_t addr = ENV_REG_ADDRS[i];
			// Mostly no transfer under way.
			const uint64_t value = addr == GIF_A_D_REG_TRXDIR ? (Percent(70) ? 3 : Bits(2)) : RegisterValue(addr);
			Put(state, StateBlock::PRIM + 8 * i, value);
		}
		for (uint32_t ctx = 0; ctx < 2; ctx++)
		{
			const uint32_t base = ctx ? StateBlock::CONTEXT2 : StateBlock::CONTEXT1;
			// A plain dump's contexts are all its own: none keeps the start's texture at the frame.
			for (uint32_t i = 0; i < StateBlock::CTX_REGS; i++)
			{
				if (m_plain || Percent(45))
					Put(state, base + 8 * i, RegisterValue(CONTEXT_REG_ADDRS[i] + ctx));
			}
			Track(GIF_A_D_REG_XYOFFSET_1 + ctx, Get<uint64_t>(state, base + 8 * StateBlock::CTX_XYOFFSET));
			Track(GIF_A_D_REG_FRAME_1 + ctx, Get<uint64_t>(state, base + 8 * StateBlock::CTX_FRAME));
		}
		Track(GIF_A_D_REG_PRIM, Get<uint64_t>(state, StateBlock::PRIM));

		// The vertex being assembled.
		if (Percent(50))
		{
			const Vertex v = Vertices(1)[0];
			uint32_t o = StateBlock::VERTEX;
			Put(state, o, v.rgba);
			Put(state, o + 4, v.q);
			Put(state, o + 8, v.s);
			Put(state, o + 12, v.t);
			Put(state, o + 16, static_cast<uint16_t>(v.u));
			Put(state, o + 18, static_cast<uint16_t>(v.v));
			Put(state, o + 20, v.fog);
			Put(state, o + 24, static_cast<uint16_t>(v.x));
			Put(state, o + 26, static_cast<uint16_t>(v.y));
			Put(state, o + 28, v.z);
		}
		// An image transfer caught half way (never in a plain dump: it may write anywhere).
		if (!m_plain && Percent(15))
		{
			uint32_t o = StateBlock::TRANSFER;
			for (uint32_t i = 0; i < 4; i++, o += 4)
				Put(state, o, static_cast<int32_t>(Range(-16, 2100)));
			Put(state, o, RegisterValue(GIF_A_D_REG_BITBLTBUF));
			Put(state, o + 8, RegisterValue(GIF_A_D_REG_TRXPOS));
			Put(state, o + 16, RegisterValue(GIF_A_D_REG_TRXREG));
			o += 24;
			for (uint32_t i = 0; i < 4; i++, o += 4)
				Put(state, o, static_cast<int32_t>(Range(-16, 2100)));
			for (uint32_t i = 0; i < 3; i++, o += 4)
				Put(state, o, static_cast<int32_t>(Percent(80) ? Range(0, 4096) : static_cast<int32_t>(Next())));
			Put(state, o, static_cast<uint8_t>(Bits(1)));
		}
		// Local memory: some pieces filled.
		const uint32_t pieces = Percent(70) ? Range(1, 12) : 0;
		for (uint32_t i = 0; i < pieces; i++)
		{
			const uint32_t start = Block() * 256;
			const uint32_t size = std::min<uint32_t>(Range(1, 64) * 1024, StateBlock::MEMORY_SIZE - start);
			const uint64_t value = Next();
			const bool random = Percent(60);
			for (uint32_t at = 0; at + 8 <= size; at += 8)
				Put(state, StateBlock::MEMORY + start + at, random ? Next() : value + at);
		}
		// GIF paths left inside a packet. A dump's transfers of every path reach the GS through the
		// last of them, so the first data of the dump is what its tag still asks for, as in a
		// recording that started there; the others only come back with the state.
		if (!m_plain && Percent(15))
		{
			for (uint32_t path = 0; path < 4; path++)
			{
				if (!Percent(40))
					continue;
				GIFTag tag = {};
				tag.NLOOP = Range(0, 8);
				tag.EOP = Bits(1);
				tag.PRE = Bits(1);
				tag.PRIM = Bits(11);
				tag.FLG = Bits(2);
				tag.NREG = Bits(4);
				tag.REGS = Next();
				const uint32_t reg = Below(tag.RegCount());
				const uint32_t o = StateBlock::PATHS + path * StateBlock::PATH_SIZE;
				std::memcpy(state.data() + o, &tag, sizeof(tag));
				Put(state, o + 16, reg);
				if (tag.NLOOP && path == 3)
				{
					m_owed = tag;
					m_owed_reg = reg;
				}
			}
		}
		if (Percent(30))
			Put(state, StateBlock::PENDING_Q, Q());
		return state;
	}

	const std::vector<uint8_t>& Generator::NextRegisters(uint32_t frame)
	{
		if (m_regs.empty())
			m_regs = SyntheticDump::InitialRegisters();
		// A new display now and then: one circuit or both, over any page, in any format. A plain dump
		// keeps showing its frame buffer.
		if (!m_plain && (frame == 0 ? Percent(40) : Percent(35)))
		{
			std::vector<uint8_t>& r = m_regs;
			if (Percent(50))
			{
				// EN1, EN2, CRTMD, MMOD, AMOD, SLBG, ALP.
				Put(r, PrivBlock::PMODE, (Bits(2) | (1ull << 2) | (Bits(3) << 5) | (Bits(8) << 8)) ^ (Percent(5) ? Bits(3) << 2 : 0));
			}
			if (Percent(10))
				Put(r, PrivBlock::SMODE1, Next());
			if (Percent(30))
				Put(r, PrivBlock::SMODE2, Bits(4));
			for (uint32_t circuit = 0; circuit < 2; circuit++)
			{
				if (!Percent(60))
					continue;
				const uint32_t dispfb = circuit ? PrivBlock::DISPFB2 : PrivBlock::DISPFB1;
				const uint32_t display = circuit ? PrivBlock::DISPLAY2 : PrivBlock::DISPLAY1;
				const uint64_t psm = Percent(80) ? Pick(COLOR_PSMS) : Bits(5);
				const uint64_t dbx = Percent(70) ? Below(64) : Bits(11);
				const uint64_t dby = Percent(70) ? Below(64) : Bits(11);
				Put(r, dispfb, uint64_t{Page()} | (uint64_t{BufferWidth()} << 9) | (psm << 15) | (dbx << 32) | (dby << 43));
				uint64_t dx = 636, dy = 50, magh = 3, magv = 0, dw = 2559, dh = 447;
				if (Percent(50))
				{
					dx = Bits(12);
					dy = Bits(11);
					magh = Bits(4);
					magv = Bits(2);
					dw = Percent(50) ? Bits(12) : Range(0, 2559);
					dh = Percent(50) ? Bits(11) : Range(0, 511);
				}
				Put(r, display, dx | (dy << 12) | (magh << 23) | (magv << 27) | (dw << 32) | (dh << 44));
			}
			if (Percent(30))
				Put(r, PrivBlock::BGCOLOR, Bits(24));
		}
		// The field alternates with every vertical sync.
		Put(m_regs, PrivBlock::CSR, (frame & 1) ? PrivBlock::CSR_FIELD : uint64_t{0});
		return m_regs;
	}

	void Generator::BuildFrame()
	{
		PayOwed();
		// Every frame draws at least once into a context it has just set up.
		OpSetup(true);
		OpDraw();
		const uint32_t ops = Range(8, 24);
		for (uint32_t i = 0; i < ops; i++)
		{
			const uint32_t p = Below(100);
			if (p < 48)
				OpDraw();
			else if (p < 64)
				OpSetup();
			else if (p < 71)
				OpRegisters();
			else if (p < 79)
				OpHostToLocal();
			else if (p < 83)
				OpLocalToLocal();
			else if (p < 87)
				OpLocalToHost();
			else if (p < 91)
			{
				// A raw tag writes registers with any value: not in a plain dump.
				if (!m_plain)
					OpRawTag();
			}
			else if (p < 96)
				Flush();
			else
				SwitchPath();
			// An old-style PATH1 transfer holds 16 KiB at most, any other is cut at some size.
			if ((m_path == 0 && m_gif.size() > PATH1_OLD_LIMIT / 2) || m_gif.size() > MAX_TRANSFER_BYTES)
				SwitchPath();
		}
		Flush();
	}

	bool EndsWith(std::string_view s, std::string_view suffix)
	{
		return s.size() > suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
	}
} // namespace

bool RandomDump::Write(uint64_t seed, const std::string& path, Error* error, Summary* summary, bool plain)
{
	if (!EndsWith(path, ".gs"))
	{
		Error::SetStringFmt(error, "The output name '{}' does not end in .gs.", path);
		return false;
	}
	Summary local;
	Summary& s = summary ? *summary : local;
	s = Summary();

	Generator gen(seed, nullptr, &s, plain);
	const std::vector<uint8_t> state = gen.MakeState();
	const std::vector<uint8_t> regs = gen.NextRegisters(0);
	const std::string serial = fmt::format("RND-{:016X}", seed);
	std::unique_ptr<GSDumpBase> dump = GSDumpBase::CreateUncompressedDump(path.substr(0, path.size() - 3), serial,
		static_cast<uint32_t>(seed), 0, 0, nullptr, state, regs.data());
	gen.SetDump(dump.get());

	DumpMutator::Random frames_pick(seed ^ 0xF4A3E5D1C2B30817ull);
	s.frames = 3 + static_cast<uint32_t>(frames_pick.Below(4));
	for (uint32_t frame = 0; frame < s.frames && !dump->HasFailed(); frame++)
	{
		gen.BuildFrame();
		dump->VSync(static_cast<int>(frame & 1), false, gen.NextRegisters(frame + 1).data());
	}
	if (!dump->Finish(error))
		return false;
	std::error_code ec;
	const auto size = std::filesystem::file_size(path, ec);
	s.bytes = ec ? 0 : static_cast<uint64_t>(size);
	return true;
}

std::vector<std::string> RandomDump::HardwareOptions(uint64_t seed)
{
	DumpMutator::Random pick(seed ^ 0x5DEECE66Dull * 0x9E3779B97F4A7C15ull);
	std::vector<std::string> args;
	const uint32_t upscale = 1 + static_cast<uint32_t>(pick.Below(3));
	if (upscale > 1)
		args.insert(args.end(), {"-upscale", std::to_string(upscale)});
	std::string hacks;
	for (const char* token : RENDER_HACK_TOKENS)
	{
		if (pick.Below(100) < 30)
			hacks += std::string(hacks.empty() ? "" : ",") + token;
	}
	if (!hacks.empty())
		args.insert(args.end(), {"-renderhacks", hacks});
	return args;
}
