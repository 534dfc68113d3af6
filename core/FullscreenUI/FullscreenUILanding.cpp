// The home screen when no game runs (landing) and its two sub-screens (start game, exit): a heading
// with the program's name, the time and the achievements user, a row of large items, a few extra
// keys and the footer hints.

#include "core/FullscreenUI/FullscreenUIInternal.h"

#include "core/Achievements/Achievements.h"
#include "core/HostHooks.h"
#include "core/ImGui/ImGuiCompatInput.h"
#include "core/ImGui/ImGuiFullscreenText.h"
#include "core/ImGui/ImGuiManager.h"

#include <fmt/format.h>

#include <ctime>

namespace
{
	using namespace FullscreenUI;

	// GetHeadingTime at the end of the file hands out this same clock, so the landing heading and
	// the pause menu's header show the same time.
	std::time_t Now()
	{
		return std::time(nullptr);
	}

	// The false turns key repeat off, as in ImGui's own IsKeyPressed, so holding F11 toggles
	// fullscreen once and not on every repeat.
	bool Pressed(ImGuiCompatKey key)
	{
		return ImGuiCompat::IsKeyPressed(key, false);
	}

	// The heading and the text colour of the menu row; returns the row's area.
	void BeginLandingFrame(ImVec2* pos, ImVec2* size)
	{
		// Comes first because it also computes the area that BeginHorizontalMenu fills in each of
		// the three screens.
		DrawLandingHeading(pos, size);
		// Stays pushed while the caller draws its items. Each screen must call EndLandingFrame
		// once, even when BeginHorizontalMenu returned false, or ImGui's colour stack is left
		// unbalanced.
		ImGui::PushStyleColor(ImGuiCol_Text, ImGuiFullscreen::Palette::WindowText);
	}

	// Takes off the one colour BeginLandingFrame pushed; a second push there needs a second pop
	// here.
	void EndLandingFrame()
	{
		ImGui::PopStyleColor();
	}

	// The glyphs of the four face buttons by role, after the swaps. The footers fetch them anew
	// each frame, so a changed layout setting shows at once.
	struct GamepadGlyphs
	{
		const char* confirm;
		const char* cancel;
		const char* north;
		const char* west;
	};

	GamepadGlyphs GetGamepadGlyphs()
	{
		const auto& icons = ImGuiFullscreen::GetControllerButtonIcons();
		// These are the switches that ApplyLayoutSettingsFrom sets, so the hints follow the
		// buttons that really act. With the confirm swap on, confirm takes icons[1] and cancel
		// icons[0]; with it off, the other way round.
		const bool swap_confirm = ImGuiCompat::GetNavSwapGamepadButtons();
		const bool swap_north_west = ImGuiManager::IsGamepadNorthWestSwapped();
		return GamepadGlyphs{icons[swap_confirm ? 1 : 0], icons[swap_confirm ? 0 : 1], icons[swap_north_west ? 2 : 3],
			icons[swap_north_west ? 3 : 2]};
	}
} // namespace

