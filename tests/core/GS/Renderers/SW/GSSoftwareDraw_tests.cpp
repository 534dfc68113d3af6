// Whole draws through the rasterizer and the plain scanline functions into a 4 MB local memory,
// checked pixel for pixel against a straightforward model of the GS pixel pipeline written here
// (coverage by the top-left rule, GS texture functions, tests, fog, blending, dithering, formats),
// and checked to give byte-identical memory with 0, 1, 3 and 7 worker threads.
#include "core/GS/GSLocalMemory.h"
#include "core/GS/Renderers/SW/GSRasterizerList.h"
#include "core/GS/Renderers/SW/GSRingHeap.h"

#include "core/Config.h"
#include "tests/core/GS/GSReference.h"
#include "tests/core/GS/Renderers/SW/SWTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using isa_native::GSRasterizerData;
using isa_native::GSRasterizerList;
using isa_native::IRasterizer;

namespace
{
	// The default scissor, the memory prefill, the triangle loop of the reference and the
	// difference report share this area, so a case must keep its drawing inside it.
	constexpr int WIDTH = 64;
	constexpr int HEIGHT = 128;

	// Components are plain ints because intermediate results leave the 8-bit range: blending can
	// go below 0 or above 255, and vertex colours are also held multiplied by 128.
	struct Color
	{
		int r, g, b, a;
	};

	// One vertex in GS terms: position in pixels, depth, colour (8-bit), texture coordinates in
	// texels, fog (8-bit).
	struct DrawVertex
	{
		float x, y;
		uint32_t z = 0;
		Color c = {0, 0, 0, 0};
		float u = 0, v = 0;
		int fog = 0;
	};

	struct Texture
	{
		int width_log2 = 4;
		int height_log2 = 4;
		bool palette = false;
		uint32_t wms = 1, wmt = 1; // clamp
		// Read only by wrap modes 2 and 3. Mode 2 takes them as clamp limits, mode 3 takes min as
		// an AND mask and max as an OR value.
		uint32_t minu = 0, maxu = 0, minv = 0, maxv = 0;
	};

	// The defaults describe a flat triangle with no depth access, tests, blending or texture, so
	// each case sets only what it exercises.
	struct Case
	{
		std::string name;
		int prim = GSScanlinePrimTriangle;
		std::vector<DrawVertex> v;
		SWTest::Target target;
		GSRect scissor = {0, 0, WIDTH, HEIGHT};
		bool iip = false;
		uint32_t fbmsk = 0;
		bool zmsk = false;
		bool zte = false;
		uint32_t ztst = 1;
		bool ate = false;
		uint32_t atst = 1, afail = 0, aref = 0;
		bool abe = false;
		uint32_t a = 0, b = 1, c = 0, d = 1, fix = 0x80;
		bool pabe = false;
		bool colclamp = true;
		bool fba = false;
		bool dthe = false;
		int dm[4][4] = {};
		bool fge = false;
		uint32_t fogcol = 0;
		bool date = false, datm = false;
		bool tme = false;
		uint32_t tfx = 0;
		bool tcc = true;
		bool ltf = false;
		Texture tex;
		// Bit 1 switches line skipping on and bit 0 gives the parity of the skipped lines: 2 skips
		// even lines, 3 skips odd ones.
		uint8_t scan_mask = 0;
		bool prefill = true;
	};

	// --- Test inputs ----------------------------------------------------------------------------

	uint32_t Hash(uint32_t x)
	{
		// A fixed mixing of the input bits, so the draw and the reference can each compute the
		// same noise independently. Input 0 gives 0.
		x ^= x >> 16;
		x *= 0x7FEB352Du;
		x ^= x >> 15;
		x *= 0x846CA68Bu;
		x ^= x >> 16;
		return x;
	}

	uint32_t Texel(int x, int y)
	{
		const uint32_t h = Hash(static_cast<uint32_t>(x * 131 + y * 7919 + 17));
		return h;
	}

	uint32_t FrameInit(int x, int y)
	{
		// The factor 4096 gives each pixel its own input, and the added 1 keeps pixel (0,0) away
		// from Hash(0), which is 0.
		return Hash(static_cast<uint32_t>(x + y * 4096 + 1));
	}

	uint32_t DepthInit(int x, int y)
	{
		// Around the depths the cases draw: 0x30000 .. 0x6FFFF.
		return 0x30000u + (Hash(static_cast<uint32_t>(x * 3 + y * 977 + 5)) & 0x3FFFFu);
	}

	uint32_t ZMax(uint32_t zpsm)
	{
		// Each format class drops 8 bits: class 0 gives 0xFFFFFFFF, class 1 0xFFFFFF and class 2
		// 0xFFFF.
		return 0xFFFFFFFFu >> (8 * SWTest::FormatClass(zpsm));
	}

	// Everything the draw needs beside the global data.
	struct Resources
	{
		// The global data points into these buffers, so a Resources object has to live until the
		// draw has been synced.
		std::vector<uint32_t> texels;
		std::vector<uint8_t> indices;
		alignas(32) uint32_t clut[256];
		alignas(32) int16_t dither[4][16];
	};

	// The palette of the palette texture case: entry i.
	uint32_t PaletteEntry(int i)
	{
		return Hash(static_cast<uint32_t>(i + 1000)) | 0x01000000u;
	}

	// --- Draw set-up, the way the renderer fills the selector and global data ------------------

