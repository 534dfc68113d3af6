// The setting rows every settings page is built from. A row shows one key of the store being edited
// and writes it when the user changes it; in a game's settings an absent key means "Use Global
// Setting" and every row can return to it by deleting the key. A write only marks the store changed:
// the frame's end saves or applies it.
//
// Rows run inside the page with the settings lock held. Choice, file-selector and text dialogs answer
// later, outside the page: their callbacks take the lock again and fetch the store anew (the game
// whose settings were open may have been closed or replaced meanwhile). Number rows draw their popup
// themselves, inside the page.

#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/FullscreenUISettings.h"

#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "core/EmuFolders.h"
#include "core/Host.h"
#include "core/HostHooks.h"
#include "core/ImGui/ImGuiCompat.h"
#include "core/SettingInfo.h"
#include "core/VM/VMManager.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace
{
	using namespace FullscreenUI;
	using ImGuiFullscreen::LayoutScale;

	// The text for a key the game's store lacks, used both as a row's value and as the first entry
	// of a choice dialog, so that the two read alike.
	const char* UseGlobalText()
	{
		return Tr("Use Global Setting");
	}

	// A non-zero count is taken as given. Zero means the list ends with nullptr and is counted
	// here: {"A", "B", nullptr} gives 2. A null list with a zero count has no options.
	size_t CountOptions(const char* const* options, size_t option_count)
	{
		if (option_count != 0 || !options)
			return option_count;
		size_t count = 0;
		while (options[count])
			count++;
		return count;
	}

	// Writes option `index` (of the list without "Use Global Setting") into the store.
	using OptionWriter = std::function<void(SettingsInterface* si, const char* section, const char* key, size_t index)>;

	// The choice dialog of a choice row. `current` is the option now in effect, if any.
	void OpenChoiceRowDialog(const char* title, bool game, bool absent, const std::vector<std::string>& texts,
		std::optional<size_t> current, const char* section, const char* key, OptionWriter write)
	{
		// In a game's settings "Use Global Setting" is put in front, which shifts every option
		// down by one place; the callback undoes that shift.
		ImGuiFullscreen::ChoiceDialogOptions options;
		options.reserve(texts.size() + 1);
		if (game)
			options.emplace_back(UseGlobalText(), absent);
		for (size_t i = 0; i < texts.size(); i++)
			options.emplace_back(texts[i], current.has_value() && *current == i);

		// Section and key are copied into strings because the dialog answers after the row has
		// returned, when the caller's pointers may no longer be valid. `write` must likewise own,
		// or point to static storage for, whatever it needs.
		Widgets().OpenChoiceDialog(title, false, std::move(options),
			[game, section = std::string(section), key = std::string(key), write = std::move(write)](
				int32_t index, const std::string&, bool) {
				// A negative index stands for no choice: nothing is written and the store is not
				// marked changed, but the dialog is still closed.
				if (index >= 0)
				{
					auto lock = Host::GetSettingsLock();
					SettingsInterface* const si = GetEditingSettingsInterface(game);
					// Index 0 in a game's settings is the global entry and deletes the key.
					// Otherwise, dialog index 3 is option 2 for a game, and option 3 in the global
					// settings, where nothing was put in front.
					if (game && index == 0)
						si->DeleteValue(section.c_str(), key.c_str());
					else
						write(si, section.c_str(), key.c_str(), static_cast<size_t>(game ? index - 1 : index));
					SetSettingsChanged(si);
				}
				Widgets().CloseChoiceDialog();
			});
	}

	// --- Numbers ----------------------------------------------------------------------------------

	template <typename T>
	T ClampSetting(T value, T min_value, T max_value)
	{
		// The maximum is tested first, so it wins when the minimum lies above it.
		if (value > max_value)
			return max_value;
		// For a range of 25 to 500, 7 becomes 25, 501 becomes 500 and 100 is returned as it is.
		if (value < min_value)
			return min_value;
		return value;
	}

	// The write rule of the number rows: in a game's settings a value equal to the row's default
	// is not stored. Its key is deleted instead, which hands the setting back to the global value.
	// The global store keeps the default as an explicit value.
	void WriteIntSetting(SettingsInterface* si, const char* section, const char* key, int32_t value,
		int32_t default_value)
	{
		if (IsEditingGameSettings(si) && value == default_value)
			si->DeleteValue(section, key);
		else
			si->SetIntValue(section, key, value);
		SetSettingsChanged(si);
	}

	// The same rule as for integers. The comparison is exact, so a float that differs from the
	// default in its last bit, for instance after scaling for display and back, is stored rather
	// than deleted.
	void WriteFloatSetting(SettingsInterface* si, const char* section, const char* key, float value,
		float default_value)
	{
		if (IsEditingGameSettings(si) && value == default_value)
			si->DeleteValue(section, key);
		else
			si->SetFloatValue(section, key, value);
		SetSettingsChanged(si);
	}

	// The format must consume exactly one int; "%dpx" with 10 gives "10px". Output beyond 63
	// characters is cut off, since snprintf stays within the buffer and terminates it.
	std::string FormatInt(const char* format, int32_t value)
	{
		char buffer[64];
		std::snprintf(buffer, sizeof(buffer), format, value);
		return buffer;
	}

	// Takes a double because that is what a variadic call passes for a floating-point argument;
	// the format must hold exactly one such conversion.
	std::string FormatFloat(const char* format, double value)
	{
		char buffer[64];
		std::snprintf(buffer, sizeof(buffer), format, value);
		return buffer;
	}

	// The popup of a number row: sized, centred and styled every frame, whether it is open or not.
	bool BeginNumberPopup(const char* title, float width, float height, bool allow_scrollbar)
	{
		// Size and position set here apply to the next window begun, so they have to come before
		// BeginPopupModal.
		ImGui::SetNextWindowSize(LayoutScale(width, height));
		// The pivot of (0.5, 0.5) puts the window's middle, not its corner, at the centre of the
		// display.
		ImGui::SetNextWindowPos(ImVec2(ImGui::GetIO().DisplaySize.x * 0.5f, ImGui::GetIO().DisplaySize.y * 0.5f),
			ImGuiCond_Always, ImVec2(0.5f, 0.5f));
		// One font and four style variables are pushed from here on. They are popped below when
		// the popup is closed, and by EndNumberPopup when it is open, so a caller must call
		// EndNumberPopup exactly when this function returned true.
		ImGuiCompat::PushFont(ImGuiFullscreen::TitleFont.first, ImGuiFullscreen::TitleFont.second);
		ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LayoutScale(8.0f));
		ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, LayoutScale(20.0f, 20.0f));
		ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
		ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScale(15.0f, 10.0f));

		ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse;
		if (!allow_scrollbar)
			flags |= ImGuiWindowFlags_NoScrollbar;
		// Passing a flag gives the modal a close button. ImGui closes the popup itself when that
		// is pressed, so the flag's result does not need to be read.
		bool is_open = true;
		// The title is also the popup's ID. It has to be the string the row passed to OpenPopup,
		// at the same level of the ID stack, or the popup does not appear.
		if (!ImGui::BeginPopupModal(title, &is_open, flags))
		{
			ImGui::PopStyleVar(4);
			ImGuiCompat::PopFont();
			return false;
		}
		ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);
		return true;
	}

	void EndNumberPopup()
	{
		// OK has nothing to save: each edit was written to the store in the frame it was made. It
		// just closes the popup, and there is no cancel that would restore the earlier value.
		if (ImGuiFullscreen::MenuButtonWithoutSummary(Tr("OK"), true, 26.0f, ImGuiFullscreen::TitleFont,
				ImVec2(0.5f, 0.0f)))
		{
			ImGui::CloseCurrentPopup();
		}
		// Undoes BeginNumberPopup in reverse order: menu buttons, popup, the four style variables,
		// then the font.
		ImGuiFullscreen::EndMenuButtons();
		ImGui::EndPopup();
		ImGui::PopStyleVar(4);
		ImGuiCompat::PopFont();
	}

	// Leaves four colours and one style variable pushed, or five and two with a border.
	// PopFieldColours must be given the same `border`, or ImGui's stacks end up unbalanced.
	void PushFieldColours(bool border)
	{
		ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, LayoutScale(6.0f));
		ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0.2f, 0.2f, 0.2f, 1.0f));
		ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ImVec4(0.25f, 0.25f, 0.25f, 1.0f));
		ImGui::PushStyleColor(ImGuiCol_FrameBgActive, ImVec4(0.3f, 0.3f, 0.3f, 1.0f));
		ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
		if (border)
		{
			ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, LayoutScale(1.0f));
			ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0.4f, 0.4f, 0.4f, 1.0f));
		}
	}

	void PopFieldColours(bool border)
	{
		// These counts mirror the pushes in PushFieldColours; a colour or variable added there has
		// to be counted here as well.
		ImGui::PopStyleColor(border ? 5 : 4);
		ImGui::PopStyleVar(border ? 2 : 1);
	}

	// The slider of a range row; true when it moved the value.
	template <typename T, typename SliderFunction>
	bool DrawSlider(T* value, T min_value, T max_value, const char* format, SliderFunction slider)
	{
		// The styling is shared by both number types, and the caller supplies the one call that
		// differs, SliderInt or SliderFloat. Three variables and seven colours are pushed and have
		// to match the pops below.
		ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, LayoutScale(6.0f));
		ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, LayoutScale(1.0f));
		ImGui::PushStyleVar(ImGuiStyleVar_GrabRounding, LayoutScale(8.0f));
		ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0.2f, 0.2f, 0.2f, 1.0f));
		ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ImVec4(0.25f, 0.25f, 0.25f, 1.0f));
		ImGui::PushStyleColor(ImGuiCol_FrameBgActive, ImVec4(0.3f, 0.3f, 0.3f, 1.0f));
		ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0.4f, 0.4f, 0.4f, 1.0f));
		ImGui::PushStyleColor(ImGuiCol_SliderGrab, ImVec4(0.45f, 0.65f, 0.95f, 1.0f));
		ImGui::PushStyleColor(ImGuiCol_SliderGrabActive, ImVec4(0.55f, 0.75f, 1.0f, 1.0f));
		ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
		ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
		// NoInput turns off ImGui's typing into a slider, so the value changes by dragging or
		// navigation. "##value" has no visible label; it serves as the ID.
		const bool changed = slider("##value", value, min_value, max_value, format, ImGuiSliderFlags_NoInput);
		ImGui::PopStyleColor(7);
		ImGui::PopStyleVar(3);
		ImGui::SetCursorPosY(ImGui::GetCursorPosY() + LayoutScale(10.0f));
		return changed;
	}

	// What the buttons of a spin box asked for: a step from the value (or from the default after a
	// reset in the same frame), or the default alone.
	template <typename T>
	struct SpinBoxPress
	{
		// Negative for down, positive for up, and zero when neither arrow was pressed.
		T delta;
		// Kept apart from the step because a reset may come with an arrow press; the caller then
		// steps from the default.
		bool reset;
	};

	// Draws the value on the left and four buttons from the right: up, down, manual entry and
	// reset. It writes nothing to the store; it reports the press and may switch `manual` on.
	template <typename T>
	SpinBoxPress<T> DrawSpinBoxButtons(const std::string& value_text, T step, bool* manual)
	{
		const ImGuiStyle& style = ImGui::GetStyle();
		const FontPair& font = ImGuiFullscreen::TitleFont;
		const ImVec2 start = ImGui::GetCursorPos();
		// Centres the text on the height of the buttons. With a frame padding of 10, a scale of 1
		// and a font 26 high, the offset is (20 + 26 - 26) * 0.5 = 10.
		ImGui::SetCursorPosY(start.y + (2.0f * style.FramePadding.y + LayoutScale(26.0f) - font.second) * 0.5f);
		ImGui::TextUnformatted(value_text.c_str());

		// From the right edge leftwards, one frame padding apart.
		const float y = start.y;
		ImVec2 position;
		float x = style.WindowPadding.x;
		const bool increase =
			Widgets().FloatingButton("\uF077", x, y, -1.0f, -1.0f, 1.0f, 0.0f, true, font, &position, true);
		// Turns the place of the button just drawn into the next one's distance from the right
		// edge. In a window 500 wide, a button at 440 with a padding of 15 gives 500 - 440 + 15 =
		// 75.
		x = ImGui::GetWindowWidth() - position.x + style.FramePadding.x;
		const bool decrease =
			Widgets().FloatingButton("\uF078", x, y, -1.0f, -1.0f, 1.0f, 0.0f, true, font, &position, true);
		x = ImGui::GetWindowWidth() - position.x + style.FramePadding.x;
		// Sets the flag without ever clearing it. A single spin box has already chosen its mode
		// for this frame, so the entry field replaces the buttons at the next draw; opening the
		// popup again brings the buttons back.
		if (Widgets().FloatingButton("\uF11C", x, y, -1.0f, -1.0f, 1.0f, 0.0f, true, font, &position, false))
			*manual = true;
		x = ImGui::GetWindowWidth() - position.x + style.FramePadding.x;
		const bool reset =
			Widgets().FloatingButton("\uF1F8", x, y, -1.0f, -1.0f, 1.0f, 0.0f, true, font, &position, false);

		ImGui::SetCursorPosY(y + 2.0f * style.FramePadding.y + LayoutScale(36.0f));
		// Down wins if both arrows report a press. The step is expected to be positive, as its
		// sign is what tells the two directions apart.
		return {decrease ? -step : (increase ? step : T(0)), reset};
	}

	// The manual-entry field of an integer; the entered value when an edit parsed.
	std::optional<int32_t> DrawIntManualEntry(const char* format, int32_t value)
	{
		// The text is rebuilt from the stored value on each draw; while the field is being edited,
		// ImGui works on its own copy, so the typing is not overwritten.
		char buffer[32];
		std::snprintf(buffer, sizeof(buffer), format, value);
		PushFieldColours(true);
		ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScale(12.0f, 10.0f));
		ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
		std::optional<int32_t> entered;
		// InputText returns true on every edit, not just on Enter, so the number is read as it is
		// typed. The row's format may leave a suffix in the field: "100%" edited to "10%" still
		// reads as 10.
		if (ImGui::InputText("##value", buffer, sizeof(buffer), ImGuiInputTextFlags_CharsDecimal))
			entered = FullscreenUI::Internal::ParseManualInt(buffer);
		ImGui::PopStyleVar();
		PopFieldColours(true);
		ImGui::SetCursorPosY(ImGui::GetCursorPosY() + LayoutScale(10.0f));
		return entered;
	}

	// What one integer's editor needs for a single draw. The strings are borrowed from the row and
	// are not kept after the call, so no copies are made.
	struct IntSpinContent
	{
		const char* section;
		const char* key;
		int32_t value;
		int32_t default_value;
		int32_t min_value;
		int32_t max_value;
		int32_t step;
		const char* format;
	};

	// One integer's spin-box content in the current mode; writes by the write rule.
	void DrawIntSpinContent(SettingsInterface* si, const IntSpinContent& c, bool* manual)
	{
		// Stays empty when nothing was asked for. That matters because this runs in every frame
		// the popup is open, and any write marks the store changed.
		std::optional<int32_t> new_value;
		if (*manual)
		{
			new_value = DrawIntManualEntry(c.format, c.value);
			// An edit that leaves the number as it was, such as one to the suffix, is not a change
			// and must not cause a write.
			if (new_value.has_value() && *new_value == c.value)
				new_value.reset();
		}
		else
		{
			// The step is handled in 64 bits so that adding it cannot overflow: 2147483647 + 1 is
			// formed as 2147483648 and brought back to the 32-bit limit below, before the row's
			// own range is applied.
			const SpinBoxPress<int64_t> press = DrawSpinBoxButtons<int64_t>(FormatInt(c.format, c.value), c.step, manual);
			// A reset and an arrow in the same frame combine: with default 100, value 250 and step
			// 1, reset and up together give 101.
			const int64_t base = press.reset ? c.default_value : c.value;
			if (press.delta != 0)
			{
				new_value = static_cast<int32_t>(ClampSetting<int64_t>(base + press.delta,
					std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
			}
			else if (press.reset)
			{
				new_value = c.default_value;
			}
		}
		// All three ways in, typing, stepping and reset, pass through this clamp. Typing 7 in a
		// range of 25 to 500 writes 25 at once, even if more digits were to follow.
		if (new_value.has_value())
			WriteIntSetting(si, c.section, c.key, ClampSetting(*new_value, c.min_value, c.max_value), c.default_value);
	}

	// --- IP addresses -----------------------------------------------------------------------------

	const char* IPAddressPrompt(IPAddressType type)
	{
		// Picks just the dialog's prompt; the address type has no effect on how the text is
		// checked or stored. Both DNS types share one prompt.
		switch (type)
		{
			case IPAddressType::PS2Address:
				return Tr("Enter the PS2 IP address");
			case IPAddressType::SubnetMask:
				return Tr("Enter the Subnet Mask");
			case IPAddressType::Gateway:
				return Tr("Enter the Gateway address");
			case IPAddressType::DNS1:
			case IPAddressType::DNS2:
				return Tr("Enter the DNS server address");
			default:
				return Tr("Enter the IP address");
		}
	}

	// --- Folders and paths ------------------------------------------------------------------------

	ImGuiFullscreen::FileSelectorCallback MakePathCallback(bool game, const char* section, const char* key)
	{
		// Shared by folder and path rows. It owns copies of section and key because the selector
		// answers after the row's arguments are gone.
		return [game, section = std::string(section), key = std::string(key)](const std::string& path) {
			if (path.empty())
				return;
			{
				// The lock covers the write alone and is released before the folder reload is
				// queued and the selector closed.
				auto lock = Host::GetSettingsLock();
				SettingsInterface* const si = GetEditingSettingsInterface(game);
				// The path is made relative to the data root before it is stored, so the stored
				// text can differ from the path that was picked.
				si->SetStringValue(section.c_str(), key.c_str(), Path::MakeRelative(path, EmuFolders::DataRoot).c_str());
				SetSettingsChanged(si);
			}
			Host::RunOnCPUThread([]() { VMManager::Internal::ReloadFolders(); });
			InvalidateCoverCache();
			Widgets().CloseFileSelector();
		};
	}
} // namespace

// --- Toggles and choices ---------------------------------------------------------------------------------

bool FullscreenUI::DrawToggleSetting(SettingsInterface* si, const char* title, const char* summary,
	const char* section, const char* key, bool default_value, bool enabled, bool allow_tristate, float height,
	const FontPair& font, const FontPair& summary_font)
{
	// A game's row has three states, with an empty optional standing for the global setting. With
	// allow_tristate off, the game's row is the two-state switch below, where an absent key shows
	// as default_value and cannot be restored from the row.
	if (IsEditingGameSettings(si) && allow_tristate)
	{
		std::optional<bool> value;
		bool stored = false;
		if (si->GetBoolValue(section, key, &stored))
			value = stored;
		if (!Widgets().ThreeWayToggleButton(title, summary, &value, enabled, height, font, summary_font))
			return false;
		if (value.has_value())
			si->SetBoolValue(section, key, *value);
		else
			si->DeleteValue(section, key);
	}
	else
	{
		// Preset to the default, which is what stays in place when the key is absent.
		bool value = default_value;
		si->GetBoolValue(section, key, &value);
		if (!Widgets().ToggleButton(title, summary, &value, enabled, height, font, summary_font))
			return false;
		si->SetBoolValue(section, key, value);
	}
	SetSettingsChanged(si);
	// True means the user changed the row in this frame. The patches page relies on this to reload
	// its lists just then, not on every draw.
	return true;
}

// Stores a number but shows a name: the stored value is the option's index plus option_offset. In
// the global settings a missing key shows the default's option; in a game's settings it shows the
// global text.
void FullscreenUI::DrawIntListSetting(SettingsInterface* si, const char* title, const char* summary,
	const char* section, const char* key, int32_t default_value, const char* const* options, size_t option_count,
	bool translate_options, int32_t option_offset, bool enabled, float height, const FontPair& font,
	const FontPair& summary_font)
{
	const bool game = IsEditingGameSettings(si);
	const size_t count = CountOptions(options, option_count);
	int32_t value = default_value;
	const bool absent = !si->GetIntValue(section, key, &value) && game;
	// Widened to 64 bits so the subtraction cannot overflow. With an offset of 1, a stored 3
	// selects index 2. An index below zero or past the list leaves `current` empty, so the row
	// reads "Unknown" and no entry is ticked in the dialog.
	const int64_t index = static_cast<int64_t>(value) - option_offset;
	std::optional<size_t> current;
	if (!absent && index >= 0 && static_cast<uint64_t>(index) < count)
		current = static_cast<size_t>(index);
	const auto text = [translate_options](const char* option) { return translate_options ? Tr(option) : option; };

	const char* value_text = absent ? UseGlobalText() : (current.has_value() ? text(options[*current]) : Tr("Unknown"));
	if (!Widgets().MenuButtonWithValue(title, summary, value_text, enabled, height, font, summary_font))
		return;

	std::vector<std::string> texts;
	for (size_t i = 0; i < count; i++)
		texts.emplace_back(text(options[i]));
	OpenChoiceRowDialog(title, game, absent, texts, current, section, key,
		[option_offset](SettingsInterface* si, const char* section, const char* key, size_t index) {
			// Adds back the offset subtracted when reading, so index 2 with an offset of 1 is
			// stored as 3.
			si->SetIntValue(section, key, static_cast<int32_t>(index) + option_offset);
		});
}

void FullscreenUI::DrawFloatListSetting(SettingsInterface* si, const char* title, const char* summary,
	const char* section, const char* key, float default_value, const char* const* options, const float* option_values,
	size_t option_count, bool translate_options, bool enabled, float height, const FontPair& font,
	const FontPair& summary_font)
{
	const bool game = IsEditingGameSettings(si);
	const size_t count = CountOptions(options, option_count);
	float value = default_value;
	const bool absent = !si->GetFloatValue(section, key, &value) && game;
	std::optional<size_t> current;
	for (size_t i = 0; !absent && i < count; i++)
	{
		// The match is exact, so a stored number that is merely close to an option shows as
		// "Unknown". The first of several equal values wins. option_values needs at least `count`
		// entries.
		if (option_values[i] == value)
		{
			current = i;
			break;
		}
	}
	const auto text = [translate_options](const char* option) { return translate_options ? Tr(option) : option; };

	const char* value_text = absent ? UseGlobalText() : (current.has_value() ? text(options[*current]) : Tr("Unknown"));
	if (!Widgets().MenuButtonWithValue(title, summary, value_text, enabled, height, font, summary_font))
		return;

	std::vector<std::string> texts;
	for (size_t i = 0; i < count; i++)
		texts.emplace_back(text(options[i]));
	// The values are the caller's static table.
	OpenChoiceRowDialog(title, game, absent, texts, current, section, key,
		[option_values](SettingsInterface* si, const char* section, const char* key, size_t index) {
			si->SetFloatValue(section, key, option_values[index]);
		});
}

void FullscreenUI::DrawStringListSetting(SettingsInterface* si, const char* title, const char* summary,
	const char* section, const char* key, const char* default_value, const char* const* options,
	const char* const* option_values, size_t option_count, bool translate_options, bool enabled, float height,
	const FontPair& font, const FontPair& summary_font, const char* translation_ctx)
{
	const bool game = IsEditingGameSettings(si);
	const size_t count = CountOptions(options, option_count);
	// A null default is taken as an empty string, since std::string cannot be built from a null
	// pointer.
	std::string value = default_value ? default_value : "";
	// The read comes first in the expression and fills `value` whichever store is edited; `game`
	// then decides whether a missing key counts as absent or as the default.
	const bool absent = !si->GetStringValue(section, key, &value) && game;
	std::optional<size_t> current;
	for (size_t i = 0; !absent && i < count; i++)
	{
		if (value == option_values[i])
		{
			current = i;
			break;
		}
	}
	const auto text = [translate_options, translation_ctx](const char* option) {
		// Uses the caller's translation context in place of the one behind Tr, so names from
		// another context can be looked up.
		return translate_options ? Host::TranslateToCString(translation_ctx, option) : option;
	};

	const char* value_text = absent ? UseGlobalText() : (current.has_value() ? text(options[*current]) : Tr("Unknown"));
	if (!Widgets().MenuButtonWithValue(title, summary, value_text, enabled, height, font, summary_font))
		return;

	std::vector<std::string> texts;
	// The values are copied for the dialog, which answers later; the caller's table need not
	// outlive this call, unlike that of the float list.
	std::vector<std::string> values;
	for (size_t i = 0; i < count; i++)
	{
		texts.emplace_back(text(options[i]));
		values.emplace_back(option_values[i]);
	}
	OpenChoiceRowDialog(title, game, absent, texts, current, section, key,
		[values = std::move(values)](SettingsInterface* si, const char* section, const char* key, size_t index) {
			si->SetStringValue(section, key, values[index].c_str());
		});
}

void FullscreenUI::DrawStringListSetting(SettingsInterface* si, const char* title, const char* summary,
	const char* section, const char* key, const char* default_value, StringListOptionsFunction options, bool enabled,
	float height, const FontPair& font, const FontPair& summary_font)
{
	const bool game = IsEditingGameSettings(si);
	std::string value = default_value ? default_value : "";
	const bool absent = !si->GetStringValue(section, key, &value) && game;

	// This overload shows the stored value itself, not its display name: the option list is not
	// fetched until the row is pressed, which spares calling `options` on every draw.
	if (!Widgets().MenuButtonWithValue(title, summary, absent ? UseGlobalText() : value.c_str(), enabled, height,
			font, summary_font))
	{
		return;
	}

	// A null function gives an empty list. In a game's settings the dialog then still offers "Use
	// Global Setting".
	StringListOptions pairs = options ? options() : StringListOptions();
	std::vector<std::string> texts;
	std::optional<size_t> current;
	for (size_t i = 0; i < pairs.size(); i++)
	{
		texts.push_back(pairs[i].second);
		// Each pair is the stored value, then the shown text. If a value occurs twice, the first
		// is the one ticked.
		if (!absent && !current.has_value() && pairs[i].first == value)
			current = i;
	}
	OpenChoiceRowDialog(title, game, absent, texts, current, section, key,
		[pairs = std::move(pairs)](SettingsInterface* si, const char* section, const char* key, size_t index) {
			si->SetStringValue(section, key, pairs[index].first.c_str());
		});
}

void FullscreenUI::DrawEnumSettingImpl(SettingsInterface* si, const char* title, const char* summary,
	const char* section, const char* key, int32_t default_value, EnumParseFunction parse, EnumNameFunction name,
	EnumNameFunction display_name, const void* opaque, uint32_t count, bool enabled, float height,
	const FontPair& font, const FontPair& summary_font)
{
	// The untyped core of the enum rows. Enum values travel as int32_t, and the three functions
	// translate between value, stored name and shown name; they are expected to accept 0 to count
	// - 1.
	const bool game = IsEditingGameSettings(si);
	std::string stored;
	const bool present = si->GetStringValue(section, key, &stored);
	// In the global settings a missing key goes through the default's name, so it takes the same
	// parsing path as a stored one. A missing key in a game's settings is not parsed at all.
	if (!present && !game)
		stored = name(default_value, opaque);
	std::optional<int32_t> parsed;
	if (present || !game)
		parsed = parse(stored.c_str(), opaque);
	std::optional<size_t> current;
	// A parsed value outside 0 to count - 1 is dropped as well, because it is used as an index
	// into the dialog's list.
	if (parsed.has_value() && *parsed >= 0 && static_cast<uint32_t>(*parsed) < count)
		current = static_cast<size_t>(*parsed);

	// A name that does not parse shows as the global value, in the global settings too.
	const std::string value_text = current.has_value() ? display_name(static_cast<int32_t>(*current), opaque) :
														 std::string(UseGlobalText());
	if (!Widgets().MenuButtonWithValue(title, summary, value_text.c_str(), enabled, height, font, summary_font))
		return;

	// The names are copied now: the dialog answers after the caller's functions may be gone.
	std::vector<std::string> texts;
	std::vector<std::string> names;
	for (uint32_t i = 0; i < count; i++)
	{
		texts.push_back(display_name(static_cast<int32_t>(i), opaque));
		names.push_back(name(static_cast<int32_t>(i), opaque));
	}
	// `!present` is also true for a missing global key, but the dialog uses it solely for a game's
	// global entry, so it has no effect there.
	OpenChoiceRowDialog(title, game, !present, texts, current, section, key,
		[names = std::move(names)](SettingsInterface* si, const char* section, const char* key, size_t index) {
			si->SetStringValue(section, key, names[index].c_str());
		});
}

// --- Numbers --------------------------------------------------------------------------------------------

void FullscreenUI::DrawIntRangeSetting(SettingsInterface* si, const char* title, const char* summary,
	const char* section, const char* key, int32_t default_value, int32_t min_value, int32_t max_value,
	const char* format, bool enabled, float height, const FontPair& font, const FontPair& summary_font)
{
	const bool game = IsEditingGameSettings(si);
	int32_t value = default_value;
	const bool absent = !si->GetIntValue(section, key, &value) && game;
	// The popup of an unset game key starts from the row's default, not from the global value,
	// while the row itself says "Use Global Setting".
	if (absent)
		value = default_value;
	const std::string value_text = absent ? std::string(UseGlobalText()) : FormatInt(format, value);
	// Opening and drawing are separate steps: this marks the popup open once, and BeginNumberPopup
	// below is called on every draw to keep it on screen.
	if (Widgets().MenuButtonWithValue(title, summary, value_text.c_str(), enabled, height, font, summary_font))
		ImGui::OpenPopup(title);

	if (!BeginNumberPopup(title, 500.0f, 192.0f, false))
		return;
	if (DrawSlider(&value, min_value, max_value, format,
			[](const char* label, int32_t* v, int32_t min, int32_t max, const char* fmt, ImGuiSliderFlags flags) {
				return ImGui::SliderInt(label, v, min, max, fmt, flags);
			}))
	{
		// Runs for every movement during a drag. In a game's settings, passing over the default
		// deletes the key, and moving on stores it again.
		WriteIntSetting(si, section, key, value, default_value);
	}
	EndNumberPopup();
}

void FullscreenUI::DrawFloatRangeSetting(SettingsInterface* si, const char* title, const char* summary,
	const char* section, const char* key, float default_value, float min_value, float max_value, const char* format,
	float multiplier, bool enabled, float height, const FontPair& font, const FontPair& summary_font)
{
	const bool game = IsEditingGameSettings(si);
	float value = default_value;
	const bool absent = !si->GetFloatValue(section, key, &value) && game;
	if (absent)
		value = default_value;
	const std::string value_text =
		absent ? std::string(UseGlobalText()) : FormatFloat(format, static_cast<double>(value * multiplier));
	if (Widgets().MenuButtonWithValue(title, summary, value_text.c_str(), enabled, height, font, summary_font))
		ImGui::OpenPopup(title);

	if (!BeginNumberPopup(title, 500.0f, 190.0f, false))
		return;
	// The slider works in display units. A stored 0.5 with a multiplier of 100 is shown as 50 on a
	// scale of 0 to 100 for a range of 0 to 1; moving it to 75 stores 75 / 100 = 0.75. The
	// multiplier must not be zero.
	float display_value = value * multiplier;
	if (DrawSlider(&display_value, min_value * multiplier, max_value * multiplier, format,
			[](const char* label, float* v, float min, float max, const char* fmt, ImGuiSliderFlags flags) {
				return ImGui::SliderFloat(label, v, min, max, fmt, flags);
			}))
	{
		WriteFloatSetting(si, section, key, display_value / multiplier, default_value);
	}
	EndNumberPopup();
}

void FullscreenUI::DrawIntSpinBoxSetting(SettingsInterface* si, const char* title, const char* summary,
	const char* section, const char* key, int32_t default_value, int32_t min_value, int32_t max_value,
	int32_t step_value, const char* format, bool enabled, float height, const FontPair& font,
	const FontPair& summary_font)
{
	const bool game = IsEditingGameSettings(si);
	int32_t value = default_value;
	const bool absent = !si->GetIntValue(section, key, &value) && game;
	if (absent)
		value = default_value;
	const std::string value_text = absent ? std::string(UseGlobalText()) : FormatInt(format, value);
	if (Widgets().MenuButtonWithValue(title, summary, value_text.c_str(), enabled, height, font, summary_font))
	{
		ImGui::OpenPopup(title);
		// One flag serves all integer spin boxes, so it is cleared on opening; otherwise a popup
		// would start in the mode the previous one was left in.
		State().settings.int_spin_box_manual = false;
	}

	if (!BeginNumberPopup(title, 500.0f, 192.0f, false))
		return;
	// The pointers in this temporary stay valid for the call, and the flag is passed by address so
	// that the manual-entry button can switch it.
	DrawIntSpinContent(si, {section, key, value, default_value, min_value, max_value, step_value, format},
		&State().settings.int_spin_box_manual);
	EndNumberPopup();
}

void FullscreenUI::DrawFloatSpinBoxSetting(SettingsInterface* si, const char* title, const char* summary,
	const char* section, const char* key, float default_value, float min_value, float max_value, float step_value,
	float multiplier, const char* format, bool enabled, float height, const FontPair& font,
	const FontPair& summary_font)
{
	const bool game = IsEditingGameSettings(si);
	float value = default_value;
	const bool absent = !si->GetFloatValue(section, key, &value) && game;
	if (absent)
		value = default_value;
	const float display_value = value * multiplier;
	const std::string value_text =
		absent ? std::string(UseGlobalText()) : FormatFloat(format, static_cast<double>(display_value));
	if (Widgets().MenuButtonWithValue(title, summary, value_text.c_str(), enabled, height, font, summary_font))
	{
		ImGui::OpenPopup(title);
		// Floats have a flag of their own, cleared on opening for the same reason as the integer
		// one.
		State().settings.float_spin_box_manual = false;
	}

	if (!BeginNumberPopup(title, 500.0f, 192.0f, true))
		return;

	std::optional<float> new_value;
	if (State().settings.float_spin_box_manual)
	{
		// Whole numbers are entered without decimals, others with six.
		const bool whole = (display_value - std::floor(display_value)) < 0.01f;
		// The row's own format is not used here: ParseManualFloat must consume the whole text, so
		// a unit after the number would make every edit fail. 1.5 is offered as "1.500000" and 50
		// as "50".
		char buffer[32];
		std::snprintf(buffer, sizeof(buffer), whole ? "%.0f" : "%f", static_cast<double>(display_value));
		PushFieldColours(false);
		ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScale(12.0f, 10.0f));
		ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
		if (ImGui::InputText("##value", buffer, sizeof(buffer), ImGuiInputTextFlags_CharsDecimal))
		{
			const std::optional<float> entered = FullscreenUI::Internal::ParseManualFloat(buffer);
			// Typed numbers are in display units, so they are compared with the displayed value
			// and divided back before storing: 60 with a multiplier of 100 becomes 0.6.
			if (entered.has_value() && *entered != display_value)
				new_value = *entered / multiplier;
		}
		ImGui::PopStyleVar();
		PopFieldColours(false);
		ImGui::SetCursorPosY(ImGui::GetCursorPosY() + LayoutScale(10.0f));
	}
	else
	{
		const SpinBoxPress<float> press =
			DrawSpinBoxButtons<float>(FormatFloat(format, display_value), step_value, &State().settings.float_spin_box_manual);
		// As for integers, a reset pressed together with an arrow steps from the default.
		const float base = press.reset ? default_value : value;
		// The step is given in stored units and is scaled along with the base. With base 0.5, step
		// 0.1 and multiplier 100 this is (50 + 10) / 100, or about 0.6.
		if (press.delta != 0.0f)
			new_value = (base * multiplier + press.delta * multiplier) / multiplier;
		else if (press.reset)
			new_value = default_value;
	}
	// The limits are in stored units too, so the clamp comes after the division by the multiplier.
	if (new_value.has_value())
		WriteFloatSetting(si, section, key, ClampSetting(*new_value, min_value, max_value), default_value);
	EndNumberPopup();
}

