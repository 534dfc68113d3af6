// The full-screen menus' spine: the state the windows share, the UI's start and end beside the ImGui
// layer, the VM's events turned into window changes, the main window's state machine and one frame
// of the UI.

#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/FullscreenUICoverDownloader.h"
#include "core/FullscreenUI/FullscreenUIHddCreate.h"
#include "core/FullscreenUI/FullscreenUISaveStates.h"
#include "core/Achievements/Achievements.h"
#include "core/FullscreenUI/FullscreenUIAchievementsLogin.h"
#include "core/FullscreenUI/GameList.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/SettingsInterface.h"
#include "core/Config.h"
#include "core/GS/MTGS.h"
#include "core/Host.h"
#include "core/HostHooks.h"
#include "core/ImGui/ImGuiCompatInput.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/SaveStateSelectorUI.h"
#include "core/VM/VMHotkeys.h"
#include "core/VM/VMManager.h"

#include <fmt/format.h>

#include <cmath>
#include <utility>

namespace FullscreenUI
{
	// The one state object, built on the first call. Its plain fields have no lock and are changed
	// on the GS thread; `ready` is atomic because the CPU-thread handlers below test it too.
	FullscreenUIState& State()
	{
		static FullscreenUIState state;
		return state;
	}
} // namespace FullscreenUI

namespace
{
	using namespace FullscreenUI;

	// Filled by Initialize and emptied by Shutdown. The descriptors are not owned here.
	std::vector<const HotkeyInfo*> s_hotkey_list;
	// The background path the previous frames saw; a change reloads the image.
	std::string s_last_background_setting;

	// Runs on the GS thread, from Initialize or from the task GameChanged queues.
	void UpdateGameDetails(std::string path, std::string serial, std::string title, uint32_t disc_crc, uint32_t crc)
	{
		// Formatted before `serial` is moved away below. The CRC is padded to eight digits:
		// 0x12ABCD appears as 0012ABCD. Without a serial there is no subtitle at all, not a lone
		// CRC.
		if (!serial.empty())
			State().game.subtitle = fmt::format("{} / {:08X}", serial, crc);
		else
			State().game.subtitle.clear();
		State().game.title = std::move(title);
		State().game.serial = std::move(serial);
		State().game.path = std::move(path);
		State().game.disc_crc = disc_crc;
	}

	// The images are drawn from SVG at the present layout scale, so they are made again by
	// ReloadResources when the scale may have changed. Assigning a new texture lets go of the old
	// one.
	bool LoadResources()
	{
		State().images.app_banner = ImGuiFullscreen::LoadSvgTexture("icons/AppBanner.svg", ImGuiFullscreen::LayoutScale(500.0f),
			ImGuiFullscreen::LayoutScale(76.0f), ImGuiFullscreen::SvgFitFit);
		for (size_t i = 0; i < State().images.star_textures.size(); i++)
		{
			State().images.star_textures[i] = ImGuiFullscreen::LoadSvgTexture(fmt::format("icons/star-{}.svg", i),
				ImGuiFullscreen::LayoutScale(64.0f), ImGuiFullscreen::LayoutScale(16.0f), ImGuiFullscreen::SvgFitFit);
		}
		return true;
	}

	// Both callers run this before ImGuiFullscreen::Shutdown, while the widget library that made
	// the textures is still up.
	void DestroyResources()
	{
		State().images.app_banner.reset();
		for (ImGuiFullscreen::TexturePtr& star : State().images.star_textures)
			star.reset();
		// The last holder gives each texture back to its device's pool.
		for (ImGuiFullscreen::TexturePtr& texture : State().images.textures_to_release)
			texture.reset();
	}

	// Has to run before LoadResources, whose image sizes come from LayoutScale; Initialize and
	// ReloadResources keep that order.
	void UpdateLayout()
	{
		ImGuiFullscreen::UpdateLayoutScale();
		ImGuiFullscreen::SetFontFace(ImGuiManager::GetStandardFont());
		ImGuiFullscreen::UpdateFontSizes();
	}

