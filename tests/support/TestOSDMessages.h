// The on-screen messages as the ImGui manager shows them, read by a test. The messages posted so
// far are taken over as a drawn frame takes them: on the GS thread while one runs (the shown list
// is that thread's), on the calling thread otherwise. A keyed message replaces the shown one of its
// key and a removed one is no longer listed, so a test sees what the screen would show.
#pragma once

#include "core/GS/MTGS.h"
#include "core/ImGui/ImGuiManager.h"

#include <algorithm>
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

	// The texts on screen after the next frame, oldest first, without their icons (removed
	// messages, which leave an empty text until drawn, are not listed).
	inline std::vector<std::string> Shown()
	{
		std::vector<std::string> texts;
		OnMessageThread([&texts]() {
			ImGuiManager::RenderOSD();
			ImGuiManager::NewFrame();
			texts = ImGuiManager::Internal::GetActiveOSDMessages();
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
		OnMessageThread([]() { ImGuiManager::Internal::ClearOSDMessages(); });
	}
} // namespace TestOSD
