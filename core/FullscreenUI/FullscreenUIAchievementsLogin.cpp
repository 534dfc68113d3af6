// The achievements login window. The password lives only in the dialog's buffer and in the login job
// while it runs; it is never written to a settings layer, a file or the log. The job runs on the CPU
// thread and hands its outcome (the flags, the emptied password, the failure toast) back to the GS
// thread, which draws the window.

#include "core/FullscreenUI/FullscreenUIAchievementsLogin.h"
#include "core/FullscreenUI/FullscreenUIInternal.h"

#include "common/Error.h"
#include "core/Achievements/Achievements.h"
#include "core/GS/MTGS.h"
#include "core/Host.h"
#include "core/HostHooks.h"
#include "core/ImGui/ImGuiFullscreenText.h"
#include "core/VM/VMManager.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string.h>

namespace
{
	using namespace FullscreenUI;
	using ImGuiFullscreen::LayoutScale;

	// This string is the popup's ImGui ID, so OpenPopup, IsPopupOpen and BeginPopupModal must all
	// get the same one. It stays untranslated, and the window has no title bar to show it; the
	// visible title is drawn separately.
	constexpr const char* LOGIN_POPUP = "RetroAchievements";

	// The popup was shown in the last frame that drew the window (it may still be closing).
	bool s_login_popup_shown = false;

	// The user's input, copied for the CPU thread; the password copy is wiped when the job ends.
	struct AchievementsLoginJob
	{
		std::string username;
		std::string password;

		~AchievementsLoginJob()
		{
			// Wiped in place before the string frees its storage. explicit_bzero is used because a
			// plain memset on memory about to be released may be optimised away.
			if (!password.empty())
				explicit_bzero(password.data(), password.size());
		}
	};

	// Wipes the whole buffer, not just the first character, so nothing is left behind the
	// terminator. The result is an empty C string, which also makes the Login button unusable.
	void ClearLoginPassword()
	{
		explicit_bzero(State().login.password, sizeof(State().login.password));
	}

	std::string LoginYesText()
	{
		return fmt::format("\uF00C {}", Tr("Yes"));
	}

	std::string LoginNoText()
	{
		return fmt::format("\uF00D {}", Tr("No"));
	}

	// Settings written by the prompts are applied on the CPU thread, as the render step applies the
	// settings pages' changes: applying them waits for the GS thread, which runs these callbacks.
	void ApplyLoginSettingsOnCPUThread()
	{
		Host::RunOnCPUThread([]() { VMManager::ApplySettings(); });
	}

	// The last prompt of the chain. Without an active game there is nothing to reset, so it ends
	// silently.
	void AskToResetForHardcore()
	{
		bool game_active;
		{
			// The lock covers only the query and is released before the dialog is opened.
			auto lock = Achievements::GetLock();
			game_active = Achievements::HasActiveGame();
		}
		if (!game_active)
			return;

		Widgets().OpenConfirmMessageDialog(TrString("Reset System"),
			TrString("Hardcore mode will not be enabled until the system is reset. Do you want to reset the system now?"),
			[](bool reset) {
				// Checked again when the answer arrives, since the VM may have gone while the
				// dialog was open. RequestReset may ask once more if a memory card is being
				// written.
				if (reset && VMManager::HasValidVM())
					RequestReset();
			},
			true, LoginYesText(), LoginNoText());
	}

	// Reached directly when tracking is already on, or from the answer to the tracking prompt. If
	// hardcore mode is already set, the chain ends here without a dialog.
	void AskToEnableHardcore()
	{
		if (Host::GetBaseBoolSettingValue("Achievements", "ChallengeMode", false))
			return;

		Widgets().OpenConfirmMessageDialog(TrString("Enable Hardcore Mode"),
			TrString("Hardcore mode is not currently enabled. Enabling hardcore mode allows you to set times, scores, "
					 "and participate in game-specific leaderboards.\n\nHowever, hardcore mode also prevents the usage "
					 "of save states, cheats and slowdown functionality.\n\nDo you want to enable hardcore mode?"),
			[](bool enable) {
				if (!enable)
					return;
				// The value is written before the apply job is queued, so that ApplySettings finds
				// it.
				Host::SetBaseBoolSettingValue("Achievements", "ChallengeMode", true);
				ApplyLoginSettingsOnCPUThread();
				AskToResetForHardcore();
			},
			true, LoginYesText(), LoginNoText());
	}

