// The achievements login window: the modal dialog in which the user logs in to the achievements
// service with a user name and a password, which the achievements page opens. The login runs on the
// CPU thread; the dialog, its follow-up prompts and their callbacks run on the GS thread.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

namespace FullscreenUI
{
	// Opens the window (Idle): the last login's success is forgotten; the fields keep what they held.
	void OpenAchievementsLoginWindow();
	// True while the window is to be drawn: it is open, or its popup is still closing.
	bool IsAchievementsLoginWindowShown();
	// Each frame while IsAchievementsLoginWindowShown.
	void DrawAchievementsLoginWindow();
	// Closes the window, emptying both fields (the UI shuts down).
	void CloseAchievementsLoginWindow();

	namespace Internal
	{
		// What the window's last frame drew.
		struct AchievementsLoginFrame
		{
			bool drawn = false;
			bool icon_drawn = false;
			bool fields_enabled = false;
			ImRect username;
			ImRect password;
			// "Logging in...", the success line, or empty.
			std::string status;
			// The first button ("Login" or "Dismiss"), whether it acts, and the second ("Cancel" or a
			// disabled "Login").
			std::string first_button;
			bool first_usable = false;
			ImRect first;
			std::string second_button;
			bool second_usable = false;
			ImRect second;
		};
		const AchievementsLoginFrame& GetAchievementsLoginFrame();
	} // namespace Internal
} // namespace FullscreenUI
