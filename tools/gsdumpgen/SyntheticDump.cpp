// The synthetic dump: a GS state block of the current version, the privileged registers of an
// interlaced 640x448 display, and per frame three PATH3 transfers of hand-encoded GIF tags: the
// clear, the shaded triangles, and a texture upload with a textured and a blended sprite.
#include "tools/gsdumpgen/SyntheticDump.h"

#include "common/Error.h"
#include "core/GS/GSRegs.h"
#include "core/GSDumpFile.h"
#include "core/GSDumpWriter.h"

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

namespace
{
	constexpr uint32_t WIDTH = 640;
	constexpr uint32_t HEIGHT = 448;

	// Vertex coordinates are 12.4 fixed point with the window origin at (2048, 2048).
	constexpr uint32_t ORIGIN = 2048;

	// The GS save-state block, version 9.
	constexpr uint32_t STATE_VERSION = 9;
	constexpr uint32_t STATE_SIZE = 0x4001FD;
	constexpr uint32_t STATE_PRIM = 0x004;
	constexpr uint32_t STATE_PRMODECONT = 0x00C;
	constexpr uint32_t STATE_COLCLAMP = 0x044;
	constexpr uint32_t STATE_TRXDIR = 0x05C;
	constexpr uint32_t STATE_CONTEXT1 = 0x07C;
	constexpr uint32_t STATE_CONTEXT2 = 0x0DC;
	constexpr uint32_t STATE_VERTEX_RGBAQ = 0x13C;
	constexpr uint32_t STATE_PENDING_Q = 0x4001F9;

	// Register order within a drawing context of the state block.
	enum ContextReg : uint32_t
	{
		CTX_XYOFFSET = 0,
		CTX_TEX0,
		CTX_TEX1,
		CTX_CLAMP,
		CTX_MIPTBP1,
		CTX_MIPTBP2,
		CTX_SCISSOR,
		CTX_ALPHA,
		CTX_TEST,
		CTX_FBA,
		CTX_FRAME,
		CTX_ZBUF,
	};

	// Privileged registers: 64-bit words 16 bytes apart from the start of the 8 KiB block.
	constexpr uint32_t PRIV_PMODE = 0x0000;
	constexpr uint32_t PRIV_SMODE1 = 0x0010;
	constexpr uint32_t PRIV_SMODE2 = 0x0020;
	constexpr uint32_t PRIV_DISPFB1 = 0x0070;
	constexpr uint32_t PRIV_DISPLAY1 = 0x0080;
	constexpr uint32_t PRIV_BGCOLOR = 0x00E0;
	constexpr uint32_t PRIV_CSR = 0x1000;
	constexpr uint64_t CSR_FIELD = 1ull << 13;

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

	void PutContext(std::vector<uint8_t>& state, uint32_t base)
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

