// The hand-built hardware-draw table: draw configurations built the way the hardware renderer
// builds them for the device they run on (sprites expanded in the vertex stage or split into
// triangles, barriers only where the device has them), each with the pixels the GS rules give.
// Every GPU device runs the same table through GSDevice::RenderHW into a small colour target and
// reads it back; a case that the renderer never hands to a device lacking some feature says so and
// is skipped there.
#pragma once

#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSTexture.h"

#include "tests/core/GS/Renderers/Common/GSHWDrawTestSupport.h"

#include <algorithm>
#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace GSHWDrawCases
{
	using namespace GSHWDrawTest;

	constexpr int W = 16;
	constexpr int H = 16;

	using Pixel = std::optional<uint32_t>; // no value: the pixel is not checked (a primitive's edge)
	using Features = GSDevice::FeatureSupport;


	// --- One case's targets and draws ---------------------------------------------------------------

	class DrawContext
	{
	public:
		explicit DrawContext(GSDevice* dev)
			: m_dev(dev)
		{
		}

		GSDevice* Dev() const { return m_dev; }
		const Features& Feat() const { return m_dev->Features(); }
		GSTexture* RT() const { return m_rt; }

		// The colour target, filled with `pixel`.
		void MakeTarget(const std::function<uint32_t(int, int)>& pixel)
		{
			// As the texture cache makes colour targets: ones that may be read while bound.
			m_owned.push_back(m_dev->CreateFeedbackRenderTarget(W, H, GSTexture::Format::Color, false));
			m_rt = m_owned.back().get();
			ASSERT_NE(m_rt, nullptr);
			Fill(m_rt, pixel);
		}

		// A depth target cleared to `depth` (a GS depth over 2^32).
		GSTexture* Depth(uint32_t z)
		{
			if (!m_ds)
			{
				m_owned.push_back(m_dev->CreateDepthStencil(W, H, false));
				m_ds = m_owned.back().get();
				EXPECT_NE(m_ds, nullptr);
				m_dev->ClearDepth(m_ds, static_cast<float>(static_cast<double>(z) / 4294967296.0));
			}
			return m_ds;
		}

		// A sampled texture of 4-byte texels, or of 1-byte texels for UNorm8.
		GSTexture* Texture(int w, int h, GSTexture::Format format, const std::function<uint32_t(int, int)>& texel)
		{
			m_owned.push_back(m_dev->CreateTexture(w, h, 1, format));
			GSTexture* t = m_owned.back().get();
			EXPECT_NE(t, nullptr);
			if (!t)
				return nullptr;
			if (format == GSTexture::Format::UNorm8)
			{
				std::vector<uint8_t> data(static_cast<size_t>(w) * h);
				for (int y = 0; y < h; y++)
					for (int x = 0; x < w; x++)
						data[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(texel(x, y));
				EXPECT_TRUE(t->Update(GSRect(0, 0, w, h), data.data(), w));
			}
			else
			{
				Fill(t, texel);
			}
			return t;
		}

		HWConfig NewConfig() const { return BaseConfig(m_rt, m_ds, W, H); }

		// Hands the draw to the device; the geometry is kept until the case ends.
		void Draw(HWConfig& c, const Geometry& g)
		{
			m_geometry.push_back(std::make_unique<Geometry>(g));
			Attach(c, *m_geometry.back());
			m_dev->RenderHW(c);
		}

		std::vector<uint32_t> ReadTarget() { return ReadBack(m_rt); }

		// Every pixel of `tex` (4-byte pixels) set to `pixel(x, y)`.
		void Fill(GSTexture* tex, const std::function<uint32_t(int, int)>& pixel)
		{
			std::vector<uint32_t> data(static_cast<size_t>(tex->GetWidth()) * tex->GetHeight());
			for (int y = 0; y < tex->GetHeight(); y++)
				for (int x = 0; x < tex->GetWidth(); x++)
					data[static_cast<size_t>(y) * tex->GetWidth() + x] = pixel(x, y);
			EXPECT_TRUE(tex->Update(tex->GetRect(), data.data(), tex->GetWidth() * 4));
		}

		// Every pixel of a texture with 4-byte pixels, rows packed.
		std::vector<uint32_t> ReadBack(GSTexture* tex)
		{
			const GSRect rc = tex->GetRect();
			std::unique_ptr<GSDownloadTexture> dl =
				m_dev->CreateDownloadTexture(tex->GetWidth(), tex->GetHeight(), tex->GetFormat());
			EXPECT_NE(dl, nullptr);
			if (!dl)
				return {};
			dl->CopyFromTexture(rc, tex, rc, 0, true);
			dl->Flush();
			std::vector<uint32_t> out(static_cast<size_t>(rc.Width()) * rc.Height());
			EXPECT_TRUE(dl->Map(rc));
			if (!dl->IsMapped())
				return {};
			for (int y = 0; y < rc.Height(); y++)
				std::memcpy(&out[static_cast<size_t>(y) * rc.Width()],
					dl->GetMapPointer() + static_cast<size_t>(y) * dl->GetMapPitch(), rc.Width() * 4u);
			dl->Unmap();
			return out;
		}

	private:
		GSDevice* m_dev;
		GSTexture* m_rt = nullptr;
		GSTexture* m_ds = nullptr;
		std::vector<GSTexturePtr> m_owned;
		std::vector<std::unique_ptr<Geometry>> m_geometry;
	};

	// --- The cases ------------------------------------------------------------------------------------

	struct DrawCase
	{
		std::string name;
		std::function<uint32_t(int, int)> target; // the colour target before the draws
		// Issues the draws; returns why the renderer never hands this draw to the device, or empty.
		std::function<std::string(DrawContext&)> run;
		std::function<Pixel(int, int)> expected;
		int tolerance = 0; // per channel
	};

	inline bool In(int x, int y, int x0, int y0, int x1, int y1)
	{
		return x >= x0 && x < x1 && y >= y0 && y < y1;
	}

	// The colour target most cases start from: every pixel and channel different, alpha below 128.
	inline uint32_t Dst(int x, int y)
	{
		return RGBA(20 + x * 12, 230 - y * 12, 60 + (x ^ y) * 9, 0x20 + x * 3 + y * 2);
	}

	// A target whose alpha has bit 7 set in a checker of three, for the destination-alpha test.
	inline uint32_t DateDst(int x, int y)
	{
		return WithAlpha(Dst(x, y), ((x + y) % 3) == 0 ? 0x90 : 0x30);
	}

	// 8 x 8 texels, each different.
	inline uint32_t Texel(int u, int v)
	{
		return RGBA(16 + u * 24, 16 + v * 26, 200 - u * 9 - v * 7, 20 + u * 10 + v * 6);
	}

	// The sprite most cases draw: [4, 12) x [4, 12), texels (0.5 .. 8.5) so that pixel x reads texel x - 4.
	constexpr int SX0 = 4, SY0 = 4, SX1 = 12, SY1 = 12;

	inline Geometry TexturedSprite(const Features& f, uint32_t colour, float u0 = 0.5f, float v0 = 0.5f, float u1 = 8.5f,
		float v1 = 8.5f, int x0 = SX0, int y0 = SY0, int x1 = SX1, int y1 = SY1)
	{
		return Sprites(f, {{Vertex(x0, y0, colour, 0, u0, v0), Vertex(x1, y1, colour, 0, u1, v1)}});
	}

	// The expected target: `inside` over the sprite, the start pattern elsewhere.
	inline std::function<Pixel(int, int)> OverSprite(std::function<uint32_t(int, int)> start,
		std::function<uint32_t(int, int)> inside, int x0 = SX0, int y0 = SY0, int x1 = SX1, int y1 = SY1)
	{
		return [=](int x, int y) -> Pixel { return In(x, y, x0, y0, x1, y1) ? inside(x, y) : start(x, y); };
	}

	// Barrier flags as the renderer leaves them for a draw whose shader reads the colour target and
	// whose primitives do not overlap: one barrier, none where framebuffer fetch reads the target.
	inline void ReadsTarget(HWConfig& c, const Features& f)
	{
		c.require_one_barrier = !f.framebuffer_fetch;
		c.require_full_barrier = false;
	}

	inline const char* NEEDS_BARRIERS = "the renderer uses this only on a device with texture barriers";
	inline const char* NEEDS_STENCIL = "the renderer uses the stencil method only on a device with a stencil buffer";

	// Shader blend of one sprite (the full shader blend: fixed-function blending off).
	inline DrawCase ShaderBlendCase(const char* name, int a, int b, int c, int d, int afix, int alpha, bool clamp = true)
	{
		const uint32_t cs = RGBA(200, 100, 30, alpha);
		return {name, Dst,
			[=](DrawContext& ctx) {
				HWConfig cfg = ctx.NewConfig();
				SetShaderBlend(cfg, a, b, c, d);
				cfg.ps.colclip = !clamp;
				cfg.cb_ps.TA_MaxDepth_Af[3] = static_cast<float>(afix) / 128.0f;
				ReadsTarget(cfg, ctx.Feat());
				ctx.Draw(cfg, Rect(ctx.Feat(), SX0, SY0, SX1, SY1, cs));
				return std::string();
			},
			OverSprite(Dst, [=](int x, int y) { return GSBlend(cs, Dst(x, y), a, b, c, d, afix, clamp); })};
	}

	// An alpha-tested sprite: left half alpha 0x30, right half 0x70, test GEQUAL 0x50.
	constexpr int AT_FAIL_ALPHA = 0x30;
	constexpr int AT_PASS_ALPHA = 0x70;
	constexpr int AT_REF = 0x50;
	constexpr uint32_t AT_COLOUR = RGBA(210, 40, 120, 0);
	constexpr uint32_t LATER_COLOUR = RGBA(7, 77, 177, 0x11);
	constexpr uint32_t Z_HI = 0x60000000u;
	constexpr uint32_t Z_MID = 0x50000000u;

	inline Geometry AlphaTestSprites(const Features& f, uint32_t z)
	{
		return Sprites(f, {{Vertex(SX0, SY0, WithAlpha(AT_COLOUR, AT_FAIL_ALPHA), z), Vertex(8, SY1, WithAlpha(AT_COLOUR, AT_FAIL_ALPHA), z)},
							  {Vertex(8, SY0, WithAlpha(AT_COLOUR, AT_PASS_ALPHA), z), Vertex(SX1, SY1, WithAlpha(AT_COLOUR, AT_PASS_ALPHA), z)}});
	}

	inline bool AlphaTestPasses(int x)
	{
		return x >= 8;
	}

	// A later sprite over the same area at Z_MID with GEQUAL: it lands where the alpha-tested draw
	// wrote no depth, and so shows where depth was written.
	inline void DrawDepthProbe(DrawContext& ctx)
	{
		HWConfig cfg = ctx.NewConfig();
		cfg.depth.ztst = HWConfig::PS_ZTST_GEQUAL;
		ctx.Draw(cfg, Rect(ctx.Feat(), SX0, SY0, SX1, SY1, LATER_COLOUR, Z_MID));
	}

	inline void SetAlphaTest(HWConfig& c, uint32_t atst, float ref)
	{
		c.ps.atst = atst;
		c.cb_ps.FogColor_AREF[3] = ref;
	}

	inline std::vector<DrawCase> MakeCases()
	{
		std::vector<DrawCase> cases;

		// --- Primitives ---------------------------------------------------------------------------

		cases.push_back({"flat sprites", Dst,
			[](DrawContext& ctx) {
				HWConfig cfg = ctx.NewConfig();
				ctx.Draw(cfg, Sprites(ctx.Feat(), {{Vertex(2, 2, 0, 0), Vertex(6, 9, RGBA(10, 200, 30, 64))},
												   {Vertex(8, 3, 0, 0), Vertex(15, 16, RGBA(250, 1, 128, 128))}}));
				return std::string();
			},
			[](int x, int y) -> Pixel {
				if (In(x, y, 2, 2, 6, 9))
					return RGBA(10, 200, 30, 64);
				if (In(x, y, 8, 3, 15, 16))
					return RGBA(250, 1, 128, 128);
				return Dst(x, y);
			}});

		cases.push_back({"flat triangle takes the colour of its last vertex", Dst,
			[](DrawContext& ctx) {
				HWConfig cfg = ctx.NewConfig();
				ctx.Draw(cfg, Triangles(ctx.Feat(),
								  {Vertex(2, 2, RGBA(255, 0, 0, 10)), Vertex(14, 2, RGBA(0, 255, 0, 20)),
									  Vertex(2, 14, RGBA(33, 66, 99, 77))},
								  {0, 1, 2}, true));
				return std::string();
			},
			[](int x, int y) -> Pixel {
				if (x >= 3 && y >= 3 && x + y <= 14)
					return RGBA(33, 66, 99, 77);
				if (x < 2 || y < 2 || x + y >= 17)
					return Dst(x, y);
				return std::nullopt;
			}});

		cases.push_back({"Gouraud triangles interpolate the vertex colours", Dst,
			[](DrawContext& ctx) {
				HWConfig cfg = ctx.NewConfig();
				cfg.ps.iip = 1;
				const auto v = [](int x, int y) { return Vertex(x, y, RGBA(15 * x, 15 * y, 100, 8 * x)); };
				ctx.Draw(cfg, QuadTriangles(v(0, 0), v(16, 0), v(0, 16), v(16, 16)));
				return std::string();
			},
			[](int x, int y) -> Pixel { return RGBA(15 * x, 15 * y, 100, 8 * x); }, 1});

		cases.push_back({"points draw the pixel at their position", Dst,
			[](DrawContext& ctx) {
				HWConfig cfg = ctx.NewConfig();
				ctx.Draw(cfg, Points({Vertex(1, 1, RGBA(1, 2, 3, 4)), Vertex(5, 9, RGBA(50, 60, 70, 80)),
								  Vertex(14, 3, RGBA(255, 255, 255, 255))}));
				return std::string();
			},
			[](int x, int y) -> Pixel {
				if (x == 1 && y == 1)
					return RGBA(1, 2, 3, 4);
				if (x == 5 && y == 9)
					return RGBA(50, 60, 70, 80);
				if (x == 14 && y == 3)
					return RGBA(255, 255, 255, 255);
				return Dst(x, y);
			}});

		cases.push_back({"points expanded in the vertex stage", Dst,
			[](DrawContext& ctx) {
				if (!ctx.Feat().vs_expand)
					return std::string("the renderer expands points in the vertex stage only on a device that can");
				HWConfig cfg = ctx.NewConfig();
				ctx.Draw(cfg, ExpandedPoints({Vertex(1, 1, RGBA(1, 2, 3, 4)), Vertex(5, 9, RGBA(50, 60, 70, 80)),
								  Vertex(14, 3, RGBA(255, 255, 255, 255))}));
				return std::string();
			},
			[](int x, int y) -> Pixel {
				if (x == 1 && y == 1)
					return RGBA(1, 2, 3, 4);
				if (x == 5 && y == 9)
					return RGBA(50, 60, 70, 80);
				if (x == 14 && y == 3)
					return RGBA(255, 255, 255, 255);
				return Dst(x, y);
			}});

		cases.push_back({"lines", Dst,
			[](DrawContext& ctx) {
				HWConfig cfg = ctx.NewConfig();
				ctx.Draw(cfg, Lines({Vertex(2, 5, RGBA(9, 8, 7, 6)), Vertex(12, 5, RGBA(9, 8, 7, 6)),
								  Vertex(8, 7, RGBA(90, 80, 70, 60)), Vertex(8, 14, RGBA(90, 80, 70, 60))}));
				return std::string();
			},
			[](int x, int y) -> Pixel {
				if (y == 5 && x >= 3 && x <= 10)
					return RGBA(9, 8, 7, 6);
				if (x == 8 && y >= 8 && y <= 12)
					return RGBA(90, 80, 70, 60);
				if ((y == 5 && (x == 2 || x == 11 || x == 12)) || (x == 8 && (y == 7 || y == 13 || y == 14)))
					return std::nullopt; // the ends
				return Dst(x, y);
			}});

		// --- Texture functions ----------------------------------------------------------------------

		static const char* const TFX_NAMES[] = {"MODULATE", "DECAL", "HIGHLIGHT", "HIGHLIGHT2"};
		for (int tfx = 0; tfx < 4; tfx++)
		{
			for (bool tcc : {false, true})
			{
				const uint32_t cf = RGBA(64, 128, 200, 96);
				cases.push_back({std::string(TFX_NAMES[tfx]) + (tcc ? " with texture alpha" : " with vertex alpha"), Dst,
					[=](DrawContext& ctx) {
						GSTexture* tex = ctx.Texture(8, 8, GSTexture::Format::Color, Texel);
						HWConfig cfg = ctx.NewConfig();
						const Geometry g = TexturedSprite(ctx.Feat(), cf);
						cfg.topology = g.topology;
						SetTexture(cfg, tex, 3, 3, tfx, tcc, false);
						ctx.Draw(cfg, g);
						return std::string();
					},
					OverSprite(Dst, [=](int x, int y) { return TextureFunction(tfx, tcc, Texel(x - SX0, y - SY0), cf); })});
			}
		}

		// Perspective coordinates: S and T over Q (Q = 2 at both vertices, so texels as for UV).
		cases.push_back({"DECAL with STQ coordinates", Dst,
			[](DrawContext& ctx) {
				GSTexture* tex = ctx.Texture(8, 8, GSTexture::Format::Color, Texel);
				HWConfig cfg = ctx.NewConfig();
				const auto v = [](int x, int y, float u, float t) {
					GSVertex vtx = Vertex(x, y, RGBA(128, 128, 128, 128));
					vtx.Q = 2.0f;
					vtx.S = u / 8.0f * 2.0f;
					vtx.T = t / 8.0f * 2.0f;
					return vtx;
				};
				const Geometry g = Sprites(ctx.Feat(), {{v(SX0, SY0, 0.5f, 0.5f), v(SX1, SY1, 8.5f, 8.5f)}});
				cfg.topology = g.topology;
				SetTexture(cfg, tex, 3, 3, 1, true, false);
				cfg.ps.fst = 0;
				ctx.Draw(cfg, g);
				return std::string();
			},
			OverSprite(Dst, [](int x, int y) { return Texel(x - SX0, y - SY0); })});

		// Alpha expansion of textures made from 24- and 16-bit targets (TA0 0x40, TA1 0x70).
		struct AemCase
		{
			const char* name;
			int fmt; // 1 24-bit, 2 16-bit
			bool aem;
		};
		for (const AemCase& ac : {AemCase{"24-bit texture alpha from TA0", 1, false},
				 AemCase{"24-bit texture alpha with AEM (black is transparent)", 1, true},
				 AemCase{"16-bit texture alpha from TA0 and TA1 with AEM", 2, true}})
		{
			// Black texels on the diagonal; for 16 bits 5-bit channels and the alpha bit as 0x80.
			const int fmt = ac.fmt;
			const bool aem = ac.aem;
			const auto texel = [fmt](int u, int v) {
				if (u == v)
					return RGBA(0, 0, 0, (fmt == 2 && (u & 1)) ? 0x80 : 0);
				const uint32_t t = Texel(u, v);
				if (fmt == 1)
					return WithAlpha(t, 0x55);
				return RGBA(Channel(t, 0) & 0xF8, Channel(t, 1) & 0xF8, Channel(t, 2) & 0xF8, (u + v) & 1 ? 0x80 : 0);
			};
			const auto expanded = [fmt, aem, texel](int u, int v) {
				const uint32_t t = texel(u, v);
				const bool black = (t & 0xFFFFFF) == 0;
				int a;
				if (fmt == 2 && Channel(t, 3) == 0x80)
					a = 0x70;
				else
					a = (aem && black) ? 0 : 0x40;
				return WithAlpha(t, a);
			};
			cases.push_back({ac.name, Dst,
				[=](DrawContext& ctx) {
					GSTexture* tex = ctx.Texture(8, 8, GSTexture::Format::Color, texel);
					HWConfig cfg = ctx.NewConfig();
					const Geometry g = TexturedSprite(ctx.Feat(), RGBA(128, 128, 128, 128));
					cfg.topology = g.topology;
					SetTexture(cfg, tex, 3, 3, 1, true, true);
					cfg.ps.aem_fmt = static_cast<uint32_t>(fmt);
					cfg.ps.aem = aem;
					cfg.cb_ps.TA_MaxDepth_Af[0] = 0x40 / 255.0f;
					cfg.cb_ps.TA_MaxDepth_Af[1] = 0x70 / 255.0f;
					ctx.Draw(cfg, g);
					return std::string();
				},
				OverSprite(Dst, [=](int x, int y) { return expanded(x - SX0, y - SY0); })});
		}

		// 8-bit indices into a 256-colour palette.
		{
			const auto index = [](int u, int v) { return static_cast<uint32_t>(u * 8 + v * 3 + 100); };
			const auto palette = [](int i) { return RGBA(i * 3, 255 - i * 2, i, 0x80 - (i & 0x7F) / 2); };
			cases.push_back({"8-bit palette", Dst,
				[=](DrawContext& ctx) {
					GSTexture* tex = ctx.Texture(8, 8, GSTexture::Format::UNorm8, index);
					GSTexture* pal = ctx.Texture(256, 1, GSTexture::Format::Color, [&](int x, int) { return palette(x); });
					HWConfig cfg = ctx.NewConfig();
					const Geometry g = TexturedSprite(ctx.Feat(), RGBA(128, 128, 128, 128));
					cfg.topology = g.topology;
					SetTexture(cfg, tex, 3, 3, 1, true, true);
					cfg.pal = pal;
					cfg.ps.pal_fmt = 3;
					ctx.Draw(cfg, g);
					return std::string();
				},
				OverSprite(Dst, [=](int x, int y) { return palette(static_cast<int>(index(x - SX0, y - SY0))); })});
		}

		// Region clamp: U within [2, 5]; region repeat: U = (U & 3) | 4, V = (V & 1) | 2.
		cases.push_back({"region clamp", Dst,
			[](DrawContext& ctx) {
				GSTexture* tex = ctx.Texture(8, 8, GSTexture::Format::Color, Texel);
				HWConfig cfg = ctx.NewConfig();
				const Geometry g = TexturedSprite(ctx.Feat(), RGBA(128, 128, 128, 128));
				cfg.topology = g.topology;
				SetTexture(cfg, tex, 3, 3, 1, true, true);
				cfg.ps.wms = 2;
				cfg.cb_ps.MinMax = {(2 + 0.5f) / 8.0f, 0.0f, (5 + 0.1f) / 8.0f, 0.0f};
				ctx.Draw(cfg, g);
				return std::string();
			},
			OverSprite(Dst, [](int x, int y) { return Texel(std::clamp(x - SX0, 2, 5), y - SY0); })});

		cases.push_back({"region repeat", Dst,
			[](DrawContext& ctx) {
				GSTexture* tex = ctx.Texture(8, 8, GSTexture::Format::Color, Texel);
				HWConfig cfg = ctx.NewConfig();
				const Geometry g = TexturedSprite(ctx.Feat(), RGBA(128, 128, 128, 128));
				cfg.topology = g.topology;
				SetTexture(cfg, tex, 3, 3, 1, true, true);
				cfg.ps.wms = 3;
				cfg.ps.wmt = 3;
				cfg.cb_ps.MinMax = {3.0f, 1.0f, 4.0f, 2.0f};
				ctx.Draw(cfg, g);
				return std::string();
			},
			OverSprite(Dst, [](int x, int y) { return Texel(((x - SX0) & 3) | 4, ((y - SY0) & 1) | 2); })});

		cases.push_back({"repeat by the sampler", Dst,
			[](DrawContext& ctx) {
				GSTexture* tex = ctx.Texture(8, 8, GSTexture::Format::Color, Texel);
				HWConfig cfg = ctx.NewConfig();
				const Geometry g = TexturedSprite(ctx.Feat(), RGBA(128, 128, 128, 128), 0.5f, 0.5f, 16.5f, 16.5f, 0, 0, 16, 16);
				cfg.topology = g.topology;
				SetTexture(cfg, tex, 3, 3, 1, true, false);
				cfg.sampler.tau = 1;
				cfg.sampler.tav = 1;
				ctx.Draw(cfg, g);
				return std::string();
			},
			[](int x, int y) -> Pixel { return Texel(x & 7, y & 7); }});

		// --- Shader blending (fixed-function blending off, the shader reads the target) ------------

		cases.push_back(ShaderBlendCase("shader blend (Cs - Cd) * As + Cd", CS, CD, AS, CD, 0, 0x50));
		cases.push_back(ShaderBlendCase("shader blend (Cs - Cd) * Ad + Cd", CS, CD, AD, CD, 0, 0x50));
		cases.push_back(ShaderBlendCase("shader blend (Cs - Cd) * Af + Cs", CS, CD, AF, CS, 0x30, 0x50));
		cases.push_back(ShaderBlendCase("shader blend (Cd - Cs) * As + Cd clamps at 0 and 255", CD, CS, AS, CD, 0, 0xC0));
		cases.push_back(ShaderBlendCase("shader blend (Cs - 0) * As + Cd clamps", CS, ZERO, AS, CD, 0, 0x90));
		cases.push_back(ShaderBlendCase("shader blend (Cs - 0) * As + Cd wraps", CS, ZERO, AS, CD, 0, 0x90, false));
		cases.push_back(ShaderBlendCase("shader blend (0 - Cs) * Af + Cd clamps", ZERO, CS, AF, CD, 0x60, 0x10));
		cases.push_back(ShaderBlendCase("shader blend (0 - Cs) * Af + Cd wraps", ZERO, CS, AF, CD, 0x60, 0x10, false));
		cases.push_back(ShaderBlendCase("shader blend (Cd - 0) * Ad + 0", CD, ZERO, AD, ZERO, 0, 0x10));

		// PABE: only pixels whose source alpha has bit 7 set are blended.
		{
			const uint32_t lo = RGBA(200, 100, 30, 0x40);
			const uint32_t hi = RGBA(200, 100, 30, 0xA0);
			cases.push_back({"shader blend with PABE blends where As >= 128", Dst,
				[=](DrawContext& ctx) {
					HWConfig cfg = ctx.NewConfig();
					SetShaderBlend(cfg, CS, CD, AS, CD);
					cfg.ps.pabe = 1;
					ReadsTarget(cfg, ctx.Feat());
					ctx.Draw(cfg, Sprites(ctx.Feat(), {{Vertex(SX0, SY0, lo), Vertex(8, SY1, lo)},
													  {Vertex(8, SY0, hi), Vertex(SX1, SY1, hi)}}));
					return std::string();
				},
				OverSprite(Dst, [=](int x, int y) { return x < 8 ? lo : GSBlend(hi, Dst(x, y), CS, CD, AS, CD, 0); })});
		}

		// --- Hardware blending ------------------------------------------------------------------------

		// (Cs - Cd) * Af + Cd as accumulation: the shader gives Cs * Af, the blend adds Cd * (1 - Af).
		{
			const uint32_t cs = RGBA(200, 100, 30, 0x50);
			cases.push_back({"hardware blend (Cs - Cd) * Af + Cd by accumulation", Dst,
				[=](DrawContext& ctx) {
					HWConfig cfg = ctx.NewConfig();
					SetShaderBlend(cfg, CS, ZERO, AF, ZERO);
					cfg.ps.blend_mix = 1;
					cfg.blend = HWBlend(HWConfig::OP_ADD, HWConfig::CONST_ONE, HWConfig::INV_CONST_COLOR);
					cfg.blend.constant_enable = true;
					cfg.blend.constant = 0x50;
					cfg.cb_ps.TA_MaxDepth_Af[3] = 0x50 / 128.0f;
					ctx.Draw(cfg, Rect(ctx.Feat(), SX0, SY0, SX1, SY1, cs));
					return std::string();
				},
				OverSprite(Dst, [=](int x, int y) { return GSBlend(cs, Dst(x, y), CS, CD, AF, CD, 0x50); }), 1});
		}

		// (Cs - Cd) * As + Cd as accumulation with the second output: Cs * As + Cd * (1 - As).
		{
			const uint32_t cs = RGBA(200, 100, 30, 0x50);
			cases.push_back({"hardware blend (Cs - Cd) * As + Cd by accumulation", Dst,
				[=](DrawContext& ctx) {
					HWConfig cfg = ctx.NewConfig();
					SetShaderBlend(cfg, CS, ZERO, AS, ZERO);
					cfg.ps.blend_mix = 1;
					cfg.ps.no_color1 = 0;
					cfg.blend = HWBlend(HWConfig::OP_ADD, HWConfig::CONST_ONE, HWConfig::INV_SRC1_COLOR);
					ctx.Draw(cfg, Rect(ctx.Feat(), SX0, SY0, SX1, SY1, cs));
					return std::string();
				},
				OverSprite(Dst, [=](int x, int y) { return GSBlend(cs, Dst(x, y), CS, CD, AS, CD, 0); }), 1});
		}

		// (Cs - 0) * Af + Cd mixed: the shader gives Cs * Af, the blend adds Cd (clamped by the target).
		{
			const uint32_t cs = RGBA(200, 100, 30, 0x50);
			cases.push_back({"hardware blend (Cs - 0) * Af + Cd mixed", Dst,
				[=](DrawContext& ctx) {
					HWConfig cfg = ctx.NewConfig();
					SetShaderBlend(cfg, CS, ZERO, AF, ZERO);
					cfg.blend = HWBlend(HWConfig::OP_ADD, HWConfig::CONST_ONE, HWConfig::CONST_ONE);
					cfg.cb_ps.TA_MaxDepth_Af[3] = 0x70 / 128.0f;
					ctx.Draw(cfg, Rect(ctx.Feat(), SX0, SY0, SX1, SY1, cs));
					return std::string();
				},
				OverSprite(Dst, [=](int x, int y) { return GSBlend(cs, Dst(x, y), CS, ZERO, AF, CD, 0x70); }), 1});
		}

		// (0 - Cs) * Af + Cd mixed: reverse subtract of Cs * Af rounded up.
		{
			const uint32_t cs = RGBA(200, 101, 31, 0x50);
			cases.push_back({"hardware blend (0 - Cs) * Af + Cd mixed by reverse subtract", Dst,
				[=](DrawContext& ctx) {
					HWConfig cfg = ctx.NewConfig();
					SetShaderBlend(cfg, CS, ZERO, AF, ZERO);
					cfg.blend = HWBlend(HWConfig::OP_REV_SUBTRACT, HWConfig::CONST_ONE, HWConfig::CONST_ONE);
					cfg.ps.round_inv = 1;
					cfg.cb_ps.TA_MaxDepth_Af[3] = 0x30 / 128.0f;
					ctx.Draw(cfg, Rect(ctx.Feat(), SX0, SY0, SX1, SY1, cs));
					return std::string();
				},
				OverSprite(Dst, [=](int x, int y) { return GSBlend(cs, Dst(x, y), ZERO, CS, AF, CD, 0x30); }), 1});
		}

		// (Cd - Cs) * As + 0 as accumulation by reverse subtract: Cd * As less the shader's Cs * As.
		{
			const uint32_t cs = RGBA(20, 100, 30, 0x50);
			cases.push_back({"hardware blend (Cd - Cs) * As by reverse-subtract accumulation", Dst,
				[=](DrawContext& ctx) {
					HWConfig cfg = ctx.NewConfig();
					SetShaderBlend(cfg, CS, ZERO, AS, ZERO);
					cfg.ps.blend_mix = 2;
					cfg.ps.round_inv = 1;
					cfg.ps.no_color1 = 0;
					cfg.blend = HWBlend(HWConfig::OP_REV_SUBTRACT, HWConfig::CONST_ONE, HWConfig::SRC1_COLOR);
					ctx.Draw(cfg, Rect(ctx.Feat(), SX0, SY0, SX1, SY1, cs));
					return std::string();
				},
				OverSprite(Dst, [=](int x, int y) { return GSBlend(cs, Dst(x, y), CD, CS, AS, ZERO, 0); }), 1});
		}

		// (Cs - 0) * Ad + Cd on a target whose alpha is not stored doubled: the shader doubles Cs. A
		// doubled Cs above 255 cannot leave the shader, so this form is exact only for Cs below 128.
		{
			const uint32_t cs = RGBA(120, 100, 30, 0x50);
			const auto dst = [](int x, int y) { return WithAlpha(Dst(x, y), 0x40); };
			cases.push_back({"hardware blend (Cs - 0) * Ad + Cd with doubled source", dst,
				[=](DrawContext& ctx) {
					HWConfig cfg = ctx.NewConfig();
					cfg.ps.blend_c = AD;
					cfg.ps.blend_hw = HWConfig::PS_BLEND_HW_SRC_DOUBLE;
					cfg.blend = HWBlend(HWConfig::OP_ADD, HWConfig::DST_ALPHA, HWConfig::CONST_ONE);
					ctx.Draw(cfg, Rect(ctx.Feat(), SX0, SY0, SX1, SY1, cs));
					return std::string();
				},
				OverSprite(dst, [=](int x, int y) { return GSBlend(cs, dst(x, y), CS, ZERO, AD, CD, 0); }), 1});
		}

		// (Cd - 0) * As + Cd: source factor Cd on a shader output of one, destination factor As.
		{
			const uint32_t cs = RGBA(200, 100, 30, 0x60);
			cases.push_back({"hardware blend (Cd - 0) * As + Cd with source one", Dst,
				[=](DrawContext& ctx) {
					HWConfig cfg = ctx.NewConfig();
					cfg.ps.blend_hw = HWConfig::PS_BLEND_HW_SRC_ONE_DST_FACTOR;
					cfg.ps.no_color1 = 0;
					cfg.blend = HWBlend(HWConfig::OP_ADD, HWConfig::DST_COLOR, HWConfig::SRC1_COLOR);
					ctx.Draw(cfg, Rect(ctx.Feat(), SX0, SY0, SX1, SY1, cs));
					return std::string();
				},
				OverSprite(Dst, [=](int x, int y) { return GSBlend(cs, Dst(x, y), CD, ZERO, AS, CD, 0); }), 1});
		}

		// (Cd - 0) * As + 0: the destination scaled by the source alpha.
		{
			const uint32_t cs = RGBA(200, 100, 30, 0x60);
			cases.push_back({"hardware blend (Cd - 0) * As with source alpha", Dst,
				[=](DrawContext& ctx) {
					HWConfig cfg = ctx.NewConfig();
					cfg.ps.blend_hw = HWConfig::PS_BLEND_HW_SRC_ALPHA_DST_FACTOR;
					cfg.ps.no_color1 = 0;
					cfg.blend = HWBlend(HWConfig::OP_ADD, HWConfig::DST_COLOR, HWConfig::SRC1_COLOR);
					ctx.Draw(cfg, Rect(ctx.Feat(), SX0, SY0, SX1, SY1, cs));
					return std::string();
				},
				OverSprite(Dst, [=](int x, int y) { return GSBlend(cs, Dst(x, y), CD, ZERO, AS, ZERO, 0); }), 1});
		}

		// (Cs - Cd) * Ad + Cd on a target whose alpha is stored doubled (GS alpha 0x40 stored as 0x80).
		{
			const uint32_t cs = RGBA(200, 100, 30, 0x30);
			const auto dst = [](int x, int y) { return WithAlpha(Dst(x, y), 0x80); };
			cases.push_back({"hardware blend (Cs - Cd) * Ad + Cd on doubled target alpha", dst,
				[=](DrawContext& ctx) {
					HWConfig cfg = ctx.NewConfig();
					cfg.ps.rta_correction = 1;
					cfg.blend = HWBlend(HWConfig::OP_ADD, HWConfig::DST_ALPHA, HWConfig::INV_DST_ALPHA);
					ctx.Draw(cfg, Rect(ctx.Feat(), SX0, SY0, SX1, SY1, cs));
					return std::string();
				},
				OverSprite(dst,
					[=](int x, int y) {
						// Blended with Ad = 0x40; the written alpha stored doubled again.
						return WithAlpha(GSBlend(cs, WithAlpha(Dst(x, y), 0x40), CS, CD, AD, CD, 0), 0x60);
					}),
				1});
		}

		// (Cd - 0) * As + Cd with As above 128 in two passes: the first adds Cd * (As - 128) / 128 by
		// halves, the second adds Cd.
		{
			const uint32_t cs = RGBA(200, 100, 30, 0xC0);
			cases.push_back({"hardware blend (Cd - 0) * As + Cd with As above 1 in two passes", Dst,
				[=](DrawContext& ctx) {
					HWConfig cfg = ctx.NewConfig();
					cfg.ps.blend_hw = HWConfig::PS_BLEND_HW_SRC_HALF_ONE_DST_FACTOR;
					cfg.ps.no_color1 = 0;
					cfg.blend = HWBlend(HWConfig::OP_ADD, HWConfig::DST_COLOR, HWConfig::SRC1_COLOR, HWConfig::CONST_ZERO, HWConfig::CONST_ONE);
					cfg.blend_multi_pass.enable = true;
					cfg.blend_multi_pass.blend = HWBlend(HWConfig::OP_ADD, HWConfig::DST_COLOR, HWConfig::CONST_ONE);
					cfg.blend_multi_pass.blend_hw = HWConfig::PS_BLEND_HW_SRC_ONE_DST_FACTOR;
					cfg.blend_multi_pass.no_color1 = 1;
					ctx.Draw(cfg, Rect(ctx.Feat(), SX0, SY0, SX1, SY1, cs));
					return std::string();
				},
				OverSprite(Dst, [=](int x, int y) { return GSBlend(cs, Dst(x, y), CD, ZERO, AS, CD, 0); }),
				2}); // the second pass doubles the rounding of the first
		}

		// --- Colour clip through the colour-clip texture ------------------------------------------

		{
			const uint32_t cs = RGBA(200, 100, 30, 0x50);
			cases.push_back({"colour wrap through the colour-clip texture", Dst,
				[=](DrawContext& ctx) {
					HWConfig cfg = ctx.NewConfig();
					SetShaderBlend(cfg, CS, ZERO, AF, ZERO);
					cfg.blend = HWBlend(HWConfig::OP_ADD, HWConfig::CONST_ONE, HWConfig::CONST_ONE);
					cfg.cb_ps.TA_MaxDepth_Af[3] = 0x70 / 128.0f;
					cfg.ps.colclip_hw = 1;
					cfg.colclip_mode = HWConfig::ColClipMode::ConvertAndResolve;
					ctx.Draw(cfg, Rect(ctx.Feat(), SX0, SY0, SX1, SY1, cs));
					return std::string();
				},
				OverSprite(Dst, [=](int x, int y) { return GSBlend(cs, Dst(x, y), CS, ZERO, AF, CD, 0x70, false); }), 1});
		}

		// --- Alpha test ------------------------------------------------------------------------------

		struct CompareCase
		{
			const char* name;
			uint32_t atst;
			float ref;
			bool (*passes)(int a);
		};
		// AREF 0x50 against alpha 0x30 (left), 0x50 (middle) and 0x70 (right).
		for (const CompareCase& cc :
			{CompareCase{"alpha test GEQUAL discards", HWConfig::PS_ATST_GEQUAL, AlphaRef(0x50), [](int a) { return a >= 0x50; }},
				CompareCase{"alpha test GREATER discards", HWConfig::PS_ATST_GEQUAL, AlphaRef(0x50, true), [](int a) { return a > 0x50; }},
				CompareCase{"alpha test LESS discards", HWConfig::PS_ATST_LEQUAL, AlphaRef(0x50), [](int a) { return a < 0x50; }},
				CompareCase{"alpha test LEQUAL discards", HWConfig::PS_ATST_LEQUAL, AlphaRef(0x50, true), [](int a) { return a <= 0x50; }},
				CompareCase{"alpha test EQUAL discards", HWConfig::PS_ATST_EQUAL, 0x50, [](int a) { return a == 0x50; }},
				CompareCase{"alpha test NOTEQUAL discards", HWConfig::PS_ATST_NOTEQUAL, 0x50, [](int a) { return a != 0x50; }}})
		{
			const auto alpha = [](int x) { return x < 7 ? 0x30 : x < 9 ? 0x50 : 0x70; };
			const CompareCase c = cc;
			cases.push_back({c.name, Dst,
				[=](DrawContext& ctx) {
					HWConfig cfg = ctx.NewConfig();
					SetAlphaTest(cfg, c.atst, c.ref);
					const auto col = [&](int x) { return WithAlpha(AT_COLOUR, alpha(x)); };
					ctx.Draw(cfg, Sprites(ctx.Feat(), {{Vertex(SX0, SY0, col(4)), Vertex(7, SY1, col(4))},
													  {Vertex(7, SY0, col(7)), Vertex(9, SY1, col(7))},
													  {Vertex(9, SY0, col(9)), Vertex(SX1, SY1, col(9))}}));
					return std::string();
				},
				OverSprite(Dst, [=](int x, int y) { return c.passes(alpha(x)) ? WithAlpha(AT_COLOUR, alpha(x)) : Dst(x, y); })});
		}

		// FB_ONLY with depth writes, two passes: the frame everywhere without depth, then depth where
		// the test passes.
		cases.push_back({"alpha test FB_ONLY in two passes writes depth only where it passes", Dst,
			[](DrawContext& ctx) {
				ctx.Depth(0);
				HWConfig cfg = ctx.NewConfig();
				cfg.alpha_test_path = 3;
				cfg.depth.zwe = 0;
				cfg.alpha_second_pass.enable = true;
				cfg.alpha_second_pass.ps = cfg.ps;
				cfg.alpha_second_pass.ps.atst = HWConfig::PS_ATST_GEQUAL;
				cfg.alpha_second_pass.ps.no_color = 1;
				cfg.alpha_second_pass.ps.no_color1 = 1;
				cfg.alpha_second_pass.ps_aref = AlphaRef(AT_REF);
				cfg.alpha_second_pass.colormask.wrgba = 0;
				cfg.alpha_second_pass.dss.ztst = HWConfig::PS_ZTST_ALWAYS;
				cfg.alpha_second_pass.dss.zwe = 1;
				ctx.Draw(cfg, AlphaTestSprites(ctx.Feat(), Z_HI));
				DrawDepthProbe(ctx);
				return std::string();
			},
			OverSprite(Dst, [](int x, int) {
				return AlphaTestPasses(x) ? WithAlpha(AT_COLOUR, AT_PASS_ALPHA) : LATER_COLOUR;
			})});

		// ZB_ONLY, two passes: test and discard, then depth alone where the test fails.
		cases.push_back({"alpha test ZB_ONLY in two passes writes depth where it fails", Dst,
			[](DrawContext& ctx) {
				ctx.Depth(0);
				HWConfig cfg = ctx.NewConfig();
				cfg.alpha_test_path = 5;
				cfg.depth.zwe = 1;
				SetAlphaTest(cfg, HWConfig::PS_ATST_GEQUAL, AlphaRef(AT_REF));
				cfg.alpha_second_pass.enable = true;
				cfg.alpha_second_pass.ps = cfg.ps;
				cfg.alpha_second_pass.ps.atst = HWConfig::PS_ATST_LEQUAL; // LESS
				cfg.alpha_second_pass.ps.no_color = 1;
				cfg.alpha_second_pass.ps.no_color1 = 1;
				cfg.alpha_second_pass.ps_aref = AlphaRef(AT_REF);
				cfg.alpha_second_pass.colormask.wrgba = 0;
				cfg.alpha_second_pass.dss = cfg.depth;
				ctx.Draw(cfg, AlphaTestSprites(ctx.Feat(), Z_HI));
				DrawDepthProbe(ctx);
				return std::string();
			},
			OverSprite(Dst, [](int x, int y) { return AlphaTestPasses(x) ? WithAlpha(AT_COLOUR, AT_PASS_ALPHA) : Dst(x, y); })});

		// RGB_ONLY, two passes: test and discard, then red, green and blue where the test fails.
		cases.push_back({"alpha test RGB_ONLY in two passes keeps alpha where it fails", Dst,
			[](DrawContext& ctx) {
				HWConfig cfg = ctx.NewConfig();
				cfg.alpha_test_path = 5;
				SetAlphaTest(cfg, HWConfig::PS_ATST_GEQUAL, AlphaRef(AT_REF));
				cfg.alpha_second_pass.enable = true;
				cfg.alpha_second_pass.ps = cfg.ps;
				cfg.alpha_second_pass.ps.atst = HWConfig::PS_ATST_LEQUAL;
				cfg.alpha_second_pass.ps_aref = AlphaRef(AT_REF);
				cfg.alpha_second_pass.colormask.wrgba = 0x7;
				cfg.alpha_second_pass.dss = cfg.depth;
				ctx.Draw(cfg, AlphaTestSprites(ctx.Feat(), 0));
				return std::string();
			},
			OverSprite(Dst, [](int x, int y) {
				return AlphaTestPasses(x) ? WithAlpha(AT_COLOUR, AT_PASS_ALPHA) : WithAlpha(AT_COLOUR, Channel(Dst(x, y), 3));
			})});

		// RGB_ONLY, one pass writing colour everywhere with alpha gated by the second output.
		cases.push_back({"alpha test RGB_ONLY with alpha gated by the second output", Dst,
			[](DrawContext& ctx) {
				HWConfig cfg = ctx.NewConfig();
				cfg.alpha_test_path = 4;
				SetAlphaTest(cfg, HWConfig::PS_ATST_GEQUAL, AlphaRef(AT_REF));
				cfg.ps.afail = HWConfig::PS_AFAIL_RGB_ONLY_DSB;
				cfg.ps.no_color1 = 0;
				cfg.blend = HWBlend(HWConfig::OP_ADD, HWConfig::CONST_ONE, HWConfig::CONST_ZERO, HWConfig::SRC1_ALPHA, HWConfig::INV_SRC1_ALPHA);
				ctx.Draw(cfg, AlphaTestSprites(ctx.Feat(), 0));
				return std::string();
			},
			OverSprite(Dst, [](int x, int y) {
				return AlphaTestPasses(x) ? WithAlpha(AT_COLOUR, AT_PASS_ALPHA) : WithAlpha(AT_COLOUR, Channel(Dst(x, y), 3));
			})});

		// The same under a frame mask that keeps the low nibble of red: the shader reads the target
		// (through framebuffer fetch where the device has it) and still gives the second output.
		cases.push_back({"alpha test RGB_ONLY gated by the second output under a frame mask", Dst,
			[](DrawContext& ctx) {
				HWConfig cfg = ctx.NewConfig();
				cfg.alpha_test_path = 4;
				SetAlphaTest(cfg, HWConfig::PS_ATST_GEQUAL, AlphaRef(AT_REF));
				cfg.ps.afail = HWConfig::PS_AFAIL_RGB_ONLY_DSB;
				cfg.ps.no_color1 = 0;
				cfg.ps.fbmask = 1;
				cfg.cb_ps.FbMask = {0x0F, 0x00, 0x00, 0x00};
				ReadsTarget(cfg, ctx.Feat());
				cfg.blend = HWBlend(HWConfig::OP_ADD, HWConfig::CONST_ONE, HWConfig::CONST_ZERO, HWConfig::SRC1_ALPHA, HWConfig::INV_SRC1_ALPHA);
				ctx.Draw(cfg, AlphaTestSprites(ctx.Feat(), 0));
				return std::string();
			},
			OverSprite(Dst, [](int x, int y) {
				const uint32_t d = Dst(x, y);
				const uint32_t c = RGBA((Channel(AT_COLOUR, 0) & 0xF0) | (Channel(d, 0) & 0x0F), Channel(AT_COLOUR, 1),
					Channel(AT_COLOUR, 2), 0);
				return AlphaTestPasses(x) ? WithAlpha(c, AT_PASS_ALPHA) : WithAlpha(c, Channel(d, 3));
			})});

		// RGB_ONLY and ZB_ONLY in one pass, the shader keeping what a failing pixel may not write.
		cases.push_back({"alpha test RGB_ONLY in one pass", Dst,
			[](DrawContext& ctx) {
				if (!ctx.Feat().texture_barrier && !ctx.Feat().framebuffer_fetch)
					return std::string(NEEDS_BARRIERS);
				HWConfig cfg = ctx.NewConfig();
				cfg.alpha_test_path = 2;
				SetAlphaTest(cfg, HWConfig::PS_ATST_GEQUAL, AlphaRef(AT_REF));
				cfg.ps.afail = HWConfig::PS_AFAIL_RGB_ONLY;
				ReadsTarget(cfg, ctx.Feat());
				ctx.Draw(cfg, AlphaTestSprites(ctx.Feat(), 0));
				return std::string();
			},
			OverSprite(Dst, [](int x, int y) {
				return AlphaTestPasses(x) ? WithAlpha(AT_COLOUR, AT_PASS_ALPHA) : WithAlpha(AT_COLOUR, Channel(Dst(x, y), 3));
			})});

		cases.push_back({"alpha test ZB_ONLY in one pass", Dst,
			[](DrawContext& ctx) {
				if (!ctx.Feat().texture_barrier && !ctx.Feat().framebuffer_fetch)
					return std::string(NEEDS_BARRIERS);
				ctx.Depth(0);
				HWConfig cfg = ctx.NewConfig();
				cfg.alpha_test_path = 2;
				cfg.depth.zwe = 1;
				SetAlphaTest(cfg, HWConfig::PS_ATST_GEQUAL, AlphaRef(AT_REF));
				cfg.ps.afail = HWConfig::PS_AFAIL_ZB_ONLY;
				ReadsTarget(cfg, ctx.Feat());
				ctx.Draw(cfg, AlphaTestSprites(ctx.Feat(), Z_HI));
				DrawDepthProbe(ctx);
				return std::string();
			},
			OverSprite(Dst, [](int x, int y) { return AlphaTestPasses(x) ? WithAlpha(AT_COLOUR, AT_PASS_ALPHA) : Dst(x, y); })});

		cases.push_back({"alpha test FB_ONLY in one pass reading depth in the shader", Dst,
			[](DrawContext& ctx) {
				if (!ctx.Feat().texture_barrier)
					return std::string(NEEDS_BARRIERS);
				ctx.Depth(0);
				HWConfig cfg = ctx.NewConfig();
				cfg.alpha_test_path = 2;
				cfg.depth.zwe = 1;
				SetAlphaTest(cfg, HWConfig::PS_ATST_GEQUAL, AlphaRef(AT_REF));
				cfg.ps.afail = HWConfig::PS_AFAIL_FB_ONLY;
				cfg.require_one_barrier = true;
				ctx.Draw(cfg, AlphaTestSprites(ctx.Feat(), Z_HI));
				DrawDepthProbe(ctx);
				return std::string();
			},
			OverSprite(Dst, [](int x, int) {
				return AlphaTestPasses(x) ? WithAlpha(AT_COLOUR, AT_PASS_ALPHA) : LATER_COLOUR;
			})});

		// --- Destination alpha test --------------------------------------------------------------------

		// One sprite over DateDst: written where bit 7 of the target alpha is 0 (DATM 0) or 1 (DATM 1).
		const uint32_t date_colour = RGBA(1, 100, 201, 0x40);
		for (int datm : {0, 1})
		{
			const auto expected = OverSprite(DateDst, [=](int x, int y) {
				const bool bit7 = (Channel(DateDst(x, y), 3) & 0x80) != 0;
				return bit7 == (datm == 1) ? date_colour : DateDst(x, y);
			});
			cases.push_back({std::string("destination alpha by stencil, DATM ") + char('0' + datm), DateDst,
				[=](DrawContext& ctx) {
					if (!ctx.Feat().stencil_buffer)
						return std::string(NEEDS_STENCIL);
					ctx.Depth(0);
					HWConfig cfg = ctx.NewConfig();
					cfg.destination_alpha = HWConfig::DestinationAlphaMode::Stencil;
					cfg.datm = static_cast<HWConfig::DATM>(datm);
					cfg.depth.date = 1;
					ctx.Draw(cfg, Rect(ctx.Feat(), SX0, SY0, SX1, SY1, date_colour));
					return std::string();
				},
				expected});
			cases.push_back({std::string("destination alpha in the shader, DATM ") + char('0' + datm), DateDst,
				[=](DrawContext& ctx) {
					if (!ctx.Feat().texture_barrier)
						return std::string(NEEDS_BARRIERS);
					HWConfig cfg = ctx.NewConfig();
					cfg.destination_alpha = HWConfig::DestinationAlphaMode::Full;
					cfg.datm = static_cast<HWConfig::DATM>(datm);
					cfg.ps.date = static_cast<uint32_t>(HWConfig::PS_DATE_BARRIER_DATM0 + datm);
					ReadsTarget(cfg, ctx.Feat());
					ctx.Draw(cfg, Rect(ctx.Feat(), SX0, SY0, SX1, SY1, date_colour));
					return std::string();
				},
				expected});
		}

		// Two overlapping sprites whose alpha sets bit 7, DATM 0: the second fails where the first drew.
		{
			const uint32_t c1 = RGBA(250, 10, 10, 0xA0);
			const uint32_t c2 = RGBA(10, 250, 10, 0xB0);
			const auto two = [=](const Features& f) {
				return Sprites(f, {{Vertex(2, 2, c1), Vertex(10, 10, c1)}, {Vertex(6, 6, c2), Vertex(14, 14, c2)}});
			};
			const auto expected = [=](int x, int y) -> Pixel {
				const uint32_t d = DateDst(x, y);
				if (Channel(d, 3) & 0x80)
					return d;
				if (In(x, y, 2, 2, 10, 10))
					return c1;
				if (In(x, y, 6, 6, 14, 14))
					return c2;
				return d;
			};
			cases.push_back({"destination alpha by stencil, each pixel once", DateDst,
				[=](DrawContext& ctx) {
					if (!ctx.Feat().stencil_buffer)
						return std::string(NEEDS_STENCIL);
					ctx.Depth(0);
					HWConfig cfg = ctx.NewConfig();
					cfg.destination_alpha = HWConfig::DestinationAlphaMode::StencilOne;
					cfg.depth.date = 1;
					cfg.depth.date_one = 1;
					if (ctx.Feat().texture_barrier)
					{
						cfg.require_one_barrier = true;
						cfg.ps.date = HWConfig::PS_DATE_BARRIER_DATM0;
					}
					ctx.Draw(cfg, two(ctx.Feat()));
					return std::string();
				},
				expected});
			cases.push_back({"destination alpha by primitive ID", DateDst,
				[=](DrawContext& ctx) {
					if (!ctx.Feat().primitive_id)
						return std::string("the renderer tracks primitive IDs only on a device that has them");
					HWConfig cfg = ctx.NewConfig();
					cfg.destination_alpha = HWConfig::DestinationAlphaMode::PrimIDTracking;
					cfg.ps.date = HWConfig::PS_DATE_PRIMID_INIT_DATM0;
					ctx.Draw(cfg, two(ctx.Feat()));
					return std::string();
				},
				expected});
			cases.push_back({"destination alpha in the shader with a barrier between primitives", DateDst,
				[=](DrawContext& ctx) {
					if (!ctx.Feat().texture_barrier)
						return std::string(NEEDS_BARRIERS);
					static const std::vector<size_t> counts = {1, 1};
					static const std::vector<GSRect> boxes = {GSRect(2, 2, 10, 10), GSRect(6, 6, 14, 14)};
					HWConfig cfg = ctx.NewConfig();
					cfg.destination_alpha = HWConfig::DestinationAlphaMode::Full;
					cfg.ps.date = HWConfig::PS_DATE_BARRIER_DATM0;
					cfg.require_full_barrier = !ctx.Feat().framebuffer_fetch;
					cfg.batch_prim_counts = cfg.require_full_barrier ? &counts : nullptr;
					cfg.batch_bboxes = cfg.require_full_barrier ? &boxes : nullptr;
					ctx.Draw(cfg, two(ctx.Feat()));
					return std::string();
				},
				expected});
		}

		// Overlapping blended sprites: the second blends with what the first wrote.
		{
			const uint32_t c1 = RGBA(250, 10, 100, 0x40);
			const uint32_t c2 = RGBA(10, 250, 100, 0x60);
			cases.push_back({"shader blend with a barrier between overlapping primitives", Dst,
				[=](DrawContext& ctx) {
					if (!ctx.Feat().texture_barrier)
						return std::string(NEEDS_BARRIERS);
					static const std::vector<size_t> counts = {1, 1};
					static const std::vector<GSRect> boxes = {GSRect(2, 2, 10, 10), GSRect(6, 6, 14, 14)};
					HWConfig cfg = ctx.NewConfig();
					SetShaderBlend(cfg, CS, CD, AS, CD);
					cfg.require_full_barrier = !ctx.Feat().framebuffer_fetch;
					cfg.batch_prim_counts = cfg.require_full_barrier ? &counts : nullptr;
					cfg.batch_bboxes = cfg.require_full_barrier ? &boxes : nullptr;
					ctx.Draw(cfg, Sprites(ctx.Feat(), {{Vertex(2, 2, c1), Vertex(10, 10, c1)}, {Vertex(6, 6, c2), Vertex(14, 14, c2)}}));
					return std::string();
				},
				[=](int x, int y) -> Pixel {
					uint32_t d = Dst(x, y);
					if (In(x, y, 2, 2, 10, 10))
						d = GSBlend(c1, d, CS, CD, AS, CD, 0);
					if (In(x, y, 6, 6, 14, 14))
						d = GSBlend(c2, d, CS, CD, AS, CD, 0);
					return d;
				}});
		}

		// --- Frame mask, dithering, fog ------------------------------------------------------------------

		// FBMSK 0xFF00F00F: red keeps its low nibble, green its high one, blue written, alpha kept.
		{
			const uint32_t cs = RGBA(0xAB, 0xCD, 0xEF, 0x12);
			cases.push_back({"frame mask in the shader", Dst,
				[=](DrawContext& ctx) {
					HWConfig cfg = ctx.NewConfig();
					cfg.colormask.wrgba = 0x7;
					cfg.ps.fbmask = 1;
					cfg.cb_ps.FbMask = {0x0F, 0xF0, 0x00, 0xFF};
					ReadsTarget(cfg, ctx.Feat());
					ctx.Draw(cfg, Rect(ctx.Feat(), SX0, SY0, SX1, SY1, cs));
					return std::string();
				},
				OverSprite(Dst, [=](int x, int y) {
					const uint32_t d = Dst(x, y);
					return RGBA((Channel(cs, 0) & 0xF0) | (Channel(d, 0) & 0x0F), (Channel(cs, 1) & 0x0F) | (Channel(d, 1) & 0xF0),
						Channel(cs, 2), Channel(d, 3));
				})});
		}

		// FBA: bit 7 of every written alpha set.
		cases.push_back({"FBA sets bit 7 of the written alpha", Dst,
			[](DrawContext& ctx) {
				HWConfig cfg = ctx.NewConfig();
				cfg.ps.fba = 1;
				ctx.Draw(cfg, Sprites(ctx.Feat(), {{Vertex(SX0, SY0, RGBA(1, 2, 3, 0x10)), Vertex(8, SY1, RGBA(1, 2, 3, 0x10))},
												  {Vertex(8, SY0, RGBA(4, 5, 6, 0x90)), Vertex(SX1, SY1, RGBA(4, 5, 6, 0x90))}}));
				return std::string();
			},
			OverSprite(Dst, [](int x, int) { return x < 8 ? RGBA(1, 2, 3, 0x90) : RGBA(4, 5, 6, 0x90); })});

		// A 16-bit frame with the dither matrix: each channel plus its matrix entry, clamped, to 5 bits.
		{
			const auto dm = [](int x, int y) { return ((y & 3) * 4 + (x & 3)) % 8 - 4; };
			const uint32_t cs = RGBA(2, 150, 253, 0xC0);
			cases.push_back({"dithering on a 16-bit frame", Dst,
				[=](DrawContext& ctx) {
					HWConfig cfg = ctx.NewConfig();
					cfg.ps.dst_fmt = HWConfig::PS_DST_FMT_16;
					cfg.ps.dither = HWConfig::PS_DITHER_STANDARD;
					HWConfig::Vec4* rows[4] = {&cfg.cb_ps.DitherMatrix_0, &cfg.cb_ps.DitherMatrix_1, &cfg.cb_ps.DitherMatrix_2,
						&cfg.cb_ps.DitherMatrix_3};
					for (int r = 0; r < 4; r++)
						for (int c = 0; c < 4; c++)
							(*rows[r])[c] = static_cast<float>(dm(c, r));
					ctx.Draw(cfg, Rect(ctx.Feat(), 0, 0, W, H, cs));
					return std::string();
				},
				[=](int x, int y) -> Pixel {
					const int d = dm(x, y);
					return RGBA(Clamp8(Channel(cs, 0) + d) & 0xF8, Clamp8(Channel(cs, 1) + d) & 0xF8,
						Clamp8(Channel(cs, 2) + d) & 0xF8, 0x80);
				}});
		}

		// Fog 0, 128 and 255 across three sprites.
		{
			const uint32_t cs = RGBA(200, 100, 250, 0x40);
			const uint32_t fog_colour = RGBA(40, 220, 10, 0);
			const auto f = [](int x) { return x < 7 ? 0 : x < 9 ? 128 : 255; };
			cases.push_back({"fog", Dst,
				[=](DrawContext& ctx) {
					HWConfig cfg = ctx.NewConfig();
					cfg.ps.fog = 1;
					cfg.cb_ps.FogColor_AREF = {40.0f, 220.0f, 10.0f, 0.0f};
					const auto v = [&](int x, int y, int fx) {
						return Vertex(x, y, cs, 0, 0, 0, static_cast<uint8_t>(f(fx)));
					};
					ctx.Draw(cfg, Sprites(ctx.Feat(), {{v(SX0, SY0, 4), v(7, SY1, 4)}, {v(7, SY0, 7), v(9, SY1, 7)},
													  {v(9, SY0, 9), v(SX1, SY1, 9)}}));
					return std::string();
				},
				OverSprite(Dst, [=](int x, int) { return GSFog(cs, fog_colour, f(x)); }), 1});
		}

		// --- Depth ---------------------------------------------------------------------------------------

		// Depth 0x50000000 everywhere; three sprites below, at and above it.
		for (bool greater : {false, true})
		{
			const uint32_t c = RGBA(99, 88, 77, 66);
			const auto z = [](int x) { return x < 7 ? 0x40000000u : x < 9 ? 0x50000000u : 0x60000000u; };
			cases.push_back({greater ? "depth test GREATER" : "depth test GEQUAL", Dst,
				[=](DrawContext& ctx) {
					ctx.Depth(0x50000000u);
					HWConfig cfg = ctx.NewConfig();
					cfg.depth.ztst = greater ? HWConfig::PS_ZTST_GREATER : HWConfig::PS_ZTST_GEQUAL;
					cfg.depth.zwe = 1;
					ctx.Draw(cfg, Sprites(ctx.Feat(), {{Vertex(SX0, SY0, c, z(4)), Vertex(7, SY1, c, z(4))},
													  {Vertex(7, SY0, c, z(7)), Vertex(9, SY1, c, z(7))},
													  {Vertex(9, SY0, c, z(9)), Vertex(SX1, SY1, c, z(9))}}));
					return std::string();
				},
				OverSprite(Dst, [=](int x, int y) {
					const bool pass = greater ? z(x) > 0x50000000u : z(x) >= 0x50000000u;
					return pass ? c : Dst(x, y);
				})});
		}

		// The depth test done in the shader (depth read while bound) with a shader blend.
		{
			const uint32_t c = RGBA(250, 10, 100, 0x40);
			const auto z = [](int x) { return x < 7 ? 0x40000000u : x < 9 ? 0x50000000u : 0x60000000u; };
			cases.push_back({"depth test GEQUAL in the shader with a shader blend", Dst,
				[=](DrawContext& ctx) {
					if (!ctx.Feat().texture_barrier)
						return std::string(NEEDS_BARRIERS);
					ctx.Depth(0x50000000u);
					HWConfig cfg = ctx.NewConfig();
					cfg.ps.ztst = HWConfig::PS_ZTST_GEQUAL;
					cfg.depth.ztst = HWConfig::PS_ZTST_ALWAYS;
					cfg.depth.zwe = 1;
					SetShaderBlend(cfg, CS, CD, AS, CD);
					cfg.require_one_barrier = true; // kept with framebuffer fetch: the shader reads depth
					// A device that cannot sample the bound depth target reads a float copy of it,
					// which the renderer makes before the draw.
					if (!ctx.Feat().depth_feedback)
						ctx.Dev()->CopyToFloatTarget(ctx.Depth(0x50000000u), GSRect(0, 0, W, H));
					ctx.Draw(cfg, Sprites(ctx.Feat(), {{Vertex(SX0, SY0, c, z(4)), Vertex(7, SY1, c, z(4))},
													  {Vertex(7, SY0, c, z(7)), Vertex(9, SY1, c, z(7))},
													  {Vertex(9, SY0, c, z(9)), Vertex(SX1, SY1, c, z(9))}}));
					ctx.Dev()->RecycleFloatCopyTarget();
					return std::string();
				},
				OverSprite(Dst, [=](int x, int y) {
					return z(x) >= 0x50000000u ? GSBlend(c, Dst(x, y), CS, CD, AS, CD, 0) : Dst(x, y);
				})});
		}

		// A 16-bit depth buffer: depth 0x30000 is written as 0xFFFF (sprites clamped in the vertex
		// stage, triangles in the pixel stage), so a later GEQUAL draw at 0x10000 lands.
		for (bool triangles : {false, true})
		{
			const uint32_t c = RGBA(99, 88, 77, 66);
			cases.push_back({triangles ? "depth clamped to a 16-bit buffer by the pixel stage" : "depth clamped to a 16-bit buffer by the vertex stage",
				Dst,
				[=](DrawContext& ctx) {
					ctx.Depth(0);
					HWConfig cfg = ctx.NewConfig();
					cfg.depth.zwe = 1;
					if (triangles)
					{
						cfg.ps.zclamp = 1;
						cfg.cb_ps.TA_MaxDepth_Af[2] = static_cast<float>(0xFFFF / 4294967296.0);
						const auto v = [&](int x, int y) { return Vertex(x, y, c, 0x30000u); };
						ctx.Draw(cfg, QuadTriangles(v(SX0, SY0), v(SX1, SY0), v(SX0, SY1), v(SX1, SY1)));
					}
					else
					{
						cfg.cb_vs.max_depth = 0xFFFF;
						ctx.Draw(cfg, Rect(ctx.Feat(), SX0, SY0, SX1, SY1, c, 0x30000u));
					}
					HWConfig probe = ctx.NewConfig();
					probe.depth.ztst = HWConfig::PS_ZTST_GEQUAL;
					ctx.Draw(probe, Rect(ctx.Feat(), SX0, SY0, SX1, SY1, LATER_COLOUR, 0x10000u));
					return std::string();
				},
				OverSprite(Dst, [](int, int) { return LATER_COLOUR; })});
		}

		return cases;
	}

	inline const std::vector<DrawCase>& Cases()
	{
		static const std::vector<DrawCase> cases = MakeCases();
		return cases;
	}

	// The pixels of the target that differ from the case's (more than its tolerance), the first
	// of them listed; empty when all match.
	inline std::string CompareWithCase(const DrawCase& c, const std::vector<uint32_t>& pixels, int* mismatches)
	{
		const auto hex = [](uint32_t v) {
			std::ostringstream s;
			s << std::hex << std::uppercase;
			s.width(8);
			s.fill('0');
			s << v;
			return s.str();
		};
		*mismatches = 0;
		std::string report;
		for (int y = 0; y < H; y++)
		{
			for (int x = 0; x < W; x++)
			{
				const Pixel want = c.expected(x, y);
				if (!want)
					continue;
				const uint32_t got = pixels[static_cast<size_t>(y) * W + x];
				bool ok = true;
				for (int ch = 0; ch < 4; ch++)
					ok &= std::abs(Channel(got, ch) - Channel(*want, ch)) <= c.tolerance;
				if (!ok && (*mismatches)++ < 12)
					report += "  (" + std::to_string(x) + ", " + std::to_string(y) + "): got " + hex(got) + ", want " + hex(*want) + "\n";
			}
		}
		return report;
	}
	// Draws the case on the device into a fresh target and checks the GS's pixels. `not_drawn`
	// receives the reason when the device does not draw the case at all (the caller skips it).
	inline void DrawAndCompare(GSDevice* device, const DrawCase& c, std::string* not_drawn)
	{
		std::vector<uint32_t> pixels;
		{
			DrawContext ctx(device);
			ctx.MakeTarget(c.target);
			ASSERT_NE(ctx.RT(), nullptr);
			*not_drawn = c.run(ctx);
			if (!not_drawn->empty())
				return;
			pixels = ctx.ReadTarget();
		}
		ASSERT_EQ(pixels.size(), static_cast<size_t>(W * H));
		int mismatches = 0;
		const std::string report = CompareWithCase(c, pixels, &mismatches);
		EXPECT_EQ(mismatches, 0) << "pixels (ABGR) that differ from the GS, first of them:\n" << report;
	}

	// The targets the texture-function cases leave (one fragment shader each, all of one interface),
	// in the order of the table: what a device draws with the shaders it has, for comparing runs.
	inline std::vector<std::vector<uint32_t>> TextureFunctionTargets(GSDevice* device)
	{
		std::vector<std::vector<uint32_t>> targets;
		for (const DrawCase& c : Cases())
		{
			if (!c.name.ends_with(" with texture alpha") && !c.name.ends_with(" with vertex alpha"))
				continue;
			DrawContext ctx(device);
			ctx.MakeTarget(c.target);
			if (!ctx.RT())
				return {};
			if (c.run(ctx).empty())
				targets.push_back(ctx.ReadTarget());
		}
		return targets;
	}

	// A device test's parameters: its set-up variant and the case's index in Cases().
	template <typename Variant>
	std::vector<std::tuple<Variant, size_t>> ParamsFor(Variant v)
	{
		std::vector<std::tuple<Variant, size_t>> params;
		for (size_t i = 0; i < Cases().size(); i++)
			params.emplace_back(v, i);
		return params;
	}

	// The test name of a parameter: the case's name made an identifier, and its index.
	template <typename Param>
	std::string CaseName(const ::testing::TestParamInfo<Param>& info)
	{
		std::string name;
		for (char ch : Cases()[std::get<1>(info.param)].name)
			name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
		return name + "_" + std::to_string(std::get<1>(info.param));
	}
} // namespace GSHWDrawCases