	// Starts the UI on first use and may be called again at will: once ready it returns true
	// without doing anything. The work is ordered as theme and layout, widget library, textures,
	// then the first window.
	bool Initialize()
	{
		if (State().ready.load(std::memory_order_acquire))
			return true;
		// A failed start is remembered, so callers that keep asking do not repeat it. Shutdown
		// clears the mark and so permits another try.
		if (State().windows.init_failed)
			return false;

		ImGuiFullscreen::ApplyTheme(Host::GetBaseStringSettingValue("UI", "FullscreenUITheme", "Dark"));
		UpdateLayout();
		FullscreenUI::ApplyLayoutSettingsFrom(nullptr);
		State().settings.prefer_english_titles = Host::GetBaseBoolSettingValue("UI", "PreferEnglishGameList", false);

		if (!ImGuiFullscreen::Initialize("fullscreenui/placeholder.png"))
		{
			DestroyResources();
			ImGuiFullscreen::Shutdown(true);
			State().windows.init_failed = true;
			return false;
		}

		LoadResources();
		// Published only after the textures exist. From here on the CPU-thread handlers pass their
		// `ready` test and begin to queue work; the release pairs with their acquire loads.
		State().ready.store(true, std::memory_order_release);
		s_hotkey_list = VMHotkeys::GetHotkeyList();
		MTGS::SetRunIdle(true);
		FullscreenUI::LoadCustomBackground();

		// The UI can start in the middle of a game. GameChanged drops its news while the UI is not
		// ready, so the running game's details are fetched here.
		if (VMManager::HasValidVM())
		{
			UpdateGameDetails(VMManager::GetDiscPath(), VMManager::GetDiscSerial(),
				VMManager::GetTitle(State().settings.prefer_english_titles), VMManager::GetDiscCRC(), VMManager::GetCurrentCRC());
		}
		else if (State().windows.main_window == MainWindowType::None)
		{
			// Reached only when no window is chosen. After a Shutdown that kept the state,
			// main_window may still name a page, and that page is shown again.
			FullscreenUI::ReturnToMainWindow();
		}

		ImGuiFullscreen::ForceKeyNavEnabled();
		return true;
	}

	bool IsInitialized()
	{
		return State().ready.load(std::memory_order_acquire);
	}

	// With `clear_state` false only the resources go: the open window, the game's details and the
	// lists stay for the next Initialize. With true the UI starts from nothing next time.
	void Shutdown(bool clear_state)
	{
		if (clear_state)
		{
			// Work started from the windows is ended before the state is emptied.
			FullscreenUI::CancelAllHddOperations();
			FullscreenUI::CloseStateList();
			FullscreenUI::StopCoverDownloader(true);
			FullscreenUI::ClearGameListWindowState();
			FullscreenUI::ClearPatchesAndCheatsList();
			State().settings.game_list_directories.clear();
			State().game.title.clear();
			State().game.subtitle.clear();
			State().game.serial.clear();
			State().game.path.clear();
			State().game.disc_crc = 0;
			State().windows.main_window = MainWindowType::None;
			State().windows.pause_submenu = PauseSubMenu::None;
			State().windows.menu_opened_in_game = false;
			State().windows.vm_paused_before_menu = false;
			State().windows.about_window_open = false;
			FullscreenUI::CloseAchievementsLoginWindow();
		}

		// Done in both cases, as a capture cannot outlive the UI; a binding it has finished is
		// still written.
		FullscreenUI::CancelInputBinding();
		s_hotkey_list.clear();
		State().images.custom_background.reset();
		State().images.custom_background_path.clear();
		State().images.custom_background_ready = false;
		DestroyResources();
		ImGuiFullscreen::Shutdown(clear_state);
		// Tasks already queued for the GS thread test this flag again when they run, so they leave
		// a UI that has ended alone.
		State().ready.store(false, std::memory_order_release);
		State().windows.init_failed = false;
	}

