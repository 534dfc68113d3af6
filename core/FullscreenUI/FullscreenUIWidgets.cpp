// The widget library's own widgets for the menus, and the input binding row: a menu row with the
// binding's text at its right or on a second line, and the clear-binding input over it.

#include "core/FullscreenUI/FullscreenUIWidgets.h"

#include "core/ImGui/ImGuiCompatInput.h"
#include "core/ImGui/ImGuiFullscreenText.h"

#include <cfloat>
#include <cmath>
#include <utility>

namespace
{
	// Draws one binding row and reports three things: activation as the return value, hovering,
	// and a request to clear the binding. Both output flags are reset on entry, so the caller need
	// not preset them, but neither pointer may be null. two_lines picks the taller row height as
	// well as the text layout.
	bool DrawInputBindingRow(
		const char* str_id, const char* title, const char* value, bool two_lines, bool* hovered, bool* clear)
	{
		using ImGuiFullscreen::BodyFont;
		using ImGuiFullscreen::LayoutScale;
		using ImGuiFullscreen::TitleFont;

		*hovered = false;
		*clear = false;
		bool visible = false;
		ImVec2 min, max;
		const bool clicked = ImGuiFullscreen::MenuButtonFrameWithBounds(str_id, true,
			two_lines ? ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT : ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT_NO_SUMMARY,
			&visible, hovered, &min, &max, 0, 0.7f);
		// A row that is not visible draws no text and reports neither a click nor a clear request.
		if (!visible)
			return false;

		// Where a menu row puts the line between its title and its summary.
		const float split_y = min.y + std::ceil(ImGuiFullscreenText::LineHeight(TitleFont)) + std::ceil(LayoutScale(4.0f));
		if (!two_lines)
		{
			// The title box ends where the value begins. In a row from x 100 to 500, a value 120
			// wide leaves the title 100 to 380, so a long title is cut off before it runs into the
			// value.
			const float value_width = ImGuiFullscreenText::Measure(TitleFont, FLT_MAX, 0.0f, value).x;
			const ImRect title_bb(min, ImVec2(max.x - value_width, split_y));
			// Stays pushed for both texts: the value was measured in this font, and drawn in
			// another it would not fit the space reserved for it.
			ImGuiFullscreenText::PushFont(TitleFont);
			ImGuiFullscreen::RenderAlignedTextClipped(title_bb.Min, title_bb.Max, title, nullptr, nullptr,
				ImVec2(0.0f, 0.0f), &title_bb);
			const ImRect row_bb(min, max);
			// The alignment of 1.0 and 0.5 puts the value at the right edge, centred in the full
			// row height, while the title keeps to the top left.
			ImGuiFullscreen::RenderAlignedTextClipped(min, max, value, nullptr, nullptr, ImVec2(1.0f, 0.5f), &row_bb);
			ImGuiFullscreenText::PopFont();
		}
		else
		{
			// The value has a line of its own here, so the title may use the whole width of the
			// row.
			const ImRect title_bb(min, ImVec2(max.x, split_y));
			ImGuiFullscreenText::PushFont(TitleFont);
			ImGuiFullscreen::RenderAlignedTextClipped(title_bb.Min, title_bb.Max, title, nullptr, nullptr,
				ImVec2(0.0f, 0.0f), &title_bb);
			ImGuiFullscreenText::PopFont();
			// The value takes what is left under the title. With the row's top at 200, a title
			// line of 24.3 and a scaled gap of 5.2, both rounded up, split_y is 200 + 25 + 6 =
			// 231.
			const ImRect value_bb(ImVec2(min.x, split_y), max);
			ImGuiFullscreenText::PushFont(BodyFont);
			ImGuiFullscreen::RenderAlignedTextClipped(value_bb.Min, value_bb.Max, value, nullptr, nullptr,
				ImVec2(0.0f, 0.0f), &value_bb);
			ImGuiFullscreenText::PopFont();
		}

		*clear = *hovered && !clicked &&
				 (ImGui::IsMouseClicked(ImGuiMouseButton_Right) ||
					 ImGuiCompat::IsKeyPressed(ImGuiCompatKey::GamepadFaceLeft, false));
		// A clear request needs the row hovered, plus a right click or a press of the pad's left
		// face button; the false there turns key repeat off, so holding the button asks once.
		// Activation wins: a frame that returns true does not also report a clear.
		return clicked;
	}

