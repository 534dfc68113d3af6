// What a frame drew into an ImGui draw list, read back from its vertices: a shadowed text of the
// full-screen widget library at its place, and the quads drawn with a texture other than the
// context's font atlas (images, and the glyphs of fonts kept in atlases of their own).
#pragma once

#include "core/ImGui/ImGuiCompat.h"
#include "core/ImGui/ImGuiFullscreen.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <string>
#include <vector>

namespace TestDrawnText
{
	// The main viewport's background draw list as the last frame left it, also once the next frame
	// has begun (ImGui empties it when the new frame first draws into it); empty when never drawn.
	inline const ImDrawList& BackgroundDrawList()
	{
		static const ImDrawList s_none(nullptr);
		const ImDrawList* const dl = static_cast<ImGuiViewportP*>(ImGui::GetMainViewport())->DrawLists[0];
		return dl ? *dl : s_none;
	}

	// Whether `drawn` holds the shadowed text `text` in `font` placed at `pos` (wrapped at
	// `wrap_width`): the run of vertices, places and texture coordinates, that the widget library's
	// shadowed text adds there. The colours are not compared.
	inline bool HasShadowedTextAt(const ImDrawList& drawn, const ImGuiFullscreen::FontPair& font, const ImVec2& pos,
		const std::string& text, float wrap_width = 0.0f)
	{
		ImDrawList dl(ImGui::GetDrawListSharedData());
		dl._ResetForNewFrame();
		dl.PushClipRectFullScreen();
		dl.PushTextureID(ImGuiCompat::GetFont(font.first, font.second)->ContainerAtlas->TexID);
		ImGuiFullscreen::RenderShadowedTextClipped(&dl, font, pos, IM_COL32_WHITE, text.c_str(), nullptr, wrap_width);
		const ImVector<ImDrawVert>& run = dl.VtxBuffer;
		if (run.Size == 0)
			return false;
		for (int i = 0; i + run.Size <= drawn.VtxBuffer.Size; i++)
		{
			bool same = true;
			for (int k = 0; same && k < run.Size; k++)
			{
				const ImDrawVert& a = drawn.VtxBuffer[i + k];
				const ImDrawVert& b = run[k];
				same = a.pos.x == b.pos.x && a.pos.y == b.pos.y && a.uv.x == b.uv.x && a.uv.y == b.uv.y;
			}
			if (same)
				return true;
		}
		return false;
	}

	// Whether any vertex of `drawn` lies inside `region` (its edges left out): something was drawn there.
	inline bool HasVerticesIn(const ImDrawList& drawn, const ImRect& region)
	{
		for (const ImDrawVert& v : drawn.VtxBuffer)
		{
			if (v.pos.x > region.Min.x && v.pos.x < region.Max.x && v.pos.y > region.Min.y && v.pos.y < region.Max.y)
				return true;
		}
		return false;
	}

	// An image quad: its corners and its texture.
	struct DrawnImage
	{
		ImRect rect;
		ImTextureID texture;
	};

	// The quads drawn with a texture other than the context's font atlas, in drawing order.
	inline std::vector<DrawnImage> Images(const ImDrawList& drawn)
	{
		std::vector<DrawnImage> images;
		const ImTextureID fonts = ImGui::GetIO().Fonts->TexID;
		for (const ImDrawCmd& cmd : drawn.CmdBuffer)
		{
			if (cmd.UserCallback || cmd.TextureId == fonts)
				continue;
			for (unsigned int e = 0; e + 6 <= cmd.ElemCount; e += 6)
			{
				ImRect quad(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
				for (unsigned int k = 0; k < 6; k++)
					quad.Add(drawn.VtxBuffer[cmd.VtxOffset + drawn.IdxBuffer[cmd.IdxOffset + e + k]].pos);
				images.push_back(DrawnImage{quad, cmd.TextureId});
			}
		}
		return images;
	}
} // namespace TestDrawnText