	void ReloadResources()
	{
		UpdateLayout();
		if (State().ready.load(std::memory_order_acquire))
			LoadResources();
	}

	// Writes the open game's settings; the caller makes sure that game_settings is set. An empty
	// store is expressed by having no file, so a file left from earlier is deleted. A failure is
	// shown in a dialog and not returned.
	void SaveGameSettings()
	{
		Error error;
		State().settings.game_settings->RemoveEmptySections();
		if (State().settings.game_settings->IsEmpty())
		{
			const std::string& path = State().settings.game_settings->GetFileName();
			// Settings that were never saved have no file, so the existence test keeps that case
			// from being reported as a failed deletion.
			if (FileSystem::FileExists(path) && !FileSystem::DeleteFile(path, &error))
			{
				ImGuiFullscreen::OpenInfoMessageDialog(TrString("Error"),
					fmt::format(fmt::runtime(Tr("An error occurred while deleting empty game settings:\n{}")),
						error.GetDescription()),
					{}, "\xef\x8b\x93 Close");
			}
		}
		else if (!State().settings.game_settings->Save(&error))
		{
			ImGuiFullscreen::OpenInfoMessageDialog(TrString("Error"),
				fmt::format(fmt::runtime(Tr("An error occurred while saving game settings:\n{}")), error.GetDescription()),
				{}, "\xef\x8b\x93 Close");
		}

		// Comes after the save or deletion, so that the reload finds the new state on disk. It is
		// queued because the VM belongs to the CPU thread.
		if (VMManager::HasValidVM())
			Host::RunOnCPUThread([]() { VMManager::ReloadGameSettings(); });
	}

	// The window is picked once per call. If drawing it changes main_window, the new one is drawn
	// next frame, so two main windows do not share a frame.
	void DrawMainWindow()
	{
		switch (State().windows.main_window)
		{
			case MainWindowType::Landing:
				FullscreenUI::DrawLandingWindow();
				break;
			case MainWindowType::StartGame:
				FullscreenUI::DrawStartGameWindow();
				break;
			case MainWindowType::Exit:
				FullscreenUI::DrawExitWindow();
				break;
			case MainWindowType::GameList:
				FullscreenUI::DrawGameListWindow();
				break;
			case MainWindowType::GameListSettings:
				FullscreenUI::DrawGameListSettingsWindow();
				break;
			case MainWindowType::Settings:
				FullscreenUI::DrawSettingsWindow();
				break;
			case MainWindowType::PauseMenu:
				FullscreenUI::DrawPauseMenu();
				break;
			case MainWindowType::Achievements:
				Achievements::DrawAchievementsWindow();
				break;
			case MainWindowType::Leaderboards:
				Achievements::DrawLeaderboardsWindow();
				break;
			case MainWindowType::None:
				break;
		}
	}

