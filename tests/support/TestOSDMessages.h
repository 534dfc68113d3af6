// The on-screen messages as the ImGui manager shows them, read by a test. The messages posted so
// far are taken over as a drawn frame takes them: on the GS thread while one runs (the shown list
// is that thread's), on the calling thread otherwise. A keyed message replaces the shown one of its
// key and a removed one is no longer listed, so a test sees what the screen would show. The message
// queues are read where the manager keeps them; the boxes a frame drew, from its background list.
#pragma once

#include "core/GS/MTGS.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/ImGuiManagerInternal.h"
#include "tests/support/DrawListReader.h"

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <vector>

namespace TestOSD
{
	// Runs `work` where the shown messages live and returns when it has run.
	inline void OnMessageThread(const std::function<void()>& work)
	{
		if (!MTGS::GetThreadHandle())
		{
			work();
			return;
		}
		std::promise<void> ran;
		std::future<void> done = ran.get_future();
		MTGS::QueueOnGSThread([&work, &ran]() {
			work();
			ran.set_value();
		});
		done.wait();
	}

	// The texts of the messages on screen, oldest first, as they were posted (the thread that draws
	// them, or no GS thread running).
	inline std::vector<std::string> Active()
	{
		std::vector<std::string> texts;
		for (const ImGuiManagerInternal::OSDMessage& msg : ImGuiManagerInternal::s_osd_active)
			texts.push_back(msg.text);
		return texts;
	}

	// The messages posted and not yet taken over by a drawn frame (any thread).
	inline size_t PostedCount()
	{
		std::unique_lock lock(ImGuiManagerInternal::s_osd_mutex);
		return ImGuiManagerInternal::s_osd_posted.size();
	}

	// Drops every posted and shown message (the thread that draws them, or no GS thread running).
	inline void ClearHere()
	{
		{
			std::unique_lock lock(ImGuiManagerInternal::s_osd_mutex);
			ImGuiManagerInternal::s_osd_posted.clear();
		}
		ImGuiManagerInternal::s_osd_active.clear();
	}

	// A message box as a frame drew it: its text (the lines of a wrapped one joined by '\n'), its
	// rectangle and the alpha of its fill. A message whose alpha is 0 is not drawn at all.
	struct DrawnBox
	{
		std::string text;
		float x, y, width, height;
		uint32_t alpha;
	};

	// The message boxes in `dl` (the background list of a rendered frame), in drawing order: the
	// rounded fills in the boxes' grey with the texts drawn inside them.
	inline std::vector<DrawnBox> DrawnBoxes(const ImDrawList* dl)
	{
		constexpr ImU32 BOX_RGB = IM_COL32(0x21, 0x21, 0x21, 0);
		std::vector<DrawnBox> boxes;
		// The fills: runs of vertices in the grey at one alpha, each with its transparent twin on the
		// outer side of the anti-aliased edge; the edge itself lies half-way between the two.
		bool in_run = false;
		ImRect inner, outer;
		ImU32 colour = 0;
		const auto close = [&]() {
			if (!in_run)
				return;
			const ImVec2 min((inner.Min.x + outer.Min.x) * 0.5f, (inner.Min.y + outer.Min.y) * 0.5f);
			const ImVec2 max((inner.Max.x + outer.Max.x) * 0.5f, (inner.Max.y + outer.Max.y) * 0.5f);
			boxes.push_back(
				DrawnBox{std::string(), min.x, min.y, max.x - min.x, max.y - min.y, colour >> IM_COL32_A_SHIFT});
			in_run = false;
		};
		for (const ImDrawVert& v : dl->VtxBuffer)
		{
			const bool fill = (v.col & ~IM_COL32_A_MASK) == BOX_RGB && (v.col & IM_COL32_A_MASK) != 0;
			if (fill && in_run && v.col != colour)
				close();
			if (fill)
			{
				if (!in_run)
				{
					inner = ImRect(v.pos, v.pos);
					outer = ImRect(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
				}
				else
				{
					inner.Add(v.pos);
				}
				colour = v.col;
				in_run = true;
			}
			else if (in_run && v.col == BOX_RGB)
			{
				outer.Add(v.pos);
			}
			else
			{
				close();
			}
		}
		close();
		for (const TestDrawList::TextRun& run : TestDrawList::TextRuns(dl))
		{
			for (DrawnBox& box : boxes)
			{
				if (run.pos.x >= box.x && run.pos.x < box.x + box.width && run.pos.y >= box.y &&
					run.pos.y < box.y + box.height)
				{
					if (!box.text.empty())
						box.text += '\n';
					box.text += run.text;
					break;
				}
			}
		}
		return boxes;
	}

	// The texts on screen after the next frame, oldest first, without their icons (removed
	// messages, which leave an empty text until drawn, are not listed).
	inline std::vector<std::string> Shown()
	{
		std::vector<std::string> texts;
		OnMessageThread([&texts]() {
			ImGuiManager::RenderOSD();
			ImGuiManager::NewFrame();
			texts = Active();
		});
		std::vector<std::string> shown;
		for (const std::string& text : texts)
		{
			std::string plain = ImGuiManager::RemoveIconGlyphs(text);
			if (!plain.empty())
				shown.push_back(std::move(plain));
		}
		return shown;
	}

	// Whether a message with exactly this text (without its icon) is on screen.
	inline bool IsShown(std::string_view text)
	{
		const std::vector<std::string> shown = Shown();
		return std::find(shown.begin(), shown.end(), text) != shown.end();
	}

	// The first message on screen that starts with `prefix`; empty when none does.
	inline std::string ShownStartingWith(std::string_view prefix)
	{
		for (const std::string& text : Shown())
		{
			if (text.starts_with(prefix))
				return text;
		}
		return {};
	}

	// Takes every posted and shown message off the screen.
	inline void Clear()
	{
		OnMessageThread([]() { ClearHere(); });
	}
} // namespace TestOSD
