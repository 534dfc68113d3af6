// Two popups of the full-screen menus: the prompt that offers a game's resume state when the game
// list launches it, and the About window with the program's version and its web pages.

#include "core/FullscreenUI/FullscreenUISaveStates.h"
#include "core/FullscreenUI/FullscreenUIInternal.h"

#include "common/FileSystem.h"
#include "core/Host.h"
#include "core/HostHooks.h"
#include "core/ImGui/ImGuiFullscreenText.h"

#include <fmt/format.h>

namespace
{
	using namespace FullscreenUI;

	// One button of the About window. PromptButton translates the label and puts the glyph before
	// it, while the URL goes unchanged to ExitFullscreenAndOpenURL.
	struct AboutLink
	{
		const char* label;
		const char* glyph;
		const char* url;
	};

	// The program's own pages, in the About window's button order; the host's URL opener is asked
	// for them.
	const std::vector<AboutLink> s_about_links = {
		{"Website", "\xef\x82\xac", "https://gsrunner.invalid/"}, // U+F0AC
		{"Support Forums", "\xef\x9d\x96", "https://gsrunner.invalid/forums"}, // U+F756
		{"Source Repository", "\xef\x86\x88", "https://gsrunner.invalid/source"}, // U+F188
		{"License", "\xef\x87\xaa", "https://gsrunner.invalid/license"}, // U+F1EA
	};

	constexpr const char* ICON_CLOSE = "\xef\x8b\x93"; // U+F2D3

	// Returns true in the frame the button is activated. The formatted caption is a temporary that
	// lives until the whole expression ends, so ActiveButton has a valid pointer for the length of
	// its call.
	bool PromptButton(const char* glyph, const char* text)
	{
		return Widgets().ActiveButton(fmt::format("{} {}", glyph, Tr(text)).c_str(), false, true, 26.0f,
			ImGuiFullscreen::TitleFont);
	}

	// Formats the line on the first call and keeps it in a function static, so the reference stays
	// valid from frame to frame.
	const std::string& VersionLine()
	{
		static const std::string s_version_line = fmt::format(fmt::runtime(Tr("Version: {}")), GSR_VERSION);
		return s_version_line;
	}

	// Opens the popup `name`, `width` by `height` in the middle of the display, and pushes the title
	// font and its window's corner rounding and padding; PopCentredPopupStyle takes them back.
	void OpenCentredPopup(const char* name, float width, float height, float rounding, float padding)
	{
		using ImGuiFullscreen::LayoutScale;

		const ImVec2 display_size = ImGui::GetIO().DisplaySize;
		ImGui::SetNextWindowSize(LayoutScale(width, height));
		// The pivot of 0.5, 0.5 places the window's centre, not its corner, on the middle of the
		// display.
		ImGui::SetNextWindowPos(ImVec2(display_size.x * 0.5f, display_size.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
		// Runs in each frame that draws the popup; ImGui keeps one that is already open. The name
		// has to match the one given to BeginPopupModal at the same level of the ID stack, or the
		// modal is not found open.
		ImGui::OpenPopup(name);

		ImGuiFullscreenText::PushFont(ImGuiFullscreen::TitleFont);
		ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LayoutScale(rounding));
		ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, LayoutScale(padding, padding));
	}

	// The counts must follow the pushes in OpenCentredPopup. Both callers run this outside the
	// modal's block, because the pushes happen whether or not BeginPopupModal returns true.
	void PopCentredPopupStyle()
	{
		ImGui::PopStyleVar(2);
		ImGuiFullscreenText::PopFont();
	}
} // namespace