	void BuildGlobal(const Case& k, GSLocalMemory& mem, Resources& res, GSScanlineGlobalData& g)
	{
		const uint32_t fpsm = k.target.fpsm;
		// The bits of a 32-bit colour that the format really stores. For 16-bit frames these are
		// the top five bits of each colour and the top alpha bit. Mask decisions below look at
		// these bits alone.
		const uint32_t fmsk = (SWTest::FormatClass(fpsm) == 1) ? 0x00FFFFFFu :
							  (SWTest::FormatClass(fpsm) == 2) ? 0x80F8F8F8u : 0xFFFFFFFFu;

		GSScanlineSelector sel;
		// atst is assigned below only for an active alpha test, and later code reads "atst != 1"
		// as "there is a test", so draws without one rely on this starting value.
		sel.lo = GSScanlineSelector::INITIAL_LOW;
		sel.prim = static_cast<uint32_t>(k.prim);

		uint32_t fm = k.fbmsk;
		// All ones means no depth write. That holds when depth is masked and also when zte is off,
		// matching write_depth in Reference::Shade.
		uint32_t zm = k.zmsk ? 0xFFFFFFFFu : (k.zte ? 0u : 0xFFFFFFFFu);

		if (k.ate && k.atst != 1)
		{
			sel.atst = k.atst;
			// Keeping the stored alpha applies to a 32-bit frame only. Other formats turn "RGB
			// only" into "frame only", so a 16-bit frame still receives its alpha bit.
			sel.afail = (k.afail == 3 && (fpsm & 0xF) != 0) ? 1 : k.afail;
			int aref = static_cast<int>(k.aref);
			if (k.atst == 6)
			{
				// On integers, a > ref equals a >= ref + 1, and a < ref equals a <= ref - 1, so
				// two comparisons fewer are needed. aref is a signed int because the ends leave
				// the byte range: 255 becomes 256 and 0 becomes -1, and then no alpha passes.
				sel.atst = 5;
				aref++;
			}
			else if (k.atst == 2)
			{
				sel.atst = 3;
				aref--;
			}
			for (int& r : g.aref)
				r = aref;
		}

		// A 24-bit frame stores no alpha, so the destination alpha test does not count as a frame
		// test there.
		sel.ftest = (sel.atst != 1) ? 1 : (k.date && fpsm != PSMCT24);
		// The frame counts as unwritten only when every bit the format stores is masked.
		sel.fwrite = (fm & fmsk) != fmsk;

		if (sel.fwrite || sel.ftest)
		{
			sel.fpsm = SWTest::FormatClass(fpsm);
			if ((k.prim == GSScanlinePrimLine || k.prim == GSScanlinePrimTriangle) && k.iip)
				sel.iip = 1;

			if (k.tme)
			{
				sel.tfx = k.tfx;
				sel.tcc = k.tcc;
				sel.fst = 1;
				sel.ltf = k.ltf;
				sel.wms = k.tex.wms;
				sel.wmt = k.tex.wmt;
				// The width is passed as its log2 minus 3, so a texture must be at least 8 texels
				// wide. 16 texels give 4 - 3 = 1.
				sel.tw = static_cast<uint32_t>(k.tex.width_log2 - 3);
				const int w = 1 << k.tex.width_log2, h = 1 << k.tex.height_log2;
				if (k.tex.palette)
				{
					sel.tlu = 1;
					// Indices are the low byte of Texel, the same byte FetchTexel uses to look up
					// PaletteEntry.
					res.indices.resize(static_cast<size_t>(w) * h);
					for (int y = 0; y < h; y++)
						for (int x = 0; x < w; x++)
							res.indices[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(Texel(x, y));
					for (int i = 0; i < 256; i++)
						res.clut[i] = PaletteEntry(i);
					g.tex[0] = res.indices.data();
					g.clut = res.clut;
				}
				else
				{
					res.texels.resize(static_cast<size_t>(w) * h);
					for (int y = 0; y < h; y++)
						for (int x = 0; x < w; x++)
							res.texels[static_cast<size_t>(y) * w + x] = Texel(x, y);
					g.tex[0] = res.texels.data();
				}

				auto wrap = [](uint32_t mode, int size, uint32_t lo, uint32_t hi, uint16_t& min, uint16_t& max, uint16_t& mask) {
					// Two formulas cover the four modes. Mask 0 means clamp between min and max;
					// mask 0xFFFF means (c & min) | max. Plain repeat is the second with min =
					// size - 1 and max = 0.
					switch (mode)
					{
						case 0: min = static_cast<uint16_t>(size - 1); max = 0; mask = 0xFFFF; break;
						case 1: min = 0; max = static_cast<uint16_t>(size - 1); mask = 0; break;
						case 2:
							// Region limits beyond the texture are pulled back to its last texel,
							// as the reference does, so the fetch stays inside the texel array.
							min = static_cast<uint16_t>(std::min<int>(lo, size - 1));
							max = static_cast<uint16_t>(std::min<int>(hi, size - 1));
							mask = 0;
							break;
						default:
							// With size 16, lo 6 and hi 8, coordinate 13 gives (13 & 6) | 8 = 12.
							min = static_cast<uint16_t>((size - 1) & lo);
							max = static_cast<uint16_t>(hi);
							mask = 0xFFFF;
							break;
					}
				};
				uint16_t umin, umax, umask, vmin, vmax, vmask;
				wrap(k.tex.wms, w, k.tex.minu, k.tex.maxu, umin, umax, umask);
				wrap(k.tex.wmt, h, k.tex.minv, k.tex.maxv, vmin, vmax, vmask);
				for (int i = 0; i < 4; i++)
				{
					// Lanes 0 to 3 hold the u values and lanes 4 to 7 the v values.
					g.t.min[i] = umin;
					g.t.min[4 + i] = vmin;
					g.t.max[i] = umax;
					g.t.max[4 + i] = vmax;
					g.t.mask[i] = umask;
					g.t.mask[4 + i] = vmask;
				}
				for (int i = 0; i < 8; i++)
					g.t.invmask[i] = static_cast<uint16_t>(~g.t.mask[i]);
				g.t.minmax[0] = umin;
				g.t.minmax[1] = vmin;
				g.t.minmax[2] = umax;
				g.t.minmax[3] = vmax;
			}

			if (k.fge)
			{
				sel.fge = 1;
				for (int i = 0; i < 4; i++)
				{
					// Red and blue share one array in alternating lanes, green and alpha the
					// other. The alpha lane is 0, and the reference passes alpha through fog
					// unchanged.
					g.frb[2 * i] = static_cast<int16_t>(k.fogcol & 0xFF);
					g.frb[2 * i + 1] = static_cast<int16_t>((k.fogcol >> 16) & 0xFF);
					g.fga[2 * i] = static_cast<int16_t>((k.fogcol >> 8) & 0xFF);
					g.fga[2 * i + 1] = 0;
				}
			}

			if (fpsm != PSMCT24)
			{
				sel.date = k.date;
				sel.datm = k.datm;
			}

			if (k.abe)
			{
				sel.abe = 1;
				sel.aba = k.a;
				sel.abb = k.b;
				sel.abc = k.c;
				sel.abd = k.d;
				sel.pabe = k.pabe;
				// FIX is stored with seven fraction bits, so 0x80, which stands for 1.0, becomes
				// 0x4000. The largest value, 255 * 128 = 32640, still fits an int16_t.
				for (int16_t& f : g.afix)
					f = static_cast<int16_t>(k.fix * 128);
			}

			// True when some, but not all, of the stored bits are masked, in which case the kept
			// bits must be merged from memory.
			const bool partial = (fm & fmsk) != 0 && (fm & fmsk) != fmsk;
			// The old pixel has to be read for the destination alpha test, for a blend that uses
			// Cd or Ad (selector value 1), for an alpha fail that keeps the stored alpha, and for
			// a partial mask.
			sel.rfb = sel.date || sel.aba == 1 || sel.abb == 1 || sel.abd == 1 || sel.abc == 1 ||
					  (sel.atst != 1 && sel.afail == 3) || (sel.fpsm <= 2 && partial);
			sel.colclamp = k.colclamp;
			sel.fba = k.fba;

			if (k.dthe)
			{
				sel.dthe = 1;
				for (int y = 0; y < 4; y++)
				{
					for (int x = 0; x < 4; x++)
					{
						// Each matrix row fills 16 lanes in the fog colour's pairing: the first
						// eight hold every value twice for red and blue, the last eight hold it
						// for green with 0 for alpha. Row {-4, 0, -3, 1} becomes -4 -4 0 0 -3 -3 1
						// 1, then -4 0 0 0 -3 0 1 0.
						res.dither[y][2 * x] = res.dither[y][2 * x + 1] = static_cast<int16_t>(k.dm[y][x]);
						res.dither[y][8 + 2 * x] = static_cast<int16_t>(k.dm[y][x]);
						res.dither[y][8 + 2 * x + 1] = 0;
					}
				}
				g.dimx = &res.dither[0][0];
			}
		}

		// Only modes 2 and 3 compare with the stored depth. Mode 1 passes every pixel and needs no
		// read.
		sel.ztest = k.zte && k.ztst >= 2;
		sel.zwrite = zm != 0xFFFFFFFFu;
		if (sel.ztest || sel.zwrite)
		{
			sel.zpsm = SWTest::FormatClass(k.target.zpsm);
			sel.ztst = sel.ztest ? k.ztst : 1;
			// Depth is interpolated between the vertices, so their maximum bounds the whole draw.
			// It decides whether bit 31 comes into play and whether values have to be clamped to
			// the format.
			uint32_t zmax_seen = 0;
			for (const DrawVertex& v : k.v)
				zmax_seen = std::max(zmax_seen, v.z);
			sel.zoverflow = zmax_seen >= 0x80000000u;
			sel.zclamp = zmax_seen > ZMax(k.target.zpsm);
		}

		// Addressing and write masks.
		const GSScanlineSelector keep = sel;
		SWTest::InitGlobal(g, mem, k.target, fm, zm == 0xFFFFFFFFu);
		sel.fpsm = keep.fpsm;
		sel.zpsm = keep.zpsm;
		// Class 3 marks a buffer that the draw does not touch; depth gets the same treatment
		// below.
		if (!(sel.fwrite || sel.ftest))
			sel.fpsm = 3;
		if (!(sel.ztest || sel.zwrite))
			sel.zpsm = 3;

		// Sprites that need no per-pixel test start on a four-pixel column.
		if (k.prim == GSScanlinePrimSprite && !sel.ftest && !sel.ztest)
		{
			// Both the left and the right edges must round up to a multiple of four, because
			// without a per-pixel test no column of a four-pixel group can be left out. A sprite
			// from 4 to 36 qualifies, one from 1 to 33 does not.
			bool aligned = true;
			for (const DrawVertex& v : k.v)
				aligned = aligned && (static_cast<int>(std::ceil(v.x)) % 4) == 0;
			sel.notest = aligned;
		}

		g.sel = sel;
	}

	GSVertexSW Convert(const Case& k, const DrawVertex& v)
	{
		// With bilinear filtering fixed-point coordinates arrive lowered by half a texel.
		const float half = k.ltf ? 32768.0f : 0.0f;
		// Texture coordinates become 16.16 fixed point, where half a texel is 32768. The reference
		// does not use this function and lowers its own coordinates in Sample.
		const float s = v.u * 65536.0f - half;
		const float t = v.v * 65536.0f - half;
		if (k.prim == GSScanlinePrimSprite)
		{
			// Sprite depth is a single integer, so it is clamped to the format here. Other
			// primitives pass their depth on unclamped and rely on the zclamp flag.
			const uint32_t z = std::min(v.z, ZMax(k.target.zpsm));
			GSVertexSW out = SWTest::SpriteVertex(v.x, v.y, z, static_cast<float>(v.c.r), static_cast<float>(v.c.g),
				static_cast<float>(v.c.b), static_cast<float>(v.c.a), s, t, static_cast<float>(v.fog));
			return out;
		}
		return SWTest::Vertex(v.x, v.y, static_cast<double>(v.z), static_cast<float>(v.c.r), static_cast<float>(v.c.g),
			static_cast<float>(v.c.b), static_cast<float>(v.c.a), s, t, 1.0f, static_cast<float>(v.fog));
	}

	// Fills a queued draw from a case; the vertices stay in the case's storage.
	void FillDraw(const Case& k, GSLocalMemory& mem, Resources& res, std::vector<GSVertexSW>& vertices, GSRasterizerData& d)
	{
		vertices.clear();
		for (const DrawVertex& v : k.v)
			vertices.push_back(Convert(k, v));
		BuildGlobal(k, mem, res, d.global);
		d.prim_class = k.prim;
		// This keeps a raw pointer into the vector, which must not grow, be cleared or be
		// destroyed until the draw is synced.
		d.vertices = vertices.data();
		d.vertex_count = static_cast<int>(vertices.size());
		d.indices = nullptr;
		d.index_count = 0;
		d.scissor = k.scissor;
		d.scan_mask = k.scan_mask;

		float minx = 1e9f, miny = 1e9f, maxx = -1e9f, maxy = -1e9f;
		for (const DrawVertex& v : k.v)
		{
			minx = std::min(minx, v.x);
			miny = std::min(miny, v.y);
			maxx = std::max(maxx, v.x);
			maxy = std::max(maxy, v.y);
		}
		// Points and lines round to the nearest pixel, while triangles and sprites start at the
		// first pixel at or right of the edge. The right and bottom bounds are exclusive, hence
		// the + 1: a point at x = 63.25 lands on 63 and gives 64.
		if (k.prim == GSScanlinePrimPoint || k.prim == GSScanlinePrimLine)
			d.bounds = {static_cast<int>(std::floor(minx + 0.5f)), static_cast<int>(std::floor(miny + 0.5f)),
				static_cast<int>(std::floor(maxx + 0.5f)) + 1, static_cast<int>(std::floor(maxy + 0.5f)) + 1};
		else
			d.bounds = {static_cast<int>(std::ceil(minx)), static_cast<int>(std::ceil(miny)),
				static_cast<int>(std::floor(maxx)) + 1, static_cast<int>(std::floor(maxy)) + 1};
	}

	// --- The reference ---------------------------------------------------------------------------

	struct PixelInput
	{
		Color c; // 8.7 fixed point (the 8-bit value times 128, with the interpolated fraction)
		uint32_t z;
		int u, v; // 16.16 texel coordinates
		int fog; // 8-bit
	};

	Color Scaled(Color c)
	{
		return {c.r * 128, c.g * 128, c.b * 128, c.a * 128};
	}

	int FloorDiv(int a, int b)
	{
		// Integer division in C++ rounds towards zero, but the pipeline rounds down: -5000 / 128
		// must give -40, not -39. The divisors used here are powers of two, so the double quotient
		// is exact.
		return static_cast<int>(std::floor(static_cast<double>(a) / b));
	}

	Color Unpack(uint32_t c)
	{
		return {static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF),
			static_cast<int>(c >> 24)};
	}

