// The pause menu over the running game: the dimmed frame with a header (cover, title, file name,
// serial and CRC, rich presence, clock, play time) and a column of items at the bottom left, in one
// of three lists (the main list, the exit list, the achievements list). Also the way into the
// achievements and leaderboards windows, which any thread may ask for.

#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/Achievements/Achievements.h"
#include "core/FullscreenUI/GameList.h"

#include "common/Path.h"
#include "core/GS/GS.h"
#include "core/GS/MTGS.h"
#include "core/Host.h"
#include "core/HostHooks.h"
#include "core/ImGui/ImGuiCompatInput.h"
#include "core/ImGui/ImGuiFullscreenText.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/VM/VMManager.h"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <ctime>

namespace
{
	using namespace FullscreenUI;
	using ImGuiFullscreen::LayoutScale;

	constexpr const char* ICON_PAUSE_ACHIEVEMENTS = "\uF091";


	// One item's label and identifier: the glyph, a blank and the translated text.
	std::string PauseItemLabel(const char* glyph, const char* text)
	{
		// The same string is drawn and hashed into the item's ImGui ID, so the focus code must
		// build it here too. Callers pass the untranslated text: a glyph or wording that differs
		// from the drawn item gives another ID, and focus lands on nothing.
		return fmt::format("{} {}", glyph, Tr(text));
	}

	// Describes one list for the focus and layout code, which runs before the items are drawn. The
	// glyphs and texts have to match the PauseItem calls of the matching list function exactly.
	struct PauseListEnds
	{
		const char* first_glyph;
		const char* first_text;
		const char* last_glyph;
		const char* last_text;
		// The item that takes the focus when the list opens with key or gamepad navigation.
		const char* default_glyph;
		const char* default_text;
		// Number of PauseItem calls in the list, disabled items included; BeginMenuButtons
		// receives it before any item exists. Adding an item to a list means raising its count in
		// GetPauseListEnds.
		uint32_t count;
	};

	PauseListEnds GetPauseListEnds(PauseSubMenu submenu)
	{
		switch (submenu)
		{
			case PauseSubMenu::Exit:
				// This list opens with the focus on its last item, not on the way back: Back,
				// Reset, Exit And Save State, then the focused Exit Without Saving make the 4.
				return {"\u23CC", "Back To Pause Menu", "\uF011", "Exit Without Saving", "\uF011", "Exit Without Saving", 4};
			case PauseSubMenu::Achievements:
				return {"\u23CC", "Back To Pause Menu", "\uF2F2", "Leaderboards", "\u23CC", "Back To Pause Menu", 3};
			case PauseSubMenu::None:
			default:
				return {"\uF04B", "Resume Game", "\uF011", "Close Game", "\uF04B", "Resume Game", 11};
		}
	}

	// True in the frame the item is activated. A disabled item is still drawn, so the list keeps
	// its length and its end items whatever the game supports.
	bool PauseItem(const char* glyph, const char* text, bool enabled = true)
	{
		return Widgets().ActiveButton(PauseItemLabel(glyph, text).c_str(), false, enabled,
			ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT_NO_SUMMARY, ImGuiFullscreen::TitleFont);
	}

	// Also sets the main window, so the result does not depend on which window was current.
	// PauseSubMenu::None leads back to the main list.
	void ShowPauseSubMenu(PauseSubMenu submenu)
	{
		State().windows.main_window = MainWindowType::PauseMenu;
		State().windows.pause_submenu = submenu;
		QueueWindowChange();
	}

	float PauseTextWidth(const ImGuiFullscreen::FontPair& font, const std::string& text)
	{
		// Measured without wrapping, as the result is subtracted from the right edge to align one
		// line of text.
		return ImGuiFullscreenText::Measure(font, FLT_MAX, 0.0f, text.c_str()).x;
	}

