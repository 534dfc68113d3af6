// The calls the achievements module makes to its host for work on the GS thread and for sounds,
// wrapped at the link (GNU ld --wrap) in a test program linked with AchievementsHostCalls.cmake:
// MTGS::RunOnGSThread and MTGS::QueueOnGSThread, and HostSys::PlaySoundAsync. Each wrapper forwards
// to the real function until a test installs a receiver: then every task handed to the GS thread,
// from any thread, goes to the test's sink instead, and every sound path to the test's player (the
// sound counts as played). Calls inside the object file that defines the function are not seen. A
// test that installs a receiver installs null again in its tear-down, which gives the call back.
#pragma once

#include <functional>
#include <string>

namespace TestAchievements
{
	// Receives the tasks handed to the GS thread (null: the GS thread).
	void SetGSTaskSink(std::function<void(std::function<void()> task)> sink);

	// Receives the path of each sound played (null: the host plays it).
	void SetSoundPlayer(std::function<void(const std::string& path)> player);
} // namespace TestAchievements
