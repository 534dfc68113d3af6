#include "tests/support/SettingsWidgets.h"

#include <atomic>
#include <utility>

namespace
{
	using namespace ImGuiFullscreen;

	std::atomic<const TestSettingsWidgets::Table*> s_installed{nullptr};
} // namespace

// One wrapped function: its library definition (__real_) and the call that goes to the installed
// table when there is one (__wrap_).
#define SETTINGS_WIDGET(symbol, field, result, params, args) \
	extern "C" result __real_##symbol params; \
	extern "C" result __wrap_##symbol params \
	{ \
		const TestSettingsWidgets::Table* const table = s_installed.load(std::memory_order_acquire); \
		return table ? table->field args : __real_##symbol args; \
	}

SETTINGS_WIDGET(_ZN15ImGuiFullscreen11MenuHeadingEPKcb,
	menu_heading, void,
	(const char* title, bool draw_line),
	(title, draw_line))

SETTINGS_WIDGET(_ZN15ImGuiFullscreen10MenuButtonEPKcS1_bfRKSt4pairIP6ImFontfES7_,
	menu_button, bool,
	(const char* title, const char* summary, bool enabled, float height, const FontPair& font,
		const FontPair& summary_font),
	(title, summary, enabled, height, font, summary_font))

SETTINGS_WIDGET(_ZN15ImGuiFullscreen19MenuButtonWithValueEPKcS1_S1_bfRKSt4pairIP6ImFontfES7_,
	menu_button_with_value, bool,
	(const char* title, const char* summary, const char* value, bool enabled, float height, const FontPair& font,
		const FontPair& summary_font),
	(title, summary, value, enabled, height, font, summary_font))

SETTINGS_WIDGET(_ZN15ImGuiFullscreen12ToggleButtonEPKcS1_PbbfRKSt4pairIP6ImFontfES8_,
	toggle_button, bool,
	(const char* title, const char* summary, bool* v, bool enabled, float height, const FontPair& font,
		const FontPair& summary_font),
	(title, summary, v, enabled, height, font, summary_font))

SETTINGS_WIDGET(_ZN15ImGuiFullscreen20ThreeWayToggleButtonEPKcS1_PSt8optionalIbEbfRKSt4pairIP6ImFontfESA_,
	three_way_toggle_button, bool,
	(const char* title, const char* summary, std::optional<bool>* v, bool enabled, float height,
		const FontPair& font, const FontPair& summary_font),
	(title, summary, v, enabled, height, font, summary_font))

SETTINGS_WIDGET(_ZN15ImGuiFullscreen8NavTitleEPKcfRKSt4pairIP6ImFontfE,
	nav_title, void,
	(const char* title, float height, const FontPair& font),
	(title, height, font))

SETTINGS_WIDGET(_ZN15ImGuiFullscreen9NavButtonEPKcbbffRKSt4pairIP6ImFontfE,
	nav_button, bool,
	(const char* title, bool is_active, bool enabled, float width, float height, const FontPair& font),
	(title, is_active, enabled, width, height, font))

SETTINGS_WIDGET(_ZN15ImGuiFullscreen16OpenChoiceDialogESt17basic_string_viewIcSt11char_traitsIcEEbSt6vectorISt4pairINSt7__cxx1112basic_stringIcS2_SaIcEEEbESaISA_EESt8functionIFviRKS9_bEE,
	open_choice_dialog, void,
	(std::string_view title, bool checkable, ChoiceDialogOptions options, ChoiceDialogCallback callback),
	(title, checkable, std::move(options), std::move(callback)))

SETTINGS_WIDGET(_ZN15ImGuiFullscreen17CloseChoiceDialogEv,
	close_choice_dialog, void,
	(),
	())

SETTINGS_WIDGET(_ZN15ImGuiFullscreen16OpenFileSelectorESt17basic_string_viewIcSt11char_traitsIcEEbSt8functionIFvRKNSt7__cxx1112basic_stringIcS2_SaIcEEEEESt6vectorIS8_SaIS8_EES8_,
	open_file_selector, void,
	(std::string_view title, bool select_directory, FileSelectorCallback callback, FileSelectorFilters filters,
		std::string initial_directory),
	(title, select_directory, std::move(callback), std::move(filters), std::move(initial_directory)))

SETTINGS_WIDGET(_ZN15ImGuiFullscreen17CloseFileSelectorEv,
	close_file_selector, void,
	(),
	())

SETTINGS_WIDGET(_ZN15ImGuiFullscreen21OpenInputStringDialogENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES5_S5_S5_St8functionIFvS5_EES5_NS_11InputFilterE,
	open_input_string_dialog, void,
	(std::string title, std::string message, std::string caption, std::string initial_text,
		InputStringDialogCallback callback, std::string ok_button_text, InputFilter filter),
	(std::move(title), std::move(message), std::move(caption), std::move(initial_text), std::move(callback),
		std::move(ok_button_text), filter))