		Put(state, base + CTX_XYOFFSET * 8, xyoffset.U64);
		Put(state, base + CTX_SCISSOR * 8, scissor.U64);
		Put(state, base + CTX_TEST * 8, test.U64);
		Put(state, base + CTX_FRAME * 8, frame.U64);
		Put(state, base + CTX_ZBUF * 8, zbuf.U64);
	}

	std::vector<uint8_t> MakeState()
	{
		std::vector<uint8_t> state(STATE_SIZE, 0);
		Put(state, 0, STATE_VERSION);

		GIFRegPRIM prim;
		prim.PRIM = GS_SPRITE;
		GIFRegPRMODECONT prmodecont;
		prmodecont.AC = 1;
		GIFRegCOLCLAMP colclamp;
		colclamp.CLAMP = 1;
		Put(state, STATE_PRIM, prim.U64);
		Put(state, STATE_PRMODECONT, prmodecont.U64);
		Put(state, STATE_COLCLAMP, colclamp.U64);
		// No image transfer in progress.
		Put(state, STATE_TRXDIR, uint64_t{3});

		PutContext(state, STATE_CONTEXT1);
		PutContext(state, STATE_CONTEXT2);

		// Current vertex colour and Q; the local memory stays zero.
		Put(state, STATE_VERTEX_RGBAQ, uint32_t{0x80808080});
		Put(state, STATE_VERTEX_RGBAQ + 4, 1.0f);
		Put(state, STATE_PENDING_Q, 1.0f);
		return state;
	}

	std::vector<uint8_t> MakePrivilegedRegisters()
	{
		std::vector<uint8_t> regs(GSDumpBase::REGISTER_BLOCK_SIZE, 0);

		// Read circuit 1 only, output alpha from ALP (0xFF).
		const uint64_t pmode = 1ull | (1ull << 2) | (1ull << 5) | (0xFFull << 8);
		// NTSC timing: RC 4, LC 32, T1248 1, CMOD 2, SINT 1, SPML 4, CLKSEL 1, NVCK 1, SLCK2 1, VCKSEL 1.
		const uint64_t smode1 = 4ull | (32ull << 3) | (1ull << 10) | (2ull << 13) | (1ull << 17) | (4ull << 21) |
								(1ull << 30) | (1ull << 32) | (1ull << 33) | (1ull << 34);
		// Interlaced, field mode.
		const uint64_t smode2 = 1ull;
		// Frame buffer at 0, 640 pixels wide, 32-bit.
		const uint64_t dispfb1 = 0ull | (uint64_t{WIDTH / 64} << 9) | (uint64_t{PSMCT32} << 15);
		// DX 636, DY 50, MAGH 3 (four clocks per pixel), DW 2559, DH 447.
		const uint64_t display1 = 636ull | (50ull << 12) | (3ull << 23) | (uint64_t{WIDTH * 4 - 1} << 32) |
								  (uint64_t{HEIGHT - 1} << 44);

		Put(regs, PRIV_PMODE, pmode);
		Put(regs, PRIV_SMODE1, smode1);
		Put(regs, PRIV_SMODE2, smode2);
		Put(regs, PRIV_DISPFB1, dispfb1);
		Put(regs, PRIV_DISPLAY1, display1);
		Put(regs, PRIV_BGCOLOR, uint64_t{0});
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
	void BuildTextured(GIFPacketBuilder& gif, uint32_t frame)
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

	// Uploads `bytes` of image data into the buffer (dbp, dbw, dpsm) over a w x h rectangle.
	void Upload(GIFPacketBuilder& gif, uint32_t dbp, uint32_t dbw, uint32_t dpsm, uint32_t w, uint32_t h,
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
		constexpr uint32_t T8_BLOCK = TEXTURE_BLOCK + 0x100;
		constexpr uint32_t CLUT8_BLOCK = T8_BLOCK + 0x40;
		constexpr uint32_t T4_BLOCK = T8_BLOCK + 0x80;
		constexpr uint32_t CLUT4_BLOCK = T8_BLOCK + 0xC0;
		constexpr uint32_t T16_BLOCK = T8_BLOCK + 0x100;
		constexpr uint32_t T8H_BLOCK = T8_BLOCK + 0x140;
		const uint32_t shift = frame >> 4;

		std::vector<uint8_t> indices(TEXTURE_SIZE * TEXTURE_SIZE);
		for (uint32_t y = 0; y < TEXTURE_SIZE; y++)
			for (uint32_t x = 0; x < TEXTURE_SIZE; x++)
				indices[y * TEXTURE_SIZE + x] = static_cast<uint8_t>(((x >> 2) + (y >> 2) * 16 + shift) & 0xFF);
		std::vector<uint32_t> clut(256);
		for (uint32_t i = 0; i < 256; i++)
			clut[i] = 0x80000000u | ((i * 3 + frame) & 0xFF) | (((255 - i) & 0xFF) << 8) | (((i * 7) & 0xFF) << 16);

		// PSMT8 with a 256-colour CLUT (16x16 colours).
		Upload(gif, T8_BLOCK, 2, PSMT8, TEXTURE_SIZE, TEXTURE_SIZE, indices.data(), indices.size());
		Upload(gif, CLUT8_BLOCK, 1, PSMCT32, 16, 16, clut.data(), clut.size() * 4);
		GIFRegTEX0 tex0;
		tex0.TBP0 = T8_BLOCK;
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
		Upload(gif, T4_BLOCK, 2, PSMT4, TEXTURE_SIZE, TEXTURE_SIZE, nibbles.data(), nibbles.size());
		Upload(gif, CLUT4_BLOCK, 1, PSMCT32, 8, 2, clut.data() + 16, 16 * 4);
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
		Upload(gif, T16_BLOCK, 1, PSMCT16, TEXTURE_SIZE, TEXTURE_SIZE, c16.data(), c16.size() * 2);
		tex0.TBP0 = T16_BLOCK;
		tex0.TBW = 1;
		tex0.PSM = PSMCT16;
		tex0.CLD = 0;
		TexturedSprite(gif, tex0, 180, 20);

		if (alpha_indexed)
		{
			// PSMT8H: the indices in the upper byte of 32-bit words, with the 256-colour CLUT.
			Upload(gif, T8H_BLOCK, 1, PSMT8H, TEXTURE_SIZE, TEXTURE_SIZE, indices.data(), indices.size());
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

uint32_t SyntheticDump::GetStateSize()
{
	return STATE_SIZE;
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

	const std::vector<uint8_t> state = MakeState();
	std::vector<uint8_t> regs = MakePrivilegedRegisters();
	std::unique_ptr<GSDumpBase> dump = create(base, options.serial, options.crc, 0, 0, nullptr, state, regs.data());

	uint64_t size = 8 + sizeof(GSDumpHeader) + options.serial.size() + state.size() + regs.size();
	GIFPacketBuilder gif;
	for (uint32_t frame = 0; options.min_size ? (size < options.min_size) : (frame < options.frames); frame++)
	{
		if (dump->HasFailed())
			break;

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
			BuildTextured(gif, frame);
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

		// The field alternates with every vertical sync of the interlaced display.
		const int field = static_cast<int>(frame & 1);
		uint64_t csr = field ? CSR_FIELD : 0;
		std::memcpy(regs.data() + PRIV_CSR, &csr, sizeof(csr));
		dump->VSync(field, false, regs.data());
		size += 1 + regs.size() + 2;
	}

	if (!dump->Finish(error))
		return false;

	if (written_size)
		*written_size = size;
	return true;
}