	// Starts the prompts after a successful login; each callback opens the next one. With both
	// settings off and "Yes" every time, Enabled is written and applied, then ChallengeMode is
	// written and applied, and then the reset is offered if a game is active.
	void RunLoginFollowUpPrompts()
	{
		if (Host::GetBaseBoolSettingValue("Achievements", "Enabled", false))
		{
			AskToEnableHardcore();
			return;
		}

		Widgets().OpenConfirmMessageDialog(TrString("Enable Achievements"),
			TrString("Achievement tracking is not currently enabled. Your login will have no effect until after "
					 "tracking is enabled.\n\nDo you want to enable tracking now?"),
			[](bool enable) {
				if (enable)
				{
					Host::SetBaseBoolSettingValue("Achievements", "Enabled", true);
					ApplyLoginSettingsOnCPUThread();
				}
				// Asked after either answer, so a user who declines tracking still gets the
				// hardcore question.
				AskToEnableHardcore();
			},
			true, LoginYesText(), LoginNoText());
	}

	// The caller has checked that no login is running and that both fields hold text.
	void StartLogin()
	{
		// Set before the job is queued, so the next frame already locks the fields and a second
		// press cannot queue another login.
		State().login.logging_in.store(true, std::memory_order_release);
		State().login.logged_in.store(false, std::memory_order_release);

		// Shared, so that copies of the closure hold a single password between them; the
		// destructor wipes it when the last copy is gone.
		auto job = std::make_shared<AchievementsLoginJob>();
		job->username = State().login.username;
		job->password = State().login.password;
		Host::RunOnCPUThread([job]() {
			Error error;
			const bool success = Achievements::Login(job->username.c_str(), job->password.c_str(), &error);
			std::string message;
			if (!success)
			{
				// The text is built here because the Error lives on this job's stack. fmt::runtime
				// is needed as a translated format string is not known at compile time.
				message = fmt::format(fmt::runtime(Tr("Login failed.\nError: {}\n\nPlease check your username and "
													  "password, and try again.")),
					error.GetDescription());
			}
			// Only the result and the message cross back, not the job with its password. The
			// buffers and widgets are touched on the GS thread alone.
			MTGS::RunOnGSThread([success, message = std::move(message)]() {
				State().login.logging_in.store(false, std::memory_order_release);
				if (success)
				{
					// Only success empties the password. After a failure both fields keep their
					// text, so the user can correct it and try again.
					ClearLoginPassword();
					State().login.logged_in.store(true, std::memory_order_release);
				}
				else
				{
					Widgets().ShowToast("\uF071", message, 10.0f);
				}
			});
		});
	}

	// One of the two buttons in a colour set (normal, hovered, active); true when pressed.
	bool LoginButton(const char* label, const ImVec4 (&colours)[3], float width, float height)
	{
		ImGui::PushStyleColor(ImGuiCol_Button, colours[0]);
		ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colours[1]);
		ImGui::PushStyleColor(ImGuiCol_ButtonActive, colours[2]);
		const bool pressed = ImGui::Button(label, ImVec2(width, height));
		// Matches the three pushes above; a different count would leak colours into later widgets
		// or unbalance ImGui's stack.
		ImGui::PopStyleColor(3);
		return pressed;
	}

	void CenteredLoginText(const std::string& text, const ImVec4& colour, float width)
	{
		const float text_width = ImGui::CalcTextSize(text.c_str()).x;
		// Half of the spare width goes to the left: a 100 pixel text in a width of 400 moves by
		// 150. Text wider than the space would give a negative shift, so it is clamped to start at
		// the left edge.
		ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (width - text_width) * 0.5f));
		// The text may contain a user name, so it goes through "%s"; a percent sign in it would
		// otherwise be read as a format specifier.
		ImGui::TextColored(colour, "%s", text.c_str());
	}
} // namespace

// Only sets state; the ImGui popup itself is opened by the next DrawAchievementsLoginWindow.
void FullscreenUI::OpenAchievementsLoginWindow()
{
	State().login.logged_in.store(false, std::memory_order_release);
	State().windows.achievements_login_open = true;
	ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetKind::DialogOpened);
}

bool FullscreenUI::IsAchievementsLoginWindowShown()
{
	// After a close the open flag is already false, but one more draw is needed for
	// BeginPopupModal to return false and clear s_login_popup_shown.
	return State().windows.achievements_login_open || s_login_popup_shown;
}

void FullscreenUI::CloseAchievementsLoginWindow()
{
	// Outside the window's own frame (the UI shuts down): the popup goes with the ImGui state.
	State().windows.achievements_login_open = false;
	// Cleared by hand, as no further draw will do it. Unlike the close branch of
	// DrawAchievementsLoginWindow, this function touches no popup and leads to no follow-up
	// prompts.
	s_login_popup_shown = false;
	State().login.logging_in.store(false, std::memory_order_release);
	State().login.logged_in.store(false, std::memory_order_release);
	explicit_bzero(State().login.username, sizeof(State().login.username));
	ClearLoginPassword();
}