void FullscreenUI::DrawIntRectSetting(SettingsInterface* si, const char* title, const char* summary,
	const char* section, const char* left_key, int32_t default_left, const char* top_key, int32_t default_top,
	const char* right_key, int32_t default_right, const char* bottom_key, int32_t default_bottom, int32_t min_value,
	int32_t max_value, int32_t step_value, const char* format, bool enabled, float height, const FontPair& font,
	const FontPair& summary_font)
{
	// Edits four separate integer keys in one popup. Each side is read, shown, stepped and stored
	// on its own, so a game may override one side and leave the other three to the global
	// settings.
	const bool game = IsEditingGameSettings(si);
	const char* const keys[4] = {left_key, top_key, right_key, bottom_key};
	const int32_t defaults[4] = {default_left, default_top, default_right, default_bottom};
	int32_t values[4];
	std::string texts[4];
	for (int i = 0; i < 4; i++)
	{
		values[i] = defaults[i];
		const bool absent = !si->GetIntValue(section, keys[i], &values[i]) && game;
		if (absent)
			values[i] = defaults[i];
		// A side the game does not set reads "Default", so a row can look like
		// "Default/8/Default/0".
		texts[i] = absent ? std::string(Tr("Default")) : FormatInt(format, values[i]);
	}
	// The text is translated at run time, so fmt cannot check it at compile time. The numbered
	// placeholders let a translation change the order of the sides.
	const std::string value_text =
		fmt::format(fmt::runtime(Tr("{0}/{1}/{2}/{3}")), texts[0], texts[1], texts[2], texts[3]);
	if (Widgets().MenuButtonWithValue(title, summary, value_text.c_str(), enabled, height, font, summary_font))
	{
		ImGui::OpenPopup(title);
		// The four sides share this flag: pressing manual entry on one turns all of them into
		// entry fields.
		State().settings.rect_manual = false;
	}

	if (!BeginNumberPopup(title, 550.0f, 370.0f, false))
		return;

	static constexpr const char* LABELS[4] = {"Left: ", "Top: ", "Right: ", "Bottom: "};
	const ImGuiStyle& style = ImGui::GetStyle();
	for (int i = 0; i < 4; i++)
	{
		// All four editors use the same labels and "##value"; without an ID per side, ImGui would
		// confuse their buttons and fields.
		ImGui::PushID(i);
		const float line_y = ImGui::GetCursorPosY();
		ImGui::SetCursorPosY(
			line_y + (2.0f * style.FramePadding.y + LayoutScale(26.0f) - ImGuiFullscreen::TitleFont.second) * 0.5f);
		ImGui::TextUnformatted(Tr(LABELS[i]));
		// Places the editor beside its label. The group makes the start of its lines this column
		// rather than the window's edge, so what the editor draws below stays aligned with it.
		ImGui::SameLine(LayoutScale(125.0f));
		ImGui::SetCursorPosY(line_y);
		ImGui::BeginGroup();
		ImGui::PushItemWidth(ImGui::GetContentRegionAvail().x - LayoutScale(125.0f) + style.WindowPadding.x);
		// Once a side sets the flag, the sides after it in the loop already draw as entry fields
		// in this frame, and those before it follow at the next draw.
		DrawIntSpinContent(si, {section, keys[i], values[i], defaults[i], min_value, max_value, step_value, format},
			&State().settings.rect_manual);
		ImGui::PopItemWidth();
		ImGui::EndGroup();
		ImGui::PopID();
	}
	EndNumberPopup();
}