// Draws the heading strip across the top and reports the area left for the menu: full width, from
// below the heading down to the footer. Both out pointers are written even when the window is not
// drawn, and neither may be null.
void FullscreenUI::DrawLandingHeading(ImVec2* out_content_pos, ImVec2* out_content_size)
{
	using ImGuiFullscreen::LayoutScale;
	const ImVec2 display = ImGui::GetIO().DisplaySize;
	// Before scaling this is 26 for the icon, 10 above and below it and 2 to spare, 48 in all. The
	// icon size and pad_y below repeat the 26 and the 10, so they must change together.
	const float heading_height = LayoutScale(26.0f) + 2.0f * LayoutScale(10.0f) + LayoutScale(2.0f);
	*out_content_pos = ImVec2(0.0f, heading_height);
	*out_content_size =
		ImVec2(display.x, display.y - heading_height - LayoutScale(ImGuiFullscreen::LAYOUT_FOOTER_HEIGHT));

	if (ImGuiFullscreen::BeginFullscreenWindow(ImVec2(0.0f, 0.0f), ImVec2(display.x, heading_height),
			"landing_heading", ImGuiFullscreen::Palette::Accent, 0.0f, ImVec2(0.0f, 0.0f)))
	{
		const ImGuiFullscreen::FontPair& font = ImGuiFullscreen::TitleFont;
		ImGui::PushStyleColor(ImGuiCol_Text, ImGuiFullscreen::Palette::AccentText);
		ImDrawList* const dl = ImGui::GetWindowDrawList();
		// Read after the push above, so it is the accent text colour and not the window's.
		const ImU32 text_colour = ImGui::GetColorU32(ImGuiCol_Text);
		const ImU32 shadow = IM_COL32(0, 0, 0, 64);

		const float pad_x = LayoutScale(15.0f);
		const float pad_y = LayoutScale(10.0f);
		const float icon = LayoutScale(26.0f);
		// Without the icon only the picture is missing: the name still starts at 15 + 26 + 15 = 56
		// layout units, so nothing moves.
		if (GSTexture* app_icon = ImGuiFullscreen::GetCachedTexture("icons/AppIconLarge.png"))
		{
			dl->AddImage(ImGuiFullscreen::GetTextureHandle(app_icon), ImVec2(pad_x, pad_y),
				ImVec2(pad_x + icon, pad_y + icon), ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f), IM_COL32(255, 255, 255, 255));
		}
		ImGuiFullscreen::RenderShadowedTextClipped(
			dl, font, ImVec2(pad_x + icon + pad_x, pad_y), text_colour, "KORVU", nullptr, 0.0f, nullptr, shadow);

		const std::time_t now = Now();
		std::tm local = {};
		// localtime_r fills the caller's own struct, where localtime would share one static buffer
		// with other threads.
		localtime_r(&now, &local);
		char time_text[256];
		// strftime returns 0 when the text does not fit, and the buffer's content is then
		// unspecified, so it is made an empty string before it is measured and drawn.
		if (std::strftime(time_text, sizeof(time_text), "%X", &local) == 0)
			time_text[0] = '\0';
		// Measured in the face and size it is drawn in, so that it ends the margin from the right edge.
		const float time_x = display.x - pad_x - ImGuiFullscreenText::Measure(font, FLT_MAX, 0.0f, time_text).x;
		ImGuiFullscreen::RenderShadowedTextClipped(
			dl, font, ImVec2(time_x, pad_y), text_colour, time_text, nullptr, 0.0f, nullptr, shadow);

		// The logged-in achievements user: the name left of the clock, the avatar left of the name.
		if (Achievements::IsActive())
		{
			// Held to the end of the block, because `user` is a bare pointer that is still
			// measured and drawn below.
			const auto lock = Achievements::GetLock();
			// Null when nobody is logged in; the heading then shows just the name and the clock.
			if (const char* const user = Achievements::GetLoggedInUserName())
			{
				const float name_x = time_x - pad_x - ImGuiFullscreenText::Measure(font, FLT_MAX, 0.0f, user).x;
				ImGuiFullscreen::RenderShadowedTextClipped(
					dl, font, ImVec2(name_x, pad_y), text_colour, user, nullptr, 0.0f, nullptr, shadow);

				const std::string avatar_path = Achievements::GetLoggedInUserBadgePath();
				if (!avatar_path.empty())
				{
					// The square ends one margin left of the name. At scale 1 with name_x at 1000
					// it spans 959 to 985.
					const ImRect avatar(ImVec2(name_x - pad_x - icon, pad_y), ImVec2(name_x - pad_x, pad_y + icon));
					// Null while the picture is not available yet. It is asked for again next
					// frame, and as the name is already placed, nothing jumps when the avatar
					// appears.
					if (GSTexture* const avatar_texture = ImGuiFullscreen::GetCachedTextureAsync(avatar_path))
					{
						dl->AddImage(ImGuiFullscreen::GetTextureHandle(avatar_texture), avatar.Min, avatar.Max,
							ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f), IM_COL32(255, 255, 255, 255));
					}
				}
			}
		}
		ImGui::PopStyleColor();
	}
	ImGuiFullscreen::EndFullscreenWindow();
}

