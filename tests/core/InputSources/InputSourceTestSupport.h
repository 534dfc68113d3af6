// What the tests of the DirectInput and XInput sources share: the events the input manager passes
// on, recorded in order and compared with a list, and the manager's reload of its sources.
#pragma once

#include "core/Input/InputManager.h"

#include "common/SettingsInterface.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace InputSourceTest
{
	struct Event
	{
		InputBindingKey key;
		float value;
	};

	// Starts the input manager afresh with a hook that records every event into events and stops it
	// there.
	inline void ResetAndRecord(std::vector<Event>& events)
	{
		InputManager::Shutdown();
		InputManager::SetHook([&events](InputBindingKey key, float value) {
			events.push_back({key, value});
			return InputInterceptHook::CallbackResult::StopProcessingEvent;
		});
	}

	// The recorded events are exactly these, in this order (a fatal failure when their count differs).
	inline void ExpectEvents(const std::vector<Event>& events, const std::vector<std::pair<InputBindingKey, float>>& expected)
	{
		ASSERT_EQ(events.size(), expected.size());
		for (size_t i = 0; i < expected.size(); i++)
		{
			EXPECT_EQ(events[i].key, expected[i].first) << i;
			EXPECT_FLOAT_EQ(events[i].value, expected[i].second) << i;
		}
	}

	// The manager reloads its sources as the host has it do: under the settings lock, which it keeps.
	inline void ReloadSources(SettingsInterface& settings, std::recursive_mutex& settings_mutex)
	{
		std::unique_lock lock(settings_mutex);
		InputManager::ReloadSources(settings, lock);
		EXPECT_TRUE(lock.owns_lock());
	}
} // namespace InputSourceTest