void FullscreenUI::DrawAchievementsLoginWindow()
{
	// True on the first frame after opening, and again if ImGui has dropped the popup while the
	// flag still stands.
	if (State().windows.achievements_login_open && !ImGui::IsPopupOpen(LOGIN_POPUP))
		ImGui::OpenPopup(LOGIN_POPUP);

	const ImVec2 display = ImGui::GetIO().DisplaySize;
	const float preferred_width = LayoutScale(420.0f);
	// The scaled width is raised to at least 300 pixels, but a display narrower than the scaled
	// width wins. On a 1280 pixel display a scaled 210 becomes 300; on an 800 pixel display a
	// scaled 840 becomes 800.
	const float width = (display.x < preferred_width) ? display.x : std::max(300.0f, preferred_width);
	// A height of 0 lets ImGui fit the window to its content, which grows by a line when a status
	// text is shown.
	ImGui::SetNextWindowSize(ImVec2(width, 0.0f));
	ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));

	ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LayoutScale(8.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(LayoutScale(24.0f), LayoutScale(24.0f)));
	ImGui::PushStyleColor(ImGuiCol_PopupBg, ImVec4(0.13f, 0.13f, 0.13f, 0.95f));

	if (!ImGui::BeginPopupModal(LOGIN_POPUP, &State().windows.achievements_login_open,
			ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
				ImGuiWindowFlags_AlwaysAutoResize))
	{
		// EndPopup may be called only when BeginPopupModal returned true, so this path just undoes
		// the one colour and two style variables pushed above.
		s_login_popup_shown = false;
		ImGui::PopStyleColor();
		ImGui::PopStyleVar(2);
		return;
	}

	s_login_popup_shown = true;
	ImGuiFullscreen::ResetFocusHere();
	const float content_width = ImGui::GetContentRegionAvail().x;
	// Both flags are read once, so the whole frame is drawn from one state; a login started by the
	// button below shows from the next frame.
	const bool logging_in = State().login.logging_in.load(std::memory_order_acquire);
	const bool logged_in = State().login.logged_in.load(std::memory_order_acquire);

	// Header: the service's icon and name, centred together.
	ImGuiFullscreenText::PushFont(ImGuiFullscreen::TitleFont);
	{
		const float icon_height = LayoutScale(24.0f);
		// The icon is 20:11, so a height of 24 gives a width of about 43.6.
		const ImVec2 icon_size(icon_height * 20.0f / 11.0f, icon_height);
		GSTexture* icon =
			ImGuiFullscreen::GetCachedSvgTextureAsync("icons/ra-icon.svg", icon_size, ImGuiFullscreen::SvgFitFit);
		// The texture is loaded asynchronously. Until it is there the placeholder comes back,
		// which is treated as no icon, and the title is centred alone.
		if (icon == ImGuiFullscreen::GetPlaceholderTexture().get())
			icon = nullptr;
		const char* const title = Tr("RetroAchievements");
		const float title_width = ImGui::CalcTextSize(title).x;
		// Taken before the icon is drawn, so the title gets the same height with or without it.
		const float line_y = ImGui::GetCursorPosY();
		if (icon)
		{
			const float total = icon_size.x + LayoutScale(10.0f) + title_width;
			ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (content_width - total) * 0.5f));
			DrawSvgTexture(icon, icon_size);
			ImGui::SameLine();
		}
		else
		{
			ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (content_width - title_width) * 0.5f));
		}
		ImGui::SetCursorPosY(line_y + LayoutScale(1.0f));
		ImGui::TextUnformatted(title);
	}
	ImGuiFullscreenText::PopFont();

	ImGui::Spacing();
	ImGui::Spacing();
	ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + content_width);
	ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.8f, 0.8f, 0.8f, 1.0f));
	ImGui::TextWrapped("%s", Tr("Please enter the user name and password of your account on the RetroAchievements "
								"web site below.\n\nYour password will not be saved in KORVU, an access token will be "
								"generated and used instead."));
	ImGui::PopStyleColor();
	ImGui::PopTextWrapPos();
	ImGui::Spacing();
	ImGui::Spacing();

	// The fields.
	const bool fields_enabled = !logging_in && !logged_in;
	ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, LayoutScale(6.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(LayoutScale(12.0f), LayoutScale(10.0f)));
	ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, LayoutScale(1.0f));
	ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0.2f, 0.2f, 0.2f, 1.0f));
	ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ImVec4(0.25f, 0.25f, 0.25f, 1.0f));
	ImGui::PushStyleColor(ImGuiCol_FrameBgActive, ImVec4(0.3f, 0.3f, 0.3f, 1.0f));
	ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0.4f, 0.4f, 0.4f, 1.0f));
	ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
	// Disabled fields are still drawn, so the layout does not jump while a login runs or after it
	// has succeeded.
	ImGui::BeginDisabled(!fields_enabled);
	ImGui::SetNextItemWidth(content_width);
	// ImGui edits the state's buffer in place, and the size includes the terminator. The "##"
	// hides the label but keeps it as the widget's ID.
	ImGui::InputTextWithHint("##username", Tr("Username"), State().login.username, sizeof(State().login.username));
	ImGui::Spacing();
	ImGui::SetNextItemWidth(content_width);
	ImGui::InputTextWithHint(
		"##password", Tr("Password"), State().login.password, sizeof(State().login.password), ImGuiInputTextFlags_Password);
	ImGui::EndDisabled();
	ImGui::PopStyleColor(5);
	ImGui::PopStyleVar(3);

	ImGui::Spacing();
	ImGui::Spacing();
	if (logging_in)
	{
		CenteredLoginText(Tr("Logging in..."), ImVec4(0.7f, 0.7f, 0.7f, 1.0f), content_width);
		ImGui::Spacing();
	}
	else if (logged_in)
	{
		// The name comes from the stored setting, not from the field.
		const SmallString<64> stored = Host::GetBaseTinyStringSettingValue("Achievements", "Username", "");
		const std::string name = stored.empty() ? std::string(Tr("Unknown")) : std::string(stored.view());
		CenteredLoginText(fmt::format(fmt::runtime(Tr("Successfully logged in as {}.")), name),
			ImVec4(0.35f, 0.9f, 0.35f, 1.0f), content_width);
		ImGui::Spacing();
	}

	// The buttons.
	static const ImVec4 BLUE[3] = {
		ImVec4(0.2f, 0.5f, 0.9f, 1.0f), ImVec4(0.3f, 0.6f, 1.0f, 1.0f), ImVec4(0.1f, 0.4f, 0.8f, 1.0f)};
	// The same grey three times, so the button does not react to hovering or pressing.
	static const ImVec4 UNUSABLE[3] = {
		ImVec4(0.3f, 0.3f, 0.3f, 1.0f), ImVec4(0.3f, 0.3f, 0.3f, 1.0f), ImVec4(0.3f, 0.3f, 0.3f, 1.0f)};
	static const ImVec4 CANCEL[3] = {
		ImVec4(0.4f, 0.4f, 0.4f, 1.0f), ImVec4(0.5f, 0.5f, 0.5f, 1.0f), ImVec4(0.3f, 0.3f, 0.3f, 1.0f)};
	const float gap = LayoutScale(12.0f);
	// The two buttons and the gap fill the row: a content width of 400 with a gap of 12 gives 194
	// each.
	const float button_width = (content_width - gap) * 0.5f;
	const float button_height = std::max(28.0f, LayoutScale(36.0f));
	// The back input is read once a frame, whichever button it stands for.
	const bool back = ImGuiFullscreen::WantsToCloseMenu();

	ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, LayoutScale(6.0f));
	// The buttons only record what is to happen; closing and prompting follow once the row is
	// complete.
	bool close = false;
	bool follow_up = false;
	if (logged_in)
	{
		const bool dismiss = LoginButton(Tr("Dismiss"), BLUE, button_width, button_height);
		if ((dismiss || back) && !logging_in)
		{
			close = true;
			follow_up = true;
		}
		ImGui::SameLine(0.0f, gap);
		ImGui::BeginDisabled(true);
		// Drawn only to keep the two-button layout; its result is ignored.
		LoginButton(Tr("Login"), UNUSABLE, button_width, button_height);
		ImGui::EndDisabled();
	}
	else
	{
		// A field is empty when its first byte is the terminator. The grey button is not disabled
		// in ImGui and can still report a press, so usable is tested again before StartLogin.
		const bool usable = !logging_in && State().login.username[0] != '\0' && State().login.password[0] != '\0';
		const bool login = LoginButton(Tr("Login"), usable ? BLUE : UNUSABLE, button_width, button_height);
		if (login && usable)
			StartLogin();
		ImGui::SameLine(0.0f, gap);
		const bool cancel = LoginButton(Tr("Cancel"), CANCEL, button_width, button_height);
		// Neither Cancel nor the back input closes the dialog while a login is running; it stays
		// until the outcome arrives.
		if ((cancel || back) && !logging_in)
			close = true;
	}
	ImGui::PopStyleVar();

	if (close)
	{
		// Acts on the popup being drawn, so it must come before EndPopup.
		ImGui::CloseCurrentPopup();
		State().windows.achievements_login_open = false;
		State().login.logging_in.store(false, std::memory_order_release);
		State().login.logged_in.store(false, std::memory_order_release);
		explicit_bzero(State().login.username, sizeof(State().login.username));
		ClearLoginPassword();
		ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetKind::DialogClosed);
	}

	ImGui::EndPopup();
	ImGui::PopStyleColor();
	ImGui::PopStyleVar(2);

	// Runs after the popup has ended and its styles are popped, so the prompts open outside this
	// window. Only dismissing a successful login leads here, not Cancel.
	if (follow_up)
		RunLoginFollowUpPrompts();
}