// Draws the landing screen and handles its input in one pass. A click only writes main_window;
// DrawMainWindow has already chosen this frame's window, so the new one appears on the next frame.
void FullscreenUI::DrawLandingWindow()
{
	ImVec2 pos;
	ImVec2 size;
	BeginLandingFrame(&pos, &size);

	// Set when the Exit item has switched the window, so that the close test below does not handle
	// the same frame's input a second time.
	bool exit_pressed = false;
	// The last argument is the number of items submitted below and has to follow when one is added
	// or removed.
	if (ImGuiFullscreen::BeginHorizontalMenu("landing_window", pos, size, 4))
	{
		ImGuiFullscreen::ResetFocusHere();
		if (ImGuiFullscreen::HorizontalMenuItem("fullscreenui/media-cdrom.svg", Tr("Game List"),
				Tr("Launch a game from images scanned from your game directories.")))
		{
			SwitchToGameList();
		}
		if (ImGuiFullscreen::HorizontalMenuItem("fullscreenui/start-game.svg", Tr("Start Game"),
				Tr("Launch a game from a file, disc, or starts the console without any disc inserted.")))
		{
			State().windows.main_window = MainWindowType::StartGame;
			QueueWindowChange();
		}
		if (ImGuiFullscreen::HorizontalMenuItem("fullscreenui/applications-system.svg", Tr("Settings"),
				Tr("Changes settings for the application.")))
		{
			SwitchToSettings();
		}
		if (ImGuiFullscreen::HorizontalMenuItem(
				"fullscreenui/exit.svg", Tr("Exit"), Tr("Return to desktop mode, or exit the application.")))
		{
			State().windows.main_window = MainWindowType::Exit;
			QueueWindowChange();
			exit_pressed = true;
		}
	}
	ImGuiFullscreen::EndHorizontalMenu();
	EndLandingFrame();

	// While a dialog or another window lies on top, the close button belongs to that window and
	// must not also leave the landing screen.
	if (!exit_pressed && !IsModalOpen() && ImGuiFullscreen::WantsToCloseMenu())
	{
		State().windows.main_window = MainWindowType::Exit;
		QueueWindowChange();
	}

	if (Pressed(ImGuiCompatKey::GamepadBack) || Pressed(ImGuiCompatKey::F1))
		OpenAboutWindow();
	// Chained with else: if both keys go down in one frame, the game list wins and the display
	// mode stays as it is.
	if (Pressed(ImGuiCompatKey::GamepadFaceUp) || Pressed(ImGuiCompatKey::Space))
		SwitchToGameList();
	else if (Pressed(ImGuiCompatKey::GamepadFaceLeft) || Pressed(ImGuiCompatKey::F11))
		DoToggleFullscreen();

	if (ImGuiFullscreen::IsGamepadInputSource())
	{
		const auto& icons = ImGuiFullscreen::GetControllerButtonIcons();
		const GamepadGlyphs g = GetGamepadGlyphs();
		ImGuiFullscreen::SetFullscreenFooterHints({{icons[7], Tr("About")}, {icons[4], Tr("Navigate")},
			{g.north, Tr("Game List")}, {g.west, Tr("Toggle Fullscreen")}, {g.confirm, Tr("Select")},
			{g.cancel, Tr("Exit")}});
	}
	else
	{
		ImGuiFullscreen::SetFullscreenFooterHints({{"\u2460", Tr("About")}, {"\u246A", Tr("Toggle Fullscreen")},
			{"\u23F4\u23F6", Tr("Navigate")}, {"\u243A", Tr("Game List")}, {"\u242E", Tr("Select")},
			{"\u242F", Tr("Exit")}});
	}
}

