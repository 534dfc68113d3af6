/*
 * Routes the full-screen menus' widget calls through a table of function pointers that can be
 * swapped at run time. Install publishes the table first and the forwarding widgets second; a menu
 * call that reaches the forwarding object then loads the table, calls the matching entry and
 * returns its result unchanged. Library goes the other way: its entries call the library's widgets
 * directly, not the ones set in the state, so a table can hand a call on without coming back to
 * itself.
 */
#include "tests/support/SettingsWidgets.h"

#include "core/FullscreenUI/FullscreenUIState.h"

#include <atomic>
#include <utility>

namespace
{
	using namespace ImGuiFullscreen;
	using TestSettingsWidgets::FontPair;

	// Null only until the first Install with a table, as null is never stored here afterwards.
	// Only the address is kept, so the table must stay alive for as long as a late call may still
	// read it.
	std::atomic<const TestSettingsWidgets::Table*> s_installed{nullptr};

	// Dereferences without a null check, which relies on Install making the table widgets
	// reachable only after a table is stored. The pointer is loaded anew for each widget call, so
	// a switch of tables takes effect at the next call, even in the middle of a menu.
	const TestSettingsWidgets::Table& Installed()
	{
		// Pairs with the release store in Install: a thread that sees the new pointer also sees
		// the entries written to the table before it was installed.
		return *s_installed.load(std::memory_order_acquire);
	}

	// The widgets the menus get while a table is installed: each call goes to the table.
	class TableWidgets final : public FullscreenUI::FullscreenUIWidgets
	{
	public:
		void MenuHeading(const char* title, bool draw_line) override { Installed().menu_heading(title, draw_line); }
		bool MenuButton(const char* title, const char* summary, bool enabled, float height, const FontPair& font,
			const FontPair& summary_font) override
		{
			return Installed().menu_button(title, summary, enabled, height, font, summary_font);
		}
		bool MenuButtonWithValue(const char* title, const char* summary, const char* value, bool enabled, float height,
			const FontPair& font, const FontPair& summary_font) override
		{
			return Installed().menu_button_with_value(title, summary, value, enabled, height, font, summary_font);
		}
		// The entry gets the caller's own pointer, so it can change the setting through `v`;
		// nothing here touches the value or checks it against the returned flag.
		bool ToggleButton(const char* title, const char* summary, bool* v, bool enabled, float height,
			const FontPair& font, const FontPair& summary_font) override
		{
			return Installed().toggle_button(title, summary, v, enabled, height, font, summary_font);
		}
		// The optional carries the third state as an empty value, and the entry can write any of
		// the three through `v`.
		bool ThreeWayToggleButton(const char* title, const char* summary, std::optional<bool>* v, bool enabled,
			float height, const FontPair& font, const FontPair& summary_font) override
		{
			return Installed().three_way_toggle_button(title, summary, v, enabled, height, font, summary_font);
		}
		void NavTitle(const char* title, float height, const FontPair& font) override
		{
			Installed().nav_title(title, height, font);
		}
		bool NavButton(
			const char* title, bool is_active, bool enabled, float width, float height, const FontPair& font) override
		{
			return Installed().nav_button(title, is_active, enabled, width, height, font);
		}
		// `out_position` is passed on as it came: it is filled in only if the table's entry does
		// so.
		bool FloatingButton(const char* text, float x, float y, float width, float height, float anchor_x,
			float anchor_y, bool enabled, const FontPair& font, ImVec2* out_position, bool repeat_button) override
		{
			return Installed().floating_button(
				text, x, y, width, height, anchor_x, anchor_y, enabled, font, out_position, repeat_button);
		}
		bool ActiveButton(const char* title, bool is_active, bool enabled, float height, const FontPair& font) override
		{
			return Installed().active_button(title, is_active, enabled, height, font);
		}
		void OpenChoiceDialog(std::string_view title, bool checkable, ChoiceDialogOptions options,
			ChoiceDialogCallback callback) override
		{
			// Options and callback came by value and are moved on, so the callback lives past this
			// call only if the entry keeps it. The title is a view: an entry that needs it later
			// has to copy it.
			Installed().open_choice_dialog(title, checkable, std::move(options), std::move(callback));
		}
		void CloseChoiceDialog() override { Installed().close_choice_dialog(); }
		void OpenFileSelector(std::string_view title, bool select_directory, FileSelectorCallback callback,
			FileSelectorFilters filters, std::string initial_directory) override
		{
			Installed().open_file_selector(
				title, select_directory, std::move(callback), std::move(filters), std::move(initial_directory));
		}
		void CloseFileSelector() override { Installed().close_file_selector(); }
		void OpenInputStringDialog(std::string title, std::string message, std::string caption, std::string initial_text,
			InputStringDialogCallback callback, std::string ok_button_text, InputFilter filter) override
		{
			// Each string is used once, so all of them can be moved whatever order the arguments
			// are evaluated in.
			Installed().open_input_string_dialog(std::move(title), std::move(message), std::move(caption),
				std::move(initial_text), std::move(callback), std::move(ok_button_text), filter);
		}
		void CloseInputDialog() override { Installed().close_input_dialog(); }
		void OpenConfirmMessageDialog(std::string title, std::string message, ConfirmMessageDialogCallback callback,
			bool first_is_default, std::string first_button_text, std::string second_button_text) override
		{
			Installed().open_confirm_message_dialog(std::move(title), std::move(message), std::move(callback),
				first_is_default, std::move(first_button_text), std::move(second_button_text));
		}
		void ShowToast(std::string title, std::string message, float duration) override
		{
			Installed().show_toast(std::move(title), std::move(message), duration);
		}
		bool InputBindingRow(
			const char* str_id, const char* title, const char* value, bool two_lines, bool* hovered, bool* clear) override
		{
			// `hovered` and `clear` are results besides the returned flag, and writing them is
			// left to the entry.
			return Installed().input_binding_row(str_id, title, value, two_lines, hovered, clear);
		}
	};

