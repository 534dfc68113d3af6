// The client's step per frame with the rich presence it yields, VM resets and pauses, and the
// client's progress in save states ("Achievements.bin": the client's own block, no header of ours).

#include "core/Achievements/AchievementsInternal.h"
#include "core/Achievements/RAIntegration.h"

#include "common/Console.h"
#include "common/Timer.h"
#include "core/Host.h"
#include "core/ImGui/ImGuiFullscreen.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/SaveStateBase.h"
#include "core/VMHooks.h"

bool Achievements::RichPresencePollDue()
{
	ModuleState& s = State();
	const Timer::Value now = Timer::GetCurrentValue();
	const Timer::Value start = s.rich_presence_poll_time.GetStartValue();
	if (now < start || now - start < Timer::ConvertSecondsToValue(1.0))
		return false;
	s.rich_presence_poll_time = Timer::FromValue(now);
	return true;
}

void Achievements::FrameUpdate()
{
	// Every vsync: an inactive module takes no lock.
	if (!IsActive())
		return;
	if (IsUsingRAIntegration())
	{
		RAIntegration::DoFrame();
		return;
	}

	auto lock = GetLock();
	if (!PollDownloader())
		return;
	ModuleState& s = State();

	// Nothing is evaluated before the game's own executable runs.
	if (VMHooks::HasBootedELF())
		s.client->DoFrame();
	else
		s.client->Idle();

	if (!s.client || !s.has_rich_presence || !RichPresencePollDue())
		return;

	std::string text = s.client->GetRichPresenceMessage(255);
	if (text == s.rich_presence_string)
		return;
	s.rich_presence_string = std::move(text);
	Console::WriteLnColor(Console::Color_StrongGreen, "Rich presence updated: %s", s.rich_presence_string.c_str());

	// The presence takes the achievements lock itself, and the VM's information lock with it.
	lock.unlock();
	VMHooks::UpdateDiscordPresence(false);
	lock.lock();
}

void Achievements::ResetClient()
{
	if (IsUsingRAIntegration())
	{
		RAIntegration::OnReset();
		return;
	}

	auto lock = GetLock();
	ModuleState& s = State();
	if (!s.client)
		return;
	Console::WriteLn("Achievements: Reset client");
	s.client->Reset();
}

void Achievements::OnVMPaused(bool paused)
{
	if (IsUsingRAIntegration())
		RAIntegration::SetPaused(paused);
}

bool Achievements::ConfirmSystemReset()
{
	if (IsUsingRAIntegration())
		return RAIntegration::ConfirmLeaveGame(false) != 0;
	return true;
}

void Achievements::LoadState(std::span<const uint8_t> data)
{
	auto lock = GetLock();
	ModuleState& s = State();
	if (!s.client && !s.using_ra_integration)
		return;

	// A state of another game loads that game first.
	GameChanged(VMHooks::GetDiscCRC(), VMHooks::GetCurrentCRC());

	if (s.using_ra_integration)
	{
		if (!data.empty())
		{
			RAIntegration::RestoreState(data.data());
		}
		else
		{
			Console::Warning("State is missing cheevos data, resetting RAIntegration");
			RAIntegration::OnReset();
		}
		return;
	}
	if (!s.client)
		return;

	// The progress belongs to the loaded game: let a load that is under way finish first. The lock
	// stays held, so no frame step runs before the progress is restored.
	if (s.downloader->HasAnyRequests())
	{
		QueueGSTask([]() { ImGuiManager::InitializeFullscreenUI(); });
		ImGuiFullscreen::OpenProgressDialog("achievements_loading",
			Host::TranslateToString("Achievements", "Downloading achievements data..."), 0, 0, 0);
		s.downloader->WaitForAllRequests();
		ImGuiFullscreen::CloseProgressDialog("achievements_loading");
		if (!s.client)
			return;
	}

	if (!data.empty())
	{
		const int result = s.client->DeserializeProgress(data.data(), data.size());
		if (result != AchievementsClient::RESULT_OK)
		{
			Console::Warning("Failed to deserialize cheevos state (%d), resetting", result);
			s.client->Reset();
		}
	}
	else
	{
		Console::Warning("State is missing cheevos data, resetting runtime");
		s.client->Reset();
	}
}

void Achievements::SaveState(SaveStateBase& writer)
{
	auto lock = GetLock();
	ModuleState& s = State();

	if (s.using_ra_integration)
	{
		const int size = RAIntegration::CaptureState(nullptr, 0);
		if (size <= 0)
			return;
		writer.PrepBlock(static_cast<size_t>(size));
		if (RAIntegration::CaptureState(writer.GetBlockPtr(), size) == size)
			writer.CommitBlock(static_cast<size_t>(size));
		else
			Console::Warning("Failed to serialize cheevos state from RAIntegration.");
		return;
	}

	if (!s.client)
		return;
	const size_t size = s.client->GetProgressSize();
	if (size == 0)
		return;
	writer.PrepBlock(size);
	const int result = s.client->SerializeProgress(writer.GetBlockPtr(), size);
	if (result != AchievementsClient::RESULT_OK)
		Console::Warning("Failed to serialize cheevos state (%d)", result);
	else
		writer.CommitBlock(size);
}