	void DrawPauseMenuHeader()
	{
		const ImVec2 display = ImGui::GetIO().DisplaySize;
		// The background list is drawn behind every ImGui window, so the item column, whose own
		// window has no background, appears over the dimming and the header.
		ImDrawList* const dl = ImGui::GetBackgroundDrawList();
		const ImGuiFullscreen::FontPair& large = ImGuiFullscreen::TitleFont;
		const ImGuiFullscreen::FontPair& medium = ImGuiFullscreen::BodyFont;

		ImVec4 dim = ImGuiFullscreen::Palette::Window;
		// About 78% opaque, so the paused game stays visible behind the menu.
		dim.w = 200.0f / 255.0f;
		dl->AddRectFilled(ImVec2(0.0f, 0.0f), display, ImGui::GetColorU32(dim));

		ImVec4 text_colour = ImGuiFullscreen::Palette::WindowText;
		text_colour.w = 1.0f;
		const ImU32 colour = ImGui::GetColorU32(text_colour);
		const auto draw_text = [&](const ImGuiFullscreen::FontPair& font, const ImVec2& pos, const std::string& text,
								   float wrap_width = 0.0f) {
			ImGuiFullscreen::RenderShadowedTextClipped(dl, font, pos, colour, text.c_str(), nullptr, wrap_width);
		};

		// The cover box spans 10 to 70 layout units, which leaves a gap of 20 before the text.
		const float x = LayoutScale(90.0f);
		const float title_y = LayoutScale(10.0f);
		draw_text(large, ImVec2(x, title_y), State().game.title);

		float subtitle_y = title_y + large.second + LayoutScale(4.0f);
		const std::string file_name(Path::GetFileName(State().game.path));
		// Without a file name the line is left out and the subtitle moves up into its place, as
		// subtitle_y only advances here.
		if (!file_name.empty())
		{
			draw_text(medium, ImVec2(x, subtitle_y), file_name);
			subtitle_y += medium.second + LayoutScale(4.0f);
		}
		draw_text(medium, ImVec2(x, subtitle_y), State().game.subtitle);

		float extra_height = 0.0f;
		{
			// The lock covers reading the rich presence and ends with this block, so this function
			// does not hold it while it takes the game-list lock below.
			auto lock = Achievements::GetLock();
			std::string rich_presence;
			if (Achievements::IsActive())
				rich_presence = Achievements::GetRichPresenceString();
			if (!rich_presence.empty())
			{
				const float wrap = LayoutScale(350.0f);
				const ImVec2 size = ImGuiFullscreenText::Measure(medium, FLT_MAX, wrap, rich_presence.c_str());
				draw_text(medium, ImVec2(x, subtitle_y + medium.second + LayoutScale(4.0f)), rich_presence, wrap);
				// Only what goes beyond one line makes the cover box taller: text wrapped to three
				// lines adds two line heights plus 2 units, a single line just the 2 units.
				extra_height = size.y - ImGuiFullscreenText::LineHeight(medium) + LayoutScale(2.0f);
			}
		}

		const float box_origin = LayoutScale(10.0f);
		const ImRect box(ImVec2(box_origin, box_origin),
			ImVec2(box_origin + LayoutScale(60.0f), box_origin + LayoutScale(90.0f) + extra_height));
		{
			// Held until the cover is drawn, because the entry points into the list and a rescan
			// could otherwise invalidate it.
			auto lock = GameList::GetLock();
			if (const GameList::Entry* entry = GameList::GetEntryForPath(State().game.path.c_str()))
			{
				DrawCoverOrTypeIcon(entry, dl, box.Min, box.Max);
			}
			else
			{
				// The box is 60 wide and at least 90 high, so the disc icon is a 60 by 60 square
				// centred in it.
				const float side = std::min(box.GetWidth(), box.GetHeight());
				GSTexture* const icon = ImGuiFullscreen::GetCachedSvgTexture(
					"fullscreenui/media-cdrom.svg", ImVec2(side, side), ImGuiFullscreen::SvgFitFit);
				const ImRect placed = ImGuiFullscreen::CenterImageInRect(box, ImVec2(side, side), false);
				DrawListSvgTexture(dl, icon, placed.Min, placed.Max);
			}
		}

		const std::time_t now = GetHeadingTime();
		std::tm local = {};
		localtime_r(&now, &local);
		char clock[256];
		// strftime returns 0 when the text does not fit and then leaves the buffer's contents
		// unspecified, so it is emptied before being made into a string.
		if (std::strftime(clock, sizeof(clock), "%X", &local) == 0)
			clock[0] = '\0';
		const float right = display.x - LayoutScale(10.0f);
		const float clock_y = LayoutScale(10.0f);
		std::string clock_text(clock);
		draw_text(large, ImVec2(right - PauseTextWidth(large, clock_text), clock_y), clock_text);

		// Play time is stored by serial, so without one both lines are left out.
		if (!State().game.serial.empty())
		{
			const std::time_t session = static_cast<std::time_t>(VMManager::GetSessionPlayedTime());
			// The running session is added to the recorded time: 3600 recorded and 600 in this
			// session show as 4200 in all.
			const std::time_t total = GameList::GetPlayedTimeForSerial(State().game.serial) + session;
			std::string session_text =
				fmt::format(fmt::runtime(Tr("This Session: {}")), GameList::FormatDuration(session, true));
			std::string total_text =
				fmt::format(fmt::runtime(Tr("All Time: {}")), GameList::FormatDuration(total, true));
			const float session_y = clock_y + large.second + LayoutScale(4.0f);
			const float total_y = session_y + medium.second + LayoutScale(4.0f);
			draw_text(medium, ImVec2(right - PauseTextWidth(medium, session_text), session_y), session_text);
			draw_text(medium, ImVec2(right - PauseTextWidth(medium, total_text), total_y), total_text);
		}
	}