	// Pixels are shaded one at a time in primitive order, directly in the given memory, so a later
	// primitive tests and blends against what earlier ones left. Both the case and the memory are
	// held by reference and must outlive the object.
	class Reference
	{
	public:
		Reference(const Case& k, std::vector<uint8_t>& mem) : m_k(k), m_mem(mem) {}

		void Draw()
		{
			switch (m_k.prim)
			{
				case GSScanlinePrimPoint: DrawPoints(); break;
				case GSScanlinePrimLine: DrawLines(); break;
				case GSScanlinePrimTriangle: DrawTriangles(); break;
				default: DrawSprites(); break;
			}
		}

	private:
		bool Visible(int x, int y) const
		{
			const GSRect& s = m_k.scissor;
			if (x < s.left || x >= s.right || y < s.top || y >= s.bottom)
				return false;
			// With mask 3, an odd y makes the low bit of (3 ^ y) zero, so odd lines are hidden.
			return !((m_k.scan_mask & 2) && ((m_k.scan_mask ^ y) & 1) == 0);
		}

		void DrawPoints()
		{
			for (const DrawVertex& v : m_k.v)
			{
				const int x = static_cast<int>(v.x + 0.5f), y = static_cast<int>(v.y + 0.5f);
				if (Visible(x, y))
					Shade(x, y, {Scaled(v.c), v.z, static_cast<int>(v.u * 65536), static_cast<int>(v.v * 65536), v.fog});
			}
		}

		// Axis-aligned and diagonal lines with integer ends: the last pixel is not drawn.
		void DrawLines()
		{
			for (size_t i = 0; i + 1 < m_k.v.size(); i += 2)
			{
				const DrawVertex& a = m_k.v[i];
				const DrawVertex& b = m_k.v[i + 1];
				const int dx = static_cast<int>(b.x - a.x), dy = static_cast<int>(b.y - a.y);
				// One pixel is drawn per step along the longer axis. Since s stays below n, the
				// end pixel is left out, and a line of length 0 draws nothing and never divides by
				// n.
				const int n = std::max(std::abs(dx), std::abs(dy));
				for (int s = 0; s < n; s++)
				{
					const int x = static_cast<int>(a.x) + (dx ? s * dx / n : 0);
					const int y = static_cast<int>(a.y) + (dy ? s * dy / n : 0);
					if (!Visible(x, y))
						continue;
					auto lerp = [&](double p, double q) { return p + (q - p) * s / n; };
					// A flat line takes the colour of its second vertex.
					Color c = Scaled(b.c);
					if (m_k.iip)
						c = {static_cast<int>(lerp(a.c.r * 128, b.c.r * 128)), static_cast<int>(lerp(a.c.g * 128, b.c.g * 128)),
							static_cast<int>(lerp(a.c.b * 128, b.c.b * 128)), static_cast<int>(lerp(a.c.a * 128, b.c.a * 128))};
					// Interpolation runs in double, so depth may fall along the line and 32-bit
					// values stay exact. Clamping before the cast keeps the result within
					// uint32_t; Shade clamps 16-bit formats further.
					const double z = std::min(lerp(a.z, b.z), m_k.target.zpsm == PSMZ32 ? 4294967295.0 : 16777215.0);
					Shade(x, y, {c, static_cast<uint32_t>(z), 0, 0, a.fog});
				}
			}
		}