void FullscreenUI::DrawResumeStatePrompt()
{
	using ImGuiFullscreen::LayoutScale;

	OpenCentredPopup("Load Resume State", 800.0f, 600.0f, 10.0f, 20.0f);

	bool is_open = true;
	if (ImGui::BeginPopupModal("Load Resume State", &is_open,
			ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar))
	{
		// Needs at least one entry, since front() on an empty vector is undefined;
		// OpenResumeStateForGame pushes one before it sets the resume flag. The reference is good
		// until CloseStateList empties the list.
		const StateListEntry& entry = State().state_list.entries.front();
		const std::string created = FormatLocalDateTime(entry.timestamp);
		ImGui::TextWrapped("%s",
			fmt::format(fmt::runtime(Tr("A resume save state created at {} was found.\n\nDo you want to load this save "
										"and continue?")),
				created)
				.c_str());

		GSTexture* const image =
			entry.preview_texture ? entry.preview_texture.get() : ImGuiFullscreen::GetPlaceholderTexture().get();
		const float image_height = LayoutScale(250.0f);
		if (image)
		{
			// Keeps the picture's proportions at a fixed height: a 640 by 480 screenshot shown 250
			// high becomes 250 * 640 / 480 = 333 wide.
			const float image_width = image_height * static_cast<float>(ImGuiFullscreen::GetTextureWidth(image)) /
									  static_cast<float>(ImGuiFullscreen::GetTextureHeight(image));
			const ImVec2 pos(ImGui::GetCursorScreenPos().x + (ImGui::GetContentRegionAvail().x - image_width) * 0.5f,
				ImGui::GetCursorScreenPos().y + LayoutScale(20.0f));
			ImGui::GetWindowDrawList()->AddImage(ImGuiFullscreen::GetTextureHandle(image), pos,
				ImVec2(pos.x + image_width, pos.y + image_height), ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f),
				IM_COL32(255, 255, 255, 255));
		}
		// AddImage does not move the cursor, so the space is stepped over by hand: 20 units above
		// the picture, its height, and 20 below. This happens without a picture too, which keeps
		// the buttons in place.
		ImGui::SetCursorPosY(ImGui::GetCursorPosY() + image_height + LayoutScale(40.0f));

		ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);

		if (PromptButton("\xef\x81\x8b", "Load State")) // U+F04B
		{
			// The game is started before the list is closed, because CloseStateList empties
			// game_path. The -1 is the slot value with which OpenResumeStateForGame looked the
			// state up.
			DoStartPath(State().state_list.game_path, -1);
			is_open = false;
		}

		if (PromptButton("\xef\x94\x9f", "Default Boot")) // U+F51F
		{
			DoStartPath(State().state_list.game_path);
			is_open = false;
		}

		if (PromptButton("\xef\x87\xb8", "Delete State")) // U+F1F8
		{
			// The game boots only once the file is gone. If the deletion fails, the prompt stays
			// open and the other choices remain.
			if (FileSystem::DeleteFile(State().state_list.entries.front().path.c_str()))
			{
				DoStartPath(State().state_list.game_path);
				is_open = false;
			}
			else
			{
				Widgets().ShowToast("\xef\x81\xb1", TrString("Failed to delete save state."), 10.0f);
			}
		}

		if (PromptButton(ICON_CLOSE, "Cancel") || ImGuiFullscreen::WantsToCloseMenu())
		{
			ImGui::CloseCurrentPopup();
			is_open = false;
		}

		ImGuiFullscreen::EndMenuButtons();
		ImGui::EndPopup();
	}

	PopCentredPopupStyle();

	// Closing waits until the popup has ended and its styles are popped, since CloseStateList
	// destroys the entry used above.
	if (is_open)
	{
		std::string footer;
		ImGuiFullscreen::GetStandardSelectionFooterText(footer, false);
		ImGuiFullscreen::SetFullscreenFooterText(footer);
	}
	else
	{
		CloseStateList();
	}
}

void FullscreenUI::DrawAboutWindow()
{
	using ImGuiFullscreen::LayoutScale;

	OpenCentredPopup("About gsrunner", 1000.0f, 600.0f, 8.0f, 30.0f);

	if (ImGui::BeginPopupModal("About gsrunner", &State().windows.about_window_open,
			ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize))
	{
		const float content_width = ImGui::GetContentRegionAvail().x;
		const ImVec2 banner_pos = ImGui::GetCursorScreenPos();
		const float banner_height = LayoutScale(76.0f);
		if (State().images.app_banner)
		{
			const ImRect rect = ImGuiFullscreen::CenterImageInRect(
				ImRect(banner_pos, ImVec2(banner_pos.x + content_width, banner_pos.y + banner_height)),
				LayoutScale(500.0f, 76.0f), false);
			DrawListSvgTexture(ImGui::GetWindowDrawList(), State().images.app_banner.get(), rect.Min, rect.Max);
		}
		// Drawing the banner leaves the cursor where it was. Its height is skipped even when no
		// banner is loaded, so the text below does not shift.
		ImGui::SetCursorPosY(ImGui::GetCursorPosY() + banner_height + LayoutScale(2.0f));

		const std::string& version = VersionLine();
		const float version_width = ImGui::CalcTextSize(version.c_str()).x;
		ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (content_width - version_width) * 0.5f);
		ImGui::TextUnformatted(version.c_str());
		ImGui::SetCursorPosY(ImGui::GetCursorPosY() + LayoutScale(12.0f));

		ImGui::TextWrapped("%s",
			Tr("gsrunner replays recorded GPU command streams of an emulated games console and runs the console's "
			   "own code beside them: interpreters and recompilers for its MIPS processors and a virtual machine that "
			   "keeps the hardware's state and system memory, so that games and their pictures can be played, studied "
			   "and saved again on a PC, with features the console never had."));
		ImGui::NewLine();
		ImGui::TextWrapped("%s",
			Tr("Every trademark shown by the games and recordings it plays belongs to its owner. gsrunner is an "
			   "independent program and is not affiliated with, or endorsed by, any console maker."));

		ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);
		for (const AboutLink& link : s_about_links)
		{
			if (PromptButton(link.glyph, link.label))
				ExitFullscreenAndOpenURL(link.url);
		}
		if (PromptButton(ICON_CLOSE, "Close") || ImGuiFullscreen::WantsToCloseMenu())
		{
			ImGui::CloseCurrentPopup();
			State().windows.about_window_open = false;
		}
		else
		{
			std::string footer;
			ImGuiFullscreen::GetStandardSelectionFooterText(footer, true);
			ImGuiFullscreen::SetFullscreenFooterText(footer);
		}
		// Reached on the closing path as well: CloseCurrentPopup does not replace the matching end
		// calls.
		ImGuiFullscreen::EndMenuButtons();
		ImGui::EndPopup();
	}

	PopCentredPopupStyle();
}