// Built like the landing screen, but closing it leads back to landing, not to the exit screen.
void FullscreenUI::DrawStartGameWindow()
{
	ImVec2 pos;
	ImVec2 size;
	BeginLandingFrame(&pos, &size);

	bool back_pressed = false;
	if (ImGuiFullscreen::BeginHorizontalMenu("start_game_window", pos, size, 4))
	{
		ImGuiFullscreen::ResetFocusHere();
		if (ImGuiFullscreen::HorizontalMenuItem("fullscreenui/start-file.svg", Tr("Start File"),
				Tr("Launch a game by selecting a file/disc image.")))
		{
			DoStartFile();
		}
		if (ImGuiFullscreen::HorizontalMenuItem("fullscreenui/drive-cdrom.svg", Tr("Start Disc"),
				Tr("Start a game from a disc in your PC's DVD drive.")))
		{
			DoStartDisc();
		}
		if (ImGuiFullscreen::HorizontalMenuItem("fullscreenui/start-bios.svg", Tr("Start BIOS"),
				Tr("Start the console without any disc inserted.")))
		{
			DoStartBIOS();
			// The BIOS needs no file or disc to be picked, so the menu is put away at once. The
			// file and disc items above leave main_window alone here, and OnVMStarted sets the
			// same None when a VM starts.
			State().windows.main_window = MainWindowType::None;
		}
		if (ImGuiFullscreen::HorizontalMenuItem(
				"fullscreenui/back-icon.svg", Tr("Back"), Tr("Return to the previous menu.")))
		{
			State().windows.main_window = MainWindowType::Landing;
			QueueWindowChange();
			// Plays the part of exit_pressed in DrawLandingWindow: the Back item has already made
			// the switch, so the close test is skipped.
			back_pressed = true;
		}
	}
	ImGuiFullscreen::EndHorizontalMenu();
	EndLandingFrame();

	if (!back_pressed && !IsModalOpen() && ImGuiFullscreen::WantsToCloseMenu())
	{
		State().windows.main_window = MainWindowType::Landing;
		QueueWindowChange();
	}

	if (Pressed(ImGuiCompatKey::GamepadFaceLeft) || Pressed(ImGuiCompatKey::F1))
		OpenStateList(true);

	if (ImGuiFullscreen::IsGamepadInputSource())
	{
		const auto& icons = ImGuiFullscreen::GetControllerButtonIcons();
		const GamepadGlyphs g = GetGamepadGlyphs();
		ImGuiFullscreen::SetFullscreenFooterHints({{icons[4], Tr("Navigate")}, {g.west, Tr("Load Global State")},
			{g.confirm, Tr("Select")}, {g.cancel, Tr("Back")}});
	}
	else
	{
		ImGuiFullscreen::SetFullscreenFooterHints({{"\u23F4\u23F6", Tr("Navigate")}, {"\u2460", Tr("Load Global State")},
			{"\u242E", Tr("Select")}, {"\u242F", Tr("Back")}});
	}
}

void FullscreenUI::DrawExitWindow()
{
	ImVec2 pos;
	ImVec2 size;
	BeginLandingFrame(&pos, &size);

	// Without a desktop interface the third item is left out, and the item count passed below
	// drops from 3 to 2 with it.
	const bool has_desktop = !Host::HasNoDesktopInterface();
	if (ImGuiFullscreen::BeginHorizontalMenu("exit_window", pos, size, has_desktop ? 3 : 2))
	{
		ImGuiFullscreen::ResetFocusHere();
		// The close button counts as choosing Back. The item stands first in the condition, so it
		// is submitted each frame; swapped round, a close press would skip drawing it.
		if (ImGuiFullscreen::HorizontalMenuItem(
				"fullscreenui/back-icon.svg", Tr("Back"), Tr("Return to the previous menu.")) ||
			ImGuiFullscreen::WantsToCloseMenu())
		{
			State().windows.main_window = MainWindowType::Landing;
			QueueWindowChange();
		}
		if (ImGuiFullscreen::HorizontalMenuItem("fullscreenui/exit.svg", Tr("Exit KORVU"),
				Tr("Completely exits the application, returning you to your desktop.")))
		{
			DoRequestExit();
		}
		// has_desktop is tested first, so the item is not even submitted when there is no desktop
		// to return to.
		if (has_desktop && ImGuiFullscreen::HorizontalMenuItem("fullscreenui/desktop-mode.svg", Tr("Desktop Mode"),
							   Tr("Exits Big Picture mode, returning to the desktop interface.")))
		{
			DoDesktopMode();
		}
	}
	ImGuiFullscreen::EndHorizontalMenu();
	EndLandingFrame();

	if (ImGuiFullscreen::IsGamepadInputSource())
	{
		const auto& icons = ImGuiFullscreen::GetControllerButtonIcons();
		const GamepadGlyphs g = GetGamepadGlyphs();
		ImGuiFullscreen::SetFullscreenFooterHints(
			{{icons[4], Tr("Navigate")}, {g.confirm, Tr("Select")}, {g.cancel, Tr("Back")}});
	}
	else
	{
		ImGuiFullscreen::SetFullscreenFooterHints(
			{{"\u23F4\u23F6", Tr("Navigate")}, {"\u242E", Tr("Select")}, {"\u242F", Tr("Back")}});
	}
}

std::time_t FullscreenUI::GetHeadingTime()
{
	return Now();
}