		void DrawTriangles()
		{
			for (size_t i = 0; i + 2 < m_k.v.size(); i += 3)
			{
				const DrawVertex* p[3] = {&m_k.v[i], &m_k.v[i + 1], &m_k.v[i + 2]};
				// Only this copy is sorted from top to bottom. p keeps the given order, because a
				// flat triangle takes the colour of its last vertex.
				const DrawVertex* s[3] = {p[0], p[1], p[2]};
				std::stable_sort(s, s + 3, [](const DrawVertex* a, const DrawVertex* b) { return a->y < b->y; });

				// Attribute planes.
				const double x0 = p[0]->x, y0 = p[0]->y;
				const double dx1 = p[1]->x - x0, dy1 = p[1]->y - y0, dx2 = p[2]->x - x0, dy2 = p[2]->y - y0;
				// Twice the signed area. Its sign cancels out in the gradients, so either winding
				// works, and 0 means a degenerate triangle with no pixels.
				const double det = dx1 * dy2 - dx2 * dy1;
				if (det == 0.0)
					continue;
				// Solves for the change per pixel in x and y. For the corners of Tri, det is 8 *
				// 32 + 16 * 16 = 512; u values 0, 16, 0 then give gx = 16 * 32 / 512 = 1 and gy =
				// 16 * 16 / 512 = 0.5.
				auto plane = [&](double a0, double a1, double a2, double x, double y) {
					const double gx = ((a1 - a0) * dy2 - (a2 - a0) * dy1) / det;
					const double gy = ((a2 - a0) * dx1 - (a1 - a0) * dx2) / det;
					return a0 + gx * (x - x0) + gy * (y - y0);
				};

				for (int y = 0; y < HEIGHT; y++)
				{
					// The top line is included and the bottom line is not, so triangles sharing a
					// horizontal edge do not draw it twice.
					if (!(y >= s[0]->y && y < s[2]->y))
						continue;
					// The division is never by zero: the line test above and the choice of edge
					// below only pass edges that start at or above y and end below it.
					auto edge = [&](const DrawVertex* a, const DrawVertex* b) { return a->x + (y - a->y) * (b->x - a->x) / (b->y - a->y); };
					const double xl0 = edge(s[0], s[2]);
					const double xl1 = (y < s[1]->y) ? edge(s[0], s[1]) : edge(s[1], s[2]);
					const double left = std::min(xl0, xl1), right = std::max(xl0, xl1);
					for (int x = 0; x < WIDTH; x++)
					{
						if (!(x >= left && x < right) || !Visible(x, y))
							continue;
						Color c = Scaled(p[2]->c);
						if (m_k.iip)
						{
							// The pointer to member lets one lambda interpolate all four channels.
							// Values are scaled by 128 first, so the fraction survives into the
							// texture function.
							auto ch = [&](int Color::*m) {
								return static_cast<int>(plane(p[0]->c.*m * 128.0, p[1]->c.*m * 128.0, p[2]->c.*m * 128.0, x, y));
							};
							c = {ch(&Color::r), ch(&Color::g), ch(&Color::b), ch(&Color::a)};
						}
						const double z = plane(p[0]->z, p[1]->z, p[2]->z, x, y);
						const int u = static_cast<int>(plane(p[0]->u * 65536.0, p[1]->u * 65536.0, p[2]->u * 65536.0, x, y));
						const int v = static_cast<int>(plane(p[0]->v * 65536.0, p[1]->v * 65536.0, p[2]->v * 65536.0, x, y));
						Shade(x, y, {c, static_cast<uint32_t>(z), u, v, p[0]->fog});
					}
				}
			}
		}

		void DrawSprites()
		{
			for (size_t i = 0; i + 1 < m_k.v.size(); i += 2)
			{
				const DrawVertex& a = m_k.v[i];
				const DrawVertex& b = m_k.v[i + 1];
				const double x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x);
				const double y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
				// The two corners may come in any order, so texture coordinates are matched to
				// sides by position. Depth, colour and fog instead come from the second vertex,
				// wherever it lies.
				const DrawVertex& left = a.x < b.x ? a : b;
				const DrawVertex& right = a.x < b.x ? b : a;
				const DrawVertex& top = a.y < b.y ? a : b;
				const DrawVertex& bottom = a.y < b.y ? b : a;
				// The step per pixel in 16.16: 16 texels over 32 pixels give 0.5 texel, or 32768.
				const double du = (right.u - left.u) * 65536.0 / (x1 - x0);
				const double dv = (bottom.v - top.v) * 65536.0 / (y1 - y0);
				const uint32_t z = std::min(b.z, ZMax(m_k.target.zpsm));
				// Both ends round up and the far one is exclusive. A sprite from x = 3 to 45.5
				// covers columns 3 to 45.
				for (int y = static_cast<int>(std::ceil(y0)); y < std::ceil(y1); y++)
				{
					for (int x = static_cast<int>(std::ceil(x0)); x < std::ceil(x1); x++)
					{
						if (!Visible(x, y))
							continue;
						const int u = static_cast<int>(left.u * 65536.0 + (x - x0) * du);
						const int v = static_cast<int>(top.v * 65536.0 + (y - y0) * dv);
						Shade(x, y, {Scaled(b.c), z, u, v, b.fog});
					}
				}
			}
		}

		uint32_t FetchTexel(int x, int y) const
		{
			const Texture& t = m_k.tex;
			const int w = 1 << t.width_log2, h = 1 << t.height_log2;
			auto wrap = [](int c, uint32_t mode, int size, int lo, int hi) {
				switch (mode)
				{
					// The size is a power of two, so the mask also wraps negative coordinates: -1
					// & 15 is 15.
					case 0: return c & (size - 1);
					case 1: return std::clamp(c, 0, size - 1);
					case 2: return std::clamp(c, std::min(lo, size - 1), std::min(hi, size - 1));
					default: return (c & (size - 1) & lo) | hi;
				}
			};
			x = wrap(x, t.wms, w, static_cast<int>(t.minu), static_cast<int>(t.maxu));
			y = wrap(y, t.wmt, h, static_cast<int>(t.minv), static_cast<int>(t.maxv));
			// The texel is computed afresh, not read from the arrays BuildGlobal filled, so the
			// reference shares no texture data with the draw.
			const uint32_t raw = Texel(x, y);
			return t.palette ? PaletteEntry(static_cast<int>(raw & 0xFF)) : raw;
		}

		Color Sample(int u, int v) const
		{
			if (!m_k.ltf)
				return Unpack(FetchTexel(u >> 16, v >> 16));
			// Texel centres lie at .5, so after this shift the whole part names the left and upper
			// neighbour and the fraction its distance.
			u -= 0x8000;
			v -= 0x8000;
			const int x = u >> 16, y = v >> 16;
			// Only four fraction bits are kept, giving weights 0 to 15 out of 16.
			const int uf = (u & 0xFFFF) >> 12, vf = (v & 0xFFFF) >> 12;
			const Color c00 = Unpack(FetchTexel(x, y)), c10 = Unpack(FetchTexel(x + 1, y));
			const Color c01 = Unpack(FetchTexel(x, y + 1)), c11 = Unpack(FetchTexel(x + 1, y + 1));
			// Each step rounds down by itself, and the two rows are mixed before the columns.
			// Another order or a single final rounding could differ by one.
			auto lerp = [](int p, int q, int w) { return p + FloorDiv((q - p) * w, 16); };
			auto ch = [&](int Color::*m) {
				const int top = lerp(c00.*m, c10.*m, uf);
				const int bottom = lerp(c01.*m, c11.*m, uf);
				return lerp(top, bottom, vf);
			};
			return {ch(&Color::r), ch(&Color::g), ch(&Color::b), ch(&Color::a)};
		}

