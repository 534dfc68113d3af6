// A small fixed ImGui frame for the device tests: a context of its own with ImGui's built-in font,
// a red rectangle, a green bar cut by a clip rectangle, and a line of white text, drawn on the
// background list of a 64 x 32 display. The devices draw it into a target and the tests read the
// pixels back (RGBA8 in a 32-bit word, red in the low byte).
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdint>
#include <vector>

namespace ImGuiTestFrame
{
	inline constexpr int WIDTH = 64;
	inline constexpr int HEIGHT = 32;
	inline constexpr uint32_t BLACK = 0xFF000000u;
	inline constexpr uint32_t RED = 0xFF0000FFu;
	inline constexpr uint32_t GREEN = 0xFF00FF00u;

	// Owns the context; the frame is open after construction and ended by the device's draw.
	class Frame
	{
	public:
		Frame()
		{
			m_context = ImGui::CreateContext();
			ImGuiIO& io = ImGui::GetIO();
			io.IniFilename = nullptr;
			io.DisplaySize = ImVec2(static_cast<float>(WIDTH), static_cast<float>(HEIGHT));
			io.DeltaTime = 1.0f / 60.0f;
			io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
			io.Fonts->AddFontDefault();
			unsigned char* pixels = nullptr;
			int w = 0;
			int h = 0;
			io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
			io.Fonts->SetTexID(nullptr);
			ImGui::NewFrame();

			ImDrawList* dl = ImGui::GetBackgroundDrawList();
			dl->AddRectFilled(ImVec2(2.0f, 2.0f), ImVec2(14.0f, 10.0f), IM_COL32(255, 0, 0, 255));
			// Only the first 8 columns of the bar lie inside its clip rectangle.
			dl->PushClipRect(ImVec2(0.0f, 0.0f), ImVec2(8.0f, static_cast<float>(HEIGHT)));
			dl->AddRectFilled(ImVec2(2.0f, 24.0f), ImVec2(30.0f, 30.0f), IM_COL32(0, 255, 0, 255));
			dl->PopClipRect();
			dl->AddText(ImVec2(20.0f, 2.0f), IM_COL32(255, 255, 255, 255), "HI");
		}

		~Frame() { ImGui::DestroyContext(m_context); }

		Frame(const Frame&) = delete;
		Frame& operator=(const Frame&) = delete;

		// A new frame with the same content (after the device drew the previous one).
		void Again()
		{
			ImGui::NewFrame();
			ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(2.0f, 2.0f), ImVec2(14.0f, 10.0f), IM_COL32(255, 0, 0, 255));
			ImGui::GetBackgroundDrawList()->AddText(ImVec2(20.0f, 2.0f), IM_COL32(255, 255, 255, 255), "HI");
		}

	private:
		ImGuiContext* m_context;
	};

	inline uint32_t At(const std::vector<uint32_t>& px, int x, int y)
	{
		return px[static_cast<size_t>(y) * WIDTH + static_cast<size_t>(x)];
	}

	// Pixels of the text's box (x 20..40, y 2..16) that came out bright.
	inline int BrightTextPixels(const std::vector<uint32_t>& px)
	{
		int count = 0;
		for (int y = 2; y < 16; y++)
			for (int x = 20; x < 40; x++)
				count += ((At(px, x, y) & 0xFFu) > 0xC0u) ? 1 : 0;
		return count;
	}

	// The frame's pixels as drawn: the rectangle, the bar up to its clip rectangle, the text, and the
	// background elsewhere.
	inline void ExpectFramePixels(const std::vector<uint32_t>& px)
	{
		ASSERT_EQ(px.size(), static_cast<size_t>(WIDTH * HEIGHT));
		EXPECT_EQ(At(px, 2, 2), RED);
		EXPECT_EQ(At(px, 13, 9), RED);
		EXPECT_EQ(At(px, 14, 5), BLACK);
		EXPECT_EQ(At(px, 5, 11), BLACK);
		EXPECT_EQ(At(px, 7, 26), GREEN);
		EXPECT_EQ(At(px, 8, 26), BLACK); // outside the clip rectangle
		EXPECT_EQ(At(px, 60, 30), BLACK);
		EXPECT_GT(BrightTextPixels(px), 8);
	}
} // namespace ImGuiTestFrame