	// Holds no data of its own. Its methods pass their arguments on to the ImGuiFullscreen
	// functions, except the binding row, which goes to the drawing code above. Strings, option
	// lists and callbacks taken by value are moved on, which saves a second copy.
	class FullscreenUILibraryWidgets final : public FullscreenUI::FullscreenUIWidgets
	{
	public:
		void MenuHeading(const char* title, bool draw_line) override { ImGuiFullscreen::MenuHeading(title, draw_line); }
		bool MenuButton(const char* title, const char* summary, bool enabled, float height, const FontPair& font,
			const FontPair& summary_font) override
		{
			return ImGuiFullscreen::MenuButton(title, summary, enabled, height, font, summary_font);
		}
		bool MenuButtonWithValue(const char* title, const char* summary, const char* value, bool enabled, float height,
			const FontPair& font, const FontPair& summary_font) override
		{
			return ImGuiFullscreen::MenuButtonWithValue(title, summary, value, enabled, height, font, summary_font);
		}
		// The pointer goes through unchanged, so the widget works on the caller's own variable and
		// not on a copy.
		bool ToggleButton(const char* title, const char* summary, bool* v, bool enabled, float height,
			const FontPair& font, const FontPair& summary_font) override
		{
			return ImGuiFullscreen::ToggleButton(title, summary, v, enabled, height, font, summary_font);
		}
		// The empty optional is the third state, beside true and false.
		bool ThreeWayToggleButton(const char* title, const char* summary, std::optional<bool>* v, bool enabled,
			float height, const FontPair& font, const FontPair& summary_font) override
		{
			return ImGuiFullscreen::ThreeWayToggleButton(title, summary, v, enabled, height, font, summary_font);
		}
		void NavTitle(const char* title, float height, const FontPair& font) override
		{
			ImGuiFullscreen::NavTitle(title, height, font);
		}
		bool NavButton(
			const char* title, bool is_active, bool enabled, float width, float height, const FontPair& font) override
		{
			return ImGuiFullscreen::NavButton(title, is_active, enabled, width, height, font);
		}
		bool FloatingButton(const char* text, float x, float y, float width, float height, float anchor_x,
			float anchor_y, bool enabled, const FontPair& font, ImVec2* out_position, bool repeat_button) override
		{
			return ImGuiFullscreen::FloatingButton(
				text, x, y, width, height, anchor_x, anchor_y, enabled, font, out_position, repeat_button);
		}
		bool ActiveButton(const char* title, bool is_active, bool enabled, float height, const FontPair& font) override
		{
			return ImGuiFullscreen::ActiveButton(title, is_active, enabled, height, font);
		}
		// The title is only a view, so its text has to stay valid for the length of this call,
		// while the options and the callback are handed over for good.
		void OpenChoiceDialog(std::string_view title, bool checkable, ImGuiFullscreen::ChoiceDialogOptions options,
			ImGuiFullscreen::ChoiceDialogCallback callback) override
		{
			ImGuiFullscreen::OpenChoiceDialog(title, checkable, std::move(options), std::move(callback));
		}
		void CloseChoiceDialog() override { ImGuiFullscreen::CloseChoiceDialog(); }
		void OpenFileSelector(std::string_view title, bool select_directory, ImGuiFullscreen::FileSelectorCallback callback,
			ImGuiFullscreen::FileSelectorFilters filters, std::string initial_directory) override
		{
			ImGuiFullscreen::OpenFileSelector(
				title, select_directory, std::move(callback), std::move(filters), std::move(initial_directory));
		}
		void CloseFileSelector() override { ImGuiFullscreen::CloseFileSelector(); }
		void OpenInputStringDialog(std::string title, std::string message, std::string caption, std::string initial_text,
			ImGuiFullscreen::InputStringDialogCallback callback, std::string ok_button_text,
			ImGuiFullscreen::InputFilter filter) override
		{
			ImGuiFullscreen::OpenInputStringDialog(std::move(title), std::move(message), std::move(caption),
				std::move(initial_text), std::move(callback), std::move(ok_button_text), filter);
		}
		void CloseInputDialog() override { ImGuiFullscreen::CloseInputDialog(); }
		void OpenConfirmMessageDialog(std::string title, std::string message,
			ImGuiFullscreen::ConfirmMessageDialogCallback callback, bool first_is_default, std::string first_button_text,
			std::string second_button_text) override
		{
			ImGuiFullscreen::OpenConfirmMessageDialog(std::move(title), std::move(message), std::move(callback),
				first_is_default, std::move(first_button_text), std::move(second_button_text));
		}
		void ShowToast(std::string title, std::string message, float duration) override
		{
			ImGuiFullscreen::ShowToast(std::move(title), std::move(message), duration);
		}
		bool InputBindingRow(
			const char* str_id, const char* title, const char* value, bool two_lines, bool* hovered, bool* clear) override
		{
			return DrawInputBindingRow(str_id, title, value, two_lines, hovered, clear);
		}
	};
} // namespace

// Returns the one shared instance, which callers must not delete. FullscreenUIState takes its
// address as the default widget set.
FullscreenUI::FullscreenUIWidgets& FullscreenUI::LibraryWidgets()
{
	// Built on the first call, so it is ready even for another static object's initialiser,
	// whatever order those run in. The language makes this first construction thread-safe.
	static FullscreenUILibraryWidgets widgets;
	return widgets;
}
