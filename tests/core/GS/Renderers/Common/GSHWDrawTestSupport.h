// Building blocks for hardware-draw tests on a GPU device: GS vertices, the primitive shapes the
// hardware renderer hands over (sprites expanded in the vertex stage or split into triangles, points,
// lines), a draw configuration filled with the defaults every draw starts from, and the GS pixel
// arithmetic the expected pixels are worked out with.
#pragma once

#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSHWDrawConfig.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace GSHWDrawTest
{
	using HWConfig = GSHWDrawConfig;

	constexpr uint32_t RGBA(int r, int g, int b, int a)
	{
		return static_cast<uint32_t>(r & 0xFF) | (static_cast<uint32_t>(g & 0xFF) << 8) |
			   (static_cast<uint32_t>(b & 0xFF) << 16) | (static_cast<uint32_t>(a & 0xFF) << 24);
	}

	constexpr int Channel(uint32_t c, int i)
	{
		return static_cast<int>((c >> (8 * i)) & 0xFF);
	}

	constexpr uint32_t WithAlpha(uint32_t c, int a)
	{
		return (c & 0x00FFFFFFu) | (static_cast<uint32_t>(a & 0xFF) << 24);
	}

	constexpr int Clamp8(int v)
	{
		return v < 0 ? 0 : v > 255 ? 255 : v;
	}

	// Per colour channel (alpha taken from `alpha`): f(channel value of a, of b).
	template <typename F>
	uint32_t MapRGB(uint32_t a, uint32_t b, int alpha, F f)
	{
		return RGBA(f(Channel(a, 0), Channel(b, 0)), f(Channel(a, 1), Channel(b, 1)), f(Channel(a, 2), Channel(b, 2)),
			alpha);
	}

	// --- GS arithmetic ------------------------------------------------------------------------------

	// Texture function of one texel with the vertex colour: MODULATE 0, DECAL 1, HIGHLIGHT 2, HIGHLIGHT2 3.
	inline uint32_t TextureFunction(int tfx, bool tcc, uint32_t ct, uint32_t cf)
	{
		const int af = Channel(cf, 3);
		const int at = Channel(ct, 3);
		int rgb[3];
		for (int i = 0; i < 3; i++)
		{
			const int t = Channel(ct, i);
			const int f = Channel(cf, i);
			rgb[i] = tfx == 1 ? t : tfx == 0 ? Clamp8((t * f) >> 7) : Clamp8(((t * f) >> 7) + af);
		}
		int a;
		if (!tcc)
			a = af;
		else if (tfx == 0)
			a = Clamp8((at * af) >> 7);
		else if (tfx == 2)
			a = Clamp8(at + af);
		else
			a = at;
		return RGBA(rgb[0], rgb[1], rgb[2], a);
	}

	enum BlendInput : uint8_t
	{
		CS = 0, // A, B, D
		CD = 1,
		ZERO = 2,
		AS = 0, // C
		AD = 1,
		AF = 2,
	};

	// The GS blend ((A - B) * C >> 7) + D per colour channel, clamped (COLCLAMP) or wrapped; alpha is As.
	inline uint32_t GSBlend(uint32_t cs, uint32_t cd, int a, int b, int c, int d, int afix, bool clamp = true)
	{
		const int as = Channel(cs, 3);
		const int factor = c == AS ? as : c == AD ? Channel(cd, 3) : afix;
		int out[3];
		for (int i = 0; i < 3; i++)
		{
			const int s = Channel(cs, i);
			const int t = Channel(cd, i);
			const auto pick = [&](int which) { return which == CS ? s : which == CD ? t : 0; };
			const int v = (((pick(a) - pick(b)) * factor) >> 7) + pick(d);
			out[i] = clamp ? Clamp8(v) : (v & 0xFF);
		}
		return RGBA(out[0], out[1], out[2], as);
	}

	// Fog: the fog colour mixed in by (255 - F) / 256 of the distance.
	inline uint32_t GSFog(uint32_t c, uint32_t fog_colour, int f)
	{
		return MapRGB(c, fog_colour, Channel(c, 3), [f](int v, int fc) { return fc + (((v - fc) * f) >> 8); });
	}

	// --- Vertices and primitives ----------------------------------------------------------------------

	// A vertex at whole pixel (x, y) with texel coordinates (u, v) for fixed-point texturing.
	inline GSVertex Vertex(int x, int y, uint32_t rgba, uint32_t z = 0, float u = 0.0f, float v = 0.0f, uint8_t fog = 0)
	{
		GSVertex vtx = {};
		vtx.X = static_cast<uint16_t>(x * 16);
		vtx.Y = static_cast<uint16_t>(y * 16);
		vtx.Z = z;
		vtx.U = static_cast<uint16_t>(u * 16.0f);
		vtx.V = static_cast<uint16_t>(v * 16.0f);
		vtx.FOG = fog;
		vtx.R = static_cast<uint8_t>(Channel(rgba, 0));
		vtx.G = static_cast<uint8_t>(Channel(rgba, 1));
		vtx.B = static_cast<uint8_t>(Channel(rgba, 2));
		vtx.A = static_cast<uint8_t>(Channel(rgba, 3));
		vtx.Q = 1.0f;
		return vtx;
	}

	// The vertices, indices and assembly of one draw as the hardware renderer hands them over.
	struct Geometry
	{
		std::vector<GSVertex> vertices;
		std::vector<uint16_t> indices;
		HWConfig::Topology topology = HWConfig::Topology::Triangle;
		uint32_t indices_per_prim = 3;
		HWConfig::VSExpand expand = HWConfig::VSExpand::None;
		uint32_t index_count_factor = 1; // indices the device draws per index given
		bool point_size = false;
	};

	// Sprites (top-left and bottom-right vertex; colour, depth and fog from the second): expanded in
	// the vertex stage where the device can, else two triangles each, as the renderer converts them.
	inline Geometry Sprites(const GSDevice::FeatureSupport& features, std::initializer_list<std::pair<GSVertex, GSVertex>> sprites)
	{
		Geometry g;
		g.topology = HWConfig::Topology::Triangle;
		g.indices_per_prim = 6;
		for (const auto& [a, b] : sprites)
		{
			if (features.vs_expand)
			{
				const uint16_t base = static_cast<uint16_t>(g.vertices.size());
				g.vertices.push_back(a);
				g.vertices.push_back(b);
				g.indices.push_back(base);
				g.indices.push_back(static_cast<uint16_t>(base + 1));
			}
			else
			{
				const auto corner = [&](const GSVertex& px, const GSVertex& py) {
					GSVertex v = b;
					v.X = px.X;
					v.U = px.U;
					v.S = px.S;
					v.Y = py.Y;
					v.V = py.V;
					v.T = py.T;
					return v;
				};
				const uint16_t base = static_cast<uint16_t>(g.vertices.size());
				g.vertices.push_back(corner(a, a));
				g.vertices.push_back(corner(b, a));
				g.vertices.push_back(corner(a, b));
				g.vertices.push_back(corner(b, b));
				for (int i : {0, 1, 2, 1, 2, 3})
					g.indices.push_back(static_cast<uint16_t>(base + i));
			}
		}
		if (features.vs_expand)
		{
			g.expand = HWConfig::VSExpand::Sprite;
			g.index_count_factor = 3;
		}
		return g;
	}

	// One sprite over [x0, x1) x [y0, y1) in one colour.
	inline Geometry Rect(const GSDevice::FeatureSupport& features, int x0, int y0, int x1, int y1, uint32_t colour,
		uint32_t z = 0)
	{
		return Sprites(features, {{Vertex(x0, y0, colour, z), Vertex(x1, y1, colour, z)}});
	}

	// Triangles from a vertex list, three indices each. A flat-shaded draw on a device that cannot take
	// the last vertex as the provoking one gets the last vertex's colour copied, as the renderer does.
	inline Geometry Triangles(const GSDevice::FeatureSupport& features, std::vector<GSVertex> vertices,
		std::vector<uint16_t> indices, bool flat)
	{
		Geometry g;
		if (flat && !features.provoking_vertex_last)
		{
			std::vector<GSVertex> unindexed;
			for (size_t i = 0; i < indices.size(); i++)
				unindexed.push_back(vertices[indices[i]]);
			for (size_t p = 0; p + 2 < unindexed.size(); p += 3)
				for (int k = 0; k < 2; k++)
					unindexed[p + k].ST_RGBA_Q[2] = unindexed[p + 2].ST_RGBA_Q[2];
			vertices = unindexed;
			for (size_t i = 0; i < indices.size(); i++)
				indices[i] = static_cast<uint16_t>(i);
		}
		g.vertices = std::move(vertices);
		g.indices = std::move(indices);
		g.topology = HWConfig::Topology::Triangle;
		g.indices_per_prim = 3;
		return g;
	}

	// A rectangle as two triangles, each corner its own vertex (for Gouraud and per-pixel depth).
	inline Geometry QuadTriangles(const GSVertex& tl, const GSVertex& tr, const GSVertex& bl, const GSVertex& br)
	{
		Geometry g;
		g.vertices = {tl, tr, bl, br};
		g.indices = {0, 1, 2, 1, 2, 3};
		g.topology = HWConfig::Topology::Triangle;
		g.indices_per_prim = 3;
		return g;
	}

	inline Geometry Points(std::vector<GSVertex> vertices)
	{
		Geometry g;
		g.vertices = std::move(vertices);
		for (size_t i = 0; i < g.vertices.size(); i++)
			g.indices.push_back(static_cast<uint16_t>(i));
		g.topology = HWConfig::Topology::Point;
		g.indices_per_prim = 1;
		g.point_size = true;
		return g;
	}

	// Points as quads built by the vertex stage.
	inline Geometry ExpandedPoints(std::vector<GSVertex> vertices)
	{
		Geometry g = Points(std::move(vertices));
		g.topology = HWConfig::Topology::Triangle;
		g.indices_per_prim = 6;
		g.expand = HWConfig::VSExpand::Point;
		g.index_count_factor = 6;
		g.point_size = false;
		return g;
	}

	inline Geometry Lines(std::vector<GSVertex> vertices)
	{
		Geometry g;
		g.vertices = std::move(vertices);
		for (size_t i = 0; i < g.vertices.size(); i++)
			g.indices.push_back(static_cast<uint16_t>(i));
		g.topology = HWConfig::Topology::Line;
		g.indices_per_prim = 2;
		return g;
	}

	// --- Configuration --------------------------------------------------------------------------------

	// A draw of one colour target (and optional depth target) at scale 1 as the renderer starts it:
	// untextured, no blending, all channels written, depth test off, the vertex constants mapping GS
	// pixel (x, y) onto the centre of target pixel (x, y).
	inline HWConfig BaseConfig(GSTexture* rt, GSTexture* ds, int width, int height)
	{
		HWConfig c{};
		c.rt = rt;
		c.ds = ds;
		c.scissor = GSRect(0, 0, width, height);
		c.drawarea = GSRect(0, 0, width, height);
		c.ps.tfx = HWConfig::PS_TFX_NONE;
		c.ps.no_color1 = 1;
		c.colormask.wrgba = 0xF;
		c.depth.ztst = HWConfig::PS_ZTST_ALWAYS;
		c.cb_vs.vertex_scale = {2.0f / (16.0f * static_cast<float>(width)), 2.0f / (16.0f * static_cast<float>(height))};
		c.cb_vs.vertex_offset = {1.0f - 1.0f / static_cast<float>(width), 1.0f - 1.0f / static_cast<float>(height)};
		c.cb_vs.point_size = {1.0f, 1.0f};
		c.cb_vs.max_depth = 0xFFFFFFFFu;
		c.cb_ps.ScaleFactor = {1.0f / 16.0f, 1.0f, 1.0f, 0.0f};
		return c;
	}

	// Points the configuration at the geometry and sets the vertex selector from the pixel selector.
	inline void Attach(HWConfig& c, const Geometry& g)
	{
		c.vertices = g.vertices.data();
		c.vertex_count = static_cast<uint32_t>(g.vertices.size());
		c.indices = g.indices.data();
		c.index_count = static_cast<uint32_t>(g.indices.size()) * g.index_count_factor;
		c.topology = g.topology;
		c.indices_per_prim = g.indices_per_prim;
		c.vs.expand = static_cast<uint8_t>(g.expand);
		c.vs.point_size = g.point_size;
		if (g.expand != HWConfig::VSExpand::None)
			c.cb_vs.point_size = {16.0f * c.cb_vs.vertex_scale[0], 16.0f * c.cb_vs.vertex_scale[1]};
		c.vs.tme = c.ps.tfx != HWConfig::PS_TFX_NONE;
		c.vs.fst = c.ps.fst;
		c.vs.iip = c.ps.iip;
	}

	// Fixed-point texturing of a 2^tw x 2^th texture sampled at scale 1. `emulated`: the shader fetches
	// texels itself (palettes, region modes, alpha expansion of target formats), so no hardware
	// filtering or automatic level.
	inline void SetTexture(HWConfig& c, GSTexture* tex, int tw, int th, int tfx, bool tcc, bool emulated)
	{
		const float w = static_cast<float>(1 << tw);
		const float h = static_cast<float>(1 << th);
		c.tex = tex;
		c.ps.tfx = static_cast<uint32_t>(tfx);
		c.ps.tcc = tcc;
		c.ps.fst = 1;
		c.cb_vs.texture_scale = {1.0f / 16.0f / w, 1.0f / 16.0f / h};
		c.cb_ps.WH = {w, h, w, h};
		c.cb_ps.HalfTexel = {-0.5f / w, -0.5f / h, 0.5f / w, 0.5f / h};
		c.cb_ps.STScale = {1.0f, 1.0f};
		c.sampler.lodclamp = 1;
		c.ps.automatic_lod = !emulated && c.topology == HWConfig::Topology::Triangle;
	}

	inline HWConfig::BlendState HWBlend(uint32_t op, uint32_t src, uint32_t dst, uint32_t src_alpha = HWConfig::CONST_ONE,
		uint32_t dst_alpha = HWConfig::CONST_ZERO)
	{
		HWConfig::BlendState b = {};
		b.enable = true;
		b.op = op;
		b.src_factor = src;
		b.dst_factor = dst;
		b.src_factor_alpha = src_alpha;
		b.dst_factor_alpha = dst_alpha;
		return b;
	}

	inline void SetShaderBlend(HWConfig& c, int a, int b, int cc, int d)
	{
		c.ps.blend_a = static_cast<uint32_t>(a);
		c.ps.blend_b = static_cast<uint32_t>(b);
		c.ps.blend_c = static_cast<uint32_t>(cc);
		c.ps.blend_d = static_cast<uint32_t>(d);
	}

	// The alpha-test reference of the shader for a GS test of AREF (LESS and GREATER shifted by one).
	constexpr float AlphaRef(int aref, bool plus_one = false)
	{
		return static_cast<float>(aref) - 1.0f / 32768.0f + (plus_one ? 1.0f : 0.0f);
	}
} // namespace GSHWDrawTest