	// Up on the first item goes to the last, down on the last to the first; not while a popup shows.
	void WrapPauseMenuNavigation(const PauseListEnds& ends)
	{
		if (ImGui::IsPopupOpen(0u, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
			return;
		using ImGuiCompat::IsKeyPressed;
		// The repeat flag is set, so a held key also wraps when it reaches an end.
		const bool up = IsKeyPressed(ImGuiCompatKey::GamepadDpadUp, true) || IsKeyPressed(ImGuiCompatKey::UpArrow, true);
		const bool down =
			IsKeyPressed(ImGuiCompatKey::GamepadDpadDown, true) || IsKeyPressed(ImGuiCompatKey::DownArrow, true);
		if (!up && !down)
			return;

		ImGuiWindow* const window = ImGui::GetCurrentWindow();
		// GetID hashes the label with the current ID stack, so this must run inside the menu's
		// window at the level where the buttons are made.
		const ImGuiID first = ImGui::GetID(PauseItemLabel(ends.first_glyph, ends.first_text).c_str());
		const ImGuiID last = ImGui::GetID(PauseItemLabel(ends.last_glyph, ends.last_text).c_str());
		// ImGui uses 0 for "no item"; without this check an empty focus could compare equal to an
		// end.
		if (first == 0 || last == 0)
			return;
		if (up && GImGui->NavId == first)
			ImGui::SetFocusID(last, window);
		else if (down && GImGui->NavId == last)
			ImGui::SetFocusID(first, window);
	}

	void DrawPauseMainList()
	{
		// A CRC of 0 means no known disc: Load State, Save State and Game Properties are disabled,
		// and Close Game skips the exit list. Hardcore mode disables loading only.
		const bool can_save = State().game.disc_crc != 0;
		const bool can_load = can_save && !Achievements::IsHardcoreModeActive();

		// The item stands left of the || so that it is drawn every frame. The close request is
		// ignored under a modal dialog, so that dismissing the dialog does not also resume the
		// game.
		if (PauseItem("\uF04B", "Resume Game") || (!IsModalOpen() && ImGuiFullscreen::WantsToCloseMenu()))
			ClosePauseMenu();

		if (PauseItem("\uF050", "Toggle Frame Limit"))
		{
			ClosePauseMenu();
			DoToggleFrameLimit();
		}

		if (PauseItem("\uF0E2", "Load State", can_load))
		{
			// The menu gives way only if the list opened; when there is no state to load, a toast
			// shows and the menu stays.
			if (OpenStateList(true))
				State().windows.main_window = MainWindowType::None;
		}

		if (PauseItem("\uF019", "Save State", can_save))
		{
			if (OpenStateList(false))
				State().windows.main_window = MainWindowType::None;
		}

		if (PauseItem("\uF0AD", "Game Properties", can_save))
			SwitchToGameSettings();

		if (PauseItem(ICON_PAUSE_ACHIEVEMENTS, "Achievements", Achievements::HasAchievementsOrLeaderboards()))
		{
			// The sub-list is needed only to choose between two windows, so a game with
			// achievements but no leaderboards goes straight to the achievements window.
			if (Achievements::HasLeaderboards())
				ShowPauseSubMenu(PauseSubMenu::Achievements);
			else
				DoOpenAchievementsWindow();
		}

		if (PauseItem("\uF030", "Save Screenshot"))
		{
			GSQueueSnapshot(std::string(), 0);
			ClosePauseMenu();
		}

		// The text names the renderer to switch to, so this item's ID changes with the renderer.
		// That is harmless as long as it is neither an end nor the default of the list.
		if (PauseItem("\uF1FC", GSIsHardwareRenderer() ? "Switch To Software Renderer" : "Switch To Hardware Renderer"))
		{
			ClosePauseMenu();
			DoToggleSoftwareRenderer();
		}

		if (PauseItem("\uF51F", "Change Disc"))
		{
			State().windows.main_window = MainWindowType::None;
			RequestChangeDisc();
		}

		if (PauseItem("\uF1DE", "Settings"))
			SwitchToSettings();

		if (PauseItem("\uF011", "Close Game"))
		{
			// Without a known disc there is nothing to save the state under: shut down at once.
			if (can_save)
				ShowPauseSubMenu(PauseSubMenu::Exit);
			else
				RequestShutdown(false);
		}
	}

	void DrawPauseExitList()
	{
		// Closing here goes back one level to the main list instead of resuming the game.
		if (PauseItem("\u23CC", "Back To Pause Menu") || (!IsModalOpen() && ImGuiFullscreen::WantsToCloseMenu()))
			ShowPauseSubMenu(PauseSubMenu::None);

		if (PauseItem("\uE4BB", "Reset System"))
			RequestReset();

		if (PauseItem("\uF0C7", "Exit And Save State"))
			RequestShutdown(true);

		if (PauseItem("\uF011", "Exit Without Saving"))
			RequestShutdown(false);
	}

	void DrawPauseAchievementsList()
	{
		if (PauseItem("\u23CC", "Back To Pause Menu") || (!IsModalOpen() && ImGuiFullscreen::WantsToCloseMenu()))
			ShowPauseSubMenu(PauseSubMenu::None);

		if (PauseItem(ICON_PAUSE_ACHIEVEMENTS, "Achievements"))
			DoOpenAchievementsWindow();

		if (PauseItem("\uF2F2", "Leaderboards"))
			DoOpenLeaderboardsWindow();
	}

	void SetPauseMenuFooter()
	{
		if (ImGuiFullscreen::IsGamepadInputSource())
		{
			const auto& icons = ImGuiFullscreen::GetControllerButtonIcons();
			const bool swap = ImGuiCompat::GetNavSwapGamepadButtons();
			// With the buttons swapped, Select shows icons[1] and Return To Game icons[0];
			// otherwise the other way round.
			ImGuiFullscreen::SetFullscreenFooterHints({{icons[6], Tr("Change Selection")},
				{icons[swap ? 1 : 0], Tr("Select")}, {icons[swap ? 0 : 1], Tr("Return To Game")}});
		}
		else
		{
			ImGuiFullscreen::SetFullscreenFooterHints({{"\u23F5\u23F7", Tr("Change Selection")},
				{"\u242E", Tr("Select")}, {"\u242F", Tr("Return To Game")}});
		}
	}

	// The GS-thread half of opening the achievements or the leaderboards window.
	void OpenAchievementsWindowOnGSThread(bool leaderboards)
	{
		// Checked again although PostAchievementsWindow did so: the VM may have stopped between
		// posting and running.
		if (!ImGuiManager::InitializeFullscreenUI() || !VMManager::HasValidVM())
			return;

		if (!(leaderboards ? Achievements::HasLeaderboards() : Achievements::HasAchievements()))
		{
			Widgets().ShowToast(ICON_PAUSE_ACHIEVEMENTS,
				TrString(leaderboards ? "This game has no leaderboards." : "This game has no achievements."), 10.0f);
			return;
		}

		if (!(leaderboards ? Achievements::OpenLeaderboardsWindow() : Achievements::OpenAchievementsWindow()))
			return;

		// Coming from the pause menu, the earlier vm_paused_before_menu is kept. Reading the state
		// here could take the menu's own pause for one made before it.
		if (State().windows.main_window != MainWindowType::PauseMenu)
		{
			State().windows.vm_paused_before_menu = VMManager::GetState() == VMState::Paused;
			// Pauses only when the setting, on by default, asks for it and the VM is not paused
			// already; the change is posted because VM actions belong to the CPU thread.
			if (Host::GetBoolSettingValue("UI", "PauseOnMenu", true) && !State().windows.vm_paused_before_menu)
				Host::RunOnCPUThread([]() { VMManager::SetPaused(true); });
			ImGuiFullscreen::ForceKeyNavEnabled();
		}

		State().windows.main_window = leaderboards ? MainWindowType::Leaderboards : MainWindowType::Achievements;
		QueueWindowChange();
	}

	// True means only that the request was posted. With achievements active but no leaderboards,
	// asking for the leaderboards still returns true and ends in a toast.
	bool PostAchievementsWindow(bool leaderboards)
	{
		if (!VMManager::HasValidVM() || !Achievements::IsActive())
			return false;
		MTGS::RunOnGSThread([leaderboards]() { OpenAchievementsWindowOnGSThread(leaderboards); });
		return true;
	}
} // namespace

void FullscreenUI::DrawPauseMenu()
{
	DrawPauseMenuHeader();

	// Copied once per frame: an item may change the sub-menu while its list is being drawn, and
	// the ends, count and list must agree until the frame is done.
	const PauseSubMenu submenu = State().windows.pause_submenu;
	const PauseListEnds ends = GetPauseListEnds(submenu);
	const ImVec2 display = ImGui::GetIO().DisplaySize;
	// Placed so that the 720-unit column ends exactly at the top of the footer, at any display
	// height.
	if (ImGuiFullscreen::BeginFullscreenWindow(
			ImVec2(0.0f, display.y - LayoutScale(ImGuiFullscreen::LAYOUT_FOOTER_HEIGHT) - LayoutScale(720.0f)),
			LayoutScale(500.0f, 720.0f), "pause_menu", ImVec4(0.0f, 0.0f, 0.0f, 0.0f), 0.0f, ImVec2(10.0f, 10.0f),
			ImGuiWindowFlags_NoBackground))
	{
		if (ImGuiFullscreen::ResetFocusHere())
		{
			// The focus is set by ID before the item is drawn, which works because the ID depends
			// on the label and the ID stack alone.
			ImGui::SetFocusID(ImGui::GetID(PauseItemLabel(ends.default_glyph, ends.default_text).c_str()),
				ImGui::GetCurrentWindow());
		}

		ImGuiFullscreen::BeginMenuButtons(ends.count, 1.0f, ImGuiFullscreen::LAYOUT_MENU_BUTTON_X_PADDING,
			ImGuiFullscreen::LAYOUT_MENU_BUTTON_Y_PADDING, ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT_NO_SUMMARY);
		WrapPauseMenuNavigation(ends);

		switch (submenu)
		{
			case PauseSubMenu::Exit:
				DrawPauseExitList();
				break;
			case PauseSubMenu::Achievements:
				DrawPauseAchievementsList();
				break;
			case PauseSubMenu::None:
			default:
				DrawPauseMainList();
				break;
		}

		ImGuiFullscreen::EndMenuButtons();
	}
	// Called whether or not the window began visibly, in the manner of ImGui's own Begin and End
	// pair.
	ImGuiFullscreen::EndFullscreenWindow();

	if (Achievements::HasAchievementsOrLeaderboards())
		Achievements::DrawPauseMenuChallenges();

	SetPauseMenuFooter();
}

bool FullscreenUI::DoOpenAchievementsWindow()
{
	return PostAchievementsWindow(false);
}

bool FullscreenUI::DoOpenLeaderboardsWindow()
{
	return PostAchievementsWindow(true);
}

bool FullscreenUI::IsAchievementsWindowOpen()
{
	// Turns true once the GS-thread half has set the main window, not when
	// DoOpenAchievementsWindow returns true.
	return State().windows.main_window == MainWindowType::Achievements;
}

bool FullscreenUI::IsLeaderboardsWindowOpen()
{
	return State().windows.main_window == MainWindowType::Leaderboards;
}
