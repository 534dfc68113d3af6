// The settings window's rows and dialogs, as the menus' widgets (tests/support/SettingsWidgets.h): the
// recorder logs each frame's headings, rows (kind, title, summary, value text, enabled, marks,
// height) and the dialogs the rows open, presses rows by title, and answers the open dialog as a user
// would (an option, a path, a text). Everything else (windows, popups, sliders, text fields) stays the real ImGui of the fixture.
#pragma once

#include "core/FullscreenUI/FullscreenUISettings.h"
#include "tests/support/SettingsWidgets.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace SettingsWidgetRecorderTest
{
	struct RecordedRow
	{
		// "button", "value", "toggle", "toggle3", "nav", "navtitle", "floating", "active" or "binding".
		std::string kind;
		std::string title;
		// Binding rows: their identifier, "section/key".
		std::string summary;
		std::string value;
		bool enabled = true;
		// Toggles: "on", "off" or "global"; navigation buttons: "active" or ""; binding rows: "one" or
		// "two" (lines).
		std::string marks;
		float height = 0.0f;
	};

	struct RecordedChoice
	{
		std::string title;
		ImGuiFullscreen::ChoiceDialogOptions options;
		ImGuiFullscreen::ChoiceDialogCallback callback;
	};

	struct RecordedFileSelector
	{
		std::string title;
		bool select_directory = false;
		ImGuiFullscreen::FileSelectorFilters filters;
		std::string initial_directory;
		ImGuiFullscreen::FileSelectorCallback callback;
	};

	struct RecordedInput
	{
		std::string title;
		std::string message;
		std::string initial_text;
		std::string ok_text;
		ImGuiFullscreen::InputFilter filter = ImGuiFullscreen::InputFilter::None;
		ImGuiFullscreen::InputStringDialogCallback callback;
	};

	struct RecordedConfirm
	{
		std::string title;
		std::string message;
		bool first_is_default = false;
		std::string first_button;
		std::string second_button;
		ImGuiFullscreen::ConfirmMessageDialogCallback callback;
	};

	class Recorder
	{
	public:
		Recorder()
		{
			Current() = this;
			TestSettingsWidgets::Install(&s_table);
		}
		~Recorder()
		{
			TestSettingsWidgets::Install(nullptr);
			Current() = nullptr;
		}
		Recorder(const Recorder&) = delete;
		Recorder& operator=(const Recorder&) = delete;

		// The recorder's table, for a test that puts a function of its own on top.
		static const TestSettingsWidgets::Table& Widgets() { return s_table; }

		// Forgets the last frame's log (call before each frame).
		void NewFrame()
		{
			headings.clear();
			rows.clear();
		}

		// The row of this title in the last frame (null when none was drawn).
		const RecordedRow* Row(const std::string& title) const
		{
			for (const RecordedRow& row : rows)
			{
				if (row.title == title)
					return &row;
			}
			return nullptr;
		}

		std::vector<const RecordedRow*> RowsOfKind(const std::string& kind) const
		{
			std::vector<const RecordedRow*> found;
			for (const RecordedRow& row : rows)
			{
				if (row.kind == kind)
					found.push_back(&row);
			}
			return found;
		}

		// The row of this title is pressed when it is drawn next (once).
		void Press(const std::string& title) { m_press.insert(title); }
		// The `occurrence`-th row (from 0) of this title in the next frame is pressed (once), for
		// pages that draw two rows of one title.
		void PressOccurrence(const std::string& title, int occurrence) { m_press_occurrence[title] = occurrence; }
		// The binding row of this title is hovered from now on (empty: none).
		void Hover(const std::string& title) { m_hover = title; }
		// The binding row of this title is hovered and right-clicked when it is drawn next (once).
		void RightClick(const std::string& title) { m_right_click.insert(title); }

		// Answers the choice dialog with an option (-1: dismissed), as the library does.
		void AnswerChoice(int32_t index)
		{
			ASSERT_TRUE(choice.has_value());
			const ImGuiFullscreen::ChoiceDialogCallback callback = choice->callback;
			const std::string text =
				(index >= 0 && static_cast<size_t>(index) < choice->options.size()) ? choice->options[index].first : "";
			callback(index, text, false);
			// A dismissed dialog closes itself.
			if (index < 0)
				choice.reset();
		}

		// Picks a path in the file selector (empty: closed without a pick, which closes it).
		void AnswerFile(const std::string& path)
		{
			ASSERT_TRUE(file_selector.has_value());
			const ImGuiFullscreen::FileSelectorCallback callback = file_selector->callback;
			callback(path);
			if (path.empty())
				file_selector.reset();
		}

		// Answers the confirmation dialog with its first (true) or second button; it closes first.
		void AnswerConfirm(bool first)
		{
			ASSERT_TRUE(confirm.has_value());
			const ImGuiFullscreen::ConfirmMessageDialogCallback callback = confirm->callback;
			confirm.reset();
			callback(first);
		}

		// Confirms the text-input dialog with a text (it closes before its callback runs).
		void AnswerInput(const std::string& text)
		{
			ASSERT_TRUE(input.has_value());
			const ImGuiFullscreen::InputStringDialogCallback callback = input->callback;
			input.reset();
			callback(text);
		}

		std::vector<std::string> headings;
		std::vector<RecordedRow> rows;
		std::optional<RecordedChoice> choice;
		std::optional<RecordedFileSelector> file_selector;
		std::optional<RecordedInput> input;
		std::optional<RecordedConfirm> confirm;
		std::vector<std::pair<std::string, std::string>> toasts;
		int choice_closes = 0;
		int file_selector_closes = 0;
		int input_closes = 0;

	private:
		static Recorder*& Current()
		{
			static Recorder* s_current = nullptr;
			return s_current;
		}

		bool Log(RecordedRow row)
		{
			bool pressed = row.enabled && m_press.erase(row.title) != 0;
			if (const auto it = m_press_occurrence.find(row.title); it != m_press_occurrence.end())
			{
				if (it->second-- == 0)
				{
					pressed = row.enabled;
					m_press_occurrence.erase(it);
				}
			}
			rows.push_back(std::move(row));
			return pressed;
		}

		using FontPair = ImGuiFullscreen::FontPair;

		static void MenuHeading(const char* title, bool) { Current()->headings.emplace_back(title); }
		static bool MenuButton(const char* title, const char* summary, bool enabled, float height, const FontPair&,
			const FontPair&)
		{
			return Current()->Log({"button", title, summary ? summary : "", "", enabled, "", height});
		}
		static bool MenuButtonWithValue(const char* title, const char* summary, const char* value, bool enabled,
			float height, const FontPair&, const FontPair&)
		{
			return Current()->Log({"value", title, summary ? summary : "", value ? value : "", enabled, "", height});
		}
		static bool ToggleButton(const char* title, const char* summary, bool* v, bool enabled, float height,
			const FontPair&, const FontPair&)
		{
			const bool pressed =
				Current()->Log({"toggle", title, summary ? summary : "", "", enabled, *v ? "on" : "off", height});
			if (pressed)
				*v = !*v;
			return pressed;
		}
		static bool ThreeWayToggleButton(const char* title, const char* summary, std::optional<bool>* v, bool enabled,
			float height, const FontPair&, const FontPair&)
		{
			const char* mark = !v->has_value() ? "global" : (**v ? "on" : "off");
			const bool pressed = Current()->Log({"toggle3", title, summary ? summary : "", "", enabled, mark, height});
			if (pressed)
			{
				// absent -> on -> off -> absent
				if (!v->has_value())
					*v = true;
				else if (**v)
					*v = false;
				else
					v->reset();
			}
			return pressed;
		}
		static void NavTitle(const char* title, float height, const FontPair&)
		{
			Current()->Log({"navtitle", title, "", "", true, "", height});
		}
		static bool NavButton(const char* title, bool is_active, bool enabled, float width, float height,
			const FontPair&)
		{
			return Current()->Log({"nav", title, "", "", enabled, is_active ? "active" : "", height});
		}
		static bool FloatingButton(const char* text, float x, float y, float width, float height, float anchor_x,
			float anchor_y, bool enabled, const FontPair& font, ImVec2* out_position, bool repeat_button)
		{
			// Drawn for real (the buttons beside it are placed from its position), pressed by title.
			TestSettingsWidgets::Library().floating_button(
				text, x, y, width, height, anchor_x, anchor_y, enabled, font, out_position, repeat_button);
			return Current()->Log({"floating", text, "", "", enabled, "", height});
		}
		static bool InputBindingRow(
			const char* str_id, const char* title, const char* value, bool two_lines, bool* hovered, bool* clear)
		{
			Recorder* const self = Current();
			*clear = self->m_right_click.erase(title) != 0;
			*hovered = *clear || self->m_hover == title;
			return self->Log({"binding", title, str_id, value, true, two_lines ? "two" : "one",
				two_lines ? 50.0f : 26.0f});
		}
		static void OpenChoiceDialog(std::string_view title, bool, ImGuiFullscreen::ChoiceDialogOptions options,
			ImGuiFullscreen::ChoiceDialogCallback callback)
		{
			Current()->choice = RecordedChoice{std::string(title), std::move(options), std::move(callback)};
		}
		static void CloseChoiceDialog()
		{
			Current()->choice_closes++;
			Current()->choice.reset();
		}
		static void OpenFileSelector(std::string_view title, bool select_directory,
			ImGuiFullscreen::FileSelectorCallback callback, ImGuiFullscreen::FileSelectorFilters filters,
			std::string initial_directory)
		{
			Current()->file_selector = RecordedFileSelector{std::string(title), select_directory, std::move(filters),
				std::move(initial_directory), std::move(callback)};
		}
		static void CloseFileSelector()
		{
			Current()->file_selector_closes++;
			Current()->file_selector.reset();
		}
		static void OpenInputStringDialog(std::string title, std::string message, std::string, std::string initial_text,
			ImGuiFullscreen::InputStringDialogCallback callback, std::string ok_button_text,
			ImGuiFullscreen::InputFilter filter)
		{
			Current()->input = RecordedInput{std::move(title), std::move(message), std::move(initial_text),
				std::move(ok_button_text), filter, std::move(callback)};
		}
		static void CloseInputDialog()
		{
			Current()->input_closes++;
			Current()->input.reset();
		}
		static bool ActiveButton(const char* title, bool is_active, bool enabled, float height, const FontPair&)
		{
			return Current()->Log({"active", title, "", "", enabled, is_active ? "active" : "", height});
		}
		static void OpenConfirmMessageDialog(std::string title, std::string message,
			ImGuiFullscreen::ConfirmMessageDialogCallback callback, bool first_is_default, std::string first_button_text,
			std::string second_button_text)
		{
			Current()->confirm = RecordedConfirm{std::move(title), std::move(message), first_is_default,
				std::move(first_button_text), std::move(second_button_text), std::move(callback)};
		}
		static void ShowToast(std::string title, std::string message, float)
		{
			Current()->toasts.emplace_back(std::move(title), std::move(message));
		}

		static constexpr TestSettingsWidgets::Table s_table = {
			&MenuHeading,
			&MenuButton,
			&MenuButtonWithValue,
			&ToggleButton,
			&ThreeWayToggleButton,
			&NavTitle,
			&NavButton,
			&OpenChoiceDialog,
			&CloseChoiceDialog,
			&OpenFileSelector,
			&CloseFileSelector,
			&OpenInputStringDialog,
			&CloseInputDialog,
			&ShowToast,
			&FloatingButton,
			&ActiveButton,
			&OpenConfirmMessageDialog,
			&InputBindingRow,
		};

		std::set<std::string> m_press;
		std::map<std::string, int> m_press_occurrence;
		std::set<std::string> m_right_click;
		std::string m_hover;
	};
} // namespace SettingsWidgetRecorderTest