SETTINGS_WIDGET(_ZN15ImGuiFullscreen16CloseInputDialogEv,
	close_input_dialog, void,
	(),
	())

SETTINGS_WIDGET(_ZN15ImGuiFullscreen9ShowToastENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES5_f,
	show_toast, void,
	(std::string title, std::string message, float duration),
	(std::move(title), std::move(message), duration))

SETTINGS_WIDGET(_ZN15ImGuiFullscreen14FloatingButtonEPKcffffffbRKSt4pairIP6ImFontfEP6ImVec2b,
	floating_button, bool,
	(const char* text, float x, float y, float width, float height, float anchor_x, float anchor_y, bool enabled,
		const FontPair& font, ImVec2* out_position, bool repeat_button),
	(text, x, y, width, height, anchor_x, anchor_y, enabled, font, out_position, repeat_button))

SETTINGS_WIDGET(_ZN15ImGuiFullscreen12ActiveButtonEPKcbbfRKSt4pairIP6ImFontfE,
	active_button, bool,
	(const char* title, bool is_active, bool enabled, float height, const FontPair& font),
	(title, is_active, enabled, height, font))

SETTINGS_WIDGET(_ZN15ImGuiFullscreen24OpenConfirmMessageDialogENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES5_St8functionIFvbEEbS5_S5_,
	open_confirm_message_dialog, void,
	(std::string title, std::string message, ConfirmMessageDialogCallback callback, bool first_is_default,
		std::string first_button_text, std::string second_button_text),
	(std::move(title), std::move(message), std::move(callback), first_is_default, std::move(first_button_text),
		std::move(second_button_text)))

SETTINGS_WIDGET(_ZN12FullscreenUI25DrawInputBindingRowWidgetEPKcS1_S1_bPbS2_,
	input_binding_row, bool,
	(const char* str_id, const char* title, const char* value, bool two_lines, bool* hovered, bool* clear),
	(str_id, title, value, two_lines, hovered, clear))

#undef SETTINGS_WIDGET

void TestSettingsWidgets::Install(const Table* table)
{
	s_installed.store(table, std::memory_order_release);
}

const TestSettingsWidgets::Table& TestSettingsWidgets::Library()
{
	// The library's own definitions: here the functions' names would reach the wraps.
	static constexpr Table s_library = {
		&__real__ZN15ImGuiFullscreen11MenuHeadingEPKcb,
		&__real__ZN15ImGuiFullscreen10MenuButtonEPKcS1_bfRKSt4pairIP6ImFontfES7_,
		&__real__ZN15ImGuiFullscreen19MenuButtonWithValueEPKcS1_S1_bfRKSt4pairIP6ImFontfES7_,
		&__real__ZN15ImGuiFullscreen12ToggleButtonEPKcS1_PbbfRKSt4pairIP6ImFontfES8_,
		&__real__ZN15ImGuiFullscreen20ThreeWayToggleButtonEPKcS1_PSt8optionalIbEbfRKSt4pairIP6ImFontfESA_,
		&__real__ZN15ImGuiFullscreen8NavTitleEPKcfRKSt4pairIP6ImFontfE,
		&__real__ZN15ImGuiFullscreen9NavButtonEPKcbbffRKSt4pairIP6ImFontfE,
		&__real__ZN15ImGuiFullscreen16OpenChoiceDialogESt17basic_string_viewIcSt11char_traitsIcEEbSt6vectorISt4pairINSt7__cxx1112basic_stringIcS2_SaIcEEEbESaISA_EESt8functionIFviRKS9_bEE,
		&__real__ZN15ImGuiFullscreen17CloseChoiceDialogEv,
		&__real__ZN15ImGuiFullscreen16OpenFileSelectorESt17basic_string_viewIcSt11char_traitsIcEEbSt8functionIFvRKNSt7__cxx1112basic_stringIcS2_SaIcEEEEESt6vectorIS8_SaIS8_EES8_,
		&__real__ZN15ImGuiFullscreen17CloseFileSelectorEv,
		&__real__ZN15ImGuiFullscreen21OpenInputStringDialogENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES5_S5_S5_St8functionIFvS5_EES5_NS_11InputFilterE,
		&__real__ZN15ImGuiFullscreen16CloseInputDialogEv,
		&__real__ZN15ImGuiFullscreen9ShowToastENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES5_f,
		&__real__ZN15ImGuiFullscreen14FloatingButtonEPKcffffffbRKSt4pairIP6ImFontfEP6ImVec2b,
		&__real__ZN15ImGuiFullscreen12ActiveButtonEPKcbbfRKSt4pairIP6ImFontfE,
		&__real__ZN15ImGuiFullscreen24OpenConfirmMessageDialogENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES5_St8functionIFvbEEbS5_S5_,
		&__real__ZN12FullscreenUI25DrawInputBindingRowWidgetEPKcS1_S1_bPbS2_,
	};
	return s_library;
}
