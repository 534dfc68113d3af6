// What the full-screen windows do to the virtual machine: boots, shut-down, reset, limiter and
// renderer toggles and disc changes, each packed into a closure for the CPU thread; and the dialogs
// that ask for a file or a drive first, or for consent while a memory card is being written.

#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/Achievements/Achievements.h"

#include "common/Error.h"
#include "common/Path.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/OpticalDrive.h"
#include "core/GS/MTGS.h"
#include "core/Host.h"
#include "core/HostHooks.h"
#include "core/SIO/MemcardSlots.h"
#include "core/VM/VMManager.h"

#include <fmt/format.h>

#include <utility>

namespace
{
	using namespace FullscreenUI;

	// Looks the text up in the "Achievements" translation context, for the hardcore prompt's
	// buttons.
	const char* HardcoreTr(const char* text)
	{
		return Host::TranslateToCString("Achievements", text);
	}
} // namespace

// CPU thread: boots, and brings the outcome back to the UI on the GS thread.
void FullscreenUI::DoVMInitialize(const VMBootParameters& params, bool switch_to_landing_on_failure)
{
	// The first callback asks for consent and receives a closure that continues the boot; the
	// second receives the result. Both post their UI work to the GS thread.
	VMManager::InitializeAsync(
		params,
		[switch_to_landing_on_failure](std::string reason, std::function<void()> resume) {
			// The closure is mutable so that resume can be moved on into the dialog's callback;
			// captures of a non-mutable lambda are const and would be copied.
			MTGS::RunOnGSThread([reason = std::move(reason), resume = std::move(resume),
									switch_to_landing_on_failure]() mutable {
				Widgets().OpenConfirmMessageDialog(Achievements::GetHardcoreModeConfirmTitle(),
					Achievements::GetHardcoreModeConfirmMessage(reason),
					[resume = std::move(resume), switch_to_landing_on_failure](bool yes) {
						if (yes)
						{
							// The dialog answers on the GS thread, so the boot is sent back to the
							// CPU thread to continue.
							Host::RunOnCPUThread(resume);
						}
						else if (switch_to_landing_on_failure)
						{
							// With "No", resume is dropped without being called, so the boot goes
							// no further.
							State().windows.main_window = MainWindowType::Landing;
							QueueWindowChange();
						}
					},
					true, fmt::format("\xef\x80\x8c {}", HardcoreTr("Yes")),
					fmt::format("\xef\x80\x8d {}", HardcoreTr("No")));
			});
		},
		[switch_to_landing_on_failure](VMBootResult result, const Error& error) {
			if (result == VMBootResult::Success)
			{
				// Success sets the VM running and shows nothing; every other result ends in the
				// error dialog.
				VMManager::SetState(VMState::Running);
				return;
			}
			// The description is captured as its own value, because the error is only a reference
			// here and the closure runs later on another thread.
			MTGS::RunOnGSThread([message = error.GetDescription(), switch_to_landing_on_failure]() {
				ImGuiFullscreen::OpenInfoMessageDialog(fmt::format("\xef\x81\xb1 {}", Tr("Startup Error")), message,
					{}, "\xef\x8b\x93 Close");
				if (switch_to_landing_on_failure)
					FullscreenUI::SwitchToLanding();
			});
		});
}

// --- VM actions ------------------------------------------------------------------------------------

void FullscreenUI::DoStartPath(std::string path, std::optional<int32_t> state_index, std::optional<bool> fast_boot)
{
	VMBootParameters params;
	params.boot_path = std::move(path);
	// Unset optionals are passed on unset. The false given to DoVMInitialize below leaves the UI
	// where it is when the boot fails, unlike DoStartBIOS and DoStartDisc.
	params.save_state_slot = state_index;
	params.fast_boot = fast_boot;
	// A boot while a VM runs fails in the VM manager, whose message the error dialog shows.
	Host::RunOnCPUThread([params = std::move(params)]() { DoVMInitialize(params, false); });
}

void FullscreenUI::DoStartBIOS()
{
	Host::RunOnCPUThread([]() {
		// Tested when the job runs rather than when the button is pressed, so a VM started by an
		// earlier job is noticed and the request is dropped.
		if (VMManager::HasValidVM())
			return;
		// Default parameters carry no boot path, which is how the BIOS is started without a disc.
		DoVMInitialize(VMBootParameters(), true);
	});
}