// --- Folders, paths, addresses and descriptors ---------------------------------------------------------------

void FullscreenUI::DrawFolderSetting(SettingsInterface* si, const char* title, const char* section, const char* key,
	const std::string& runtime_folder, float height, const FontPair& font, const FontPair& summary_font)
{
	// The summary is the folder passed in by the caller, not the stored key, so a newly picked
	// folder shows once the caller passes the changed one.
	if (!Widgets().MenuButton(title, runtime_folder.c_str(), true, height, font, summary_font))
		return;
	Widgets().OpenFileSelector(title, true, MakePathCallback(IsEditingGameSettings(si), section, key),
		ImGuiFullscreen::FileSelectorFilters(), std::string());
}

void FullscreenUI::DrawPathSetting(SettingsInterface* si, const char* title, const char* section, const char* key,
	const char* default_value, float height, const FontPair& font, const FontPair& summary_font)
{
	const bool game = IsEditingGameSettings(si);
	// The default fills in for the global settings alone; a game without the key shows the global
	// text instead.
	std::string value = (!game && default_value) ? default_value : "";
	// The read has to stand first: with `!game` in front, the short circuit would skip it in the
	// global settings and the stored path would not be shown.
	const bool has_value = si->GetStringValue(section, key, &value) || !game;
	if (!Widgets().MenuButton(
			title, has_value ? value.c_str() : UseGlobalText(), true, height, font, summary_font))
		return;
	Widgets().OpenFileSelector(title, false, MakePathCallback(game, section, key),
		ImGuiFullscreen::FileSelectorFilters{"*"},
		has_value ? std::string(Path::GetDirectory(value)) : std::string());
}

