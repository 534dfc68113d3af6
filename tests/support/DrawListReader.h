// What a frame put into ImGui's draw lists, read back the way a renderer would see it: the lists of
// the rendered draw data by their window, the text as runs of glyphs recovered from the font
// atlas's glyph rectangles, plain rectangles of one colour, textured quads and anti-aliased fills.
// Read after ImGui::Render() and before the next frame starts.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace TestDrawList
{
	// The list of the window named `name` in the last rendered frame, or of its child window `name`
	// (ImGui names a child "<parent>/<name>_<id>"); null when no such window was drawn.
	inline const ImDrawList* WindowDrawList(const char* name)
	{
		const ImDrawData* const data = ImGui::GetDrawData();
		if (!data || !data->Valid)
			return nullptr;
		const size_t length = std::strlen(name);
		for (int i = 0; i < data->CmdListsCount; i++)
		{
			const ImDrawList* const dl = data->CmdLists[i];
			const char* const owner = dl->_OwnerName;
			if (!owner)
				continue;
			if (std::strcmp(owner, name) == 0)
				return dl;
			const char* const slash = std::strrchr(owner, '/');
			if (slash && std::strncmp(slash + 1, name, length) == 0 && slash[1 + length] == '_')
				return dl;
		}
		return nullptr;
	}

	// The window `name` if the last finished frame drew it (read between frames, or after the next
	// frame began and before the window was drawn again), else null.
	inline const ImGuiWindow* LastDrawnWindow(const char* name)
	{
		const ImGuiWindow* const window = ImGui::FindWindowByName(name);
		const int last = GImGui->WithinFrameScope ? GImGui->FrameCount - 1 : GImGui->FrameCount;
		return (window && window->LastFrameActive == last) ? window : nullptr;
	}

	// A quad of two triangles over four consecutive vertices (as ImGui writes rectangles, images and
	// glyphs): its corners' rectangle, texture rectangle, colour, texture and clip rectangle.
	struct Quad
	{
		ImRect rect;
		ImRect uv;
		ImU32 colour;
		ImTextureID texture;
		ImVec4 clip_rect;
	};

	// The list's quads in drawing order, from its vertex `first_vertex` on. Other shapes (anti-aliased
	// fills and lines) are stepped over triangle by triangle.
	inline std::vector<Quad> Quads(const ImDrawList* dl, int first_vertex = 0)
	{
		std::vector<Quad> quads;
		for (const ImDrawCmd& cmd : dl->CmdBuffer)
		{
			if (cmd.UserCallback)
				continue;
			const ImDrawIdx* const idx = dl->IdxBuffer.Data + cmd.IdxOffset;
			unsigned int i = 0;
			while (i + 3 <= cmd.ElemCount)
			{
				const unsigned int b = idx[i];
				if (i + 6 <= cmd.ElemCount && idx[i + 1] == b + 1 && idx[i + 2] == b + 2 && idx[i + 3] == b &&
					idx[i + 4] == b + 2 && idx[i + 5] == b + 3)
				{
					if (static_cast<int>(cmd.VtxOffset + b) < first_vertex)
					{
						i += 6;
						continue;
					}
					const ImDrawVert* const v = dl->VtxBuffer.Data + cmd.VtxOffset + b;
					// Corners in ImGui's order: top left, top right, bottom right, bottom left.
					if (v[0].pos.y == v[1].pos.y && v[1].pos.x == v[2].pos.x && v[2].pos.y == v[3].pos.y &&
						v[3].pos.x == v[0].pos.x && v[0].col == v[1].col && v[0].col == v[2].col &&
						v[0].col == v[3].col)
					{
						quads.push_back(Quad{ImRect(v[0].pos, v[2].pos), ImRect(v[0].uv, v[2].uv), v[0].col,
							cmd.TextureId, cmd.ClipRect});
						i += 6;
						continue;
					}
				}
				i += 3;
			}
		}
		return quads;
	}

	// The rectangles filled in `colour` without rounding (AddRectFilled), in drawing order.
	inline std::vector<ImRect> SolidRects(const ImDrawList* dl, ImU32 colour)
	{
		const ImVec2 white = dl->_Data->TexUvWhitePixel;
		std::vector<ImRect> rects;
		for (const Quad& q : Quads(dl))
		{
			if (q.colour == colour && q.uv.Min.x == white.x && q.uv.Min.y == white.y && q.uv.Max.x == white.x &&
				q.uv.Max.y == white.y)
			{
				rects.push_back(q.rect);
			}
		}
		return rects;
	}

	// A textured quad of a draw list: its rectangle and its tint.
	struct DrawnQuad
	{
		ImRect rect;
		ImU32 colour;
	};

	// The quads drawn with `texture`, in drawing order.
	inline std::vector<DrawnQuad> QuadsWithTexture(const ImDrawList* dl, ImTextureID texture)
	{
		std::vector<DrawnQuad> quads;
		for (const ImDrawCmd& cmd : dl->CmdBuffer)
		{
			if (cmd.UserCallback || cmd.TextureId != texture)
				continue;
			for (unsigned int i = 0; i + 6 <= cmd.ElemCount; i += 6)
			{
				ImRect rect(ImVec2(FLT_MAX, FLT_MAX), ImVec2(-FLT_MAX, -FLT_MAX));
				ImU32 colour = 0;
				for (unsigned int k = 0; k < 6; k++)
				{
					const ImDrawVert& v = dl->VtxBuffer[cmd.VtxOffset + dl->IdxBuffer[cmd.IdxOffset + i + k]];
					rect.Add(v.pos);
					colour = v.col;
				}
				quads.push_back(DrawnQuad{rect, colour});
			}
		}
		return quads;
	}

	// The bounds of each anti-aliased filled shape of colour `colour`, in drawing order: a run of the
	// list's vertices in that colour or its transparent fringe.
	inline std::vector<ImRect> FilledShapes(const ImDrawList* dl, ImU32 colour)
	{
		std::vector<ImRect> shapes;
		const ImU32 fringe = colour & ~IM_COL32_A_MASK;
		bool in_run = false;
		for (const ImDrawVert& v : dl->VtxBuffer)
		{
			if (v.col == colour)
			{
				if (!in_run)
					shapes.emplace_back(v.pos, v.pos);
				else
					shapes.back().Add(v.pos);
				in_run = true;
			}
			else if (!(in_run && v.col == fringe))
			{
				in_run = false;
			}
		}
		// The inner vertices of an anti-aliased fill lie half a pixel inside its edge.
		auto snap = [](float v) { return std::round(v * 8.0f) / 8.0f; };
		for (ImRect& r : shapes)
		{
			r = ImRect(snap(r.Min.x - 0.5f), snap(r.Min.y - 0.5f), snap(r.Max.x + 0.5f), snap(r.Max.y + 0.5f));
		}
		return shapes;
	}

	// A glyph drawn from a font of the atlas: which one, where its pen stood (the text's position for
	// its first glyph), its quad and tint. `clipped`: a clip rectangle cut it on both sides, so where
	// its pen stood is not known.
	struct Glyph
	{
		unsigned int codepoint;
		const ImFont* font;
		// The drawn size over the font's size.
		float scale;
		ImVec2 pen;
		// How far the pen moved past it.
		float advance;
		ImRect rect;
		ImU32 colour;
		ImVec4 clip_rect;
		bool clipped;
	};

	// The visible glyphs of an atlas's fonts by their texture rectangles.
	class GlyphIndex
	{
	public:
		explicit GlyphIndex(const ImFontAtlas* atlas)
		{
			for (const ImFont* f : atlas->Fonts)
			{
				for (const ImFontGlyph& g : f->Glyphs)
				{
					if (g.Visible)
						m_glyphs.emplace(Key(g.U0, g.V0), Entry{f, &g});
				}
			}
		}

		// The glyph whose texture rectangle is `uv`, or holds it (a glyph cut by a clip rectangle).
		bool Find(const ImRect& uv, const ImFont** font, const ImFontGlyph** glyph) const
		{
			const auto [first, last] = m_glyphs.equal_range(Key(uv.Min.x, uv.Min.y));
			for (auto it = first; it != last; ++it)
			{
				const ImFontGlyph& g = *it->second.glyph;
				if (uv.Max.x <= g.U1 && uv.Max.y <= g.V1)
				{
					*font = it->second.font;
					*glyph = &g;
					return true;
				}
			}
			for (const auto& [key, entry] : m_glyphs)
			{
				const ImFontGlyph& g = *entry.glyph;
				if (uv.Min.x >= g.U0 && uv.Max.x <= g.U1 && uv.Min.y >= g.V0 && uv.Max.y <= g.V1)
				{
					*font = entry.font;
					*glyph = &g;
					return true;
				}
			}
			return false;
		}

	private:
		struct Entry
		{
			const ImFont* font;
			const ImFontGlyph* glyph;
		};

		static uint64_t Key(float u, float v)
		{
			uint32_t a, b;
			std::memcpy(&a, &u, sizeof(a));
			std::memcpy(&b, &v, sizeof(b));
			return (static_cast<uint64_t>(a) << 32) | b;
		}

		std::unordered_multimap<uint64_t, Entry> m_glyphs;
	};

	// The glyphs of the list in drawing order, from its vertex `first_vertex` on (quads of `atlas`'s
	// texture that are no glyph of it, such as filled rectangles, are left out).
	inline std::vector<Glyph> Glyphs(
		const ImDrawList* dl, const ImFontAtlas* atlas = ImGui::GetIO().Fonts, int first_vertex = 0)
	{
		const GlyphIndex index(atlas);
		std::vector<Glyph> glyphs;
		for (const Quad& q : Quads(dl, first_vertex))
		{
			if (q.texture != atlas->TexID)
				continue;
			const ImFont* font = nullptr;
			const ImFontGlyph* g = nullptr;
			if (q.uv.GetWidth() <= 0.0f || q.uv.GetHeight() <= 0.0f || !index.Find(q.uv, &font, &g) || g->X1 == g->X0)
				continue;
			// A clip rectangle cuts the quad and its texture rectangle alike.
			const float scale = q.rect.GetWidth() / q.uv.GetWidth() * (g->U1 - g->U0) / (g->X1 - g->X0);
			// The pen from an edge that was not cut.
			ImVec2 pen;
			bool clipped = false;
			if (q.uv.Min.x == g->U0)
				pen.x = q.rect.Min.x - g->X0 * scale;
			else if (q.uv.Max.x == g->U1)
				pen.x = q.rect.Max.x - g->X1 * scale;
			else
				clipped = true;
			if (q.uv.Min.y == g->V0)
				pen.y = q.rect.Min.y - g->Y0 * scale;
			else if (q.uv.Max.y == g->V1)
				pen.y = q.rect.Max.y - g->Y1 * scale;
			else
				clipped = true;
			glyphs.push_back(
				Glyph{g->Codepoint, font, scale, pen, g->AdvanceX * scale, q.rect, q.colour, q.clip_rect, clipped});
		}
		return glyphs;
	}

	// A line of text as it was drawn: its characters (spaces put back where the pen moved by whole
	// spaces), its font and drawn size, the position it was drawn at, the bounds of its glyphs, its
	// tint and clip rectangle.
	struct TextRun
	{
		std::string text;
		const ImFont* font;
		float size;
		ImVec2 pos;
		ImRect bounds;
		ImU32 colour;
		ImVec4 clip_rect;
	};

	// The text of the list, a run per line of one call in drawing order. A glyph continues the run
	// before it when it has the same font, size, tint and clip rectangle, stands on the same line and
	// its pen lies where the one before it left off, or up to three spaces further on; anything else
	// starts a run. Only the glyphs from the list's vertex `first_vertex` on are read.
	inline std::vector<TextRun> TextRuns(
		const ImDrawList* dl, const ImFontAtlas* atlas = ImGui::GetIO().Fonts, int first_vertex = 0)
	{
		constexpr float tolerance = 0.05f;
		constexpr int max_spaces = 3;
		std::vector<TextRun> runs;
		const Glyph* previous = nullptr;
		float next_pen_x = 0.0f;
		const std::vector<Glyph> glyphs = Glyphs(dl, atlas, first_vertex);
		for (const Glyph& g : glyphs)
		{
			int spaces = -1;
			if (previous && g.font == previous->font && std::fabs(g.scale - previous->scale) < 1e-3f &&
				g.colour == previous->colour && std::memcmp(&g.clip_rect, &previous->clip_rect, sizeof(ImVec4)) == 0 &&
				!g.clipped && !previous->clipped && std::fabs(g.pen.y - previous->pen.y) < tolerance)
			{
				const ImFontGlyph* const space = g.font->FindGlyphNoFallback(' ');
				const float gap = g.pen.x - next_pen_x;
				const float step = space ? space->AdvanceX * g.scale : 0.0f;
				for (int k = 0; k <= max_spaces && spaces < 0; k++)
				{
					if (std::fabs(gap - k * step) < tolerance && (k == 0 || step > 0.0f))
						spaces = k;
				}
			}
			if (spaces < 0)
			{
				runs.push_back(
					TextRun{std::string(), g.font, g.font->FontSize * g.scale, g.pen, g.rect, g.colour, g.clip_rect});
			}
			else
			{
				runs.back().text.append(static_cast<size_t>(spaces), ' ');
				runs.back().bounds.Add(g.rect);
			}
			char utf8[5];
			runs.back().text += ImTextCharToUtf8(utf8, g.codepoint);
			next_pen_x = g.pen.x + g.advance;
			previous = &g;
		}
		return runs;
	}

	// The texts of `runs`, in order.
	inline std::vector<std::string> Texts(const std::vector<TextRun>& runs)
	{
		std::vector<std::string> texts;
		for (const TextRun& run : runs)
			texts.push_back(run.text);
		return texts;
	}
} // namespace TestDrawList