void FullscreenUI::DoStartDisc(std::string drive)
{
	Host::RunOnCPUThread([drive = std::move(drive)]() {
		if (VMManager::HasValidVM())
			return;
		VMBootParameters params;
		params.boot_path = drive;
		// The source is given explicitly because boot_path holds a drive here, not an image file.
		params.disc_source = CdvdSourceType::PhysicalDisc;
		DoVMInitialize(params, true);
	});
}

void FullscreenUI::DoToggleFrameLimit()
{
	Host::RunOnCPUThread([]() {
		if (!VMManager::HasValidVM())
			return;
		// Every mode other than Unlimited switches to Unlimited, and Unlimited goes to Nominal.
		// Toggling twice from some third mode therefore ends in Nominal, not in the mode it began
		// with.
		VMManager::SetLimiterMode(VMManager::GetLimiterMode() == LimiterModeType::Unlimited ? LimiterModeType::Nominal :
																							   LimiterModeType::Unlimited);
	});
}

void FullscreenUI::DoToggleSoftwareRenderer()
{
	Host::RunOnCPUThread([]() {
		if (!VMManager::HasValidVM())
			return;
		MTGS::ToggleSoftwareRendering();
	});
}

void FullscreenUI::DoShutdown(bool save_state)
{
	Host::RunOnCPUThread([save_state]() { Host::RequestVMShutdown(false, save_state, save_state); });
}

void FullscreenUI::DoReset()
{
	Host::RunOnCPUThread([]() {
		if (!VMManager::HasValidVM())
			return;
		VMManager::Reset();
	});
}

void FullscreenUI::DoChangeDisc(std::string path)
{
	// The path is always passed as an image file; DoChangeDiscFromFile checks the name before
	// calling this.
	Host::RunOnCPUThread([path = std::move(path)]() { VMManager::ChangeDisc(CdvdSourceType::IsoImage, path); });
}

void FullscreenUI::DoRequestExit()
{
	Host::RunOnCPUThread([]() { Host::RequestApplicationExit(true); });
}

void FullscreenUI::DoDesktopMode()
{
	Host::RunOnCPUThread([]() { Host::EnterDesktopMode(); });
}

void FullscreenUI::DoToggleFullscreen()
{
	// The current state is read when the job runs, so it reflects full-screen changes made by jobs
	// before it.
	Host::RunOnCPUThread([]() { Host::SetFullscreen(!Host::IsFullscreen()); });
}

void FullscreenUI::ExitFullscreenAndOpenURL(std::string_view url)
{
	// The view is copied into a string because the job may run after the caller's text is gone.
	Host::RunOnCPUThread([url = std::string(url)]() {
		if (Host::IsFullscreen())
			Host::SetFullscreen(false);
		Host::OpenURL(url);
	});
}

// --- Disc selection and confirmation dialogs ---------------------------------------------------------

const std::vector<std::string>& FullscreenUI::GetStartFileFilters()
{
	// Built on the first call and kept for the life of the program, so the returned reference
	// stays valid. Beyond the disc images it also admits the .elf, .irx, .gs and .dump patterns.
	static const std::vector<std::string> filters = {"*.bin", "*.iso", "*.cue", "*.mdf", "*.chd", "*.cso", "*.zso",
		"*.gz", "*.elf", "*.irx", "*.gs", "*.gs.xz", "*.gs.zst", "*.dump"};
	return filters;
}

const std::vector<std::string>& FullscreenUI::GetDiscImageFilters()
{
	// Narrower than the start filters: only images that can be inserted as a disc.
	static const std::vector<std::string> filters = {
		"*.bin", "*.iso", "*.cue", "*.mdf", "*.chd", "*.cso", "*.zso", "*.gz"};
	return filters;
}

const std::vector<std::string>& FullscreenUI::GetAudioFileFilters()
{
	static const std::vector<std::string> filters = {"*.wav"};
	return filters;
}

const std::vector<std::string>& FullscreenUI::GetImageFileFilters()
{
	static const std::vector<std::string> filters = {"*.png", "*.jpg", "*.jpeg", "*.bmp"};
	return filters;
}

void FullscreenUI::DoStartFile()
{
	Widgets().OpenFileSelector(fmt::format("\xef\x81\xbc {}", Tr("Select Disc Image")), false,
		[](const std::string& path) {
			// An empty path means nothing was chosen. DoStartPath only queues the boot, so the
			// selector closes without waiting for it.
			if (!path.empty())
				DoStartPath(path);
			Widgets().CloseFileSelector();
		},
		GetStartFileFilters());
}