std::string FullscreenUI::NormalizeIPAddress(std::string_view text)
{
	int octets[4] = {};
	size_t part = 0;
	size_t pos = 0;
	while (part < 4)
	{
		// Splits at dots, up to four parts; anything after a fourth dot is ignored. For the last
		// part there is no dot, and the token runs to the end of the text.
		const size_t dot = text.find('.', pos);
		const std::string_view token = text.substr(pos, (dot == std::string_view::npos) ? std::string_view::npos : dot - pos);
		// The leading digits, saturated well past an octet's range.
		int64_t value = 0;
		for (const char c : token)
		{
			// The rest of a part is dropped at its first non-digit, so "12a3" gives 12, and "x" or
			// an empty part gives 0.
			if (c < '0' || c > '9')
				break;
			// Capping at 1000 in each round keeps a long run of digits from overflowing, while
			// still leaving it above 255 for the clamp.
			value = std::min<int64_t>(value * 10 + (c - '0'), 1000);
		}
		octets[part++] = static_cast<int>(std::clamp<int64_t>(value, 0, 255));
		if (dot == std::string_view::npos)
			break;
		pos = dot + 1;
	}
	return fmt::format("{}.{}.{}.{}", octets[0], octets[1], octets[2], octets[3]);
}

void FullscreenUI::DrawIPAddressSetting(SettingsInterface* si, const char* title, const char* summary,
	const char* section, const char* key, const char* default_value, bool enabled, float height, const FontPair& font,
	const FontPair& summary_font, IPAddressType ip_type)
{
	const bool game = IsEditingGameSettings(si);
	std::string value;
	const bool has_value = si->GetStringValue(section, key, &value);
	// The global settings show the default for a missing key. For a game the value stays empty,
	// because the row shows the global text in its place.
	if (!has_value && !game)
		value = default_value ? default_value : "";
	const bool shown = has_value || !game;
	if (!Widgets().MenuButtonWithValue(title, summary, shown ? value.c_str() : UseGlobalText(), enabled, height,
			font, summary_font))
	{
		return;
	}

	// A game without its own address starts the dialog from the default, as the number rows do,
	// and not from the global address.
	const std::string initial = NormalizeIPAddress(shown ? value : std::string(default_value ? default_value : ""));
	Widgets().CloseInputDialog();
	// The store is fetched again when the dialog answers: the game whose settings were open may be
	// gone by then.
	Widgets().OpenInputStringDialog(title, IPAddressPrompt(ip_type), std::string(), initial,
		[game, section = std::string(section), key = std::string(key),
			default_value = std::string(default_value ? default_value : "")](std::string text) {
			// The typed text is normalised again, so what reaches the store has four parts of 0 to
			// 255 whatever was entered.
			const std::string address = NormalizeIPAddress(text);
			auto lock = Host::GetSettingsLock();
			SettingsInterface* const si = GetEditingSettingsInterface(game);
			// The number rows' write rule applied to text: entering the default deletes a game's
			// key. The default is compared as given, so it must itself be in normalised form to
			// match.
			if (IsEditingGameSettings(si) && address == default_value)
				si->DeleteValue(section.c_str(), key.c_str());
			else
				si->SetStringValue(section.c_str(), key.c_str(), address.c_str());
			SetSettingsChanged(si);
		},
		fmt::format("\uF00C {}", Tr("OK")), ImGuiFullscreen::InputFilter::Decimal);
}

