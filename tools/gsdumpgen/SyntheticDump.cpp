// The synthetic dump: a GS state block of the current version, the privileged registers of an
// interlaced 640x448 display, and per frame three PATH3 transfers of hand-encoded GIF tags: the
// clear, the shaded triangles, and a texture upload with a textured and a blended sprite.
#include "tools/gsdumpgen/SyntheticDump.h"

#include "common/Error.h"
#include "common/RGBA8Image.h"
#include "core/GS/GSRegs.h"
#include "core/GSDumpFile.h"
#include "core/GSDumpWriter.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace
{
	namespace StateBlock = SyntheticDump::StateBlock;
	namespace PrivBlock = SyntheticDump::PrivBlock;

	constexpr uint32_t WIDTH = 640;
	constexpr uint32_t HEIGHT = 448;

	// Vertex coordinates are 12.4 fixed point with the window origin at (2048, 2048).
	constexpr uint32_t ORIGIN = 2048;

	// The texture: 64x64 32-bit texels in the page after the depth buffer.
	constexpr uint32_t TEXTURE_SIZE = 64;
	constexpr uint32_t TEXTURE_BLOCK = 2 * ((WIDTH * HEIGHT * 4) / 8192) * 32;

	// Transfer index of PATH3 data in a dump.
	constexpr int PATH3 = 3;

	template <typename T>
	void Put(std::vector<uint8_t>& block, uint32_t offset, T value)
	{
		std::memcpy(block.data() + offset, &value, sizeof(value));
	}

	// The drawing context every frame draws with (both contexts alike).
	struct ContextValues
	{
		uint64_t xyoffset, scissor, test, frame, zbuf;
	};

	ContextValues MakeContext()
	{
		GIFRegXYOFFSET xyoffset;
		xyoffset.OFX = ORIGIN << 4;
		xyoffset.OFY = ORIGIN << 4;

		GIFRegSCISSOR scissor;
		scissor.SCAX0 = 0;
		scissor.SCAX1 = WIDTH - 1;
		scissor.SCAY0 = 0;
		scissor.SCAY1 = HEIGHT - 1;

		// Depth test always passes and the depth buffer is never written.
		GIFRegTEST test;
		test.ZTE = 1;
		test.ZTST = ZTST_ALWAYS;

		GIFRegFRAME frame;
		frame.FBP = 0;
		frame.FBW = WIDTH / 64;
		frame.PSM = PSMCT32;

		GIFRegZBUF zbuf;
		zbuf.ZBP = (WIDTH * HEIGHT * 4) / 8192;
		zbuf.PSM = PSMZ32;
		zbuf.ZMSK = 1;

		return {xyoffset.U64, scissor.U64, test.U64, frame.U64, zbuf.U64};
	}

	void PutContext(std::vector<uint8_t>& state, uint32_t base)
	{
		const ContextValues c = MakeContext();
		Put(state, base + StateBlock::CTX_XYOFFSET * 8, c.xyoffset);
		Put(state, base + StateBlock::CTX_SCISSOR * 8, c.scissor);
		Put(state, base + StateBlock::CTX_TEST * 8, c.test);
		Put(state, base + StateBlock::CTX_FRAME * 8, c.frame);
		Put(state, base + StateBlock::CTX_ZBUF * 8, c.zbuf);
	}

	uint64_t MakePrim()
	{
		GIFRegPRIM prim;
		prim.PRIM = GS_SPRITE;
		return prim.U64;
	}

	uint64_t MakePrmodecont()
	{
		GIFRegPRMODECONT prmodecont;
		prmodecont.AC = 1;
		return prmodecont.U64;
	}

	uint64_t MakeColclamp()
	{
		GIFRegCOLCLAMP colclamp;
		colclamp.CLAMP = 1;
		return colclamp.U64;
	}

	std::vector<uint8_t> MakeState()
	{
		std::vector<uint8_t> state(StateBlock::SIZE, 0);
		Put(state, 0, StateBlock::VERSION);

		Put(state, StateBlock::PRIM, MakePrim());
		Put(state, StateBlock::PRMODECONT, MakePrmodecont());
		Put(state, StateBlock::COLCLAMP, MakeColclamp());
		// No image transfer in progress.
		Put(state, StateBlock::TRXDIR, uint64_t{3});

		PutContext(state, StateBlock::CONTEXT1);
		PutContext(state, StateBlock::CONTEXT2);

		// Current vertex colour and Q; the local memory stays zero.
		Put(state, StateBlock::VERTEX, uint32_t{0x80808080});
		Put(state, StateBlock::VERTEX + 4, 1.0f);
		Put(state, StateBlock::PENDING_Q, 1.0f);
		return state;
	}

	std::vector<uint8_t> MakePrivilegedRegisters(uint32_t psm, uint32_t dbx = 0, uint32_t dby = 0)
	{
		std::vector<uint8_t> regs(GSDumpBase::REGISTER_BLOCK_SIZE, 0);

		// Read circuit 1 only, output alpha from ALP (0xFF).
		const uint64_t pmode = 1ull | (1ull << 2) | (1ull << 5) | (0xFFull << 8);
		// NTSC timing: RC 4, LC 32, T1248 1, CMOD 2, SINT 1, SPML 4, CLKSEL 1, NVCK 1, SLCK2 1, VCKSEL 1.
		const uint64_t smode1 = 4ull | (32ull << 3) | (1ull << 10) | (2ull << 13) | (1ull << 17) | (4ull << 21) |
								(1ull << 30) | (1ull << 32) | (1ull << 33) | (1ull << 34);
		// Interlaced, field mode.
		const uint64_t smode2 = 1ull;
		// Frame buffer at 0, 640 pixels wide, in the given format, read from (dbx, dby) on.
		const uint64_t dispfb1 =
			0ull | (uint64_t{WIDTH / 64} << 9) | (uint64_t{psm} << 15) | (uint64_t{dbx} << 32) | (uint64_t{dby} << 43);
		// DX 636, DY 50, MAGH 3 (four clocks per pixel), DW 2559, DH 447.
		const uint64_t display1 = 636ull | (50ull << 12) | (3ull << 23) | (uint64_t{WIDTH * 4 - 1} << 32) |
								  (uint64_t{HEIGHT - 1} << 44);

		Put(regs, PrivBlock::PMODE, pmode);
		Put(regs, PrivBlock::SMODE1, smode1);
		Put(regs, PrivBlock::SMODE2, smode2);
		Put(regs, PrivBlock::DISPFB1, dispfb1);
		Put(regs, PrivBlock::DISPLAY1, display1);
		Put(regs, PrivBlock::BGCOLOR, uint64_t{0});
		return regs;
	}

	// GIF data in PACKED mode, built one tag and quadword at a time.
	class GIFPacketBuilder
	{
	public:
		void Tag(uint32_t nloop, bool eop, uint32_t prim, std::initializer_list<uint32_t> regs)
		{
			GIFTag tag = {};
			tag.NLOOP = nloop;
			tag.EOP = eop ? 1 : 0;
			tag.PRE = 1;
			tag.PRIM = prim;
			tag.FLG = GIF_FLG_PACKED;
			tag.NREG = static_cast<uint32_t>(regs.size()) & 0xF;
			uint64_t descriptors = 0;
			uint32_t n = 0;
			for (const uint32_t reg : regs)
				descriptors |= static_cast<uint64_t>(reg) << (4 * n++);
			tag.REGS = descriptors;
			Append(&tag, sizeof(tag));
		}

		void RGBAQ(uint32_t rgba)
		{
			GIFPackedReg reg = {};
			reg.RGBA.R = rgba & 0xFF;
			reg.RGBA.G = (rgba >> 8) & 0xFF;
			reg.RGBA.B = (rgba >> 16) & 0xFF;
			reg.RGBA.A = rgba >> 24;
			Append(&reg, sizeof(reg));
		}

		// A vertex at pixel (x, y) of the frame buffer.
		void XYZ2(int32_t x, int32_t y)
		{
			GIFPackedReg reg = {};
			reg.XYZ2.X = static_cast<uint32_t>(static_cast<int32_t>(ORIGIN) + x) << 4;
			reg.XYZ2.Y = static_cast<uint32_t>(static_cast<int32_t>(ORIGIN) + y) << 4;
			reg.XYZ2.Z = 0;
			Append(&reg, sizeof(reg));
		}

		// Texture coordinates in texels (FST set).
		void UV(uint32_t u, uint32_t v)
		{
			GIFPackedReg reg = {};
			reg.UV.U = u << 4;
			reg.UV.V = v << 4;
			Append(&reg, sizeof(reg));
		}

		// One register written through the address+data form.
		void AD(uint32_t addr, uint64_t data)
		{
			GIFPackedReg reg = {};
			reg.A_D.DATA = data;
			reg.A_D.ADDR = addr;
			Append(&reg, sizeof(reg));
		}

		// An IMAGE-mode tag followed by the data, padded to whole quadwords.
		void Image(const void* data, size_t size)
		{
			const size_t qwords = (size + 15) / 16;
			GIFTag tag = {};
			tag.NLOOP = static_cast<uint32_t>(qwords);
			tag.EOP = 0;
			tag.FLG = GIF_FLG_IMAGE;
			Append(&tag, sizeof(tag));
			Append(data, size);
			m_data.resize(m_data.size() + (qwords * 16 - size), 0);
		}

		const std::vector<uint8_t>& Data() const { return m_data; }
		void Clear() { m_data.clear(); }

	private:
		void Append(const void* p, size_t size)
		{
			const uint8_t* bytes = static_cast<const uint8_t*>(p);
			m_data.insert(m_data.end(), bytes, bytes + size);
		}

		std::vector<uint8_t> m_data;
	};

	constexpr uint32_t PrimBits(uint32_t prim, bool gouraud)
	{
		return prim | (gouraud ? (1u << 3) : 0u);
	}

	// Frame clear: one sprite over the whole frame buffer, its colour drifting from frame to frame.
	void BuildClear(GIFPacketBuilder& gif, uint32_t frame)
	{
		const uint32_t shade = (frame * 2) & 0x3F;
		gif.Tag(1, true, PrimBits(GS_SPRITE, false), {GIF_REG_RGBA, GIF_REG_XYZ2, GIF_REG_XYZ2});
		gif.RGBAQ(0x80000000u | ((0x20 + shade) << 16) | (0x10 << 8) | 0x08);
		gif.XYZ2(0, 0);
		gif.XYZ2(WIDTH, HEIGHT);
	}

	// A flat triangle moving left to right, a Gouraud triangle moving down, and a Gouraud strip
	// whose vertices and colours change every frame.
	void BuildDraws(GIFPacketBuilder& gif, uint32_t frame, uint32_t strip_vertices)
	{
		const int32_t dx = static_cast<int32_t>((frame * 5) % 400);
		gif.Tag(1, false, PrimBits(GS_TRIANGLELIST, false), {GIF_REG_RGBA, GIF_REG_XYZ2, GIF_REG_XYZ2, GIF_REG_XYZ2});
		gif.RGBAQ(0x8000C0F0u);
		gif.XYZ2(40 + dx, 60);
		gif.XYZ2(200 + dx, 60);
		gif.XYZ2(120 + dx, 200);

		const int32_t dy = static_cast<int32_t>((frame * 3) % 160);
		const bool strip = strip_vertices >= 3;
		gif.Tag(3, !strip, PrimBits(GS_TRIANGLELIST, true), {GIF_REG_RGBA, GIF_REG_XYZ2});
		gif.RGBAQ(0x800000FFu);
		gif.XYZ2(360, 40 + dy);
		gif.RGBAQ(0x8000FF00u);
		gif.XYZ2(600, 80 + dy);
		gif.RGBAQ(0x80FF0000u);
		gif.XYZ2(420, 240 + dy);

		if (!strip)
			return;

		gif.Tag(strip_vertices, true, PrimBits(GS_TRIANGLESTRIP, true), {GIF_REG_RGBA, GIF_REG_XYZ2});
		uint32_t seed = frame * 2654435761u + 12345u;
		for (uint32_t i = 0; i < strip_vertices; i++)
		{
			seed = seed * 1664525u + 1013904223u;
			const int32_t x = static_cast<int32_t>(16 + (i * (WIDTH - 32)) / strip_vertices);
			const int32_t y = static_cast<int32_t>(330 + ((i & 1) ? 60 : 0) + ((frame * 3 + i * 7) % 40));
			gif.RGBAQ(0x80000000u | (seed >> 8));
			gif.XYZ2(x, y);
		}
	}

	// Texture upload by an image transfer, then a sprite drawn with the texture at twice its size
	// and a half-transparent sprite blended over the scene.
	// `image`, when not empty, is the texture for every frame.
	void BuildTextured(GIFPacketBuilder& gif, uint32_t frame, const std::vector<uint32_t>& image)
	{
		// A checkerboard of 8x8 squares with a gradient, changing a little every frame.
		std::vector<uint32_t> texels(TEXTURE_SIZE * TEXTURE_SIZE);
		for (uint32_t y = 0; y < TEXTURE_SIZE; y++)
		{
			for (uint32_t x = 0; x < TEXTURE_SIZE; x++)
			{
				const bool dark = ((x >> 3) ^ (y >> 3) ^ (frame >> 4)) & 1;
				const uint32_t r = dark ? 0x20 : (0x80 + x * 2) & 0xFF;
				const uint32_t g = dark ? 0x20 : (0x80 + y * 2) & 0xFF;
				const uint32_t b = dark ? 0x60 : 0xE0;
				texels[y * TEXTURE_SIZE + x] = 0x80000000u | (b << 16) | (g << 8) | r;
			}
		}
		if (!image.empty())
			texels = image;

		GIFRegBITBLTBUF bitbltbuf;
		bitbltbuf.DBP = TEXTURE_BLOCK;
		bitbltbuf.DBW = TEXTURE_SIZE / 64;
		bitbltbuf.DPSM = PSMCT32;
		GIFRegTRXREG trxreg;
		trxreg.RRW = TEXTURE_SIZE;
		trxreg.RRH = TEXTURE_SIZE;
		gif.Tag(4, false, 0, {GIF_REG_A_D});
		gif.AD(GIF_A_D_REG_BITBLTBUF, bitbltbuf.U64);
		gif.AD(GIF_A_D_REG_TRXPOS, 0);
		gif.AD(GIF_A_D_REG_TRXREG, trxreg.U64);
		gif.AD(GIF_A_D_REG_TRXDIR, 0); // host to local memory
		gif.Image(texels.data(), texels.size() * sizeof(uint32_t));

		GIFRegTEX0 tex0;
		tex0.TBP0 = TEXTURE_BLOCK;
		tex0.TBW = TEXTURE_SIZE / 64;
		tex0.PSM = PSMCT32;
		tex0.TW = 6;
		tex0.TH = 6;
		tex0.TCC = 1;
		tex0.TFX = TFX_DECAL;
		// Cs blended over Cd by As: (Cs - Cd) * As + Cd.
		GIFRegALPHA alpha;
		alpha.A = 0;
		alpha.B = 1;
		alpha.C = 0;
		alpha.D = 1;
		gif.Tag(3, false, 0, {GIF_REG_A_D});
		gif.AD(GIF_A_D_REG_TEXFLUSH, 0);
		gif.AD(GIF_A_D_REG_TEX0_1, tex0.U64);
		gif.AD(GIF_A_D_REG_ALPHA_1, alpha.U64);

		// PRIM: sprite, textured (TME, bit 4) with texel coordinates (FST, bit 8).
		const int32_t x = 440 + static_cast<int32_t>((frame * 2) % 64);
		gif.Tag(1, false, GS_SPRITE | (1u << 4) | (1u << 8), {GIF_REG_RGBA, GIF_REG_UV, GIF_REG_XYZ2, GIF_REG_UV, GIF_REG_XYZ2});
		gif.RGBAQ(0x80808080u);
		gif.UV(0, 0);
		gif.XYZ2(x, 250);
		gif.UV(TEXTURE_SIZE, TEXTURE_SIZE);
		gif.XYZ2(x + 2 * TEXTURE_SIZE, 250 + 2 * TEXTURE_SIZE);

		// PRIM: sprite, blended (ABE, bit 6), alpha 0x40 (one half).
		gif.Tag(1, true, GS_SPRITE | (1u << 6), {GIF_REG_RGBA, GIF_REG_XYZ2, GIF_REG_XYZ2});
		gif.RGBAQ(0x400040F0u);
		gif.XYZ2(100, 120);
		gif.XYZ2(300, 300);
	}


	// ---------------------------------------------------------------------------------------------
	// Feature scenes. Every register is written through A+D, vertices included, so a scene is a
	// list of register writes per frame.

	constexpr uint32_t DEPTH_PAGE = (WIDTH * HEIGHT * 4) / 8192;
	// Textures: level k of the mipmapped texture at TEXTURE_BLOCK + 64 k, the 8-bit texture and
	// its palette further on.
	constexpr uint32_t T8_BLOCK = TEXTURE_BLOCK + 512;
	constexpr uint32_t CLUT_BLOCK = TEXTURE_BLOCK + 1024;

	class RegisterWriter
	{
	public:
		void Write(uint32_t addr, uint64_t data) { m_writes.push_back({addr, data}); }

		void Prim(uint32_t prim, uint32_t flags) { Write(GIF_A_D_REG_PRIM, prim | flags); }
		void Color(uint32_t rgba, float q = 1.0f)
		{
			GIFRegRGBAQ r;
			r.RGBABits = rgba;
			r.Q = q;
			Write(GIF_A_D_REG_RGBAQ, r.U64);
		}
		void ST(float s, float t)
		{
			GIFRegST r;
			r.S = s;
			r.T = t;
			Write(GIF_A_D_REG_ST, r.U64);
		}
		// Texel coordinates in sixteenths of a texel.
		void UV16(uint32_t u, uint32_t v)
		{
			GIFRegUV r;
			r.U = u;
			r.V = v;
			Write(GIF_A_D_REG_UV, r.U64);
		}
		void XYZ(int32_t x, int32_t y, uint32_t z)
		{
			GIFRegXYZ r;
			r.X = static_cast<uint32_t>(static_cast<int32_t>(ORIGIN) + x) << 4;
			r.Y = static_cast<uint32_t>(static_cast<int32_t>(ORIGIN) + y) << 4;
			r.Z = z;
			Write(GIF_A_D_REG_XYZ2, r.U64);
		}
		void XYZF(int32_t x, int32_t y, uint32_t z, uint32_t fog)
		{
			GIFRegXYZF r;
			r.X = static_cast<uint32_t>(static_cast<int32_t>(ORIGIN) + x) << 4;
			r.Y = static_cast<uint32_t>(static_cast<int32_t>(ORIGIN) + y) << 4;
			r.Z = z & 0xFFFFFF;
			r.F = fog;
			Write(GIF_A_D_REG_XYZF2, r.U64);
		}

		// Everything written so far as one A+D tag.
		void Flush(GIFPacketBuilder& gif, bool eop = false)
		{
			if (m_writes.empty())
				return;
			gif.Tag(static_cast<uint32_t>(m_writes.size()), eop, 0, {GIF_REG_A_D});
			for (const auto& [addr, data] : m_writes)
				gif.AD(addr, data);
			m_writes.clear();
		}

	private:
		std::vector<std::pair<uint32_t, uint64_t>> m_writes;
	};

	constexpr uint32_t IIP = 1u << 3, TME = 1u << 4, FGE = 1u << 5, ABE = 1u << 6, AA1 = 1u << 7, FST = 1u << 8;

	// A deterministic sequence for vertex positions and colours.
	class Sequence
	{
	public:
		explicit Sequence(uint32_t seed) : m_state(seed * 2654435761u + 1) {}
		uint32_t Next()
		{
			m_state = m_state * 1664525u + 1013904223u;
			return m_state >> 8;
		}
		int32_t Range(int32_t lo, int32_t hi) { return lo + static_cast<int32_t>(Next() % static_cast<uint32_t>(hi - lo + 1)); }

	private:
		uint32_t m_state;
	};

	struct SceneState
	{
		uint32_t fpsm = PSMCT32;
		uint32_t zpsm = PSMZ32;
		// Where the display starts reading in the frame buffer (DISPFB's DBX and DBY).
		uint32_t dbx = 0, dby = 0;
		// Local-to-host reads: after this many bytes of the frame's packet, read this many quadwords.
		std::vector<std::pair<size_t, uint32_t>> reads;
	};

	void WriteTarget(RegisterWriter& w, const SceneState& st, uint32_t fbmsk = 0, bool zmsk = false)
	{
		GIFRegFRAME frame;
		frame.FBW = WIDTH / 64;
		frame.PSM = st.fpsm;
		frame.FBMSK = fbmsk;
		GIFRegZBUF zbuf;
		zbuf.ZBP = DEPTH_PAGE;
		zbuf.PSM = st.zpsm;
		zbuf.ZMSK = zmsk ? 1 : 0;
		w.Write(GIF_A_D_REG_FRAME_1, frame.U64);
		w.Write(GIF_A_D_REG_ZBUF_1, zbuf.U64);
	}

	void WriteTest(RegisterWriter& w, uint32_t ztst, uint32_t atst = ATST_ALWAYS, uint32_t aref = 0, uint32_t afail = 0,
		bool date = false, bool datm = false)
	{
		GIFRegTEST test;
		test.ATE = atst != ATST_ALWAYS ? 1 : 0;
		test.ATST = atst;
		test.AREF = aref;
		test.AFAIL = afail;
		test.DATE = date ? 1 : 0;
		test.DATM = datm ? 1 : 0;
		test.ZTE = 1;
		test.ZTST = ztst;
		w.Write(GIF_A_D_REG_TEST_1, test.U64);
	}

	// Clears frame and depth with a sprite.
	void SceneClear(RegisterWriter& w, const SceneState& st, uint32_t frame)
	{
		WriteTarget(w, st);
		WriteTest(w, ZTST_ALWAYS);
		w.Write(GIF_A_D_REG_DTHE, 0);
		w.Prim(GS_SPRITE, 0);
		w.Color(0x80000000u | ((0x18 + frame) << 16) | 0x1008u);
		w.XYZ(0, 0, 0);
		w.XYZ(WIDTH, HEIGHT, 0);
	}

	// Uploads width x height texels of `psm` (4 bytes each, or 1 for PSMT8) at `block`.
	void Upload(GIFPacketBuilder& gif, uint32_t block, uint32_t psm, uint32_t width, uint32_t height, const void* data)
	{
		GIFRegBITBLTBUF bitbltbuf;
		bitbltbuf.DBP = block;
		bitbltbuf.DBW = std::max<uint32_t>(1, width / 64);
		bitbltbuf.DPSM = psm;
		GIFRegTRXREG trxreg;
		trxreg.RRW = width;
		trxreg.RRH = height;
		gif.Tag(4, false, 0, {GIF_REG_A_D});
		gif.AD(GIF_A_D_REG_BITBLTBUF, bitbltbuf.U64);
		gif.AD(GIF_A_D_REG_TRXPOS, 0);
		gif.AD(GIF_A_D_REG_TRXREG, trxreg.U64);
		gif.AD(GIF_A_D_REG_TRXDIR, 0);
		gif.Image(data, width * height * (psm == PSMT8 ? 1 : 4));
	}

	// A 32-bit texture of size x size: a checkerboard whose colours depend on the level, with
	// alpha varying over the texture.
	std::vector<uint32_t> Checker(uint32_t size, uint32_t level)
	{
		std::vector<uint32_t> texels(size * size);
		for (uint32_t y = 0; y < size; y++)
			for (uint32_t x = 0; x < size; x++)
			{
				const bool dark = ((x >> 2) ^ (y >> 2)) & 1;
				const uint32_t r = dark ? 0x10 + level * 0x30 : 0xF0 - level * 0x20;
				const uint32_t g = (x * 255 / size) & 0xFF;
				const uint32_t b = dark ? 0xC0 : (y * 255 / size) & 0xFF;
				const uint32_t a = ((x + y) * 0x100 / (2 * size)) & 0xFF;
				texels[y * size + x] = (a << 24) | (b << 16) | (g << 8) | r;
			}
		return texels;
	}

	void UploadMipmaps(GIFPacketBuilder& gif, uint32_t levels)
	{
		for (uint32_t level = 0; level < levels; level++)
		{
			const uint32_t size = TEXTURE_SIZE >> level;
			const std::vector<uint32_t> texels = Checker(size, level);
			Upload(gif, TEXTURE_BLOCK + 64 * level, PSMCT32, size, size, texels.data());
		}
	}

	GIFRegTEX0 Texture32(uint32_t tfx, bool tcc)
	{
		GIFRegTEX0 tex0;
		tex0.TBP0 = TEXTURE_BLOCK;
		tex0.TBW = 1;
		tex0.PSM = PSMCT32;
		tex0.TW = 6;
		tex0.TH = 6;
		tex0.TCC = tcc ? 1 : 0;
		tex0.TFX = tfx;
		return tex0;
	}

	void WriteTexture(RegisterWriter& w, const GIFRegTEX0& tex0, const GIFRegTEX1& tex1, const GIFRegCLAMP& clamp)
	{
		w.Write(GIF_A_D_REG_TEXFLUSH, 0);
		w.Write(GIF_A_D_REG_TEX0_1, tex0.U64);
		w.Write(GIF_A_D_REG_TEX1_1, tex1.U64);
		w.Write(GIF_A_D_REG_CLAMP_1, clamp.U64);
	}

	GIFRegTEX1 Filter(uint32_t mmag, uint32_t mmin, uint32_t mxl = 0, bool lcm = false, int32_t k = 0, uint32_t l = 0)
	{
		GIFRegTEX1 tex1;
		tex1.LCM = lcm ? 1 : 0;
		tex1.MXL = mxl;
		tex1.MMAG = mmag;
		tex1.MMIN = mmin;
		tex1.L = l;
		tex1.K = k;
		return tex1;
	}

	// `count` Gouraud triangles over the frame with the given flags; depth from zlo to zhi, texture
	// coordinates as ST with Q from qlo to qhi, or as UV, fog varying.
	void Triangles(RegisterWriter& w, Sequence& seq, uint32_t count, uint32_t flags, uint64_t zlo, uint64_t zhi,
		float qlo = 1.0f, float qhi = 1.0f, uint32_t alpha_max = 0x80)
	{
		w.Prim(GS_TRIANGLELIST, flags | IIP);
		for (uint32_t t = 0; t < count; t++)
		{
			const int32_t cx = seq.Range(40, WIDTH - 40), cy = seq.Range(40, HEIGHT - 40);
			for (int v = 0; v < 3; v++)
			{
				const uint32_t rgb = seq.Next() & 0xFFFFFF;
				const uint32_t a = static_cast<uint32_t>(seq.Range(0, static_cast<int32_t>(alpha_max)));
				const float q = qlo + (qhi - qlo) * static_cast<float>(seq.Next() % 1000) / 1000.0f;
				w.Color((a << 24) | rgb, q);
				if (flags & TME)
				{
					const float s = static_cast<float>(seq.Range(-40, 1200)) / 1000.0f;
					const float tt = static_cast<float>(seq.Range(-40, 1200)) / 1000.0f;
					if (flags & FST)
						w.UV16(static_cast<uint32_t>(s * 64.0f * 16.0f) & 0x3FFF, static_cast<uint32_t>(tt * 64.0f * 16.0f) & 0x3FFF);
					else
						w.ST(s * q, tt * q);
				}
				const int32_t x = cx + seq.Range(-120, 120), y = cy + seq.Range(-100, 100);
				const uint64_t z = zlo + (static_cast<uint64_t>(seq.Next()) * (zhi - zlo)) / 0xFFFFFFu;
				if (flags & FGE)
					w.XYZF(x, y, static_cast<uint32_t>(z), seq.Next() & 0xFF);
				else
					w.XYZ(x, y, static_cast<uint32_t>(z));
			}
		}
	}

	// A sprite from (x, y) with the size given, texel coordinates over the whole texture (times
	// `repeat`) when textured.
	void Sprite(RegisterWriter& w, uint32_t flags, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t rgba,
		uint32_t z, float repeat = 1.0f, int32_t uv_offset = 0)
	{
		w.Prim(GS_SPRITE, flags);
		w.Color(rgba);
		const auto uv = [&](float f) { return static_cast<uint32_t>(uv_offset * 16 + static_cast<int32_t>(f * repeat * 64.0f * 16.0f)) & 0x3FFF; };
		if (flags & TME)
		{
			if (flags & FST)
				w.UV16(uv(0), uv(0));
			else
				w.ST(0.0f, 0.0f);
		}
		w.XYZ(x, y, z);
		if (flags & TME)
		{
			if (flags & FST)
				w.UV16(uv(1), uv(1));
			else
				w.ST(repeat, repeat);
		}
		w.XYZ(x + width, y + height, z);
	}

	using SceneBuilder = void (*)(GIFPacketBuilder& gif, SceneState& st, uint32_t frame);

	void DepthScene(GIFPacketBuilder& gif, SceneState& st, uint32_t frame, uint32_t zpsm, uint64_t zmax)
	{
		st.zpsm = zpsm;
		RegisterWriter w;
		SceneClear(w, st, frame);
		Sequence seq(frame + zpsm);
		for (int pass = 0; pass < 6; pass++)
		{
			WriteTest(w, (pass & 1) ? ZTST_GREATER : ZTST_GEQUAL);
			Triangles(w, seq, 4, 0, zmax / 8, zmax);
		}
		// Flat depth: a sprite through the middle and equal-depth triangles.
		WriteTest(w, ZTST_GEQUAL);
		Sprite(w, 0, 100, 180, 440, 60, 0x80FFFFFFu, static_cast<uint32_t>(std::min<uint64_t>(zmax / 2, 0xFFFFFFFFu)));
		Triangles(w, seq, 3, 0, zmax / 3, zmax / 3);
		w.Flush(gif);
	}

	void PerspectiveScene(GIFPacketBuilder& gif, SceneState& st, uint32_t frame)
	{
		RegisterWriter w;
		SceneClear(w, st, frame);
		w.Flush(gif);
		UploadMipmaps(gif, 1);
		GIFRegCLAMP clamp;
		Sequence seq(frame);
		WriteTexture(w, Texture32(TFX_MODULATE, true), Filter(1, 1), clamp);
		Triangles(w, seq, 6, TME, 0, 0, 0.5f, 2.0f);
		WriteTexture(w, Texture32(TFX_HIGHLIGHT, true), Filter(1, 1), clamp);
		Triangles(w, seq, 3, TME, 0, 0, 0.25f, 4.0f);
		WriteTexture(w, Texture32(TFX_DECAL, false), Filter(0, 0), clamp);
		Triangles(w, seq, 3, TME, 0, 0, 1.0f, 3.0f);
		// A perspective sprite with bilinear filtering.
		WriteTexture(w, Texture32(TFX_MODULATE, true), Filter(1, 1), clamp);
		Sprite(w, TME, 400, 300, 160, 100, 0x80808080u, 0, 1.5f);
		w.Flush(gif);
	}

	void MipmapScene(GIFPacketBuilder& gif, SceneState& st, uint32_t frame, bool constant_level)
	{
		RegisterWriter w;
		SceneClear(w, st, frame);
		w.Flush(gif);
		UploadMipmaps(gif, 4);
		GIFRegMIPTBP1 mip;
		mip.TBP1 = TEXTURE_BLOCK + 64;
		mip.TBW1 = 1;
		mip.TBP2 = TEXTURE_BLOCK + 128;
		mip.TBW2 = 1;
		mip.TBP3 = TEXTURE_BLOCK + 192;
		mip.TBW3 = 1;
		w.Write(GIF_A_D_REG_MIPTBP1_1, mip.U64);
		GIFRegCLAMP clamp;
		Sequence seq(frame);
		// Nearest level with bilinear texels, then the blend of two levels, then point sampling.
		static const uint32_t MMIN[3] = {4, 5, 3};
		for (uint32_t i = 0; i < 3; i++)
		{
			const GIFRegTEX1 tex1 = constant_level ? Filter(1, MMIN[i], 3, true, 8 + 12 * static_cast<int32_t>(i)) :
													  Filter(1, MMIN[i], 3, false, static_cast<int32_t>(i) * 4, i & 1);
			WriteTexture(w, Texture32(TFX_MODULATE, true), tex1, clamp);
			Triangles(w, seq, 4, TME, 0, 0, 0.1f, 6.0f);
		}
		w.Flush(gif);
	}

	void PaletteScene(GIFPacketBuilder& gif, SceneState& st, uint32_t frame)
	{
		RegisterWriter w;
		SceneClear(w, st, frame);
		w.Flush(gif);

		std::vector<uint8_t> indices(TEXTURE_SIZE * TEXTURE_SIZE);
		for (uint32_t y = 0; y < TEXTURE_SIZE; y++)
			for (uint32_t x = 0; x < TEXTURE_SIZE; x++)
				indices[y * TEXTURE_SIZE + x] = static_cast<uint8_t>((x * 4) ^ (y * 3) ^ frame);
		Upload(gif, T8_BLOCK, PSMT8, TEXTURE_SIZE, TEXTURE_SIZE, indices.data());
		std::vector<uint32_t> clut(256);
		for (uint32_t i = 0; i < 256; i++)
			clut[i] = ((i / 2) << 24) | ((255 - i) << 16) | (((i * 7) & 0xFF) << 8) | i;
		Upload(gif, CLUT_BLOCK, PSMCT32, 16, 16, clut.data());

		GIFRegTEX0 tex0;
		tex0.TBP0 = T8_BLOCK;
		tex0.TBW = 1;
		tex0.PSM = PSMT8;
		tex0.TW = 6;
		tex0.TH = 6;
		tex0.TCC = 1;
		tex0.TFX = TFX_MODULATE;
		tex0.CBP = CLUT_BLOCK;
		tex0.CPSM = PSMCT32;
		tex0.CLD = 1;
		GIFRegCLAMP clamp;
		Sequence seq(frame);
		WriteTexture(w, tex0, Filter(0, 0), clamp);
		Sprite(w, TME | FST, 20, 20, 256, 256, 0x80808080u, 0, 2.0f);
		WriteTexture(w, tex0, Filter(1, 1), clamp);
		Triangles(w, seq, 4, TME | FST, 0, 0);
		Triangles(w, seq, 4, TME, 0, 0, 0.5f, 2.0f);
		w.Flush(gif);
	}

	void WrapScene(GIFPacketBuilder& gif, SceneState& st, uint32_t frame)
	{
		RegisterWriter w;
		SceneClear(w, st, frame);
		w.Flush(gif);
		UploadMipmaps(gif, 1);
		struct Mode
		{
			uint32_t wms, wmt, minu, maxu, minv, maxv;
		};
		// Repeat, clamp, region clamp, region repeat (mask and fix), and mixed modes.
		static const Mode MODES[] = {
			{0, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0}, {2, 2, 8, 40, 4, 50}, {3, 3, 15, 16, 7, 32}, {0, 1, 0, 0, 0, 0},
			{2, 3, 10, 30, 31, 0},
		};
		int32_t x = 8;
		for (const Mode& m : MODES)
		{
			GIFRegCLAMP clamp;
			clamp.WMS = m.wms;
			clamp.WMT = m.wmt;
			clamp.MINU = m.minu;
			clamp.MAXU = m.maxu;
			clamp.MINV = m.minv;
			clamp.MAXV = m.maxv;
			for (uint32_t filter = 0; filter < 2; filter++)
			{
				WriteTexture(w, Texture32(TFX_DECAL, false), Filter(filter, filter), clamp);
				Sprite(w, TME | FST, x, 20 + 210 * static_cast<int32_t>(filter), 100, 200, 0x80808080u, 0, 1.5f,
					8 + static_cast<int32_t>(frame));
			}
			x += 104;
		}
		w.Flush(gif);
	}

	void FogScene(GIFPacketBuilder& gif, SceneState& st, uint32_t frame)
	{
		RegisterWriter w;
		SceneClear(w, st, frame);
		w.Flush(gif);
		UploadMipmaps(gif, 1);
		GIFRegFOGCOL fogcol;
		fogcol.FCR = 0x40;
		fogcol.FCG = 0x90 + frame;
		fogcol.FCB = 0xE0;
		w.Write(GIF_A_D_REG_FOGCOL, fogcol.U64);
		Sequence seq(frame);
		Triangles(w, seq, 6, FGE, 0, 0);
		GIFRegCLAMP clamp;
		WriteTexture(w, Texture32(TFX_MODULATE, true), Filter(1, 1), clamp);
		Triangles(w, seq, 4, FGE | TME, 0, 0, 0.5f, 2.0f);
		// Fogged sprites take the fog of their last vertex.
		w.Prim(GS_SPRITE, FGE);
		w.Color(0x80FFFFFFu);
		w.XYZF(20, 380, 0, 0);
		w.XYZF(620, 440, 0, 0x40 + frame);
		w.Flush(gif);
	}

	void AlphaFailScene(GIFPacketBuilder& gif, SceneState& st, uint32_t frame)
	{
		RegisterWriter w;
		SceneClear(w, st, frame);
		Sequence seq(frame);
		static const uint32_t ATST[4] = {ATST_LESS, ATST_GEQUAL, ATST_EQUAL, ATST_NOTEQUAL};
		for (uint32_t afail = 0; afail < 4; afail++)
		{
			WriteTest(w, ZTST_GEQUAL, ATST[afail], 0x40, afail);
			Triangles(w, seq, 3, 0, 0x100000, 0x800000);
			WriteTest(w, ZTST_GEQUAL, ATST_NEVER, 0, afail);
			Triangles(w, seq, 1, 0, 0x100000, 0x800000);
		}
		// A second layer shows where depth was written.
		WriteTest(w, ZTST_GEQUAL);
		Sprite(w, 0, 0, 0, WIDTH, HEIGHT, 0x80404040u, 0x400000);
		w.Flush(gif);
	}

	void DestAlphaScene(GIFPacketBuilder& gif, SceneState& st, uint32_t frame)
	{
		RegisterWriter w;
		SceneClear(w, st, frame);
		// Stripes of stored alpha 0x80 and 0x00.
		for (int32_t i = 0; i < 8; i++)
			Sprite(w, 0, i * 80, 0, 40, HEIGHT, ((i & 1) ? 0x80u : 0u) << 24 | 0x202020u, 0);
		Sequence seq(frame);
		WriteTest(w, ZTST_ALWAYS, ATST_ALWAYS, 0, 0, true, false);
		Triangles(w, seq, 4, 0, 0, 0);
		WriteTest(w, ZTST_ALWAYS, ATST_ALWAYS, 0, 0, true, true);
		Triangles(w, seq, 4, 0, 0, 0);
		// With blending, which reads the frame anyway.
		GIFRegALPHA alpha;
		alpha.A = 0;
		alpha.B = 1;
		alpha.C = 1;
		alpha.D = 1;
		w.Write(GIF_A_D_REG_ALPHA_1, alpha.U64);
		Triangles(w, seq, 3, ABE, 0, 0);
		w.Flush(gif);
	}

	void Dither16Scene(GIFPacketBuilder& gif, SceneState& st, uint32_t frame)
	{
		st.fpsm = PSMCT16;
		RegisterWriter w;
		SceneClear(w, st, frame);
		// The usual ordered-dither matrix.
		static const int8_t MATRIX[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};
		uint64_t dimx = 0;
		for (int y = 0; y < 4; y++)
			for (int x = 0; x < 4; x++)
				dimx |= static_cast<uint64_t>(MATRIX[y][x] & 7) << (16 * y + 4 * x);
		w.Write(GIF_A_D_REG_DIMX, dimx);
		w.Write(GIF_A_D_REG_DTHE, 1);
		Sequence seq(frame);
		Triangles(w, seq, 8, 0, 0, 0);
		GIFRegALPHA alpha;
		alpha.A = 0;
		alpha.B = 1;
		alpha.C = 0;
		alpha.D = 1;
		w.Write(GIF_A_D_REG_ALPHA_1, alpha.U64);
		Triangles(w, seq, 4, ABE, 0, 0);
		w.Write(GIF_A_D_REG_DTHE, 0);
		w.Flush(gif);
	}

	void AntiAliasScene(GIFPacketBuilder& gif, SceneState& st, uint32_t frame)
	{
		RegisterWriter w;
		SceneClear(w, st, frame);
		Sequence seq(frame);
		WriteTest(w, ZTST_GEQUAL);
		Triangles(w, seq, 5, AA1, 0x1000, 0x80000);
		GIFRegALPHA alpha;
		alpha.A = 0;
		alpha.B = 1;
		alpha.C = 0;
		alpha.D = 1;
		w.Write(GIF_A_D_REG_ALPHA_1, alpha.U64);
		Triangles(w, seq, 5, AA1 | ABE, 0x1000, 0x80000);
		w.Flush(gif);
	}

	// Whole-page clears and image transfers, no other drawing: the displayed buffer and the depth
	// buffer are cleared to 0 with sprites over all their pages, then image transfers write
	// rectangles into the displayed buffer at places that move from frame to frame, so that what
	// one frame wrote is cleared away by the next.
	void ClearsScene(GIFPacketBuilder& gif, SceneState& st, uint32_t frame)
	{
		RegisterWriter w;
		WriteTest(w, ZTST_ALWAYS);
		w.Write(GIF_A_D_REG_DTHE, 0);
		// The displayed buffer, depth untouched.
		WriteTarget(w, st, 0, true);
		w.Prim(GS_SPRITE, 0);
		w.Color(0);
		w.XYZ(0, 0, 0);
		w.XYZ(WIDTH, HEIGHT, 0);
		// The depth buffer, colour untouched.
		WriteTarget(w, st, 0xFFFFFFFFu, false);
		w.Prim(GS_SPRITE, 0);
		w.Color(0);
		w.XYZ(0, 0, 0);
		w.XYZ(WIDTH, HEIGHT, 0);
		w.Flush(gif);

		struct Piece
		{
			uint32_t x, y, w, h;
		};
		const uint32_t dx = (frame * 24) % 320;
		const uint32_t dy = (frame * 16) % 160;
		const Piece pieces[] = {
			{16 + dx, 24 + dy, 96, 64},
			{400 - dx / 2, 200 + dy / 2, 128, 96},
			{(frame * 40) % (WIDTH - 64), 400, 64, 40},
		};
		uint32_t seed = frame * 977u + 1u;
		for (const Piece& p : pieces)
		{
			std::vector<uint32_t> pixels(static_cast<size_t>(p.w) * p.h);
			for (uint32_t y = 0; y < p.h; y++)
				for (uint32_t x = 0; x < p.w; x++)
				{
					seed = seed * 1664525u + 1013904223u;
					const uint32_t r = (x * 4 + frame * 8) & 0xFF;
					const uint32_t g = (y * 4) & 0xFF;
					const uint32_t b = (seed >> 24) & 0x3F;
					pixels[static_cast<size_t>(y) * p.w + x] = 0x80000000u | (b << 16) | (g << 8) | r;
				}

			GIFRegBITBLTBUF bitbltbuf;
			bitbltbuf.DBP = 0;
			bitbltbuf.DBW = WIDTH / 64;
			bitbltbuf.DPSM = st.fpsm;
			GIFRegTRXPOS trxpos;
			trxpos.DSAX = p.x;
			trxpos.DSAY = p.y;
			GIFRegTRXREG trxreg;
			trxreg.RRW = p.w;
			trxreg.RRH = p.h;
			gif.Tag(4, false, 0, {GIF_REG_A_D});
			gif.AD(GIF_A_D_REG_BITBLTBUF, bitbltbuf.U64);
			gif.AD(GIF_A_D_REG_TRXPOS, trxpos.U64);
			gif.AD(GIF_A_D_REG_TRXREG, trxreg.U64);
			gif.AD(GIF_A_D_REG_TRXDIR, 0); // host to local memory
			gif.Image(pixels.data(), pixels.size() * sizeof(uint32_t));
		}
	}

	// Small sprites, as the CPU drawing paths of the hardware renderer take them: flat sprites of
	// even and odd placement, textured sprites that copy a texture texel for texel (decal, and
	// modulated by 128 and by 255), a sprite that keeps the frame's alpha bytes, one textured and
	// scaled, and a blended one. Depth is not written.
	void SpritesScene(GIFPacketBuilder& gif, SceneState& st, uint32_t frame)
	{
		RegisterWriter w;
		SceneClear(w, st, frame);
		w.Flush(gif);
		UploadMipmaps(gif, 1);
		WriteTarget(w, st, 0, true);
		WriteTest(w, ZTST_ALWAYS);

		const int32_t shift = static_cast<int32_t>((frame * 2) % 32);
		Sequence seq(frame);
		for (int32_t i = 0; i < 8; i++)
		{
			const int32_t size = 8 * (i + 1);
			const uint32_t rgba = 0x80000000u | (seq.Next() & 0xFFFFFF);
			Sprite(w, 0, 8 + shift + i * 72, 16, size, size, rgba, 0);
			// The same one pixel off the even grid.
			Sprite(w, 0, 9 + shift + i * 72, 96, size, size, rgba, 0);
		}

		GIFRegCLAMP clamp;
		const uint32_t colours[3] = {0x80808080u, 0x80808080u, 0xFFFFFFFFu};
		const uint32_t tfx[3] = {TFX_DECAL, TFX_MODULATE, TFX_MODULATE};
		for (int32_t i = 0; i < 3; i++)
		{
			WriteTexture(w, Texture32(tfx[i], true), Filter(0, 0), clamp);
			Sprite(w, TME | FST, 16 + shift + i * 80, 180, 64, 64, colours[i], 0);
		}
		// A 16 x 16 corner of the texture, copied and then scaled up.
		GIFRegTEX0 small = Texture32(TFX_DECAL, true);
		small.TW = 4;
		small.TH = 4;
		WriteTexture(w, small, Filter(0, 0), clamp);
		Sprite(w, TME | FST, 256 + shift, 180, 16, 16, 0x80808080u, 0, 0.25f);
		Sprite(w, TME | FST, 288 + shift, 180, 32, 32, 0x80808080u, 0, 0.25f);

		// Colour replaced, alpha bytes kept.
		WriteTarget(w, st, 0xFF000000u, true);
		Sprite(w, 0, 340 + shift, 180, 32, 32, 0x10C0A020u, 0);

		// Blended over what is there.
		WriteTarget(w, st, 0, true);
		GIFRegALPHA alpha;
		alpha.A = 0;
		alpha.B = 1;
		alpha.C = 0;
		alpha.D = 1;
		w.Write(GIF_A_D_REG_ALPHA_1, alpha.U64);
		Sprite(w, ABE, 16 + shift, 200, 48, 24, 0x40FF8000u, 0);
		w.Flush(gif);
	}

	// Scenes of blending, indexed textures, points and lines, and drawing into a texture. They
	// sample with point filtering and whole-texel steps, so that they show their own feature and
	// not how a renderer filters.

	// Their textures and buffers, each on pages of its own after the other scenes' textures.
	constexpr uint32_t OWN_PAGE = (TEXTURE_BLOCK + 1536) / 32;
	constexpr uint32_t OWN_T8_BLOCK = OWN_PAGE * 32;
	constexpr uint32_t OWN_T4_BLOCK = (OWN_PAGE + 1) * 32;
	constexpr uint32_t OWN_CLUT32_BLOCK = (OWN_PAGE + 2) * 32;
	constexpr uint32_t OWN_CLUT16_BLOCK = (OWN_PAGE + 3) * 32;
	constexpr uint32_t OWN_CLUT4_BLOCK = (OWN_PAGE + 4) * 32;
	// The off-screen buffer: 128 x 128 32-bit pixels, eight pages.
	constexpr uint32_t OFFSCREEN_PAGE = OWN_PAGE + 8;
	constexpr uint32_t OFFSCREEN_SIZE = 128;

	// Uploads `bytes` of data into a w x h rectangle at (dbp, dbw, dpsm).
	void UploadBytes(GIFPacketBuilder& gif, uint32_t dbp, uint32_t dbw, uint32_t dpsm, uint32_t w, uint32_t h,
		const void* data, size_t bytes)
	{
		GIFRegBITBLTBUF bitbltbuf;
		bitbltbuf.DBP = dbp;
		bitbltbuf.DBW = dbw;
		bitbltbuf.DPSM = dpsm;
		GIFRegTRXREG trxreg;
		trxreg.RRW = w;
		trxreg.RRH = h;
		gif.Tag(4, false, 0, {GIF_REG_A_D});
		gif.AD(GIF_A_D_REG_BITBLTBUF, bitbltbuf.U64);
		gif.AD(GIF_A_D_REG_TRXPOS, 0);
		gif.AD(GIF_A_D_REG_TRXREG, trxreg.U64);
		gif.AD(GIF_A_D_REG_TRXDIR, 0); // host to local memory
		gif.Image(data, bytes);
	}

	// SCISSOR over (0, 0) .. (width - 1, height - 1).
	uint64_t ScissorRegValue(uint32_t width, uint32_t height)
	{
		GIFRegSCISSOR scissor;
		scissor.SCAX1 = width - 1;
		scissor.SCAY1 = height - 1;
		return scissor.U64;
	}

	// A flat sprite textured with texel coordinates from (u0, v0) to (u1, v1), in whole texels.
	void TexelSprite(RegisterWriter& w, uint32_t flags, int32_t x, int32_t y, int32_t width, int32_t height,
		uint32_t rgba, uint32_t u0, uint32_t v0, uint32_t u1, uint32_t v1)
	{
		w.Prim(GS_SPRITE, flags | TME | FST);
		w.Color(rgba);
		w.UV16(u0 * 16, v0 * 16);
		w.XYZ(x, y, 0);
		w.UV16(u1 * 16, v1 * 16);
		w.XYZ(x + width, y + height, 0);
	}

	// A grid of blended sprites over stripes of varied colour and alpha: a row for each pair of
	// the first two operands and a column for each pair of the last two, every equation once with
	// colour clamping and once with colours wrapping. A cell holds a sprite of low and one of high
	// source alpha; the fixed factor changes from frame to frame, above 0x80 included.
	// The background of the blend grids: the frame cleared, colours clamped, no PABE, and stripes
	// `height` rows high of colours from `seq` with their alpha cycling through `alphas`.
	template <size_t N>
	void BlendStripes(RegisterWriter& w, SceneState& st, uint32_t frame, Sequence& seq, const uint32_t (&alphas)[N], int32_t height)
	{
		SceneClear(w, st, frame);
		WriteTarget(w, st, 0, true);
		w.Write(GIF_A_D_REG_COLCLAMP, 1);
		w.Write(GIF_A_D_REG_PABE, 0);
		for (int32_t y = 0, i = 0; y < static_cast<int32_t>(HEIGHT); y += height, i++)
			Sprite(w, 0, 0, y, WIDTH, height, (alphas[static_cast<uint32_t>(i) % N] << 24) | (seq.Next() & 0xFFFFFF), 0);
	}

	void AlphaGridScene(GIFPacketBuilder& gif, SceneState& st, uint32_t frame)
	{
		RegisterWriter w;
		// Destination stripes 7 rows high; their alpha runs through 0 .. 0xFF.
		static const uint32_t STRIPE_ALPHA[] = {0x00, 0x20, 0x80, 0x60, 0xC0, 0xFF, 0x40, 0xA0};
		Sequence seq(frame + 31);
		BlendStripes(w, st, frame, seq, STRIPE_ALPHA, 7);

		static const uint32_t FIX[] = {0x40, 0xC0, 0x80, 0x18};
		constexpr int32_t CELL_W = 35, CELL_H = 49;
		for (uint32_t clamp = 0; clamp < 2; clamp++)
		{
			w.Write(GIF_A_D_REG_COLCLAMP, clamp ? 0 : 1);
			for (uint32_t row = 0; row < 9; row++)
			{
				for (uint32_t col = 0; col < 9; col++)
				{
					GIFRegALPHA alpha;
					alpha.A = row / 3;
					alpha.B = row % 3;
					alpha.C = col / 3;
					alpha.D = col % 3;
					alpha.FIX = FIX[(frame + row + col) % std::size(FIX)];
					w.Write(GIF_A_D_REG_ALPHA_1, alpha.U64);
					const int32_t x = static_cast<int32_t>((clamp * 9 + col) * CELL_W) + 5;
					const int32_t y = static_cast<int32_t>(row * CELL_H) + 4;
					const uint32_t rgb = 0x204060u + (seq.Next() & 0xC0C0C0u);
					Sprite(w, ABE, x, y, CELL_W - 4, CELL_H / 2, 0x30000000u | rgb, 0);
					Sprite(w, ABE, x, y + CELL_H / 2, CELL_W - 4, CELL_H / 2 - 4, 0xB0000000u | (rgb ^ 0x808080u), 0);
				}
			}
		}
		w.Write(GIF_A_D_REG_COLCLAMP, 1);
		w.Flush(gif);
	}

	// Indexed textures read through their colour tables at one texel a pixel and at two: 8-bit
	// indices with a table of 32-bit and of 16-bit colours, 4-bit indices with 16-colour tables at
	// two offsets in the table buffer, modulated and blended. The indices and colours change every
	// frame.
	void ClutScene(GIFPacketBuilder& gif, SceneState& st, uint32_t frame)
	{
		RegisterWriter w;
		SceneClear(w, st, frame);
		w.Flush(gif);

		std::vector<uint8_t> indices(TEXTURE_SIZE * TEXTURE_SIZE);
		for (uint32_t y = 0; y < TEXTURE_SIZE; y++)
			for (uint32_t x = 0; x < TEXTURE_SIZE; x++)
				indices[y * TEXTURE_SIZE + x] = static_cast<uint8_t>(((x >> 2) + (y >> 2) * 16 + frame * 5) ^ (x & y & 3));
		UploadBytes(gif, OWN_T8_BLOCK, 2, PSMT8, TEXTURE_SIZE, TEXTURE_SIZE, indices.data(), indices.size());
		std::vector<uint8_t> nibbles(indices.size() / 2);
		for (size_t i = 0; i < nibbles.size(); i++)
			nibbles[i] = static_cast<uint8_t>((indices[2 * i] & 0xF) | ((indices[2 * i + 1] & 0xF) << 4));
		UploadBytes(gif, OWN_T4_BLOCK, 2, PSMT4, TEXTURE_SIZE, TEXTURE_SIZE, nibbles.data(), nibbles.size());

		std::vector<uint32_t> clut32(256);
		std::vector<uint16_t> clut16(256);
		for (uint32_t i = 0; i < 256; i++)
		{
			const uint32_t r = (i * 5 + frame * 16) & 0xFF, g = (255 - i) & 0xFF, b = (i * 11) & 0xFF;
			clut32[i] = ((i & 0xFF) << 24) | (b << 16) | (g << 8) | r;
			clut16[i] = static_cast<uint16_t>((r >> 3) | ((g >> 3) << 5) | ((b >> 3) << 10) | ((i & 1) << 15));
		}
		UploadBytes(gif, OWN_CLUT32_BLOCK, 1, PSMCT32, 16, 16, clut32.data(), clut32.size() * 4);
		UploadBytes(gif, OWN_CLUT16_BLOCK, 1, PSMCT16, 16, 16, clut16.data(), clut16.size() * 2);
		// Two 16-colour tables side by side (8 x 2 colours each).
		std::vector<uint32_t> clut4(32);
		for (uint32_t i = 0; i < 32; i++)
			clut4[i] = 0x80000000u | (((i * 37 + frame * 8) & 0xFF) << 16) | (((i * 13) & 0xFF) << 8) | ((i * 8) & 0xFF);
		UploadBytes(gif, OWN_CLUT4_BLOCK, 1, PSMCT32, 16, 2, clut4.data(), clut4.size() * 4);

		GIFRegCLAMP clamp;
		GIFRegTEX0 t8;
		t8.TBP0 = OWN_T8_BLOCK;
		t8.TBW = 2;
		t8.PSM = PSMT8;
		t8.TW = 6;
		t8.TH = 6;
		t8.TCC = 1;
		t8.TFX = TFX_DECAL;
		t8.CBP = OWN_CLUT32_BLOCK;
		t8.CPSM = PSMCT32;
		t8.CLD = 1;
		WriteTexture(w, t8, Filter(0, 0), clamp);
		TexelSprite(w, 0, 16, 16, 64, 64, 0x80808080u, 0, 0, 64, 64);
		TexelSprite(w, 0, 96, 16, 128, 128, 0x80808080u, 0, 0, 64, 64);
		t8.TFX = TFX_MODULATE;
		WriteTexture(w, t8, Filter(0, 0), clamp);
		TexelSprite(w, 0, 240, 16, 64, 64, 0x80FF8040u, 0, 0, 64, 64);

		// 16-bit table colours; the texture's alpha comes from their top bit through TEXA.
		GIFRegTEXA texa;
		texa.TA0 = 0x20;
		texa.TA1 = 0x90;
		w.Write(GIF_A_D_REG_TEXA, texa.U64);
		t8.TFX = TFX_DECAL;
		t8.CBP = OWN_CLUT16_BLOCK;
		t8.CPSM = PSMCT16;
		WriteTexture(w, t8, Filter(0, 0), clamp);
		TexelSprite(w, 0, 320, 16, 64, 64, 0x80808080u, 0, 0, 64, 64);
		GIFRegALPHA alpha;
		alpha.A = 0;
		alpha.B = 1;
		alpha.C = 0;
		alpha.D = 1;
		w.Write(GIF_A_D_REG_ALPHA_1, alpha.U64);
		TexelSprite(w, ABE, 400, 16, 128, 128, 0x80808080u, 0, 0, 64, 64);

		// 4-bit indices: the first table at offset 0, the second at offset 3 of the table buffer,
		// then the 16-bit table's first colours.
		GIFRegTEX0 t4 = t8;
		t4.TBP0 = OWN_T4_BLOCK;
		t4.PSM = PSMT4;
		t4.CBP = OWN_CLUT4_BLOCK;
		t4.CPSM = PSMCT32;
		t4.CSA = 0;
		WriteTexture(w, t4, Filter(0, 0), clamp);
		TexelSprite(w, 0, 16, 160, 64, 64, 0x80808080u, 0, 0, 64, 64);
		TexelSprite(w, 0, 96, 160, 128, 128, 0x80808080u, 0, 0, 64, 64);
		t4.CBP = OWN_CLUT4_BLOCK + 1;
		t4.CSA = 3;
		WriteTexture(w, t4, Filter(0, 0), clamp);
		TexelSprite(w, 0, 240, 160, 64, 64, 0x80808080u, 0, 0, 64, 64);
		t4.CBP = OWN_CLUT16_BLOCK;
		t4.CPSM = PSMCT16;
		t4.CSA = 0;
		t4.TFX = TFX_MODULATE;
		WriteTexture(w, t4, Filter(0, 0), clamp);
		TexelSprite(w, 0, 320, 160, 64, 64, 0x8040A0FFu, 0, 0, 64, 64);
		// Part of the texture, repeated: 32 x 16 texels over 128 x 64 pixels.
		t4.TFX = TFX_DECAL;
		WriteTexture(w, t4, Filter(0, 0), clamp);
		TexelSprite(w, 0, 16, 320, 128, 64, 0x80808080u, 8, 8, 40, 24);
		w.Write(GIF_A_D_REG_TEXA, 0);
		w.Flush(gif);
	}

	// Points on a grid, line lists of every slope, flat and shaded, a shaded line strip and
	// blended lines of slopes between 1/2 and 1; all move a little from frame to frame.
	void PointsLinesScene(GIFPacketBuilder& gif, SceneState& st, uint32_t frame)
	{
		RegisterWriter w;
		SceneClear(w, st, frame);
		WriteTarget(w, st, 0, true);
		Sequence seq(frame + 7);
		const int32_t shift = static_cast<int32_t>(frame % 8);

		w.Prim(GS_POINTLIST, 0);
		for (int32_t y = 8; y < 120; y += 6)
			for (int32_t x = 8 + shift; x < 632; x += 6)
			{
				w.Color(0x80000000u | (seq.Next() & 0xFFFFFF));
				w.XYZ(x, y, 0);
			}

		// A fan of lines around two centres: flat, then shaded.
		for (int32_t pass = 0; pass < 2; pass++)
		{
			const int32_t cx = 160 + pass * 320, cy = 230;
			w.Prim(GS_LINELIST, pass ? IIP : 0);
			for (int32_t i = 0; i < 24; i++)
			{
				static const int32_t DX[24] = {100, 97, 87, 71, 50, 26, 0, -26, -50, -71, -87, -97, -100, -97, -87,
					-71, -50, -26, 0, 26, 50, 71, 87, 97};
				static const int32_t DY[24] = {0, 26, 50, 71, 87, 97, 100, 97, 87, 71, 50, 26, 0, -26, -50, -71, -87,
					-97, -100, -97, -87, -71, -50, -26};
				w.Color(0x80000000u | (seq.Next() & 0xFFFFFF));
				w.XYZ(cx + DX[i] / 8, cy + DY[i] / 8, 0);
				w.Color(0x80000000u | (seq.Next() & 0xFFFFFF));
				w.XYZ(cx + DX[i] + shift, cy + DY[i], 0);
			}
		}

		// A zigzag line strip, shaded.
		w.Prim(GS_LINESTRIP, IIP);
		for (int32_t i = 0; i < 40; i++)
		{
			w.Color(0x80000000u | (seq.Next() & 0xFFFFFF));
			w.XYZ(10 + i * 15 + shift, 360 + ((i & 1) ? 40 : 0) + (i % 5) * 3, 0);
		}

		// Half-transparent lines over a bright band.
		Sprite(w, 0, 0, 412, WIDTH, 30, 0x80E0E0E0u, 0);
		GIFRegALPHA alpha;
		alpha.A = 0;
		alpha.B = 1;
		alpha.C = 0;
		alpha.D = 1;
		w.Write(GIF_A_D_REG_ALPHA_1, alpha.U64);
		w.Prim(GS_LINELIST, ABE);
		for (int32_t i = 0; i < 30; i++)
		{
			w.Color(0x40000000u | (seq.Next() & 0xFFFFFF));
			w.XYZ(10 + i * 20, 406, 0);
			w.XYZ(31 + i * 20 + i % 9 + shift, 446, 0);
		}
		w.Flush(gif);
	}

	// Drawing into an off-screen buffer and reading it back as a texture: the buffer is cleared
	// and drawn into (shaded triangles, a sprite), then drawn onto the displayed buffer at one and
	// at two pixels a texel, modulated, blended, and in part; then drawn into again and read once
	// more, so that the second read must see the second drawing.
	void RenderTextureScene(GIFPacketBuilder& gif, SceneState& st, uint32_t frame)
	{
		RegisterWriter w;
		SceneClear(w, st, frame);

		GIFRegFRAME off;
		off.FBP = OFFSCREEN_PAGE;
		off.FBW = OFFSCREEN_SIZE / 64;
		off.PSM = PSMCT32;
		GIFRegZBUF zbuf;
		zbuf.ZBP = DEPTH_PAGE;
		zbuf.PSM = st.zpsm;
		zbuf.ZMSK = 1;
		const auto to_offscreen = [&] {
			w.Write(GIF_A_D_REG_FRAME_1, off.U64);
			w.Write(GIF_A_D_REG_ZBUF_1, zbuf.U64);
			w.Write(GIF_A_D_REG_SCISSOR_1, ScissorRegValue(OFFSCREEN_SIZE, OFFSCREEN_SIZE));
		};
		const auto to_display = [&] {
			WriteTarget(w, st, 0, true);
			w.Write(GIF_A_D_REG_SCISSOR_1, ScissorRegValue(WIDTH, HEIGHT));
		};

		Sequence seq(frame + 3);
		to_offscreen();
		Sprite(w, 0, 0, 0, OFFSCREEN_SIZE, OFFSCREEN_SIZE, 0x80000000u | ((frame * 24) & 0xFF) << 8 | 0x300010u, 0);
		w.Prim(GS_TRIANGLELIST, IIP);
		for (int32_t t = 0; t < 6; t++)
			for (int v = 0; v < 3; v++)
			{
				w.Color(0x80000000u | (seq.Next() & 0xFFFFFF));
				w.XYZ(seq.Range(-16, 144), seq.Range(-16, 144), 0);
			}
		Sprite(w, 0, 40 + static_cast<int32_t>(frame % 16), 48, 48, 32, 0x80F0F0F0u, 0);

		GIFRegTEX0 tex0;
		tex0.TBP0 = OFFSCREEN_PAGE * 32;
		tex0.TBW = OFFSCREEN_SIZE / 64;
		tex0.PSM = PSMCT32;
		tex0.TW = 7;
		tex0.TH = 7;
		tex0.TCC = 1;
		tex0.TFX = TFX_DECAL;
		GIFRegCLAMP clamp;
		to_display();
		WriteTexture(w, tex0, Filter(0, 0), clamp);
		TexelSprite(w, 0, 16, 16, 128, 128, 0x80808080u, 0, 0, 128, 128);
		TexelSprite(w, 0, 160, 16, 256, 256, 0x80808080u, 0, 0, 128, 128);
		TexelSprite(w, 0, 432, 16, 64, 64, 0x80808080u, 32, 32, 96, 96);
		tex0.TFX = TFX_MODULATE;
		WriteTexture(w, tex0, Filter(0, 0), clamp);
		TexelSprite(w, 0, 16, 160, 128, 128, 0x8040C0FFu, 0, 0, 128, 128);
		GIFRegALPHA alpha;
		alpha.A = 0;
		alpha.B = 1;
		alpha.C = 2;
		alpha.D = 1;
		alpha.FIX = 0x50;
		w.Write(GIF_A_D_REG_ALPHA_1, alpha.U64);
		TexelSprite(w, ABE, 100, 200, 128, 128, 0x80808080u, 0, 0, 128, 128);

		// Drawn into again, then read again.
		to_offscreen();
		w.Prim(GS_TRIANGLELIST, IIP);
		for (int v = 0; v < 3; v++)
		{
			w.Color(0x80000000u | (seq.Next() & 0xFFFFFF));
			w.XYZ(seq.Range(0, 128), seq.Range(0, 128), 0);
		}
		Sprite(w, 0, 8, 88 - static_cast<int32_t>(frame % 16), 112, 12, 0x80FF2020u, 0);
		to_display();
		tex0.TFX = TFX_DECAL;
		WriteTexture(w, tex0, Filter(0, 0), clamp);
		TexelSprite(w, 0, 432, 300, 128, 128, 0x80808080u, 0, 0, 128, 128);
		w.Flush(gif);
	}

	// --- Read-back: local-to-host reads of areas the GS drew, and a CLUT loaded from one ----------

	// A palette of its own, one page after the palette scene's.
	constexpr uint32_t READBACK_PALETTE_BLOCK = CLUT_BLOCK + 32;

	// A local-to-host transfer of width x height pixels at (x, y) of the buffer: the packet so far
	// ends here and the dump reads the transfer's data before the rest of it.
	void ReadToHost(RegisterWriter& w, GIFPacketBuilder& gif, SceneState& st, uint32_t block, uint32_t bw, uint32_t psm,
		uint32_t x, uint32_t y, uint32_t width, uint32_t height)
	{
		GIFRegBITBLTBUF bitbltbuf;
		bitbltbuf.SBP = block;
		bitbltbuf.SBW = bw;
		bitbltbuf.SPSM = psm;
		GIFRegTRXPOS trxpos;
		trxpos.SSAX = x;
		trxpos.SSAY = y;
		GIFRegTRXREG trxreg;
		trxreg.RRW = width;
		trxreg.RRH = height;
		w.Write(GIF_A_D_REG_BITBLTBUF, bitbltbuf.U64);
		w.Write(GIF_A_D_REG_TRXPOS, trxpos.U64);
		w.Write(GIF_A_D_REG_TRXREG, trxreg.U64);
		w.Write(GIF_A_D_REG_TRXDIR, TRXDIR_LOCAL_TO_HOST);
		w.Flush(gif, true);
		st.reads.emplace_back(gif.Data().size(), width * height * 4 / 16);
	}

	void ReadbackScene(GIFPacketBuilder& gif, SceneState& st, uint32_t frame)
	{
		RegisterWriter w;
		SceneClear(w, st, frame);
		Sequence seq(frame + 77);
		Triangles(w, seq, 4, 0, 0, 0);

		// A 16 x 16 palette drawn by the GS into a buffer of its own (depth left alone), then read
		// back by the host.
		GIFRegFRAME palette;
		palette.FBP = READBACK_PALETTE_BLOCK / 32;
		palette.FBW = 1;
		palette.PSM = PSMCT32;
		GIFRegZBUF zbuf;
		zbuf.ZBP = DEPTH_PAGE;
		zbuf.PSM = st.zpsm;
		zbuf.ZMSK = 1;
		w.Write(GIF_A_D_REG_FRAME_1, palette.U64);
		w.Write(GIF_A_D_REG_ZBUF_1, zbuf.U64);
		for (uint32_t y = 0; y < 16; y++)
		{
			const uint32_t left = 0x80000000u | ((y * 16) << 16) | (((frame * 40 + y * 9) & 0xFF) << 8) | 0xF0u;
			const uint32_t right = 0x40000000u | (((255 - y * 12) & 0xFF) << 16) | 0xC000u | ((y * 15 + frame * 8) & 0xFF);
			Sprite(w, 0, 0, static_cast<int32_t>(y), 8, 1, left, 0);
			Sprite(w, 0, 8, static_cast<int32_t>(y), 8, 1, right, 0);
		}
		ReadToHost(w, gif, st, READBACK_PALETTE_BLOCK, 1, PSMCT32, 0, 0, 16, 16);

		// An 8-bit texture drawn into the frame through that palette, loaded from local memory.
		std::vector<uint8_t> indices(TEXTURE_SIZE * TEXTURE_SIZE);
		for (uint32_t y = 0; y < TEXTURE_SIZE; y++)
			for (uint32_t x = 0; x < TEXTURE_SIZE; x++)
				indices[y * TEXTURE_SIZE + x] = static_cast<uint8_t>(((y / 4) << 4) | (x / 4));
		Upload(gif, T8_BLOCK, PSMT8, TEXTURE_SIZE, TEXTURE_SIZE, indices.data());
		WriteTarget(w, st);
		GIFRegTEX0 tex0;
		tex0.TBP0 = T8_BLOCK;
		tex0.TBW = 1;
		tex0.PSM = PSMT8;
		tex0.TW = 6;
		tex0.TH = 6;
		tex0.TCC = 1;
		tex0.TFX = TFX_DECAL;
		tex0.CBP = READBACK_PALETTE_BLOCK;
		tex0.CPSM = PSMCT32;
		tex0.CLD = 1;
		WriteTexture(w, tex0, Filter(0, 0), GIFRegCLAMP{});
		Sprite(w, TME | FST, 32 + static_cast<int32_t>(frame * 8), 40, 256, 256, 0x80808080u, 0);
		w.Flush(gif);

		// A part of the frame the draws covered, read back by the host.
		ReadToHost(w, gif, st, 0, WIDTH / 64, PSMCT32, 64, 64, 64, 32);
	}

	// Local-to-local moves of drawn areas: inside the displayed buffer (apart and overlapping),
	// page by page with consecutive base pointers from a buffer drawn off screen into it, and whole
	// pages between two buffers of width 1, the second then drawn on screen as a texture.
	constexpr uint32_t MOVES_BUFFER_PAGE = 360; // 640 x 64 pixels, 20 pages, off screen
	constexpr uint32_t MOVES_NARROW_PAGE = 400; // two buffers of 64 x 64 pixels and width 1

	void MovesLocalMove(GIFPacketBuilder& gif, uint32_t sbp, uint32_t sbw, uint32_t sx, uint32_t sy, uint32_t dbp,
		uint32_t dbw, uint32_t dx, uint32_t dy, uint32_t width, uint32_t height)
	{
		GIFRegBITBLTBUF bitbltbuf;
		bitbltbuf.SBP = sbp;
		bitbltbuf.SBW = sbw;
		bitbltbuf.SPSM = PSMCT32;
		bitbltbuf.DBP = dbp;
		bitbltbuf.DBW = dbw;
		bitbltbuf.DPSM = PSMCT32;
		GIFRegTRXPOS trxpos;
		trxpos.SSAX = sx;
		trxpos.SSAY = sy;
		trxpos.DSAX = dx;
		trxpos.DSAY = dy;
		GIFRegTRXREG trxreg;
		trxreg.RRW = width;
		trxreg.RRH = height;
		gif.Tag(4, false, 0, {GIF_REG_A_D});
		gif.AD(GIF_A_D_REG_BITBLTBUF, bitbltbuf.U64);
		gif.AD(GIF_A_D_REG_TRXPOS, trxpos.U64);
		gif.AD(GIF_A_D_REG_TRXREG, trxreg.U64);
		gif.AD(GIF_A_D_REG_TRXDIR, 2); // local to local memory
	}

	void MovesScene(GIFPacketBuilder& gif, SceneState& st, uint32_t frame)
	{
		RegisterWriter w;
		SceneClear(w, st, frame);
		WriteTarget(w, st, 0, true);
		WriteTest(w, ZTST_ALWAYS);

		// A grid of flat sprites over the displayed buffer.
		Sequence seq(frame + 11);
		for (int32_t y = 0; y < static_cast<int32_t>(HEIGHT); y += 56)
			for (int32_t x = 0; x < static_cast<int32_t>(WIDTH); x += 40)
				Sprite(w, 0, x, y, 40, 56, 0x80000000u | (seq.Next() & 0xFFFFFF), 0);

		// The off-screen buffer: vertical bands of colour.
		GIFRegFRAME off_screen;
		off_screen.FBP = MOVES_BUFFER_PAGE;
		off_screen.FBW = WIDTH / 64;
		off_screen.PSM = PSMCT32;
		w.Write(GIF_A_D_REG_FRAME_1, off_screen.U64);
		for (int32_t x = 0; x < static_cast<int32_t>(WIDTH); x += 16)
		{
			const uint32_t v = static_cast<uint32_t>(x) * 255 / WIDTH;
			Sprite(w, 0, x, 0, 16, 64, 0x80000000u | ((255 - v) << 16) | ((frame * 40) & 0xFF) << 8 | v, 0);
		}
		w.Flush(gif);

		const uint32_t shift = (frame * 8) % 64;
		// Apart, and overlapping up and to the left.
		MovesLocalMove(gif, 0, WIDTH / 64, 32 + shift, 32, 0, WIDTH / 64, 400, 40 + shift, 96, 64);
		MovesLocalMove(gif, 0, WIDTH / 64, 100, 200, 0, WIDTH / 64, 80 - shift / 2, 180, 128, 96);
		// Five pages of the off-screen buffer into the top row of pages, one page per move.
		for (uint32_t k = 0; k < 5; k++)
			MovesLocalMove(gif, MOVES_BUFFER_PAGE * 32 + 32 * k, WIDTH / 64, 0, 0, 32 * k, WIDTH / 64, 0, 0, 64, 32);

		// Two pages of a buffer of width 1 moved at once into another one, which is then drawn on
		// screen as a texture.
		GIFRegFRAME narrow;
		narrow.FBW = 1;
		narrow.PSM = PSMCT32;
		narrow.FBP = MOVES_NARROW_PAGE + 2;
		w.Write(GIF_A_D_REG_FRAME_1, narrow.U64);
		Sprite(w, 0, 0, 0, 64, 64, 0x80202020u, 0);
		narrow.FBP = MOVES_NARROW_PAGE;
		w.Write(GIF_A_D_REG_FRAME_1, narrow.U64);
		for (int32_t y = 0; y < 64; y += 8)
			Sprite(w, 0, 0, y, 64, 8, 0x80000000u | (seq.Next() & 0xFFFFFF), 0);
		w.Flush(gif);
		MovesLocalMove(gif, MOVES_NARROW_PAGE * 32, 1, 0, 0, (MOVES_NARROW_PAGE + 2) * 32, 1, 0, 0, 64, 64);

		WriteTarget(w, st, 0, true);
		GIFRegTEX0 tex0 = Texture32(TFX_DECAL, true);
		tex0.TBP0 = (MOVES_NARROW_PAGE + 2) * 32;
		GIFRegCLAMP clamp;
		WriteTexture(w, tex0, Filter(0, 0), clamp);
		Sprite(w, TME | FST, 480 + static_cast<int32_t>(shift), 300, 64, 64, 0x80808080u, 0);
		w.Flush(gif);
	}

	// --- Buffers read in another pixel size, the display read past the frame, depth over colour ---

	// Their buffers, on pages of their own near the end of local memory.
	constexpr uint32_t RESIZE32_PAGE = 448; // 64 x 64 pixels of PSMCT32, two pages
	constexpr uint32_t RESIZE16_PAGE = 450; // 64 x 64 pixels of PSMCT16, one page
	// Where they are drawn on screen: four sprites 128 pixels wide in one row.
	constexpr int32_t RESIZE_ROW = 64;
	constexpr int32_t RESIZE_COLUMNS[4] = {32, 176, 320, 464};

	// Two small buffers drawn off screen, one in PSMCT32 and one in PSMCT16, each then drawn on
	// screen at two pixels a texel as a texture at its base, first in its own format and then in the
	// other pixel size: the 32-bit one as a 64 x 64 PSMCT16 texture, the 16-bit one's page as a
	// 64 x 32 PSMCT32 texture (beside its top half in PSMCT16).
	void ResizeReadScene(GIFPacketBuilder& gif, SceneState& st, uint32_t frame)
	{
		RegisterWriter w;
		SceneClear(w, st, frame);

		GIFRegZBUF zbuf;
		zbuf.ZBP = DEPTH_PAGE;
		zbuf.PSM = st.zpsm;
		zbuf.ZMSK = 1;
		const auto to_buffer = [&](uint32_t page, uint32_t psm) {
			GIFRegFRAME buffer;
			buffer.FBP = page;
			buffer.FBW = 1;
			buffer.PSM = psm;
			w.Write(GIF_A_D_REG_FRAME_1, buffer.U64);
			w.Write(GIF_A_D_REG_ZBUF_1, zbuf.U64);
			w.Write(GIF_A_D_REG_SCISSOR_1, ScissorRegValue(64, 64));
		};
		const auto bands = [&](uint32_t seed) {
			Sequence seq(frame * 5 + seed);
			Sprite(w, 0, 0, 0, 64, 64, 0x80000000u | (seq.Next() & 0xFFFFFF), 0);
			for (int32_t y = 0; y < 64; y += 8)
				Sprite(w, 0, (y * 3) % 40, y, 24, 8, 0x80000000u | (seq.Next() & 0xFFFFFF), 0);
			w.Prim(GS_TRIANGLELIST, IIP);
			for (int v = 0; v < 3; v++)
			{
				w.Color(0x80000000u | (seq.Next() & 0xFFFFFF));
				w.XYZ(seq.Range(0, 64), seq.Range(0, 64), 0);
			}
		};
		to_buffer(RESIZE32_PAGE, PSMCT32);
		bands(1);
		to_buffer(RESIZE16_PAGE, PSMCT16);
		bands(2);

		WriteTarget(w, st, 0, true);
		w.Write(GIF_A_D_REG_SCISSOR_1, ScissorRegValue(WIDTH, HEIGHT));
		GIFRegTEXA texa;
		texa.TA0 = 0x80;
		texa.TA1 = 0x80;
		w.Write(GIF_A_D_REG_TEXA, texa.U64);
		GIFRegTEX0 tex0;
		tex0.TBW = 1;
		tex0.TW = 6;
		tex0.TCC = 1;
		tex0.TFX = TFX_DECAL;
		const auto draw = [&](uint32_t page, uint32_t psm, int32_t x, uint32_t rows) {
			tex0.TBP0 = page * 32;
			tex0.PSM = psm;
			tex0.TH = rows == 64 ? 6 : 5;
			WriteTexture(w, tex0, Filter(0, 0), GIFRegCLAMP{});
			TexelSprite(w, 0, x, RESIZE_ROW, 128, static_cast<int32_t>(rows) * 2, 0x80808080u, 0, 0, 64, rows);
		};
		// Side by side in one row: each buffer in its own format, then in the other.
		draw(RESIZE32_PAGE, PSMCT32, RESIZE_COLUMNS[0], 64);
		draw(RESIZE32_PAGE, PSMCT16, RESIZE_COLUMNS[1], 64);
		draw(RESIZE16_PAGE, PSMCT16, RESIZE_COLUMNS[2], 32);
		draw(RESIZE16_PAGE, PSMCT32, RESIZE_COLUMNS[3], 32);
		w.Flush(gif);
	}

	// 24 rows of a pattern written by a transfer just below the frame: on the pages of the depth
	// buffer, where a display that starts 24 rows down the frame buffer (DBY) reads its last rows.
	void UploadBelowFrame(GIFPacketBuilder& gif, uint32_t frame)
	{
		std::vector<uint32_t> below(WIDTH * 24);
		for (uint32_t y = 0; y < 24; y++)
			for (uint32_t x = 0; x < WIDTH; x++)
				below[y * WIDTH + x] = 0x80000000u | ((x * 255 / WIDTH) << 16) | ((y * 10 + frame * 30) & 0xFF) << 8 | 0x40u;
		GIFRegBITBLTBUF bitbltbuf;
		bitbltbuf.DBP = 0;
		bitbltbuf.DBW = WIDTH / 64;
		bitbltbuf.DPSM = PSMCT32;
		GIFRegTRXPOS trxpos;
		trxpos.DSAY = HEIGHT;
		GIFRegTRXREG trxreg;
		trxreg.RRW = WIDTH;
		trxreg.RRH = 24;
		gif.Tag(4, false, 0, {GIF_REG_A_D});
		gif.AD(GIF_A_D_REG_BITBLTBUF, bitbltbuf.U64);
		gif.AD(GIF_A_D_REG_TRXPOS, trxpos.U64);
		gif.AD(GIF_A_D_REG_TRXREG, trxreg.U64);
		gif.AD(GIF_A_D_REG_TRXDIR, 0);
		gif.Image(below.data(), below.size() * 4);
	}

	// The display starts 24 rows down the frame buffer, so that its last rows are read from below
	// the drawn frame: bands of sprites in the frame, and below it an area a transfer wrote.
	void DrawFrameAndAreaBelow(GIFPacketBuilder& gif, RegisterWriter& w, SceneState& st, uint32_t frame, Sequence& seq)
	{
		st.dby = 24;
		SceneClear(w, st, frame);
		WriteTarget(w, st, 0, true);
		for (int32_t y = 0; y < static_cast<int32_t>(HEIGHT); y += 64)
			Sprite(w, 0, 0, y, WIDTH, 32, 0x80000000u | (seq.Next() & 0xFFFFFF), 0);
		w.Flush(gif);
		UploadBelowFrame(gif, frame);
	}

	void DisplayBelowScene(GIFPacketBuilder& gif, SceneState& st, uint32_t frame)
	{
		RegisterWriter w;
		Sequence seq(frame + 21);
		DrawFrameAndAreaBelow(gif, w, st, frame, seq);
	}

	// As above, and then triangles in the left half of the frame's top rows write their depth into
	// the area below the frame that the display reads.
	void DepthBelowScene(GIFPacketBuilder& gif, SceneState& st, uint32_t frame)
	{
		RegisterWriter w;
		Sequence seq(frame + 41);
		DrawFrameAndAreaBelow(gif, w, st, frame, seq);
		WriteTarget(w, st);
		WriteTest(w, ZTST_ALWAYS);
		w.Write(GIF_A_D_REG_SCISSOR_1, ScissorRegValue(WIDTH / 2, HEIGHT));
		w.Prim(GS_TRIANGLELIST, IIP);
		for (int32_t t = 0; t < 6; t++)
			for (int v = 0; v < 3; v++)
			{
				w.Color(0x80000000u | (seq.Next() & 0xFFFFFF));
				w.XYZ(seq.Range(-40, WIDTH / 2 + 40), seq.Range(-8, 40), 0x400000 + (seq.Next() & 0xFFFFF));
			}
		w.Write(GIF_A_D_REG_SCISSOR_1, ScissorRegValue(WIDTH, HEIGHT));
		w.Flush(gif);
	}

	// The display starts 32 columns into the frame buffer, so that its right edge reads past the
	// buffer's width.
	void DisplayRightScene(GIFPacketBuilder& gif, SceneState& st, uint32_t frame)
	{
		st.dbx = 32;
		RegisterWriter w;
		SceneClear(w, st, frame);
		WriteTarget(w, st, 0, true);
		Sequence seq(frame + 23);
		for (int32_t x = 0; x < static_cast<int32_t>(WIDTH); x += 64)
			Sprite(w, 0, x, 0, 32, HEIGHT, 0x80000000u | (seq.Next() & 0xFFFFFF), 0);
		w.Flush(gif);
	}

	// A depth buffer that starts 320 rows down the colour buffer: triangles in the top rows write
	// their depth over the colour buffer's bottom rows.
	void DepthOverColourScene(GIFPacketBuilder& gif, SceneState& st, uint32_t frame)
	{
		RegisterWriter w;
		SceneClear(w, st, frame);
		GIFRegFRAME fb;
		fb.FBW = WIDTH / 64;
		fb.PSM = st.fpsm;
		GIFRegZBUF zbuf;
		zbuf.ZBP = (WIDTH / 64) * (320 / 32);
		zbuf.PSM = PSMZ32;
		w.Write(GIF_A_D_REG_FRAME_1, fb.U64);
		w.Write(GIF_A_D_REG_ZBUF_1, zbuf.U64);
		w.Write(GIF_A_D_REG_SCISSOR_1, ScissorRegValue(WIDTH, 96));
		WriteTest(w, ZTST_ALWAYS);
		Sequence seq(frame + 31);
		w.Prim(GS_TRIANGLELIST, IIP);
		for (int32_t t = 0; t < 6; t++)
			for (int v = 0; v < 3; v++)
			{
				w.Color(0x80000000u | (seq.Next() & 0xFFFFFF));
				w.XYZ(seq.Range(0, WIDTH), seq.Range(0, 96), seq.Next() & 0xFFFFFF);
			}
		w.Write(GIF_A_D_REG_SCISSOR_1, ScissorRegValue(WIDTH, HEIGHT));
		w.Flush(gif);
	}

	// --- Palettes drawn by the GS: CLUTs loaded from areas that draws wrote ------------------------

	// Pages of their own: the 8-bit and 4-bit index textures, then one page per palette.
	constexpr uint32_t DRAWN_CLUT_PAGE = 456; // after the buffers of the scenes above
	constexpr uint32_t DRAWN_CLUT_T8_BLOCK = DRAWN_CLUT_PAGE * 32;
	constexpr uint32_t DRAWN_CLUT_T4_BLOCK = (DRAWN_CLUT_PAGE + 1) * 32;
	constexpr uint32_t DRAWN_CLUT_SPRITES_PAGE = DRAWN_CLUT_PAGE + 2; // 16 x 16, 32-bit, sprites
	constexpr uint32_t DRAWN_CLUT_GOURAUD_PAGE = DRAWN_CLUT_PAGE + 3; // 16 x 16, 32-bit, a shaded quad
	constexpr uint32_t DRAWN_CLUT_SMALL_PAGE = DRAWN_CLUT_PAGE + 4; // 8 x 2, 32-bit, for 4-bit indices
	constexpr uint32_t DRAWN_CLUT_16_PAGE = DRAWN_CLUT_PAGE + 5; // 16 x 16, 16-bit
	constexpr uint32_t DRAWN_CLUT_SAMPLED_PAGE = DRAWN_CLUT_PAGE + 6; // sampled as a texture first
	constexpr uint32_t DRAWN_CLUT_LATER_PAGE = DRAWN_CLUT_PAGE + 7; // drawn at the end of a frame

	// Points the frame at a palette buffer of width 1 in `psm`, depth left alone.
	void DrawnClutTarget(RegisterWriter& w, const SceneState& st, uint32_t page, uint32_t psm)
	{
		GIFRegFRAME frame;
		frame.FBP = page;
		frame.FBW = 1;
		frame.PSM = psm;
		GIFRegZBUF zbuf;
		zbuf.ZBP = DEPTH_PAGE;
		zbuf.PSM = st.zpsm;
		zbuf.ZMSK = 1;
		w.Write(GIF_A_D_REG_FRAME_1, frame.U64);
		w.Write(GIF_A_D_REG_ZBUF_1, zbuf.U64);
	}

	// A palette of width x height colours drawn as rows of flat sprites, eight colours a row.
	void DrawnClutRows(RegisterWriter& w, uint32_t frame, int32_t width, int32_t height, uint32_t seed)
	{
		const int32_t step = width / 8;
		for (int32_t y = 0; y < height; y++)
			for (int32_t x = 0; x < width; x += step)
			{
				const uint32_t k = static_cast<uint32_t>(y * 8 + x / step) * 13 + seed;
				const uint32_t a = (x / step) & 1 ? 0x40u : 0x80u;
				const uint32_t rgba = (a << 24) | (((k * 3 + frame * 24) & 0xFF) << 16) |
									  (((255 - k) & 0xFF) << 8) | ((k * 7 + frame * 40) & 0xFF);
				Sprite(w, 0, x, y, step, 1, rgba, 0);
			}
	}

	// A palettised 64 x 64 texture drawn twice its size at (x, y), its CLUT loaded from `clut_page`.
	void DrawnClutUse(RegisterWriter& w, const SceneState& st, uint32_t psm, uint32_t clut_page, uint32_t cpsm,
		int32_t x, int32_t y)
	{
		WriteTarget(w, st, 0, true);
		GIFRegTEX0 tex0;
		tex0.TBP0 = psm == PSMT4 ? DRAWN_CLUT_T4_BLOCK : DRAWN_CLUT_T8_BLOCK;
		tex0.TBW = 2;
		tex0.PSM = psm;
		tex0.TW = 6;
		tex0.TH = 6;
		tex0.TCC = 1;
		tex0.TFX = TFX_DECAL;
		tex0.CBP = clut_page * 32;
		tex0.CPSM = cpsm;
		tex0.CLD = 1;
		WriteTexture(w, tex0, Filter(0, 0), GIFRegCLAMP{});
		TexelSprite(w, 0, x, y, 128, 128, 0x80808080u, 0, 0, 64, 64);
	}

	// Palettes that draws write and TEX0 then loads (CLD 1) without the host reading them first:
	// rows of sprites, a Gouraud quad, an 8 x 2 table for 4-bit indices and a 16-bit table, each
	// used in the frame that drew it; one sampled as a texture before it is loaded; and one drawn
	// at the end of a frame and loaded in the next.
	void DrawnClutScene(GIFPacketBuilder& gif, SceneState& st, uint32_t frame)
	{
		RegisterWriter w;
		SceneClear(w, st, frame);
		w.Flush(gif);

		std::vector<uint8_t> indices(TEXTURE_SIZE * TEXTURE_SIZE);
		for (uint32_t y = 0; y < TEXTURE_SIZE; y++)
			for (uint32_t x = 0; x < TEXTURE_SIZE; x++)
				indices[y * TEXTURE_SIZE + x] = static_cast<uint8_t>((y / 4) * 16 + x / 4 + frame * 3);
		UploadBytes(gif, DRAWN_CLUT_T8_BLOCK, 2, PSMT8, TEXTURE_SIZE, TEXTURE_SIZE, indices.data(), indices.size());
		std::vector<uint8_t> nibbles(indices.size() / 2);
		for (size_t i = 0; i < nibbles.size(); i++)
		{
			const uint32_t x = static_cast<uint32_t>(2 * i) % TEXTURE_SIZE, y = static_cast<uint32_t>(2 * i) / TEXTURE_SIZE;
			const uint32_t a = (x / 8 + y / 16 * 8) & 15, b = ((x + 1) / 8 + y / 16 * 8) & 15;
			nibbles[i] = static_cast<uint8_t>(a | (b << 4));
		}
		UploadBytes(gif, DRAWN_CLUT_T4_BLOCK, 2, PSMT4, TEXTURE_SIZE, TEXTURE_SIZE, nibbles.data(), nibbles.size());

		// The palette the previous frame drew at its end.
		DrawnClutUse(w, st, PSMT8, DRAWN_CLUT_LATER_PAGE, PSMCT32, 16, 304);

		// Rows of sprites.
		DrawnClutTarget(w, st, DRAWN_CLUT_SPRITES_PAGE, PSMCT32);
		DrawnClutRows(w, frame, 16, 16, 0);
		DrawnClutUse(w, st, PSMT8, DRAWN_CLUT_SPRITES_PAGE, PSMCT32, 16, 16);

		// A Gouraud quad of two triangles.
		DrawnClutTarget(w, st, DRAWN_CLUT_GOURAUD_PAGE, PSMCT32);
		w.Prim(GS_TRIANGLESTRIP, IIP);
		w.Color(0x80000000u | ((frame * 32) & 0xFF) << 8 | 0x2010F0u);
		w.XYZ(0, 0, 0);
		w.Color(0x6000F020u);
		w.XYZ(16, 0, 0);
		w.Color(0x20F02000u | ((frame * 16) & 0xFF));
		w.XYZ(0, 16, 0);
		w.Color(0x80C0C0C0u);
		w.XYZ(16, 16, 0);
		DrawnClutUse(w, st, PSMT8, DRAWN_CLUT_GOURAUD_PAGE, PSMCT32, 160, 16);

		// 8 x 2 colours for 4-bit indices.
		DrawnClutTarget(w, st, DRAWN_CLUT_SMALL_PAGE, PSMCT32);
		DrawnClutRows(w, frame, 8, 2, 5);
		DrawnClutUse(w, st, PSMT4, DRAWN_CLUT_SMALL_PAGE, PSMCT32, 304, 16);

		// 16-bit colours, used by 8-bit and by 4-bit indices.
		DrawnClutTarget(w, st, DRAWN_CLUT_16_PAGE, PSMCT16);
		DrawnClutRows(w, frame, 16, 16, 9);
		DrawnClutUse(w, st, PSMT8, DRAWN_CLUT_16_PAGE, PSMCT16, 448, 16);
		DrawnClutUse(w, st, PSMT4, DRAWN_CLUT_16_PAGE, PSMCT16, 448, 160);

		// Drawn, shown as a 32-bit texture four times its size, then loaded.
		DrawnClutTarget(w, st, DRAWN_CLUT_SAMPLED_PAGE, PSMCT32);
		DrawnClutRows(w, frame, 16, 16, 13);
		WriteTarget(w, st, 0, true);
		GIFRegTEX0 view;
		view.TBP0 = DRAWN_CLUT_SAMPLED_PAGE * 32;
		view.TBW = 1;
		view.PSM = PSMCT32;
		view.TW = 4;
		view.TH = 4;
		view.TCC = 1;
		view.TFX = TFX_DECAL;
		WriteTexture(w, view, Filter(0, 0), GIFRegCLAMP{});
		TexelSprite(w, 0, 16, 160, 64, 64, 0x80808080u, 0, 0, 16, 16);
		DrawnClutUse(w, st, PSMT8, DRAWN_CLUT_SAMPLED_PAGE, PSMCT32, 160, 160);

		// For the next frame.
		DrawnClutTarget(w, st, DRAWN_CLUT_LATER_PAGE, PSMCT32);
		DrawnClutRows(w, frame + 1, 16, 16, 21);
		WriteTarget(w, st, 0, true);
		w.Flush(gif);
	}

	// Blending limited to source alphas with bit 7 set (PABE): every equation, with colours clamped
	// and wrapping, over stripes of varied colour and alpha. Each cell is one draw of three sprites,
	// of source alpha 0x40, 0x80 and 0xE0, so that every draw holds pixels that blend and pixels that
	// do not; the fixed factor changes from frame to frame, 0x80 included.
	void PabeScene(GIFPacketBuilder& gif, SceneState& st, uint32_t frame)
	{
		RegisterWriter w;
		static const uint32_t STRIPE_ALPHA[] = {0x10, 0x80, 0x50, 0xC8, 0x00, 0xFF, 0x7F, 0x30};
		Sequence seq(frame + 57);
		BlendStripes(w, st, frame, seq, STRIPE_ALPHA, 6);

		w.Write(GIF_A_D_REG_PABE, 1);
		static const uint32_t FIX[] = {0x50, 0xC0, 0x20, 0x80};
		static const uint32_t SOURCE_ALPHA[] = {0x40, 0x80, 0xE0};
		constexpr int32_t CELL_W = 35, CELL_H = 49, PART_H = 15;
		for (uint32_t clamp = 0; clamp < 2; clamp++)
		{
			w.Write(GIF_A_D_REG_COLCLAMP, clamp ? 0 : 1);
			for (uint32_t row = 0; row < 9; row++)
			{
				for (uint32_t col = 0; col < 9; col++)
				{
					GIFRegALPHA alpha;
					alpha.A = row / 3;
					alpha.B = row % 3;
					alpha.C = col / 3;
					alpha.D = col % 3;
					alpha.FIX = FIX[(frame + row * 2 + col) % std::size(FIX)];
					w.Write(GIF_A_D_REG_ALPHA_1, alpha.U64);
					const int32_t x = static_cast<int32_t>((clamp * 9 + col) * CELL_W) + 4;
					const int32_t y = static_cast<int32_t>(row * CELL_H) + 3;
					const uint32_t rgb = 0x305070u + (seq.Next() & 0xA0A0A0u);
					for (uint32_t part = 0; part < std::size(SOURCE_ALPHA); part++)
					{
						Sprite(w, ABE, x, y + static_cast<int32_t>(part) * PART_H, CELL_W - 4, PART_H,
							(SOURCE_ALPHA[part] << 24) | (rgb ^ (part * 0x602030u)), 0);
					}
				}
			}
		}
		w.Write(GIF_A_D_REG_PABE, 0);
		w.Write(GIF_A_D_REG_COLCLAMP, 1);
		w.Flush(gif);
	}

	// A 16-bit frame: blended sprites and Gouraud triangles over stripes of varied colour and both
	// alpha bits, and textures filtered onto it.
	void Blend16Scene(GIFPacketBuilder& gif, SceneState& st, uint32_t frame)
	{
		st.fpsm = PSMCT16;
		RegisterWriter w;
		SceneClear(w, st, frame);
		w.Flush(gif);
		UploadMipmaps(gif, 1);
		WriteTarget(w, st, 0, true);
		w.Write(GIF_A_D_REG_COLCLAMP, 1);
		Sequence seq(frame + 77);
		for (int32_t y = 0, i = 0; y < static_cast<int32_t>(HEIGHT); y += 8, i++)
			Sprite(w, 0, 0, y, WIDTH, 8, ((i & 1) ? 0x80000000u : 0u) | (seq.Next() & 0xFFFFFF), 0);

		// Blend equations over the stripes, two source alphas in each draw.
		static const uint32_t EQUATIONS[][4] = {{0, 1, 0, 1}, {0, 1, 2, 1}, {0, 2, 0, 1}, {0, 2, 2, 1}, {1, 0, 2, 1},
			{0, 1, 1, 1}, {2, 0, 2, 1}, {1, 2, 2, 0}};
		static const uint32_t FIX[] = {0x50, 0x68, 0x30};
		for (uint32_t i = 0; i < std::size(EQUATIONS); i++)
		{
			GIFRegALPHA alpha;
			alpha.A = EQUATIONS[i][0];
			alpha.B = EQUATIONS[i][1];
			alpha.C = EQUATIONS[i][2];
			alpha.D = EQUATIONS[i][3];
			alpha.FIX = FIX[(frame + i) % std::size(FIX)];
			w.Write(GIF_A_D_REG_ALPHA_1, alpha.U64);
			const int32_t x = 8 + static_cast<int32_t>(i) * 78;
			const uint32_t rgb = seq.Next() & 0xFFFFFF;
			Sprite(w, ABE, x, 8, 70, 40, 0x38000000u | rgb, 0);
			Sprite(w, ABE, x, 48, 70, 40, 0x70000000u | (rgb ^ 0x5A3C96u), 0);
		}
		// Gouraud-shaded triangles blended with their own alpha.
		GIFRegALPHA standard;
		standard.A = 0;
		standard.B = 1;
		standard.C = 0;
		standard.D = 1;
		w.Write(GIF_A_D_REG_ALPHA_1, standard.U64);
		Triangles(w, seq, 3, ABE, 0, 0);

		// Bilinear texturing, modulated and as decal, magnified and minified.
		GIFRegCLAMP clamp;
		WriteTexture(w, Texture32(TFX_MODULATE, true), Filter(1, 1), clamp);
		Sprite(w, TME, 16, 120, 150, 150, 0x80A0C080u, 0);
		WriteTexture(w, Texture32(TFX_DECAL, true), Filter(1, 1), clamp);
		Sprite(w, TME, 180, 120, 150, 150, 0x80808080u, 0, 0.75f);
		Sprite(w, TME, 340, 120, 40, 40, 0x80808080u, 0, 1.0f);
		w.Flush(gif);
	}

	// Region clamp and region repeat on textures read from local memory, drawn one texel a pixel: a
	// 128 x 64 PSMCT32 ramp whose texel (u, v) holds R = 2u and G = 4v (mod 256), and a 128 x 64
	// PSMT4 texture whose index is u / 8 (mod 16) with a 16-colour table of R = 16i + 8, each case a
	// 288 x 40 sprite from texel (0, 0) in a grid of two columns and ten rows (RegionSceneCases).
	// The ramp goes on for 64 more lines after the texture's end in memory, for the region repeats
	// whose fixed bits read there.
	constexpr uint32_t REGION_T32_PAGE = 472; // 128 x 128 PSMCT32: eight pages
	constexpr uint32_t REGION_T4_PAGE = 480; // 128 x 64 PSMT4: one page
	constexpr uint32_t REGION_CLUT_PAGE = 481;

	void RegionScene(GIFPacketBuilder& gif, SceneState& st, uint32_t frame)
	{
		RegisterWriter w;
		SceneClear(w, st, frame);
		w.Flush(gif);

		constexpr uint32_t TW = 128, TH = 64;
		std::vector<uint32_t> ramp(TW * 2 * TH);
		for (uint32_t v = 0; v < 2 * TH; v++)
			for (uint32_t u = 0; u < TW; u++)
				ramp[v * TW + u] = 0x80400000u | (((4 * v) & 0xFF) << 8) | (2 * u);
		std::vector<uint8_t> nibbles(TW * TH / 2);
		for (uint32_t i = 0; i < nibbles.size(); i++)
		{
			const uint32_t u = (2 * i) % TW;
			nibbles[i] = static_cast<uint8_t>(((u >> 3) & 15) | ((((u + 1) >> 3) & 15) << 4));
		}
		std::vector<uint32_t> clut(16);
		for (uint32_t i = 0; i < 16; i++)
			clut[i] = 0x80200000u | (0x30u << 8) | (16 * i + 8);
		UploadBytes(gif, REGION_CLUT_PAGE * 32, 1, PSMCT32, 8, 2, clut.data(), clut.size() * 4);

		for (const SyntheticDump::RegionSceneCase& c : SyntheticDump::RegionSceneCases())
		{
			// Uploaded again for every case, so that no case samples what an earlier one read.
			if (c.psm == PSMT4)
				UploadBytes(gif, REGION_T4_PAGE * 32, TW / 64, PSMT4, TW, TH, nibbles.data(), nibbles.size());
			else
				UploadBytes(gif, REGION_T32_PAGE * 32, TW / 64, PSMCT32, TW, 2 * TH, ramp.data(), ramp.size() * 4);
			GIFRegTEX0 tex0;
			tex0.TBP0 = (c.psm == PSMT4 ? REGION_T4_PAGE : REGION_T32_PAGE) * 32;
			tex0.TBW = TW / 64;
			tex0.PSM = c.psm;
			tex0.TW = 7;
			tex0.TH = 6;
			tex0.TCC = 1;
			tex0.TFX = TFX_DECAL;
			tex0.CBP = REGION_CLUT_PAGE * 32;
			tex0.CPSM = PSMCT32;
			tex0.CLD = 1;
			GIFRegCLAMP clamp;
			clamp.WMS = c.wms;
			clamp.WMT = c.wmt;
			clamp.MINU = c.minu;
			clamp.MAXU = c.maxu;
			clamp.MINV = c.minv;
			clamp.MAXV = c.maxv;
			WriteTexture(w, tex0, Filter(c.linear ? 1 : 0, c.linear ? 1 : 0), clamp);
			TexelSprite(w, 0, c.x, c.y, c.width, c.height, 0x80808080u, 0, 0, static_cast<uint32_t>(c.width),
				static_cast<uint32_t>(c.height));
			w.Flush(gif);
		}
	}

	struct SceneEntry
	{
		const char* name;
		SceneBuilder build;
	};

	const SceneEntry SCENES[] = {
		{"depth32", [](GIFPacketBuilder& g, SceneState& s, uint32_t f) { DepthScene(g, s, f, PSMZ32, 0xFFFFFF00u); }},
		{"depth24", [](GIFPacketBuilder& g, SceneState& s, uint32_t f) { DepthScene(g, s, f, PSMZ24, 0x01400000u); }},
		{"depth16", [](GIFPacketBuilder& g, SceneState& s, uint32_t f) { DepthScene(g, s, f, PSMZ16, 0x00014000u); }},
		{"perspective", PerspectiveScene},
		{"mipmap", [](GIFPacketBuilder& g, SceneState& s, uint32_t f) { MipmapScene(g, s, f, false); }},
		{"mipmap-constant", [](GIFPacketBuilder& g, SceneState& s, uint32_t f) { MipmapScene(g, s, f, true); }},
		{"palette", PaletteScene},
		{"wrap", WrapScene},
		{"fog", FogScene},
		{"alphafail", AlphaFailScene},
		{"destalpha", DestAlphaScene},
		{"dither16", Dither16Scene},
		{"antialias", AntiAliasScene},
		{"clears", ClearsScene},
		{"sprites", SpritesScene},
		{"alphagrid", AlphaGridScene},
		{"clut", ClutScene},
		{"pointslines", PointsLinesScene},
		{"rendertexture", RenderTextureScene},
		{"readback", ReadbackScene},
		{"moves", MovesScene},
		{"resizeread", ResizeReadScene},
		{"displaybelow", DisplayBelowScene},
		{"displayright", DisplayRightScene},
		{"depthovercolour", DepthOverColourScene},
		{"depthbelow", DepthBelowScene},
		{"drawnclut", DrawnClutScene},
		{"pabe", PabeScene},
		{"blend16", Blend16Scene},
		{"regions", RegionScene},
	};

	const SceneEntry* FindScene(std::string_view name)
	{
		for (const SceneEntry& e : SCENES)
			if (name == e.name)
				return &e;
		return nullptr;
	}

	// A 64x64 sprite at (x, y) textured with TEX0, its CLUT loaded with the texture.
	void TexturedSprite(GIFPacketBuilder& gif, const GIFRegTEX0& tex0, int32_t x, int32_t y)
	{
		gif.Tag(2, false, 0, {GIF_REG_A_D});
		gif.AD(GIF_A_D_REG_TEXFLUSH, 0);
		gif.AD(GIF_A_D_REG_TEX0_1, tex0.U64);
		gif.Tag(1, false, GS_SPRITE | (1u << 4) | (1u << 8), {GIF_REG_RGBA, GIF_REG_UV, GIF_REG_XYZ2, GIF_REG_UV, GIF_REG_XYZ2});
		gif.RGBAQ(0x80808080u);
		gif.UV(0, 0);
		gif.XYZ2(x, y);
		gif.UV(TEXTURE_SIZE, TEXTURE_SIZE);
		gif.XYZ2(x + TEXTURE_SIZE, y + TEXTURE_SIZE);
	}

	// Sprites textured in PSMT8 and PSMT4 with their CLUTs and in PSMCT16, and with `alpha_indexed` in
	// PSMT8H; the indices shift every 16 frames and the CLUT colours every frame.
	void BuildIndexed(GIFPacketBuilder& gif, uint32_t frame, bool alpha_indexed)
	{
		constexpr uint32_t IDX_T8_BLOCK = TEXTURE_BLOCK + 0x100;
		constexpr uint32_t CLUT8_BLOCK = IDX_T8_BLOCK + 0x40;
		constexpr uint32_t T4_BLOCK = IDX_T8_BLOCK + 0x80;
		constexpr uint32_t CLUT4_BLOCK = IDX_T8_BLOCK + 0xC0;
		constexpr uint32_t T16_BLOCK = IDX_T8_BLOCK + 0x100;
		constexpr uint32_t T8H_BLOCK = IDX_T8_BLOCK + 0x140;
		const uint32_t shift = frame >> 4;

		std::vector<uint8_t> indices(TEXTURE_SIZE * TEXTURE_SIZE);
		for (uint32_t y = 0; y < TEXTURE_SIZE; y++)
			for (uint32_t x = 0; x < TEXTURE_SIZE; x++)
				indices[y * TEXTURE_SIZE + x] = static_cast<uint8_t>(((x >> 2) + (y >> 2) * 16 + shift) & 0xFF);
		std::vector<uint32_t> clut(256);
		for (uint32_t i = 0; i < 256; i++)
			clut[i] = 0x80000000u | ((i * 3 + frame) & 0xFF) | (((255 - i) & 0xFF) << 8) | (((i * 7) & 0xFF) << 16);

		// PSMT8 with a 256-colour CLUT (16x16 colours).
		UploadBytes(gif, IDX_T8_BLOCK, 2, PSMT8, TEXTURE_SIZE, TEXTURE_SIZE, indices.data(), indices.size());
		UploadBytes(gif, CLUT8_BLOCK, 1, PSMCT32, 16, 16, clut.data(), clut.size() * 4);
		GIFRegTEX0 tex0;
		tex0.TBP0 = IDX_T8_BLOCK;
		tex0.TBW = 2;
		tex0.PSM = PSMT8;
		tex0.TW = 6;
		tex0.TH = 6;
		tex0.TCC = 1;
		tex0.TFX = TFX_DECAL;
		tex0.CBP = CLUT8_BLOCK;
		tex0.CPSM = PSMCT32;
		tex0.CLD = 1;
		TexturedSprite(gif, tex0, 20, 20);

		// PSMT4 with a 16-colour CLUT (8x2 colours), two texels a byte.
		std::vector<uint8_t> nibbles(TEXTURE_SIZE * TEXTURE_SIZE / 2);
		for (size_t i = 0; i < nibbles.size(); i++)
			nibbles[i] = static_cast<uint8_t>((indices[2 * i] & 0xF) | ((indices[2 * i + 1] & 0xF) << 4));
		UploadBytes(gif, T4_BLOCK, 2, PSMT4, TEXTURE_SIZE, TEXTURE_SIZE, nibbles.data(), nibbles.size());
		UploadBytes(gif, CLUT4_BLOCK, 1, PSMCT32, 8, 2, clut.data() + 16, 16 * 4);
		tex0.TBP0 = T4_BLOCK;
		tex0.PSM = PSMT4;
		tex0.CBP = CLUT4_BLOCK;
		TexturedSprite(gif, tex0, 100, 20);

		// PSMCT16: 5 bits a channel and one alpha bit.
		std::vector<uint16_t> c16(TEXTURE_SIZE * TEXTURE_SIZE);
		for (size_t i = 0; i < c16.size(); i++)
		{
			const uint32_t c = clut[indices[i]];
			c16[i] = static_cast<uint16_t>(((c >> 3) & 0x1F) | (((c >> 11) & 0x1F) << 5) | (((c >> 19) & 0x1F) << 10) | 0x8000);
		}
		UploadBytes(gif, T16_BLOCK, 1, PSMCT16, TEXTURE_SIZE, TEXTURE_SIZE, c16.data(), c16.size() * 2);
		tex0.TBP0 = T16_BLOCK;
		tex0.TBW = 1;
		tex0.PSM = PSMCT16;
		tex0.CLD = 0;
		TexturedSprite(gif, tex0, 180, 20);

		if (alpha_indexed)
		{
			// PSMT8H: the indices in the upper byte of 32-bit words, with the 256-colour CLUT.
			UploadBytes(gif, T8H_BLOCK, 1, PSMT8H, TEXTURE_SIZE, TEXTURE_SIZE, indices.data(), indices.size());
			tex0.TBP0 = T8H_BLOCK;
			tex0.PSM = PSMT8H;
			tex0.CBP = CLUT8_BLOCK;
			tex0.CLD = 1;
			TexturedSprite(gif, tex0, 260, 20);
		}
	}

	bool EndsWith(std::string_view s, std::string_view suffix)
	{
		return s.size() > suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
	}
} // namespace