void FullscreenUI::DoStartDisc()
{
	// The host's optical drives, in the order it reports them.
	std::vector<std::string> drives = ::GetOpticalDriveList();
	if (drives.empty())
	{
		Widgets().ShowToast("\xef\x94\x9f",
			TrString("Could not find any CD/DVD-ROM devices. Please ensure you have a drive connected and sufficient "
					 "permissions to access it."));
		return;
	}

	if (drives.size() == 1)
	{
		// A single drive needs no question. Moving the name out is fine as the list is not used
		// again.
		DoStartDisc(std::move(drives.front()));
		return;
	}

	// Each title is the drive's name unchanged, because the callback hands the chosen title
	// straight to DoStartDisc.
	ImGuiFullscreen::ChoiceDialogOptions options;
	options.reserve(drives.size());
	for (std::string& drive : drives)
		options.emplace_back(std::move(drive), false);
	Widgets().OpenChoiceDialog(fmt::format("\xef\x94\x9f {}", Tr("Select Disc Drive")), false,
		std::move(options), [](int32_t index, const std::string& title, bool checked) {
			// A negative index means that no drive was picked.
			if (index < 0)
				return;
			DoStartDisc(title);
			Widgets().CloseChoiceDialog();
		});
}

void FullscreenUI::DoChangeDiscFromFile()
{
	Widgets().OpenFileSelector(fmt::format("\xef\x94\x9f {}", Tr("Select Disc Image")), false,
		[](const std::string& path) {
			if (!path.empty())
			{
				// The name is checked before anything is queued, so a wrong file gives a toast and
				// leaves the current disc alone.
				if (VMManager::IsDiscFileName(path))
				{
					DoChangeDisc(path);
				}
				else
				{
					Widgets().ShowToast("\xef\x81\xb1",
						fmt::format(fmt::runtime(Tr("{} is not a valid disc image.")), Path::GetFileName(path)));
				}
			}
			// These three steps run after a valid file, a rejected one and a cancelled selection
			// alike, so the user always leaves both the selector and the pause menu.
			Widgets().CloseFileSelector();
			ReturnToPreviousWindow();
			ClosePauseMenu();
		},
		GetDiscImageFilters(), std::string(Path::GetDirectory(State().game.path)));
}

void FullscreenUI::ConfirmShutdownIfMemcardBusy(std::function<void(bool)> callback)
{
	// With no write in progress the callback runs at once, inside this call; otherwise it runs
	// later with the dialog's answer. Callers must therefore put everything that depends on the
	// answer into the callback.
	if (!MemcardBusy::IsBusy())
	{
		callback(true);
		return;
	}

	// "No" is the default button: a habitual confirm press must not be the one that corrupts the card.
	Widgets().OpenConfirmMessageDialog(fmt::format("\xe2\x8d\xa4 {}", Tr("WARNING: Memory Card Busy")),
		TrString("Your memory card is still saving data.\n\nWARNING: Shutting down now can IRREVERSIBLY CORRUPT YOUR "
				 "MEMORY CARD.\n\nYou are strongly advised to select 'No' and let the save finish.\n\nDo you want to "
				 "shutdown anyway and IRREVERSIBLY CORRUPT YOUR MEMORY CARD?"),
		std::move(callback), false, "\xef\x80\x8c Yes", "\xef\x80\x8d No");
}

void FullscreenUI::RequestShutdown(bool save_state)
{
	ConfirmShutdownIfMemcardBusy([save_state](bool result) {
		if (result)
			DoShutdown(save_state);
		// The pause menu closes on either answer; DoShutdown has only queued its job by then.
		ClosePauseMenu();
	});
}

void FullscreenUI::RequestReset()
{
	ConfirmShutdownIfMemcardBusy([](bool result) {
		if (result)
			DoReset();
		ClosePauseMenu();
	});
}

void FullscreenUI::RequestChangeDisc()
{
	// After "Yes" the pause menu is left to the file selector's callback, which closes it once a
	// choice is made; after "No" it is closed here.
	ConfirmShutdownIfMemcardBusy([](bool result) {
		if (result)
			DoChangeDiscFromFile();
		else
			ClosePauseMenu();
	});
}