	// One frame on the GS thread: reload a changed background, draw the picture, the main window
	// and whatever lies over it, then hand over the settings that changed meanwhile.
	void Render()
	{
		if (!State().ready.load(std::memory_order_acquire))
			return;

		// Compared each frame, so a path picked in the settings shows at once. The setting's text
		// is compared, not the file: a picture replaced under the same name is not noticed here.
		std::string background = Host::GetBaseStringSettingValue("UI", "FSUIBackgroundPath", "");
		if (background != s_last_background_setting)
		{
			s_last_background_setting = std::move(background);
			FullscreenUI::LoadCustomBackground();
		}

		// Emptied before anything new is drawn, so a texture parked here while the last frame was
		// built outlived that frame's drawing.
		State().images.textures_to_release.clear();

		ImGuiFullscreen::UploadAsyncTextures();
		ImGuiFullscreen::BeginLayout();

		// A range test on the enum's values: its order decides which pages get the picture, so
		// moving or inserting a MainWindowType can change that. With a VM the picture is left out,
		// even on the settings page.
		const uint32_t window = static_cast<uint32_t>(State().windows.main_window);
		const bool background_drawn = window >= static_cast<uint32_t>(MainWindowType::Landing) &&
									  window <= static_cast<uint32_t>(MainWindowType::Settings) &&
									  !VMManager::HasValidVM() && State().images.custom_background_ready && State().images.custom_background;
		// Taken before DrawCustomBackground sets the alpha to zero; putting it back below keeps
		// the transparency from leaking into frames without a picture.
		const ImVec4 saved_window_colour = ImGuiFullscreen::Palette::Window;
		if (background_drawn)
			FullscreenUI::DrawCustomBackground();

		// The game's indicators sit over the picture, under any window of the menus.
		if (State().windows.main_window == MainWindowType::None && VMManager::HasValidVM())
			Achievements::DrawIndicatorOverlays();
		DrawMainWindow();

		// These come after the main window, so they lie on top of it, and later ones on top of
		// earlier ones.
		if (State().windows.state_list_open)
		{
			if (State().state_list.resume)
				FullscreenUI::DrawResumeStatePrompt();
			else
				FullscreenUI::DrawStateListWindow();
		}
		if (State().windows.about_window_open)
			FullscreenUI::DrawAboutWindow();
		if (State().windows.cover_downloader_open)
			FullscreenUI::DrawCoverDownloaderWindow();
		if (FullscreenUI::IsAchievementsLoginWindowShown())
			FullscreenUI::DrawAchievementsLoginWindow();
		if (State().windows.input_binding_open)
			FullscreenUI::DrawInputBindingWindow();

		ImGuiFullscreen::EndLayout();

		// Applied after the layout has ended, so several changes made in one frame cost a single
		// ApplySettings. The work itself runs on the CPU thread.
		if (State().settings.dirty)
		{
			Host::RunOnCPUThread([]() { VMManager::ApplySettings(); });
			State().settings.dirty = false;
		}
		if (State().settings.game_dirty)
		{
			// The flag can still be set when the store is already gone, and SaveGameSettings uses
			// the pointer without a test.
			if (State().settings.game_settings)
				SaveGameSettings();
			State().settings.game_dirty = false;
		}

		if (background_drawn)
			ImGuiFullscreen::Palette::Window = saved_window_colour;

		// Comes last, when each window drawn in this frame has had its chance to test
		// WantsToCloseMenu.
		ImGuiFullscreen::ResetCloseMenuIfNeeded();
	}

	// Tells whether the UI shows anything. Unlike IsModalOpen it also counts the main window, and
	// it is false while the UI is not ready.
	bool HasActiveWindow()
	{
		if (!State().ready.load(std::memory_order_acquire))
			return false;
		return State().windows.main_window != MainWindowType::None || State().windows.state_list_open || State().windows.about_window_open ||
			   State().windows.cover_downloader_open || State().windows.achievements_login_open || State().windows.input_binding_open ||
			   ImGuiFullscreen::IsChoiceDialogOpen() || ImGuiFullscreen::IsFileSelectorOpen();
	}

	// --- CPU-thread events ----------------------------------------------------------------------

	void CheckForConfigChanges(const KorvuConfig& old_config)
	{
		if (!State().ready.load(std::memory_order_acquire))
			return;

		// Queued because the theme and the textures belong to the GS thread. The task captures
		// nothing and reads the settings when it runs.
		MTGS::RunOnGSThread([]() {
			ImGuiFullscreen::ApplyTheme(Host::GetBaseStringSettingValue("UI", "FullscreenUITheme", "Dark"));
			FullscreenUI::LoadCustomBackground();
		});

		// Only the step from enabled to disabled matters: the two achievements windows would be
		// left open without their data.
		if (old_config.Achievements.Enabled && !EmuConfig.Achievements.Enabled)
		{
			MTGS::RunOnGSThread([]() {
				if (State().windows.main_window != MainWindowType::Achievements && State().windows.main_window != MainWindowType::Leaderboards)
					return;
				// A window reached from the pause menu goes back there, and the game stays paused;
				// otherwise the UI falls back to its main window.
				if (VMManager::HasValidVM() && State().windows.menu_opened_in_game)
				{
					State().windows.main_window = MainWindowType::PauseMenu;
					QueueWindowChange();
				}
				else
				{
					FullscreenUI::ReturnToMainWindow();
				}
			});
			// The CPU thread waits until the GS thread has done the switch, so no achievements
			// window is still being drawn when the caller goes on.
			MTGS::WaitGS(false);
		}

		// With the confirm swap on "auto" the button follows the BIOS region, so another BIOS can
		// change it.
		if (old_config.GetBiosPath() != EmuConfig.GetBiosPath())
			MTGS::RunOnGSThread([]() { FullscreenUI::ApplyLayoutSettingsFrom(nullptr); });
	}

