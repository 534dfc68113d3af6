// The live options menu as the runner drives it.

#include "runner/LiveMenu.h"
#include "runner/LiveGamepad.h"
#include "runner/LiveOptionsMenu.h"
#include "runner/RunnerGamepad.h"
#include "runner/RunnerState.h"
#include "runner/RunnerWindow.h"

#include "common/MemorySettingsInterface.h"
#include "core/Host.h"
#include "core/HostHooks.h"
#include "core/VM/GSDumpReplayer.h"
#include "core/VM/VMManager.h"

#include <chrono>
#include <utility>
#include <vector>

namespace
{
	// CPU thread, except the open flag inside, which any thread may read.
	LiveOptionsMenu s_menu;
	LiveGamepad s_gamepad;
} // namespace

void LiveMenuKey(LiveKey key)
{
	Host::RunOnCPUThread([key]() { LiveMenuHandleKey(key); });
}

void LiveMenuHandleKey(LiveKey key)
{
	if (!s_menu.IsBuilt())
	{
		const auto lock = Host::GetSettingsLock();
		s_menu.BuildItems(*Host::Internal::GetBaseSettingsLayer());
	}

	const LiveOptionsMenu::KeyResult result = s_menu.HandleKey(key, IsRunnerWindowFullscreen());
	if (result.open_changed)
		GSDumpReplayer::SetLiveMenuOpen(s_menu.IsOpen());
	if (result.apply_item >= 0)
		LiveMenuApply(result.apply_item);
	if (result.draw)
		LiveMenuDraw();
}

void LiveMenuDraw()
{
	LiveOptionsMenu::Text text = s_menu.GetText();
	GSDumpReplayer::SetLiveMenuText(std::move(text.title), std::move(text.lines), text.selected, std::move(text.footer));
}

void LiveMenuApply(int index)
{
	LiveOptionsMenu::ApplyResult result;
	{
		const auto lock = Host::GetSettingsLock();
		result = s_menu.ApplyItem(index, *Host::Internal::GetBaseSettingsLayer(), IsRunnerWindowFullscreen());
	}

	switch (result)
	{
		case LiveOptionsMenu::ApplyResult::SettingsWritten:
			VMManager::ApplySettings();
			LiveMenuSaveIni();
			break;

		case LiveOptionsMenu::ApplyResult::SaveOnly:
			LiveMenuSaveIni();
			break;

		case LiveOptionsMenu::ApplyResult::SetFullscreen:
			RunnerWindow::RequestFullscreen(s_menu.FullscreenWanted());
			break;

		case LiveOptionsMenu::ApplyResult::None:
			break;
	}
}

void LiveMenuSaveIni()
{
	// The values are taken under the settings lock; the file is written after it is released.
	MemorySettingsInterface values;
	{
		const auto lock = Host::GetSettingsLock();
		LiveOptionsMenu::WriteOptionKeys(values, *Host::Internal::GetBaseSettingsLayer(), s_menu.GetPendingRenderer());
	}

	// A file that cannot be written only loses this save; the running VM has the change already.
	LiveOptionsMenu::SaveOptionsFile(Runner::GetState().options_file_path, values, -1);
}

void LiveMenuPollGamepad()
{
	const uint64_t now_ns = static_cast<uint64_t>(
		std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
	const std::vector<LiveKey> keys = s_gamepad.Step(RunnerGamepad::GetButtons(), now_ns, IsLiveMenuOpen());
	for (const LiveKey key : keys)
		LiveMenuHandleKey(key);
}

bool IsLiveMenuOpen()
{
	return s_menu.IsOpen();
}