		void Shade(int x, int y, PixelInput in)
		{
			const Case& k = m_k;
			// Buffer bases are given in pages of 32 blocks, while Load and Store take blocks.
			const uint32_t fbp = k.target.fbp * 32, zbp = k.target.zbp * 32, bw = k.target.fbw;
			const uint32_t fclass = SWTest::FormatClass(k.target.fpsm);

			// Depth test.
			uint32_t z = std::min(in.z, ZMax(k.target.zpsm));
			if (k.zte)
			{
				const uint32_t zd = GSRef::Load(m_mem, k.target.zpsm, x, y, zbp, bw);
				// Modes 0 and 1 never reject here. The comparison uses the clamped depth, and a
				// rejected pixel changes neither buffer.
				if ((k.ztst == 2 && !(z >= zd)) || (k.ztst == 3 && !(z > zd)))
					return;
			}

			// Texture function; the vertex colour f is in 8.7.
			const Color f = in.c;
			Color c = {f.r >> 7, f.g >> 7, f.b >> 7, f.a >> 7};
			if (k.tme)
			{
				const Color t = Sample(in.u, in.v);
				// Texel times 8.7 colour, shifted by 14, makes a vertex colour of 128 neutral: 255
				// * 16384 >> 14 is 255. With 255 the texel nearly doubles, to 508, and is cut to
				// 255.
				auto mul = [](int p, int q) { return std::min((p * q) >> 14, 255); };
				switch (k.tfx)
				{
					case 0:
						c = {mul(t.r, f.r), mul(t.g, f.g), mul(t.b, f.b), k.tcc ? mul(t.a, f.a) : f.a >> 7};
						break;
					case 1:
						c = {t.r, t.g, t.b, k.tcc ? t.a : f.a >> 7};
						break;
					default:
					{
						// Highlight adds the vertex alpha to the modulated colour and clamps only
						// the sum. The two highlight modes differ in alpha alone: mode 2 adds the
						// vertex alpha, mode 3 keeps the texel's.
						auto hl = [&](int p, int q) { return std::min(((p * q) >> 14) + (f.a >> 7), 255); };
						const int alpha = !k.tcc ? f.a >> 7 : (k.tfx == 2) ? std::min(t.a + (f.a >> 7), 255) : t.a;
						c = {hl(t.r, f.r), hl(t.g, f.g), hl(t.b, f.b), alpha};
						break;
					}
				}
			}

			// Alpha test.
			bool write_frame = (k.fbmsk & 0xFFFFFFFFu) != 0xFFFFFFFFu;
			bool write_depth = !k.zmsk && k.zte;
			bool write_alpha = true;
			if (k.ate)
			{
				bool pass = true;
				switch (k.atst)
				{
					case 0: pass = false; break;
					case 2: pass = c.a < static_cast<int>(k.aref); break;
					case 3: pass = c.a <= static_cast<int>(k.aref); break;
					case 4: pass = c.a == static_cast<int>(k.aref); break;
					case 5: pass = c.a >= static_cast<int>(k.aref); break;
					case 6: pass = c.a > static_cast<int>(k.aref); break;
					case 7: pass = c.a != static_cast<int>(k.aref); break;
					default: break;
				}
				if (!pass)
				{
					switch (k.afail)
					{
						// Mode 0 drops the pixel, mode 1 still writes the frame, mode 2 still
						// writes depth, and mode 3 writes the frame without alpha.
						case 0: return;
						case 1: write_depth = false; break;
						case 2: write_frame = false; break;
						default:
							write_depth = false;
							if (fclass == 2)
								break; // without an alpha of its own, RGB only is frame only
							write_alpha = false;
							break;
					}
				}
			}

			// Fog.
			if (k.fge)
			{
				const Color fc = Unpack(k.fogcol);
				// Fog 0 gives the fog colour. With fog 0x60, a value of 200 and a fog colour of
				// 128 give 128 + 72 * 96 / 256 = 155.
				auto fog = [&](int v, int f) { return f + FloorDiv((v - f) * in.fog, 256); };
				c = {fog(c.r, fc.r), fog(c.g, fc.g), fog(c.b, fc.b), c.a};
			}

			// Destination alpha test.
			const uint32_t stored = GSRef::Load(m_mem, k.target.fpsm, x, y, fbp, bw);
			if (k.date && fclass != 1)
			{
				// The tested bit is the top alpha bit: bit 15 of a 16-bit pixel, bit 31 of a
				// 32-bit one.
				const uint32_t bit = (fclass == 2) ? (stored >> 15) & 1 : stored >> 31;
				if (bit != (k.datm ? 1u : 0u))
					return;
			}

			// This has to follow the destination alpha test, which rejects depth along with
			// colour, and precede the frame check, since a pixel may write depth only.
			if (write_depth)
				GSRef::Store(m_mem, k.target.zpsm, x, y, zbp, bw, z);
			if (!write_frame)
				return;

			// Blending.
			if (k.abe)
			{
				Color d;
				int dest_alpha;
				if (fclass == 2)
				{
					// Five-bit colours expand by shifting alone, so the brightest stored value is
					// 31 * 8 = 248. The alpha bit counts as 0x80 or 0.
					d = {static_cast<int>((stored & 0x1F) << 3), static_cast<int>(((stored >> 5) & 0x1F) << 3),
						static_cast<int>(((stored >> 10) & 0x1F) << 3), (stored & 0x8000) ? 0x80 : 0};
					dest_alpha = d.a;
				}
				else
				{
					d = Unpack(stored);
					// A 24-bit frame has no stored alpha, and 0x80, meaning 1.0, takes its place.
					dest_alpha = (fclass == 1) ? 0x80 : d.a;
				}
				// With pabe, pixels whose source alpha is below 0x80 skip blending and keep the
				// source colour.
				if (!k.pabe || (c.a & 0x80))
				{
					const int alpha = (k.c == 0) ? c.a : (k.c == 1) ? dest_alpha : static_cast<int>(k.fix);
					auto pick = [](uint32_t sel, int s, int dv) { return sel == 0 ? s : sel == 1 ? dv : 0; };
					auto blend = [&](int s, int dv) {
						if (k.a == k.b)
							return pick(k.d, s, dv);
						// An alpha of 128 means 1.0. Source 200 with FIX 0x50 and destination 100
						// gives 200 * 80 / 128 + 100 = 225. For Cd - Cs * As with As 100, the
						// product is -157 and the result -57; range handling is left to the clamp
						// or wrap below.
						return FloorDiv((pick(k.a, s, dv) - pick(k.b, s, dv)) * alpha, 128) + pick(k.d, s, dv);
					};
					c = {blend(c.r, d.r), blend(c.g, d.g), blend(c.b, d.b), c.a};
				}
			}

			// Dithering, then clamp or wrap.
			if (k.dthe && fclass == 2)
			{
				// The matrix repeats every four pixels and lines of the frame, so the offset
				// depends on the pixel position, not on the primitive.
				const int dm = k.dm[y & 3][x & 3];
				c.r += dm;
				c.g += dm;
				c.b += dm;
			}
			// Runs after blending and dithering so that both can overflow first. For -57, clamping
			// gives 0 and wrapping gives 199.
			auto fix = [&](int v) { return k.colclamp ? std::clamp(v, 0, 255) : (v & 0xFF); };
			c = {fix(c.r), fix(c.g), fix(c.b), c.a & 0xFF};
			// The bit is forced only in the value to be stored; the alpha test and blending above
			// have seen the unchanged alpha.
			if (k.fba && fclass != 1)
				c.a |= 0x80;

			uint32_t pixel = static_cast<uint32_t>(c.r) | static_cast<uint32_t>(c.g) << 8 | static_cast<uint32_t>(c.b) << 16 |
							 static_cast<uint32_t>(c.a) << 24;
			uint32_t mask = k.fbmsk;
			if (!write_alpha)
				mask |= 0xFF000000u;
			if (fclass == 2)
			{
				auto pack = [](uint32_t p) {
					return ((p >> 3) & 0x1F) | ((p >> 11) & 0x1F) << 5 | ((p >> 19) & 0x1F) << 10 | ((p >> 31) & 1) << 15;
				};
				// Pixel and mask are packed alike, so mask bits that fall on dropped colour bits
				// have no effect. 0x80F800F8 becomes 0xFC1F, which leaves just green writable.
				pixel = pack(pixel);
				mask = pack(mask);
			}
			GSRef::Store(m_mem, k.target.fpsm, x, y, fbp, bw, (stored & mask) | (pixel & ~mask));
		}

