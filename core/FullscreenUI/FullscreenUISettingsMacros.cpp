// The macro button rows of the controller page: for each pad position sixteen collapsible groups, each
// with the macro's trigger binding, the pad inputs it presses ("Macro<n>Binds", descriptor names joined
// by " & "), its toggle mode, its auto-fire frequency in frames and its pressure and dead zone. Which
// groups are expanded is kept for the life of the process, never saved.

#include "core/FullscreenUI/FullscreenUISettingsController.h"

#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/FullscreenUISettings.h"

#include "common/SettingsInterface.h"
#include "common/StringUtil.h"
#include "core/Host.h"
#include "core/ImGui/ImGuiCompat.h"
#include "core/SIO/Pad.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace
{
	using namespace FullscreenUI;
	using ImGuiFullscreen::LayoutScale;


	// Draws the macro groups of one pad and edits their keys in the pad's section.
	// DrawPadMacroRows draws the headings and calls DrawMacroRows for the expanded groups, which
	// reads the stored values again each frame, so an edit shows up in the next one. Binds are
	// kept as one string that is split for display and for editing, then joined again to be
	// stored. The binds dialog outlives the draw call and looks up its settings anew, while the
	// frequency popup is drawn within the rows and uses their interface directly.
	constexpr const char SLOT_LETTERS_MACRO[] = "ABCD";
	// In frames; the slider runs from 0, which means off, up to this value.
	constexpr int32_t MACRO_MAX_FREQUENCY = 60;

	// The trimmed, non-empty parts of a binds list.
	std::vector<std::string> SplitMacroBinds(std::string_view binds)
	{
		// The parts are copies, not views into binds, so the result stays valid when the caller
		// passes a temporary string.
		std::vector<std::string> parts;
		for (const std::string_view part : StringUtil::SplitString(binds, '&', true))
		{
			// Trimming lets "Up & Down" give "Up" and "Down", without the spaces around the
			// separator. A part of spaces alone, as in "Up & & Down", is dropped.
			const std::string_view trimmed = StringUtil::StripWhitespace(part);
			if (!trimmed.empty())
				parts.emplace_back(trimmed);
		}
		return parts;
	}

	// The counterpart of SplitMacroBinds: {"Up", "Down"} becomes "Up & Down", and an empty list
	// becomes an empty string. Order is kept, and the separator goes only between parts.
	std::string JoinMacroBinds(const std::vector<std::string>& parts)
	{
		std::string joined;
		for (const std::string& part : parts)
		{
			if (!joined.empty())
				joined.append(" & ");
			joined.append(part);
		}
		return joined;
	}

	// The result is empty when nothing is stored, which SplitMacroBinds turns into an empty list,
	// so callers need no separate test for a missing key.
	std::string ReadMacroBinds(SettingsInterface* si, const char* section, const std::string& key)
	{
		std::string binds;
		si->GetStringValue(section, key.c_str(), &binds);
		return binds;
	}

	// The input types a macro can be given to press. Others are left out of the binds dialog.
	bool IsMacroBindType(InputBindingInfo::Type type)
	{
		return type == InputBindingInfo::Type::Button || type == InputBindingInfo::Type::Axis ||
			   type == InputBindingInfo::Type::HalfAxis;
	}

	// The binds as the row shows them: each part's glyph, or its translated name; a part that names no
	// input of the pad's type is shown as stored.
	std::string MacroBindsSummary(const Pad::ControllerInfo& info, std::string_view binds)
	{
		std::string summary;
		for (const std::string& part : SplitMacroBinds(binds))
		{
			const InputBindingInfo* found = nullptr;
			for (const InputBindingInfo& bi : info.bindings)
			{
				// The null test has to come first, because comparing a std::string with a null
				// pointer is undefined.
				if (bi.name && part == bi.name)
				{
					found = &bi;
					break;
				}
			}
			if (!summary.empty())
				summary.push_back(' ');
			if (!found)
				summary.append(part);
			else if (found->icon_name)
				summary.append(found->icon_name);
			else
				summary.append(Host::TranslateToStringView("Pad", found->display_name));
		}
		return summary;
	}

	// Opens a dialog with one checkable option per pad input that a macro can press, ticked if it
	// is in binds. Each tick or untick is stored at once by the callback. The callback keeps a
	// pointer to info, so info must outlive the dialog, whereas section is copied.
	void OpenMacroBindsDialog(const Pad::ControllerInfo& info, const char* section, uint32_t macro, bool game,
		std::string_view binds)
	{
		const std::vector<std::string> current = SplitMacroBinds(binds);
		ImGuiFullscreen::ChoiceDialogOptions options;
		for (const InputBindingInfo& bi : info.bindings)
		{
			if (!bi.name || !IsMacroBindType(bi.bind_type))
				continue;
			options.emplace_back(Host::TranslateToString("Pad", bi.display_name),
				std::find(current.begin(), current.end(), bi.name) != current.end());
		}

		// Macros count from 0 in code but from 1 in titles and keys: macro 0 edits "Macro1Binds".
		Widgets().OpenChoiceDialog(fmt::format(fmt::runtime(Tr("Select Macro {} Binds")), macro + 1), true,
			std::move(options),
			[info = &info, section = std::string(section), key = fmt::format("Macro{}Binds", macro + 1), game](
				int32_t index, const std::string& title, bool checked) {
				if (index < 0)
					return;
				const InputBindingInfo* chosen = nullptr;
				for (const InputBindingInfo& bi : info->bindings)
				{
					// The option's title is matched, not its index, because inputs skipped while
					// building the list make the dialog's positions differ from those in
					// info->bindings. If input 0 is skipped, for example, option 0 is input 1. The
					// translation must be looked up just as it was for the options.
					if (bi.name && Host::TranslateToStringView("Pad", bi.display_name) == title)
					{
						chosen = &bi;
						break;
					}
				}
				if (!chosen || chosen->name[0] == '\0')
					return;

				auto lock = Host::GetSettingsLock();
				SettingsInterface* const si = GetEditingSettingsInterface(game);
				// The list is read again under the lock, because the dialog stays open over
				// several ticks and the binds it was opened with would miss the earlier ones.
				std::vector<std::string> parts = SplitMacroBinds(ReadMacroBinds(si, section.c_str(), key));
				const auto it = std::find(parts.begin(), parts.end(), chosen->name);
				// Adding checks for the name first so that it is not stored twice, and removing a
				// name that is absent does nothing. New names go to the end of the list.
				if (checked)
				{
					if (it == parts.end())
						parts.emplace_back(chosen->name);
				}
				else if (it != parts.end())
				{
					parts.erase(it);
				}

				// Unticking the last input removes the key instead of storing an empty string.
				if (parts.empty())
					si->DeleteValue(section.c_str(), key.c_str());
				else
					si->SetStringValue(section.c_str(), key.c_str(), JoinMacroBinds(parts).c_str());
				SetSettingsChanged(si);
			});
	}

	// The popup of a macro's frequency, drawn every frame while the macro is expanded.
	void DrawMacroFrequencyPopup(SettingsInterface* si, const char* section, const std::string& popup_title,
		const std::string& key, int32_t frequency)
	{
		// Size and position apply to the next window begun, so they must be set before
		// BeginPopupModal. The 0.5 pivot puts the window's centre, not its corner, at the middle
		// of the display.
		ImGui::SetNextWindowSize(LayoutScale(500.0f, 180.0f));
		ImGui::SetNextWindowPos(ImVec2(ImGui::GetIO().DisplaySize.x * 0.5f, ImGui::GetIO().DisplaySize.y * 0.5f),
			ImGuiCond_Always, ImVec2(0.5f, 0.5f));
		ImGuiCompat::PushFont(ImGuiFullscreen::TitleFont.first, ImGuiFullscreen::TitleFont.second);
		ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LayoutScale(8.0f));
		ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, LayoutScale(20.0f, 20.0f));
		ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
		ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScale(15.0f, 10.0f));

		bool is_open = true;
		if (ImGui::BeginPopupModal(popup_title.c_str(), &is_open,
				ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse))
		{
			ImGui::SetNextItemWidth(LayoutScale(450.0f));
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
			// The slider edits a copy of the value read this frame. A change is stored
			// immediately, so dragging writes repeatedly and OK merely closes the popup.
			int32_t value = frequency;
			const bool changed = ImGui::SliderInt("##value", &value, 0, MACRO_MAX_FREQUENCY, Tr("Toggle every %d frames"),
				ImGuiSliderFlags_NoInput);
			// These counts must match the pushes above, seven colours and three style variables.
			// They are undone here so that the OK button does not take on the slider's look.
			ImGui::PopStyleColor(7);
			ImGui::PopStyleVar(3);
			if (changed)
			{
				// 0 switches auto-fire off, which is the key's absence.
				if (value != 0)
					si->SetIntValue(section, key.c_str(), value);
				else
					si->DeleteValue(section, key.c_str());
				SetSettingsChanged(si);
			}

			ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);
			if (ImGuiFullscreen::MenuButtonWithoutSummary("OK", true, 26.0f))
				ImGui::CloseCurrentPopup();
			ImGuiFullscreen::EndMenuButtons();
			ImGui::EndPopup();
		}

		// These undo the four style variables and the font pushed before the popup was begun. They
		// stay outside the if because the pushes happen even in frames where the popup is closed.
		ImGui::PopStyleVar(4);
		ImGuiCompat::PopFont();
	}

	void DrawMacroRows(SettingsInterface* si, uint32_t pad, const char* section, uint32_t macro,
		const Pad::ControllerInfo& info)
	{
		const uint32_t n = macro + 1;
		const FontPair& font = ImGuiFullscreen::TitleFont;
		const FontPair& summary_font = ImGuiFullscreen::BodyFont;
		const bool game = IsEditingGameSettings(si);

		// The rows of different macros share labels, so each group needs its own ID. With sixteen
		// macros per pad, pad 1 and macro 2 give 1 * 16 + 2 = 18, a number no other pad and macro
		// pair yields.
		ImGui::PushID(static_cast<int>(pad * Pad::NUM_MACRO_BUTTONS_PER_CONTROLLER + macro));

		const std::string trigger_key = fmt::format("Macro{}", n);
		DrawInputBindingButton(si, InputBindingInfo::Type::Macro, section, trigger_key.c_str(), Tr("Trigger"), nullptr, true);

		const std::string binds_key = fmt::format("Macro{}Binds", n);
		const std::string binds = ReadMacroBinds(si, section, binds_key);
		const std::string summary = MacroBindsSummary(info, binds);
		if (Widgets().MenuButtonWithValue(fmt::format("\uF11C {}", Tr("Buttons")).c_str(), nullptr,
				summary.empty() ? Tr("-") : summary.c_str(), true,
				ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT_NO_SUMMARY, font, summary_font))
		{
			OpenMacroBindsDialog(info, section, macro, game, binds);
		}

		DrawToggleSetting(si, fmt::format("\uF11B {}", Tr("Press To Toggle")).c_str(),
			Tr("Toggles the macro when the button is pressed, instead of held."), section,
			fmt::format("Macro{}Toggle", n).c_str(), false, true, false);

		const std::string frequency_key = fmt::format("Macro{}Frequency", n);
		int32_t frequency = 0;
		si->GetIntValue(section, frequency_key.c_str(), &frequency);
		// ImGui hides what follows ## but counts it in the ID. OpenPopup and BeginPopupModal must
		// get this same string under the same pushed ID, or the popup would not appear.
		const std::string frequency_title = fmt::format("\uF017 {}##macro_{}_frequency", Tr("Frequency"), n);
		const std::string frequency_value = (frequency != 0) ?
												fmt::format(fmt::runtime(Tr("{} Frames")), frequency) :
												std::string(Tr("Disabled"));
		if (Widgets().MenuButtonWithValue(frequency_title.c_str(),
				Tr("Determines the frequency at which the macro will toggle the buttons on and off (aka auto fire)."),
				frequency_value.c_str(), true, ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT, font, summary_font))
		{
			ImGui::OpenPopup(frequency_title.c_str());
		}

		// Stored as a fraction and shown times 100, so 0.5 reads as 50%. Pressure goes no lower
		// than 0.01, while the dead zone below may be 0.
		DrawFloatSpinBoxSetting(si, fmt::format("\uF063 {}", Tr("Pressure")).c_str(),
			Tr("Determines how much pressure is simulated when macro is active."), section,
			fmt::format("Macro{}Pressure", n).c_str(), 1.0f, 0.01f, 1.0f, 0.01f, 100.0f, "%.0f%%");
		DrawFloatSpinBoxSetting(si, fmt::format("\uF54C {}", Tr("Deadzone")).c_str(),
			Tr("Determines the pressure required to activate the macro."), section,
			fmt::format("Macro{}Deadzone", n).c_str(), 0.0f, 0.0f, 1.0f, 0.01f, 100.0f, "%.0f%%");

		// Called in each frame, not just when the row is pressed, because an ImGui popup has to be
		// submitted for as long as it is open. It must come before PopID.
		DrawMacroFrequencyPopup(si, section, frequency_title, frequency_key, frequency);

		ImGui::PopID();
	}
} // namespace