	void OnVMStarted()
	{
		if (!State().ready.load(std::memory_order_acquire))
			return;
		MTGS::RunOnGSThread([]() {
			// Tested again on the GS thread: the UI may have been shut down between queuing and
			// running. The handlers below do the same.
			if (!State().ready.load(std::memory_order_acquire))
				return;
			State().windows.main_window = MainWindowType::None;
			QueueWindowChange();
		});
	}

	void OnVMDestroyed()
	{
		if (!State().ready.load(std::memory_order_acquire))
			return;
		MTGS::RunOnGSThread([]() {
			if (!State().ready.load(std::memory_order_acquire))
				return;
			// The menu flags describe the VM that has gone; left set, they would mislead the next
			// game's pause menu.
			State().windows.menu_opened_in_game = false;
			State().windows.vm_paused_before_menu = false;
			State().windows.pause_submenu = PauseSubMenu::None;
			FullscreenUI::ReturnToMainWindow();
		});
	}

	void OnVMResumed()
	{
		if (!State().ready.load(std::memory_order_acquire))
			return;
		MTGS::RunOnGSThread([]() {
			if (!State().ready.load(std::memory_order_acquire))
				return;
			// Resuming puts away just these four windows, which can be open over a paused game.
			// The others stay as they are.
			switch (State().windows.main_window)
			{
				case MainWindowType::Settings:
				case MainWindowType::PauseMenu:
				case MainWindowType::Achievements:
				case MainWindowType::Leaderboards:
					State().windows.main_window = MainWindowType::None;
					State().windows.pause_submenu = PauseSubMenu::None;
					State().windows.menu_opened_in_game = false;
					QueueWindowChange();
					break;
				default:
					break;
			}
		});
	}

	void GameChanged(std::string path, std::string serial, std::string title, uint32_t disc_crc, uint32_t crc)
	{
		if (!State().ready.load(std::memory_order_acquire))
			return;
		// The strings are moved into the task, as the caller's frame is gone when it runs.
		// `mutable` lets the task move them on; without it they would be const and copied.
		MTGS::RunOnGSThread([path = std::move(path), serial = std::move(serial), title = std::move(title), disc_crc,
								crc]() mutable {
			if (!State().ready.load(std::memory_order_acquire))
				return;
			UpdateGameDetails(std::move(path), std::move(serial), std::move(title), disc_crc, crc);
		});
	}

	// Runs on the CPU thread and leaves the window change to the GS thread. It does nothing
	// without a VM.
	void OpenPauseMenu()
	{
		if (!VMManager::HasValidVM())
			return;

		// The first press only dismisses the save-state selector.
		if (SaveStateSelectorUI::IsOpen())
		{
			SaveStateSelectorUI::Close();
			return;
		}

		MTGS::RunOnGSThread([]() {
			// Starts the UI if it is not up yet. An open window wins, so pressing the key again
			// does not stack a pause menu over it.
			if (!ImGuiManager::InitializeFullscreenUI() || State().windows.main_window != MainWindowType::None)
				return;

			// Remembered for ClosePauseMenu: a game the user had paused before opening the menu
			// stays paused when it closes. It must be read before the pause below is queued.
			State().windows.vm_paused_before_menu = VMManager::GetState() == VMState::Paused;
			// With PauseOnMenu off the game runs on behind the menu, and ClosePauseMenu then finds
			// nothing to resume.
			if (Host::GetBoolSettingValue("UI", "PauseOnMenu", true) && !State().windows.vm_paused_before_menu)
				Host::RunOnCPUThread([]() { VMManager::SetPaused(true); });

			State().windows.menu_opened_in_game = true;
			ImGuiFullscreen::ForceKeyNavEnabled();
			State().windows.main_window = MainWindowType::PauseMenu;
			State().windows.pause_submenu = PauseSubMenu::None;
			QueueWindowChange();
		});
	}