		const Case& m_k;
		std::vector<uint8_t>& m_mem;
	};

	// --- Running ---------------------------------------------------------------------------------

	std::vector<uint8_t> InitialMemory(const Case& k)
	{
		std::vector<uint8_t> mem(GSRef::MEMORY_SIZE, 0);
		if (!k.prefill)
			return mem;
		const uint32_t bw = k.target.fbw;
		for (int y = 0; y < HEIGHT; y++)
		{
			for (int x = 0; x < WIDTH; x++)
			{
				// A 24-bit frame is prefilled as 32-bit, so its unused top byte holds noise as
				// well and a stray write to it shows up in the memory comparison.
				GSRef::Store(mem, k.target.fpsm == PSMCT24 ? PSMCT32 : k.target.fpsm, x, y, k.target.fbp * 32, bw, FrameInit(x, y));
				// A 24-bit depth buffer gets a top byte of noise, which it must neither test nor change.
				if (k.target.zpsm == PSMZ24)
					GSRef::Store(mem, PSMZ32, x, y, k.target.zbp * 32, bw, DepthInit(x, y) | (Hash(x + 7 * y) & 0xFF000000u));
				else
					GSRef::Store(mem, k.target.zpsm, x, y, k.target.zbp * 32, bw, DepthInit(x, y));
			}
		}
		return mem;
	}

	std::vector<uint8_t> Snapshot(const GSLocalMemory& mem)
	{
		return std::vector<uint8_t>(mem.GetStorage(), mem.GetStorage() + GSRef::MEMORY_SIZE);
	}

	bool SameAs(const GSLocalMemory& mem, const std::vector<uint8_t>& want)
	{
		// The whole 4 MB are compared, not only the drawn area, which also catches writes that
		// land outside the buffers.
		return want.size() == GSRef::MEMORY_SIZE && std::memcmp(mem.GetStorage(), want.data(), want.size()) == 0;
	}

	// Draws the case on a rasterizer over the initial memory.
	void RunCase(const Case& k, IRasterizer& rasterizer, GSRingHeap& heap, GSLocalMemory& mem, const std::vector<uint8_t>& initial)
	{
		// Every run starts from the same bytes, so one GSLocalMemory can serve all cases and
		// rasterizers without results carrying over.
		std::memcpy(mem.GetStorage(), initial.data(), initial.size());

		// The queued draw points into these two locals, which is why Sync must come before the
		// function returns.
		Resources res;
		std::vector<GSVertexSW> vertices;
		{
			GSRingHeap::SharedPtr<GSRasterizerData> data = heap.MakeShared<GSRasterizerData>();
			// A failed assertion leaves only this function, so the caller still goes on to its
			// comparison.
			ASSERT_TRUE(data);
			FillDraw(k, mem, res, vertices, *data);
			rasterizer.Queue(data);
		}
		rasterizer.Sync();
	}

	// Names the first pixels of the frame and depth buffers that differ.
	std::string Differences(const Case& k, const std::vector<uint8_t>& want, const std::vector<uint8_t>& got)
	{
		std::string out;
		int shown = 0;
		for (int y = 0; y < HEIGHT && shown < 8; y++)
		{
			for (int x = 0; x < WIDTH && shown < 8; x++)
			{
				for (int buffer = 0; buffer < 2; buffer++)
				{
					const uint32_t psm = buffer ? k.target.zpsm : k.target.fpsm;
					const uint32_t bp = (buffer ? k.target.zbp : k.target.fbp) * 32;
					const uint32_t w = GSRef::Load(want, psm, x, y, bp, k.target.fbw);
					const uint32_t g = GSRef::Load(got, psm, x, y, bp, k.target.fbw);
					if (w != g && shown < 8)
					{
						char line[128];
						std::snprintf(line, sizeof(line), "%s (%d,%d): want %08x got %08x\n", buffer ? "depth" : "frame", x, y, w, g);
						out += line;
						shown++;
					}
				}
			}
		}
		// Reached when the byte comparison failed although no pixel of the compared area differs
		// in its own format.
		return out.empty() ? "difference outside the frame and depth buffers\n" : out;
	}

	// --- The drawing table -----------------------------------------------------------------------

	constexpr Color WHITE = {255, 255, 255, 128};

	// A triangle with exact slopes and gradients: (30,4), (38,20), (14,36).
	std::vector<DrawVertex> Tri(Color c0, Color c1, Color c2, uint32_t z0 = 0x40000, uint32_t z1 = 0x40000, uint32_t z2 = 0x40000)
	{
		// The corners give a determinant of 512, a power of two, and edge slopes of 0.5, -0.5 and
		// -1.5, so interpolation adds no rounding error that could move a pixel. Texture
		// coordinates span a 16 by 16 texture.
		return {{30, 4, z0, c0, 0, 0}, {38, 20, z1, c1, 16, 0}, {14, 36, z2, c2, 0, 16}};
	}

	std::vector<Case> Cases()
	{
		std::vector<Case> cases;
		auto add = [&](const char* name, auto&& setup) {
			Case k;
			k.name = name;
			setup(k);
			cases.push_back(std::move(k));
		};

		const Color red = {200, 10, 30, 0x80};

		// Flat and Gouraud triangles in every frame format.
		add("flat triangle 32", [&](Case& k) { k.v = Tri(red, red, {40, 50, 60, 70}); });
		add("flat triangle 24", [&](Case& k) {
			k.v = Tri(red, red, {40, 50, 60, 70});
			k.target.fpsm = PSMCT24;
		});
		add("flat triangle 16", [&](Case& k) {
			// Flat shading shows only the third colour. Its low three bits are lost in a 16-bit
			// frame: 41, 52, 63 are stored as 5, 6, 7. Alpha 0x80 sets the stored alpha bit, and
			// 0x7F in the next case leaves it clear.
			k.v = Tri(red, red, {41, 52, 63, 0x80});
			k.target.fpsm = PSMCT16;
		});
		add("flat triangle 16S", [&](Case& k) {
			k.v = Tri(red, red, {41, 52, 63, 0x7F});
			k.target.fpsm = PSMCT16S;
		});
		add("gouraud triangle 32", [&](Case& k) {
			k.v = Tri({0, 100, 200, 10}, {64, 20, 120, 90}, {192, 180, 40, 250});
			k.iip = true;
		});
		add("gouraud triangle 16", [&](Case& k) {
			k.v = Tri({0, 100, 200, 10}, {64, 20, 120, 90}, {192, 180, 40, 250});
			k.iip = true;
			k.target.fpsm = PSMCT16;
		});
		add("triangle scissored and frame masked", [&](Case& k) {
			k.v = Tri({0, 100, 200, 10}, {64, 20, 120, 90}, {192, 180, 40, 250});
			k.iip = true;
			k.scissor = {17, 9, 35, 30};
			// Masks all of red, the low half of green and the high halves of blue and alpha, so
			// every written pixel mixes old and new bits.
			k.fbmsk = 0xF0F00FFFu;
		});
		add("triangle scan mask odd lines", [&](Case& k) {
			k.v = Tri(red, red, red);
			k.scan_mask = 3;
		});

		// Depth: every test, each depth format, writes masked or not.
		for (uint32_t zpsm : {PSMZ32, PSMZ24, PSMZ16, PSMZ16S})
		{
			for (uint32_t ztst : {1u, 2u, 3u})
			{
				// The loops build their names at run time and fill the case in place. The
				// reference k is valid only until the next push_back.
				cases.push_back({});
				Case& k = cases.back();
				k.name = "depth psm " + std::to_string(zpsm) + " ztst " + std::to_string(ztst);
				// Depth rises by 0x800 per pixel in x and 0x400 per line.
				k.v = Tri({10, 20, 30, 40}, {10, 20, 30, 40}, {90, 80, 70, 60}, 0x30000, 0x30000 + 8 * 0x800 + 16 * 0x400,
					0x30000 - 16 * 0x800 + 32 * 0x400);
				// For the 16-bit formats every depth here is above 0xFFFF, so the draw compares
				// and stores the clamped 0xFFFF.
				k.target.zpsm = zpsm;
				k.zte = true;
				k.ztst = ztst;
			}
		}
		add("depth greater, depth masked", [&](Case& k) {
			k.v = Tri(red, red, red, 0x40000, 0x50000, 0x60000);
			k.zte = true;
			k.ztst = 3;
			// The depth test still reads the buffer, but only the frame may change.
			k.zmsk = true;
		});
		add("depth clamped to 24 bits", [&](Case& k) {
			// One above the 24-bit maximum: it must be stored as 0xFFFFFF and not wrap to 0.
			k.v = Tri(red, red, red, 0x1000000, 0x1000000, 0x1000000);
			k.target.zpsm = PSMZ24;
			k.zte = true;
		});
		add("depth on a 16-bit frame with dithering", [&](Case& k) {
			k.v = Tri({0, 100, 200, 10}, {64, 20, 120, 90}, {192, 180, 40, 250}, 0x40000, 0x48000, 0x38000);
			k.iip = true;
			k.target.fpsm = PSMCT16;
			k.target.zpsm = PSMZ16;
			k.zte = true;
			k.ztst = 2;
			k.dthe = true;
			const int dm[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};
			std::memcpy(k.dm, dm, sizeof(dm));
		});

		// Alpha test with each fail mode.
		for (uint32_t afail = 0; afail < 4; afail++)
		{
			for (uint32_t fpsm : {PSMCT32, PSMCT16})
			{
				cases.push_back({});
				Case& k = cases.back();
				k.name = "alpha test afail " + std::to_string(afail) + " psm " + std::to_string(fpsm);
				// Alpha runs from 10 to 250 across the triangle.
				k.v = Tri({50, 60, 70, 10}, {90, 100, 110, 130}, {150, 160, 170, 250}, 0x10000, 0x10000, 0x10000);
				k.iip = true;
				k.target.fpsm = fpsm;
				k.ate = true;
				k.atst = 6;
				k.aref = 0x80;
				k.afail = afail;
				k.zte = true;
				k.ztst = 1;
			}
		}
		for (uint32_t atst : {0u, 2u, 3u, 4u, 5u, 7u})
		{
			cases.push_back({});
			Case& k = cases.back();
			k.name = "alpha test atst " + std::to_string(atst);
			k.v = Tri({50, 60, 70, 10}, {90, 100, 110, 130}, {150, 160, 170, 250});
			k.iip = true;
			k.ate = true;
			k.atst = atst;
			k.aref = 0x82;
			// "Never" keeps only the depth, on a depth-tested draw.
			k.afail = (atst == 0) ? 2 : 0;
			// Without depth writes a draw that never passes would leave memory unchanged and fail
			// the check that each case draws something.
			k.zte = (atst == 0);
		}

		// Blending.
		const uint32_t blends[][4] = {
			{0, 1, 0, 1}, // Cs-Cd * As + Cd
			{0, 2, 2, 1}, // Cs * FIX + Cd
			{1, 0, 1, 0}, // Cd-Cs * Ad + Cs
			{0, 1, 2, 2}, // (Cs-Cd) * FIX
			{2, 0, 0, 1}, // Cd - Cs * As
			{0, 0, 0, 1}, // Cd
		};
		for (const auto& bl : blends)
		{
			for (uint32_t fpsm : {PSMCT32, PSMCT24, PSMCT16})
			{
				// Blends that give the destination back change nothing in a frame without alpha.
				const bool gives_destination = (bl[0] == bl[1] && bl[3] == 1) || (bl[0] == 1 && bl[1] == 0 && bl[2] == 1 && bl[3] == 0);
				// The second form gives Cd because a 24-bit frame supplies 0x80 as its alpha: (Cd
				// - Cs) * 1 + Cs. Other formats still change, as the source alpha is written.
				if (gives_destination && fpsm == PSMCT24)
					continue;
				cases.push_back({});
				Case& k = cases.back();
				k.name = "blend " + std::to_string(bl[0]) + std::to_string(bl[1]) + std::to_string(bl[2]) + std::to_string(bl[3]) +
						 " psm " + std::to_string(fpsm);
				k.v = Tri({0, 100, 200, 10}, {64, 20, 120, 90}, {192, 180, 40, 250});
				k.iip = true;
				k.target.fpsm = fpsm;
				k.abe = true;
				k.a = bl[0];
				k.b = bl[1];
				k.c = bl[2];
				k.d = bl[3];
				k.fix = 0x50;
			}
		}
		add("blend without colour clamp", [&](Case& k) {
			k.v = Tri({200, 100, 250, 200}, {240, 20, 120, 250}, {192, 180, 40, 250});
			k.iip = true;
			k.abe = true;
			k.a = 0;
			k.b = 2;
			k.c = 0;
			k.d = 1;
			k.colclamp = false;
		});
		add("blend with pabe and fba", [&](Case& k) {
			// Alpha runs from 100 to 250 and crosses 128 inside the triangle, so pabe blends one
			// part and passes the other through.
			k.v = Tri({200, 100, 250, 100}, {240, 20, 120, 160}, {192, 180, 40, 250});
			k.iip = true;
			k.abe = true;
			k.pabe = true;
			k.fba = true;
		});

		// Fog and destination alpha test.
		add("fog", [&](Case& k) {
			k.v = Tri({0, 100, 200, 10}, {64, 20, 120, 90}, {192, 180, 40, 250});
			// The reference reads fog from the first vertex of a triangle, so all three must carry
			// the same value.
			for (DrawVertex& v : k.v)
				v.fog = 0x60;
			k.iip = true;
			k.fge = true;
			k.fogcol = 0x00204080;
		});
		for (uint32_t fpsm : {PSMCT32, PSMCT16})
		{
			for (bool datm : {false, true})
			{
				cases.push_back({});
				Case& k = cases.back();
				k.name = "date psm " + std::to_string(fpsm) + (datm ? " datm 1" : " datm 0");
				k.v = Tri(red, red, {1, 2, 3, 4});
				k.target.fpsm = fpsm;
				k.date = true;
				k.datm = datm;
			}
		}

		// Textures.
		for (uint32_t tfx : {0u, 1u, 2u, 3u})
		{
			for (bool tcc : {false, true})
			{
				cases.push_back({});
				Case& k = cases.back();
				k.name = "texture tfx " + std::to_string(tfx) + (tcc ? " tcc" : "");
				k.v = Tri({0, 100, 200, 10}, {64, 20, 120, 90}, {192, 180, 40, 250});
				k.iip = true;
				k.tme = true;
				k.tfx = tfx;
				k.tcc = tcc;
			}
		}
		add("texture with palette, flat colour, repeat", [&](Case& k) {
			// The third colour applies to all pixels: 128 keeps the texel's red, 64 halves its
			// green, and 255 nearly doubles its blue up to the clamp.
			k.v = Tri({0, 0, 0, 0}, {0, 0, 0, 0}, {128, 64, 255, 40});
			// Coordinates up to 40 run over a 16-texel texture more than twice, so repeat mode has
			// to wrap.
			k.v[1].u = 40;
			k.v[2].v = 40;
			k.tme = true;
			k.tfx = 0;
			k.tex.palette = true;
			k.tex.wms = 0;
			k.tex.wmt = 0;
		});
		add("texture region clamp and region repeat", [&](Case& k) {
			k.v = Tri(red, red, red);
			// Coordinates reach past the texture on purpose. u is held within 3 to 12, while (v &
			// 6) | 8 can only give rows 8, 10, 12 and 14.
			k.v[1].u = 32;
			k.v[2].v = 32;
			k.tme = true;
			k.tfx = 1;
			k.tex.wms = 2;
			k.tex.minu = 3;
			k.tex.maxu = 12;
			k.tex.wmt = 3;
			k.tex.minv = 6;
			k.tex.maxv = 8;
		});

		// Sprites: solid fills of every format and mask, general and textured runs.
		for (uint32_t fpsm : {PSMCT32, PSMCT24, PSMCT16, PSMCT16S})
		{
			for (uint32_t zpsm : {PSMZ32, PSMZ24, PSMZ16})
			{
				cases.push_back({});
				Case& k = cases.back();
				k.name = "solid sprite psm " + std::to_string(fpsm) + " zpsm " + std::to_string(zpsm);
				k.prim = GSScanlinePrimSprite;
				k.v = {{3, 5, 0x1234567, {1, 2, 3, 4}}, {45.5f, 101, 0x1ABCDEF, {200, 150, 100, 0xC0}}};
				k.target.fpsm = fpsm;
				k.target.zpsm = zpsm;
				k.zte = true;
				k.fba = (fpsm == PSMCT16);
			}
		}
		add("solid sprite frame masked", [&](Case& k) {
			k.prim = GSScanlinePrimSprite;
			k.v = {{8, 8, 0, {1, 2, 3, 4}}, {40, 72, 0, {200, 150, 100, 0xC0}}};
			k.fbmsk = 0xFF00F00Fu;
		});
		add("solid sprite 16-bit masked", [&](Case& k) {
			k.prim = GSScanlinePrimSprite;
			k.v = {{8, 8, 0, {1, 2, 3, 4}}, {40, 72, 0, {200, 150, 100, 0xC0}}};
			k.target.fpsm = PSMCT16;
			k.fbmsk = 0x80F800F8u;
		});
		add("blended sprite with depth test", [&](Case& k) {
			k.prim = GSScanlinePrimSprite;
			k.v = {{2, 3, 0x40000, {10, 20, 30, 40}}, {50.5f, 99.5f, 0x50000, {200, 150, 100, 0x60}}};
			k.zte = true;
			k.ztst = 2;
			k.abe = true;
		});
		add("sprite over a wrapped frame address", [&](Case& k) {
			k.prim = GSScanlinePrimSprite;
			k.v = {{4, 20, 0, {10, 20, 30, 40}}, {60, 100, 0, {200, 150, 100, 0x60}}};
			// Page 510 of 512 leaves two pages before the end of the 4 MB. The 128 lines need at
			// least four pages of 64 by 32 pixels, so the lower part continues at address 0.
			k.target.fbp = 510;
			k.abe = true;
		});
		add("textured sprite magnified", [&](Case& k) {
			k.prim = GSScanlinePrimSprite;
			k.v = {{1, 2, 0, {128, 128, 128, 128}, 0, 0}, {33, 34, 0, {128, 128, 128, 128}, 16, 16}};
			k.tme = true;
			k.tfx = 0;
		});
		add("textured sprite bilinear", [&](Case& k) {
			k.prim = GSScanlinePrimSprite;
			// The texture advances a quarter texel per pixel, so the filter weights cycle through
			// 0, 4, 8 and 12. At the right edge the neighbour is texel 16, which clamping turns
			// back into 15.
			k.v = {{0, 0, 0, {90, 128, 200, 128}, 0.5f, 0.5f}, {64, 64, 0, {90, 128, 200, 128}, 16.5f, 16.5f}};
			k.tme = true;
			k.tfx = 0;
			k.ltf = true;
		});
		add("textured sprite aligned (no per-pixel test)", [&](Case& k) {
			k.prim = GSScanlinePrimSprite;
			k.v = {{4, 2, 0, {128, 128, 128, 128}, 0, 0}, {36, 34, 0, {128, 128, 128, 128}, 16, 16}};
			k.tme = true;
			k.tfx = 1;
		});
		add("fogged sprite", [&](Case& k) {
			k.prim = GSScanlinePrimSprite;
			// The vertices differ in fog, and the second one's 0x50 must apply to the whole
			// sprite.
			k.v = {{1, 2, 0, {100, 100, 100, 128}, 0, 0, 0}, {33, 34, 0, {100, 100, 100, 128}, 16, 16, 0x50}};
			k.tme = true;
			k.fge = true;
			k.fogcol = 0x00FF8000;
		});

		// Lines and points.
		add("gouraud lines", [&](Case& k) {
			k.prim = GSScanlinePrimLine;
			// A horizontal, a vertical and a diagonal line, 32, 64 and 32 steps long; the powers
			// of two keep the interpolation steps exact.
			k.v = {{2, 3, 0x40000, {0, 0, 0, 0}}, {34, 3, 0x48000, {128, 64, 32, 64}}, {5, 10, 0x70000, {16, 32, 48, 64}},
				{5, 74, 0x70000, {144, 160, 176, 192}}, {10, 10, 0x50000, {0, 0, 0, 0}}, {42, 42, 0x50000, {64, 64, 64, 64}}};
			k.iip = true;
			k.zte = true;
			k.ztst = 2;
		});
		add("flat lines 16-bit", [&](Case& k) {
			k.prim = GSScanlinePrimLine;
			// Both lines run backwards, right to left and bottom to top, so the pixel left out is
			// the one at the smaller coordinate.
			k.v = {{60, 100, 0, {0, 0, 0, 0}}, {4, 100, 0, {255, 128, 0, 255}}, {7, 120, 0, {0, 0, 0, 0}}, {7, 80, 0, {8, 16, 24, 0}}};
			k.target.fpsm = PSMCT16;
		});
		add("points", [&](Case& k) {
			k.prim = GSScanlinePrimPoint;
			// The quarter-pixel offsets must round back to whole positions. Depth starts at
			// 0x20000 while the prefilled depths start at 0x30000, so the first 16 points fail the
			// depth test, and later ones may pass.
			for (int i = 0; i < 40; i++)
				k.v.push_back({static_cast<float>((i * 37) % 64) + 0.25f, static_cast<float>((i * 53) % 128) - 0.25f,
					0x20000u + static_cast<uint32_t>(i) * 0x1000, {i * 6, 255 - i * 6, i, 0x80}});
			k.zte = true;
			k.ztst = 2;
			k.abe = true;
			k.c = 2;
			k.fix = 0x40;
		});

		return cases;
	}

} // namespace