void FullscreenUI::DrawPadMacroRows(SettingsInterface* si, uint32_t pad, const char* section, uint32_t port,
	uint32_t slot, bool multitap, const Pad::ControllerInfo& info)
{
	// The inner format puts the icon before the translated text and leaves that text's own
	// placeholders for the outer one to fill. With multitap, port 0 and slot 1 give "Controller
	// Port 1B Macros"; slot must be 0 to 3 to pick a letter.
	const std::string heading =
		multitap ? fmt::format(fmt::runtime(fmt::format("\u248F {}", Tr("Controller Port {}{} Macros"))), port + 1,
					   SLOT_LETTERS_MACRO[slot]) :
				   fmt::format(fmt::runtime(fmt::format("\u248F {}", Tr("Controller Port {} Macros"))), port + 1);
	Widgets().MenuHeading(heading.c_str(), true);

	for (uint32_t macro = 0; macro < Pad::NUM_MACRO_BUTTONS_PER_CONTROLLER; macro++)
	{
		// A reference into the UI state, so the flip below persists into later frames. The modulo
		// keeps the pad index within the array.
		bool& expanded = State().settings.macro_expanded[pad % Pad::NUM_CONTROLLER_PORTS][macro];
		const std::string title = fmt::format(fmt::runtime(fmt::format("\u248F {}", Tr("Macro Button {}"))), macro + 1);
		if (ImGuiFullscreen::MenuHeadingButton(title.c_str(), expanded ? "\uF077" : "\uF078", true, true))
			expanded = !expanded;
		// Tested after the flip, so a group opens or closes in the frame of the press, though its
		// arrow follows one frame later.
		if (expanded)
			DrawMacroRows(si, pad, section, macro, info);
	}
}