	// Filled by position, so the order must be that of the members of Hooks. Entries of the same
	// signature, such as OnVMStarted and OnVMDestroyed, could be swapped without a compile error.
	constexpr FullscreenUI::Hooks s_hooks = {
		&Initialize,
		&IsInitialized,
		&HasActiveWindow,
		&Shutdown,
		&Render,
		&ReloadResources,
		&FullscreenUI::ApplyLayoutSettingsFrom,
		&CheckForConfigChanges,
		&OnVMStarted,
		&OnVMDestroyed,
		&OnVMResumed,
		&GameChanged,
		&OpenPauseMenu,
		&FullscreenUI::DoOpenAchievementsWindow,
		&FullscreenUI::DoOpenLeaderboardsWindow,
		&FullscreenUI::IsAchievementsWindowOpen,
		&FullscreenUI::IsLeaderboardsWindowOpen,
		&FullscreenUI::ReturnToMainWindow,
		&FullscreenUI::ReturnToPreviousWindow,
	};
} // namespace

const char* FullscreenUI::Tr(const char* text)
{
	return Host::TranslateToCString(TR_CONTEXT, text);
}

std::string FullscreenUI::TrString(const char* text)
{
	return Host::TranslateToString(TR_CONTEXT, text);
}

void FullscreenUI::InstallHooks()
{
	// Only the address is passed; s_hooks has static storage, so it stays valid for the whole run.
	FullscreenUI::SetHooks(&s_hooks);
	FullscreenUI::Internal::InstallSaveStateHooks();
	SaveStateSelectorUI::Internal::InstallHooks();
	GameList::InstallHooks();
}

// The landing screens ask this before they act on the close button, so one press does not close a
// dialog and the page under it.
bool FullscreenUI::IsModalOpen()
{
	return State().windows.state_list_open || State().windows.about_window_open || State().windows.cover_downloader_open || State().windows.achievements_login_open ||
		   State().windows.input_binding_open || ImGuiFullscreen::IsChoiceDialogOpen() || ImGuiFullscreen::IsFileSelectorOpen();
}

// Belongs after a change of main_window, so that the focus is set anew and does not stay on an
// item of the old window.
void FullscreenUI::QueueWindowChange()
{
	ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetKind::WindowChanged);
}

// --- Main-window changes ------------------------------------------------------------------------------

void FullscreenUI::ClosePauseMenu()
{
	// Does nothing without a VM, which is why ReturnToMainWindow can call it in any case.
	if (!State().ready.load(std::memory_order_acquire) || !VMManager::HasValidVM())
		return;

	// Resumes only what the menu itself paused. If the game was paused beforehand,
	// vm_paused_before_menu is true and it stays paused.
	if (VMManager::GetState() == VMState::Paused && !State().windows.vm_paused_before_menu)
		Host::RunOnCPUThread([]() { VMManager::SetPaused(false); });

	State().windows.main_window = MainWindowType::None;
	State().windows.pause_submenu = PauseSubMenu::None;
	State().windows.menu_opened_in_game = false;
	QueueWindowChange();
}

