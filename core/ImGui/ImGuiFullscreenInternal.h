// What the parts of the full-screen widget library call of each other (not for the menus).
#pragma once

#include <string>

namespace ImGuiFullscreenInternal
{
	// EndLayout's steps.
	void DrawFileSelector();
	void DrawChoiceDialog();
	void DrawInputDialog();
	void DrawMessageDialog();
	void DrawProgressDialogs();
	void DrawNotifications();
	void DrawToast();
	// drawn = false, hovered last frame = hovered, hovered = false.
	void RotateMenuHighlight();

	void ClearEnumChoicePending();
	void ClearProgressDialogs();
	void SetFooterTextDirect(std::string text);

	// The shared frame of the dialogs: the column of rows and the queued focus reset.
	void BeginDialogRows();
	void EndDialogRows();
} // namespace ImGuiFullscreenInternal