const std::vector<SyntheticDump::RegionSceneCase>& SyntheticDump::RegionSceneCases()
{
	constexpr uint32_t RR = CLAMP_REGION_REPEAT, RC = CLAMP_REGION_CLAMP;
	// name, PSM, WMS, WMT, MINU, MAXU, MINV, MAXV, bilinear.
	struct Row
	{
		const char* name;
		uint32_t psm, wms, wmt, minu, maxu, minv, maxv;
		bool linear;
	};
	static const Row ROWS[] = {
		{"repeat 15/0", PSMCT32, RR, 0, 15, 0, 0, 0, false},
		{"repeat 63/50", PSMCT32, RR, 0, 63, 50, 0, 0, false},
		{"repeat 31/64", PSMCT32, RR, 0, 31, 64, 0, 0, false},
		{"repeat 5/8", PSMCT32, RR, 0, 5, 8, 0, 0, false},
		{"repeat 127/0 (whole width)", PSMCT32, RR, 0, 127, 0, 0, 0, false},
		{"plain repeat", PSMCT32, 0, 0, 0, 0, 0, 0, false},
		{"clamp 8..23", PSMCT32, RC, 0, 8, 23, 0, 0, false},
		{"clamp 100..127 (the right edge)", PSMCT32, RC, 1, 100, 127, 0, 0, false},
		{"repeat 15/16, V repeat 7/8", PSMCT32, RR, RR, 15, 16, 7, 8, false},
		{"clamp 20..90, V clamp 4..20", PSMCT32, RC, RC, 20, 90, 4, 20, false},
		{"V repeat 13/2", PSMCT32, 1, RR, 0, 0, 13, 2, false},
		{"bilinear repeat 15/0", PSMCT32, RR, 0, 15, 0, 0, 0, true},
		{"bilinear clamp 8..23", PSMCT32, RC, 0, 8, 23, 0, 0, true},
		{"PSMT4 repeat 31/0", PSMT4, RR, 0, 31, 0, 0, 0, false},
		{"PSMT4 clamp 8..23", PSMT4, RC, 0, 8, 23, 0, 0, false},
		{"PSMT4 repeat 63/50", PSMT4, RR, 0, 63, 50, 0, 0, false},
		// Fixed bits past the texture's last line: the lines of memory after it.
		{"V repeat 143/64 (past the end)", PSMCT32, 0, RR, 0, 0, 143, 64, false},
		{"bilinear, U clamp, V repeat 975/96 (far past the end)", PSMCT32, 1, RR, 0, 0, 975, 96, true},
		// MIN above MAX clamps every coordinate to MAX, here a line past the texture's end.
		{"V clamp 100..70 (MIN above MAX)", PSMCT32, 0, RC, 0, 0, 100, 70, false},
	};
	static const std::vector<RegionSceneCase> cases = [] {
		std::vector<RegionSceneCase> out;
		for (size_t i = 0; i < std::size(ROWS); i++)
		{
			const Row& r = ROWS[i];
			RegionSceneCase c;
			c.name = r.name;
			c.psm = r.psm;
			c.wms = r.wms;
			c.wmt = r.wmt;
			c.minu = r.minu;
			c.maxu = r.maxu;
			c.minv = r.minv;
			c.maxv = r.maxv;
			c.linear = r.linear;
			c.x = 16 + 320 * static_cast<int32_t>(i % 2);
			c.y = 8 + 44 * static_cast<int32_t>(i / 2);
			out.push_back(c);
		}
		return out;
	}();
	return cases;
}