// Chooses the resting window: none while a VM exists, so the game is visible, else the game list
// or the landing page, as the base settings say.
void FullscreenUI::ReturnToMainWindow()
{
	ClosePauseMenu();
	if (VMManager::HasValidVM())
	{
		State().windows.main_window = MainWindowType::None;
		return;
	}

	if (Host::GetBaseBoolSettingValue("UI", "FullscreenUIDefaultToGameList", false))
	{
		SwitchToGameList();
		return;
	}

	State().windows.main_window = MainWindowType::Landing;
	QueueWindowChange();
}

// One step back: from a window opened out of the pause menu to that menu, otherwise to the main
// window. It relies on menu_opened_in_game, which OpenPauseMenu sets.
void FullscreenUI::ReturnToPreviousWindow()
{
	if (VMManager::HasValidVM() && State().windows.menu_opened_in_game)
	{
		State().windows.main_window = MainWindowType::PauseMenu;
		QueueWindowChange();
		return;
	}
	ReturnToMainWindow();
}

void FullscreenUI::SwitchToLanding()
{
	State().windows.main_window = MainWindowType::Landing;
	QueueWindowChange();
}

void FullscreenUI::SwitchToGameList()
{
	State().windows.main_window = MainWindowType::GameList;
	State().game_list.view = Host::GetBaseIntSettingValue("UI", "DefaultFullscreenUIGameView", 0);
	{
		// The block keeps the lock only for the reading of the base layer's directories.
		auto lock = Host::GetSettingsLock();
		PopulateGameListDirectoryCache(Host::Internal::GetBaseSettingsLayer());
	}
	QueueWindowChange();
}

void FullscreenUI::OpenAboutWindow()
{
	State().windows.about_window_open = true;
}

// Only marks the store; Render does the saving or applying at the end of the frame. The open
// game's store sets game_dirty, and everything else, null included, counts as the shared settings.
void FullscreenUI::SetSettingsChanged(SettingsInterface* si)
{
	if (si && si == State().settings.game_settings.get())
		State().settings.game_dirty = true;
	else
		State().settings.dirty = true;
}

// --- SVG images -------------------------------------------------------------------------------------

namespace
{
	// The image may fill only the top left part of its texture, so just that part is shown: 64x16
	// in a 128x32 texture gives (0.5, 0.5). `size` must therefore be the size the SVG was made
	// for. The placeholder is an ordinary picture and is shown whole.
	ImVec2 SvgUV(GSTexture* texture, const ImVec2& size)
	{
		if (texture == ImGuiFullscreen::GetPlaceholderTexture().get())
			return ImVec2(1.0f, 1.0f);
		return ImVec2(size.x / static_cast<float>(ImGuiFullscreen::GetTextureWidth(texture)),
			size.y / static_cast<float>(ImGuiFullscreen::GetTextureHeight(texture)));
	}
} // namespace

void FullscreenUI::DrawSvgTexture(GSTexture* texture, const ImVec2& size)
{
	// With no texture no ImGui item is submitted, so the cursor does not move and what follows
	// takes the place.
	if (!texture)
		return;
	ImGui::Image(ImGuiFullscreen::GetTextureHandle(texture), size, ImVec2(0.0f, 0.0f), SvgUV(texture, size));
}

void FullscreenUI::DrawListSvgTexture(ImDrawList* draw_list, GSTexture* texture, const ImVec2& min, const ImVec2& max)
{
	// Draws straight into the list at fixed corners, so a missing texture leaves a gap and shifts
	// nothing.
	if (!texture)
		return;
	draw_list->AddImage(ImGuiFullscreen::GetTextureHandle(texture), min, max, ImVec2(0.0f, 0.0f),
		SvgUV(texture, ImVec2(max.x - min.x, max.y - min.y)), IM_COL32(255, 255, 255, 255));
}

// --- The kept hotkeys ----------------------------------------------------------------------------------

const std::vector<const HotkeyInfo*>& FullscreenUI::GetKeptHotkeyList()
{
	// A reference to the live list, which is empty before Initialize and after Shutdown; iterators
	// into it do not survive either.
	return s_hotkey_list;
}