TEST(GSSoftwareDraw, DrawingTableMatchesTheReference)
{
	GSRingHeap heap;
	GSLocalMemory mem;
	std::unique_ptr<IRasterizer> rasterizer = GSRasterizerList::Create(0);
	ASSERT_TRUE(rasterizer);

	for (const Case& k : Cases())
	{
		SCOPED_TRACE(k.name);
		const std::vector<uint8_t> initial = InitialMemory(k);
		std::vector<uint8_t> want = initial;
		Reference(k, want).Draw();
		// The case draws something.
		EXPECT_NE(want, initial);

		RunCase(k, *rasterizer, heap, mem, initial);
		EXPECT_TRUE(SameAs(mem, want)) << Differences(k, want, Snapshot(mem));
	}
}

TEST(GSSoftwareDraw, WorkerThreadsGiveByteIdenticalMemory)
{
	struct Config
	{
		// The log2 of the band height: 1 means bands of 2 lines, 4 bands of 16.
		int height;
		int threads;
		std::unique_ptr<IRasterizer> rasterizer;
	};
	std::vector<Config> configs;
	for (int height : {1, 4})
	{
		// The setting lasts for this loop body only, so the rasterizers have to be created inside
		// it; they draw after it has ended.
		SWTest::ScopedThreadHeight scoped(height);
		for (int threads : {1, 3, 7})
		{
			configs.push_back({height, threads, GSRasterizerList::Create(threads)});
			ASSERT_TRUE(configs.back().rasterizer);
		}
	}

	GSRingHeap heap;
	GSLocalMemory mem;
	std::unique_ptr<IRasterizer> single = GSRasterizerList::Create(0);
	for (const Case& k : Cases())
	{
		const std::vector<uint8_t> initial = InitialMemory(k);
		// The run without workers is the yardstick here, not the reference model, so a failure
		// points to how the work is split.
		RunCase(k, *single, heap, mem, initial);
		const std::vector<uint8_t> want = Snapshot(mem);
		for (Config& c : configs)
		{
			RunCase(k, *c.rasterizer, heap, mem, initial);
			EXPECT_TRUE(c.rasterizer->IsSynced());
			EXPECT_TRUE(SameAs(mem, want)) << k.name << " with " << c.threads << " threads, band height " << (1 << c.height)
										   << "\n"
										   << Differences(k, want, Snapshot(mem));
		}
	}
}

TEST(GSSoftwareDraw, PixelCountsAddUpOverWorkers)
{
	GSRingHeap heap;
	GSLocalMemory mem;
	Case k;
	k.prim = GSScanlinePrimSprite;
	k.v = {{0, 0, 0, {1, 2, 3, 4}}, {64, 128, 0, {1, 2, 3, 4}}};
	k.abe = true; // not a solid fill
	const std::vector<uint8_t> initial = InitialMemory(k);

	std::unique_ptr<IRasterizer> single = GSRasterizerList::Create(0);
	RunCase(k, *single, heap, mem, initial);
	// The sprite covers the full 64 by 128 area, so each pixel counts once. Passing true also
	// resets the count.
	EXPECT_EQ(single->GetPixels(true), 64 * 128);

	std::unique_ptr<IRasterizer> list = GSRasterizerList::Create(3);
	// Two draws without a reading in between, so the counts of all workers must accumulate to
	// 16384.
	RunCase(k, *list, heap, mem, initial);
	RunCase(k, *list, heap, mem, initial);
	EXPECT_EQ(list->GetPixels(true), 2 * 64 * 128);
	// The reading before this one reset the count, so nothing may be left in any worker.
	EXPECT_EQ(list->GetPixels(false), 0);
}