const std::vector<std::string>& SyntheticDump::SceneNames()
{
	static const std::vector<std::string> names = [] {
		std::vector<std::string> v;
		for (const SceneEntry& e : SCENES)
			v.emplace_back(e.name);
		return v;
	}();
	return names;
}

std::vector<uint8_t> SyntheticDump::InitialState()
{
	return MakeState();
}

std::vector<uint8_t> SyntheticDump::InitialRegisters()
{
	return MakePrivilegedRegisters(PSMCT32);
}

uint32_t SyntheticDump::GetStateSize()
{
	return StateBlock::SIZE;
}

bool SyntheticDump::Write(const Options& options, Error* error, uint64_t* written_size)
{
	using CreateFn = std::unique_ptr<GSDumpBase> (*)(const std::string&, const std::string&, uint32_t, uint32_t,
		uint32_t, const uint32_t*, std::span<const uint8_t>, const void*);

	CreateFn create;
	std::string base;
	const std::string_view path = options.path;
	if (EndsWith(path, ".gs.xz"))
	{
		create = &GSDumpBase::CreateXzDump;
		base = path.substr(0, path.size() - 6);
	}
	else if (EndsWith(path, ".gs.zst"))
	{
		create = &GSDumpBase::CreateZstDump;
		base = path.substr(0, path.size() - 7);
	}
	else if (EndsWith(path, ".gs"))
	{
		create = &GSDumpBase::CreateUncompressedDump;
		base = path.substr(0, path.size() - 3);
	}
	else
	{
		Error::SetStringFmt(error, "The output name '{}' does not end in .gs, .gs.xz or .gs.zst.", options.path);
		return false;
	}

	// The texture from an image file, the same in every frame.
	std::vector<uint32_t> texture_image;
	if (!options.texture_png.empty())
	{
		RGBA8Image image;
		if (!image.LoadFromFile(options.texture_png))
		{
			Error::SetStringFmt(error, "Could not read the texture image '{}'.", options.texture_png);
			return false;
		}
		if (image.GetWidth() != TEXTURE_SIZE || image.GetHeight() != TEXTURE_SIZE)
		{
			Error::SetStringFmt(error, "The texture image '{}' is {}x{}; it must be {}x{}.", options.texture_png,
				image.GetWidth(), image.GetHeight(), TEXTURE_SIZE, TEXTURE_SIZE);
			return false;
		}
		texture_image = image.GetPixels();
	}

	// A scene, several (names separated by commas) or all of them in turn, one per frame.
	std::vector<const SceneEntry*> scenes;
	if (options.scene == "all")
	{
		for (const SceneEntry& e : SCENES)
			scenes.push_back(&e);
	}
	else if (!options.scene.empty())
	{
		std::string_view names = options.scene;
		for (;;)
		{
			const size_t comma = names.find(',');
			const std::string_view name = names.substr(0, comma);
			const SceneEntry* e = FindScene(name);
			if (!e)
			{
				Error::SetStringFmt(error, "There is no scene named '{}'.", name);
				return false;
			}
			scenes.push_back(e);
			if (comma == std::string_view::npos)
				break;
			names.remove_prefix(comma + 1);
		}
	}
	const uint32_t scene_count = static_cast<uint32_t>(scenes.size());
	const bool several_scenes = scene_count > 1;
	auto scene_of = [&](uint32_t frame) { return scenes.empty() ? nullptr : scenes[frame % scene_count]; };
	auto scene_frame = [&](uint32_t frame) { return scenes.empty() ? frame : frame / scene_count; };
	// The display a scene's frame is shown with: the format it draws in and where reading starts.
	auto scene_display = [&](uint32_t frame) {
		SceneState st;
		if (const SceneEntry* e = scene_of(frame))
		{
			GIFPacketBuilder probe;
			e->build(probe, st, scene_frame(frame));
		}
		return MakePrivilegedRegisters(st.fpsm, st.dbx, st.dby);
	};

	const std::vector<uint8_t> state = MakeState();
	std::vector<uint8_t> regs = scene_display(0);
	std::unique_ptr<GSDumpBase> dump = create(base, options.serial, options.crc, 0, 0, nullptr, state, regs.data());

	uint64_t size = 8 + sizeof(GSDumpHeader) + options.serial.size() + state.size() + regs.size();
	GIFPacketBuilder gif;
	for (uint32_t frame = 0; options.min_size ? (size < options.min_size) : (frame < options.frames); frame++)
	{
		if (dump->HasFailed())
			break;

		if (const SceneEntry* e = scene_of(frame))
		{
			SceneState scene_state;
			gif.Clear();
			e->build(gif, scene_state, scene_frame(frame));
			gif.Tag(0, true, 0, {GIF_REG_A_D}); // ends the packet
			// Local-to-host reads come between the pieces of the packet.
			size_t from = 0;
			for (const auto& [at, quadwords] : scene_state.reads)
			{
				dump->Transfer(PATH3, gif.Data().data() + from, static_cast<uint32_t>(at - from));
				size += 6 + (at - from);
				dump->ReadFIFO2(quadwords);
				size += 5;
				from = at;
			}
			dump->Transfer(PATH3, gif.Data().data() + from, static_cast<uint32_t>(gif.Data().size() - from));
			size += 6 + (gif.Data().size() - from);
		}
		else
		{
			gif.Clear();
			BuildClear(gif, frame);
			dump->Transfer(PATH3, gif.Data().data(), static_cast<uint32_t>(gif.Data().size()));
			size += 6 + gif.Data().size();

			gif.Clear();
			BuildDraws(gif, frame, options.strip_vertices);
			dump->Transfer(PATH3, gif.Data().data(), static_cast<uint32_t>(gif.Data().size()));
			size += 6 + gif.Data().size();

			if (options.textured)
			{
				gif.Clear();
				BuildTextured(gif, frame, texture_image);
				dump->Transfer(PATH3, gif.Data().data(), static_cast<uint32_t>(gif.Data().size()));
				size += 6 + gif.Data().size();
			}

			if (options.indexed)
			{
				gif.Clear();
				BuildIndexed(gif, frame, options.alpha_indexed);
				dump->Transfer(PATH3, gif.Data().data(), static_cast<uint32_t>(gif.Data().size()));
				size += 6 + gif.Data().size();
			}
		}

		// The field alternates with every vertical sync of the interlaced display.
		if (several_scenes)
		{
			// Shown in the format this frame drew in.
			const std::vector<uint8_t> next = scene_display(frame);
			std::memcpy(regs.data() + PrivBlock::DISPFB1, next.data() + PrivBlock::DISPFB1, sizeof(uint64_t));
		}
		const int field = static_cast<int>(frame & 1);
		uint64_t csr = field ? PrivBlock::CSR_FIELD : 0;
		std::memcpy(regs.data() + PrivBlock::CSR, &csr, sizeof(csr));
		dump->VSync(field, false, regs.data());
		size += 1 + regs.size() + 2;
	}

	if (!dump->Finish(error))
		return false;

	if (written_size)
		*written_size = size;
	return true;
}

std::vector<uint8_t> SyntheticDump::StatePacket()
{
	GIFPacketBuilder gif;
	RegisterWriter w;
	const ContextValues c = MakeContext();
	w.Write(GIF_A_D_REG_PRIM, MakePrim());
	w.Write(GIF_A_D_REG_PRMODECONT, MakePrmodecont());
	w.Write(GIF_A_D_REG_COLCLAMP, MakeColclamp());
	for (uint32_t ctx = 0; ctx < 2; ctx++)
	{
		w.Write(GIF_A_D_REG_XYOFFSET_1 + ctx, c.xyoffset);
		w.Write(GIF_A_D_REG_SCISSOR_1 + ctx, c.scissor);
		w.Write(GIF_A_D_REG_TEST_1 + ctx, c.test);
		w.Write(GIF_A_D_REG_FRAME_1 + ctx, c.frame);
		w.Write(GIF_A_D_REG_ZBUF_1 + ctx, c.zbuf);
	}
	w.Color(0x80808080u, 1.0f);
	w.Flush(gif, true);
	return gif.Data();
}