// Draws the row that suits a setting described by data, by handing the descriptor's default,
// limits and choices to the row functions above; they then apply their own rules for absent keys
// and writes.
void FullscreenUI::DrawSettingInfoSetting(SettingsInterface* si, const char* section, const char* key,
	const SettingInfo& info, const char* translation_ctx)
{
	const std::string title = fmt::format("\uF013 {}", Host::TranslateToStringView(translation_ctx, info.label));
	const char* const summary = info.help_text;
	const FontPair& font = ImGuiFullscreen::TitleFont;
	const FontPair& summary_font = ImGuiFullscreen::BodyFont;
	constexpr float height = ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT;

	switch (info.kind)
	{
		case SettingInfo::Type::Boolean:
		{
			// Drawn directly rather than through DrawToggleSetting, so it has two states in a
			// game's settings too: an absent key shows the descriptor's default, and a press
			// stores a value.
			bool value = info.GetBoolDefault();
			si->GetBoolValue(section, key, &value);
			if (Widgets().ToggleButton(title.c_str(), summary, &value, true, height, font, summary_font))
			{
				si->SetBoolValue(section, key, value);
				SetSettingsChanged(si);
			}
			break;
		}
		case SettingInfo::Type::Integer:
			DrawIntRangeSetting(si, title.c_str(), summary, section, key, info.GetIntDefault(), info.GetIntMin(),
				info.GetIntMax(), info.display_format ? info.display_format : "%d", true, height, font, summary_font);
			break;
		case SettingInfo::Type::IntegerList:
			// The count of 0 has the null-terminated choices counted, and the descriptor's minimum
			// serves as the offset: with a minimum of 1, the first choice is stored as 1.
			DrawIntListSetting(si, title.c_str(), summary, section, key, info.GetIntDefault(), info.choices, 0, true,
				info.GetIntMin(), true, height, font, summary_font);
			break;
		case SettingInfo::Type::Float:
			DrawFloatSpinBoxSetting(si, title.c_str(), summary, section, key, info.GetFloatDefault(),
				info.GetFloatMin(), info.GetFloatMax(), info.GetFloatStep(), info.display_multiplier,
				info.display_format ? info.display_format : "%f", true, height, font, summary_font);
			break;
		case SettingInfo::Type::String:
			// Plain text settings get no row here.
			break;
		case SettingInfo::Type::StringList:
			// A provider takes precedence over a fixed list of choices.
			if (info.choices_provider)
			{
				DrawStringListSetting(si, title.c_str(), summary, section, key, info.GetStringDefault(),
					StringListOptionsFunction(info.choices_provider), true, height, font, summary_font);
			}
			else
			{
				// The choices serve as both shown names and stored values, so the stored text is
				// exactly what the user sees; translation is switched off to match.
				DrawStringListSetting(si, title.c_str(), summary, section, key, info.GetStringDefault(), info.choices,
					info.choices, 0, false, true, height, font, summary_font, translation_ctx);
			}
			break;
		case SettingInfo::Type::Path:
			DrawPathSetting(si, title.c_str(), section, key, info.GetStringDefault(), height, font, summary_font);
			break;
	}
}

// --- Reading a manual entry ----------------------------------------------------------------------

std::optional<int32_t> FullscreenUI::Internal::ParseManualInt(const char* text)
{
	const char* end = text + std::strlen(text);
	int32_t value = 0;
	// Reads the longest leading number and lets any text follow, which is what allows a suffix
	// from the row's format: "100%" gives 100.
	const auto result = std::from_chars(text, end, value);
	// An empty field, a lone "-" or a number too large for 32 bits yields nothing, so the stored
	// value is left alone during such an edit.
	if (result.ec != std::errc() || result.ptr == text)
		return std::nullopt;
	return value;
}

std::optional<float> FullscreenUI::Internal::ParseManualFloat(const char* text)
{
	const char* end = text + std::strlen(text);
	float value = 0.0f;
	const auto result = std::from_chars(text, end, value);
	// Stricter than the integer version: the number must reach the end of the text, so "1.5" is
	// accepted and "1.5*" is not.
	if (result.ec != std::errc() || result.ptr != end || result.ptr == text)
		return std::nullopt;
	return value;
}