	// Adds no data of its own, so one object serves every table and a change of table leaves the
	// menus' widget pointer as it was.
	TableWidgets s_table_widgets;
} // namespace

// After Install(&a) and Install(&b) the table pointer holds b, and the state has been given the
// same widgets object twice. Install(nullptr) then changes the widget pointer alone, and the table
// pointer still holds b.
void TestSettingsWidgets::Install(const Table* table)
{
	// The last table stays behind the table widgets, so that a call that already reached them when
	// the library's widgets come back still finds one.
	if (table)
		s_installed.store(table, std::memory_order_release);
	// Has to come after the table's store: the other way round, a menu thread could reach
	// Installed() while the pointer is still null. The release lets a thread that loads this
	// pointer with acquire see the table too.
	FullscreenUI::State().widgets.store(
		table ? static_cast<FullscreenUI::FullscreenUIWidgets*>(&s_table_widgets) : &FullscreenUI::LibraryWidgets(),
		std::memory_order_release);
}

// Returns the same constant table each time, so its address may be kept. A test can also copy it
// and replace one entry, say show_toast, and the other calls still reach the library.
const TestSettingsWidgets::Table& TestSettingsWidgets::Library()
{
	// The entries are matched to Table's fields by position, so their order must follow the
	// struct: floating_button comes after show_toast here, unlike in TableWidgets. Entries of the
	// same signature, such as close_choice_dialog and close_file_selector, could be swapped
	// without a compile error. The lambdas capture nothing, which lets them convert to plain
	// function pointers in a constant expression.
	static constexpr Table s_library = {
		[](const char* title, bool draw_line) { FullscreenUI::LibraryWidgets().MenuHeading(title, draw_line); },
		[](const char* title, const char* summary, bool enabled, float height, const FontPair& font,
			const FontPair& summary_font) { return FullscreenUI::LibraryWidgets().MenuButton(title, summary, enabled, height, font, summary_font); },
		[](const char* title, const char* summary, const char* value, bool enabled, float height, const FontPair& font,
			const FontPair& summary_font) {
			return FullscreenUI::LibraryWidgets().MenuButtonWithValue(title, summary, value, enabled, height, font, summary_font);
		},
		[](const char* title, const char* summary, bool* v, bool enabled, float height, const FontPair& font,
			const FontPair& summary_font) { return FullscreenUI::LibraryWidgets().ToggleButton(title, summary, v, enabled, height, font, summary_font); },
		[](const char* title, const char* summary, std::optional<bool>* v, bool enabled, float height,
			const FontPair& font, const FontPair& summary_font) {
			return FullscreenUI::LibraryWidgets().ThreeWayToggleButton(title, summary, v, enabled, height, font, summary_font);
		},
		[](const char* title, float height, const FontPair& font) { FullscreenUI::LibraryWidgets().NavTitle(title, height, font); },
		[](const char* title, bool is_active, bool enabled, float width, float height, const FontPair& font) {
			return FullscreenUI::LibraryWidgets().NavButton(title, is_active, enabled, width, height, font);
		},
		[](std::string_view title, bool checkable, ChoiceDialogOptions options, ChoiceDialogCallback callback) {
			// The library's widgets are looked up when the entry is called, not when the table is
			// built.
			FullscreenUI::LibraryWidgets().OpenChoiceDialog(title, checkable, std::move(options), std::move(callback));
		},
		[]() { FullscreenUI::LibraryWidgets().CloseChoiceDialog(); },
		[](std::string_view title, bool select_directory, FileSelectorCallback callback, FileSelectorFilters filters,
			std::string initial_directory) {
			FullscreenUI::LibraryWidgets().OpenFileSelector(
				title, select_directory, std::move(callback), std::move(filters), std::move(initial_directory));
		},
		[]() { FullscreenUI::LibraryWidgets().CloseFileSelector(); },
		[](std::string title, std::string message, std::string caption, std::string initial_text,
			InputStringDialogCallback callback, std::string ok_button_text, InputFilter filter) {
			FullscreenUI::LibraryWidgets().OpenInputStringDialog(std::move(title), std::move(message), std::move(caption),
				std::move(initial_text), std::move(callback), std::move(ok_button_text), filter);
		},
		[]() { FullscreenUI::LibraryWidgets().CloseInputDialog(); },
		[](std::string title, std::string message, float duration) {
			FullscreenUI::LibraryWidgets().ShowToast(std::move(title), std::move(message), duration);
		},
		[](const char* text, float x, float y, float width, float height, float anchor_x, float anchor_y, bool enabled,
			const FontPair& font, ImVec2* out_position, bool repeat_button) {
			return FullscreenUI::LibraryWidgets().FloatingButton(
				text, x, y, width, height, anchor_x, anchor_y, enabled, font, out_position, repeat_button);
		},
		[](const char* title, bool is_active, bool enabled, float height, const FontPair& font) {
			return FullscreenUI::LibraryWidgets().ActiveButton(title, is_active, enabled, height, font);
		},
		[](std::string title, std::string message, ConfirmMessageDialogCallback callback, bool first_is_default,
			std::string first_button_text, std::string second_button_text) {
			FullscreenUI::LibraryWidgets().OpenConfirmMessageDialog(std::move(title), std::move(message), std::move(callback),
				first_is_default, std::move(first_button_text), std::move(second_button_text));
		},
		[](const char* str_id, const char* title, const char* value, bool two_lines, bool* hovered, bool* clear) {
			return FullscreenUI::LibraryWidgets().InputBindingRow(str_id, title, value, two_lines, hovered, clear);
		},
	};
	return s_library;
}
