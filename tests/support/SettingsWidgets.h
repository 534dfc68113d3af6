// The full-screen menus' widgets as a test gives them (FullscreenUI::FullscreenUIWidgets): the menus'
// rows, dialog openers and toasts, and their input binding rows, go to an installed table, or to the
// widget library when none is installed.
#pragma once

#include "core/ImGui/ImGuiFullscreen.h"

#include <optional>
#include <string>
#include <string_view>

namespace TestSettingsWidgets
{
	using FontPair = ImGuiFullscreen::FontPair;

	struct Table
	{
		void (*menu_heading)(const char* title, bool draw_line);
		bool (*menu_button)(const char* title, const char* summary, bool enabled, float height, const FontPair& font,
			const FontPair& summary_font);
		bool (*menu_button_with_value)(const char* title, const char* summary, const char* value, bool enabled,
			float height, const FontPair& font, const FontPair& summary_font);
		bool (*toggle_button)(const char* title, const char* summary, bool* v, bool enabled, float height,
			const FontPair& font, const FontPair& summary_font);
		bool (*three_way_toggle_button)(const char* title, const char* summary, std::optional<bool>* v, bool enabled,
			float height, const FontPair& font, const FontPair& summary_font);
		void (*nav_title)(const char* title, float height, const FontPair& font);
		bool (*nav_button)(const char* title, bool is_active, bool enabled, float width, float height,
			const FontPair& font);
		void (*open_choice_dialog)(std::string_view title, bool checkable, ImGuiFullscreen::ChoiceDialogOptions options,
			ImGuiFullscreen::ChoiceDialogCallback callback);
		void (*close_choice_dialog)();
		void (*open_file_selector)(std::string_view title, bool select_directory,
			ImGuiFullscreen::FileSelectorCallback callback, ImGuiFullscreen::FileSelectorFilters filters,
			std::string initial_directory);
		void (*close_file_selector)();
		void (*open_input_string_dialog)(std::string title, std::string message, std::string caption,
			std::string initial_text, ImGuiFullscreen::InputStringDialogCallback callback, std::string ok_button_text,
			ImGuiFullscreen::InputFilter filter);
		void (*close_input_dialog)();
		void (*show_toast)(std::string title, std::string message, float duration);
		bool (*floating_button)(const char* text, float x, float y, float width, float height, float anchor_x,
			float anchor_y, bool enabled, const FontPair& font, ImVec2* out_position, bool repeat_button);
		bool (*active_button)(const char* title, bool is_active, bool enabled, float height, const FontPair& font);
		void (*open_confirm_message_dialog)(std::string title, std::string message,
			ImGuiFullscreen::ConfirmMessageDialogCallback callback, bool first_is_default, std::string first_button_text,
			std::string second_button_text);
		// The input binding row.
		bool (*input_binding_row)(
			const char* str_id, const char* title, const char* value, bool two_lines, bool* hovered, bool* clear);
	};

	// Gives the menus widgets that send their calls to `table` (null: the widget library's own again);
	// it must outlive its use.
	void Install(const Table* table);
	// The widget library's own widgets, for a table that passes some calls on.
	const Table& Library();
} // namespace TestSettingsWidgets
