// The achievements login window: the modal dialog in which the user logs in to the achievements
// service with a user name and a password, which the achievements page opens. The login runs on the
// CPU thread; the dialog, its follow-up prompts and their callbacks run on the GS thread.
#pragma once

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
} // namespace FullscreenUI
