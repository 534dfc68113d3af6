// The widgets the full-screen menus draw their rows and open their dialogs with: the widget library's
// menu rows, navigation buttons, dialogs and toasts, and the input binding row. The menus reach them
// through their state (FullscreenUI::Widgets()); the UI starts with the widget library's own.
#pragma once

#include "core/ImGui/ImGuiFullscreen.h"

#include <optional>
#include <string>
#include <string_view>

namespace FullscreenUI
{
	class FullscreenUIWidgets
	{
	public:
		using FontPair = ImGuiFullscreen::FontPair;

		virtual ~FullscreenUIWidgets() = default;

		virtual void MenuHeading(const char* title, bool draw_line = true) = 0;
		virtual bool MenuButton(const char* title, const char* summary, bool enabled = true,
			float height = ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT, const FontPair& font = ImGuiFullscreen::TitleFont,
			const FontPair& summary_font = ImGuiFullscreen::BodyFont) = 0;
		virtual bool MenuButtonWithValue(const char* title, const char* summary, const char* value, bool enabled = true,
			float height = ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT, const FontPair& font = ImGuiFullscreen::TitleFont,
			const FontPair& summary_font = ImGuiFullscreen::BodyFont) = 0;
		virtual bool ToggleButton(const char* title, const char* summary, bool* v, bool enabled = true,
			float height = ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT, const FontPair& font = ImGuiFullscreen::TitleFont,
			const FontPair& summary_font = ImGuiFullscreen::BodyFont) = 0;
		virtual bool ThreeWayToggleButton(const char* title, const char* summary, std::optional<bool>* v,
			bool enabled = true, float height = ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT,
			const FontPair& font = ImGuiFullscreen::TitleFont, const FontPair& summary_font = ImGuiFullscreen::BodyFont) = 0;
		virtual void NavTitle(const char* title, float height = ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT_NO_SUMMARY,
			const FontPair& font = ImGuiFullscreen::TitleFont) = 0;
		virtual bool NavButton(const char* title, bool is_active, bool enabled = true, float width = -1.0f,
			float height = ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT_NO_SUMMARY,
			const FontPair& font = ImGuiFullscreen::TitleFont) = 0;
		virtual bool FloatingButton(const char* text, float x, float y, float width = -1.0f,
			float height = ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT_NO_SUMMARY, float anchor_x = 0.0f,
			float anchor_y = 0.0f, bool enabled = true, const FontPair& font = ImGuiFullscreen::TitleFont,
			ImVec2* out_position = nullptr, bool repeat_button = false) = 0;
		virtual bool ActiveButton(const char* title, bool is_active, bool enabled = true,
			float height = ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT_NO_SUMMARY,
			const FontPair& font = ImGuiFullscreen::TitleFont) = 0;

		virtual void OpenChoiceDialog(std::string_view title, bool checkable,
			ImGuiFullscreen::ChoiceDialogOptions options, ImGuiFullscreen::ChoiceDialogCallback callback) = 0;
		virtual void CloseChoiceDialog() = 0;
		virtual void OpenFileSelector(std::string_view title, bool select_directory,
			ImGuiFullscreen::FileSelectorCallback callback,
			ImGuiFullscreen::FileSelectorFilters filters = ImGuiFullscreen::FileSelectorFilters(),
			std::string initial_directory = std::string()) = 0;
		virtual void CloseFileSelector() = 0;
		virtual void OpenInputStringDialog(std::string title, std::string message, std::string caption,
			std::string initial_text, ImGuiFullscreen::InputStringDialogCallback callback, std::string ok_button_text,
			ImGuiFullscreen::InputFilter filter = ImGuiFullscreen::InputFilter::None) = 0;
		virtual void CloseInputDialog() = 0;
		virtual void OpenConfirmMessageDialog(std::string title, std::string message,
			ImGuiFullscreen::ConfirmMessageDialogCallback callback, bool first_is_default, std::string first_button_text,
			std::string second_button_text) = 0;
		virtual void ShowToast(std::string title, std::string message, float duration = 10.0f) = 0;

		// An input binding row: the title, and the binding at its right (one line, 26 units high) or
		// below it (two lines, 50 units). True when clicked; `hovered` tells whether the pointer or the
		// navigation is on it, `clear` whether the clear-binding input (right click, the gamepad's clear
		// button) was pressed over it.
		virtual bool InputBindingRow(
			const char* str_id, const char* title, const char* value, bool two_lines, bool* hovered, bool* clear) = 0;
	};

	// The widget library's own widgets (any thread; they draw on the GS thread).
	FullscreenUIWidgets& LibraryWidgets();
} // namespace FullscreenUI
