// The host program's hooks as the patch tests provide them: functions queued for the CPU thread
// wait until a test runs them, and keyed on-screen messages are recorded.
#pragma once

#include <string>
#include <vector>

namespace PatchTestHost
{
	// Forgets queued functions and recorded messages, and installs the on-screen message hooks.
	void Reset();

	// Runs the functions queued for the CPU thread; returns how many ran.
	size_t RunQueuedOnCPUThread();
	size_t GetQueuedCount();

	struct OSDMessage
	{
		std::string key;
		std::string text;
		float duration = 0.0f;
		char32_t icon = 0;
	};
	std::vector<OSDMessage> GetAddedMessages();
	std::vector<std::string> GetRemovedMessages();

	// Whether achievements' hardcore mode is reported active.
	void SetHardcoreMode(bool active);
} // namespace PatchTestHost
