/*
 * Diverts GS-thread tasks and sound requests to receivers installed at run time, falling back to
 * the real functions when none is set. The __wrap_ and __real_ names rely on the linker's --wrap
 * option for each mangled symbol. Both task wrappers feed one sink, which cannot tell them apart.
 */
#include "tests/support/AchievementsHostCalls.h"

#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace
{
	std::mutex s_mutex;
	std::function<void(std::function<void()>)> s_gs_task_sink;
	std::function<void(const std::string&)> s_sound_player;

	// The receiver installed now (empty: none); it is called without the seam's lock.
	template <typename T>
	T Current(const T& receiver)
	{
		// The receiver comes in by reference so that its copy is made under this lock, which is
		// released only once the return value exists.
		std::unique_lock lock(s_mutex);
		return receiver;
	}
} // namespace

extern "C" void __real__ZN4MTGS13RunOnGSThreadESt8functionIFvvEE(std::function<void()> func);
extern "C" void __wrap__ZN4MTGS13RunOnGSThreadESt8functionIFvvEE(std::function<void()> func)
{
	if (const auto sink = Current(s_gs_task_sink))
		sink(std::move(func));
	else
		__real__ZN4MTGS13RunOnGSThreadESt8functionIFvvEE(std::move(func));
}

extern "C" void __real__ZN4MTGS15QueueOnGSThreadESt8functionIFvvEE(std::function<void()> func);
extern "C" void __wrap__ZN4MTGS15QueueOnGSThreadESt8functionIFvvEE(std::function<void()> func)
{
	if (const auto sink = Current(s_gs_task_sink))
		sink(std::move(func));
	else
		__real__ZN4MTGS15QueueOnGSThreadESt8functionIFvvEE(std::move(func));
}

extern "C" bool __real__ZN7HostSys14PlaySoundAsyncEPKc(const char* path);
extern "C" bool __wrap__ZN7HostSys14PlaySoundAsyncEPKc(const char* path)
{
	if (const auto player = Current(s_sound_player))
	{
		// A null path reaches the player as an empty string, since std::string must not be built
		// from null.
		player(path ? std::string(path) : std::string());
		return true;
	}
	return __real__ZN7HostSys14PlaySoundAsyncEPKc(path);
}

void TestAchievements::SetGSTaskSink(std::function<void(std::function<void()> task)> sink)
{
	// Declared before the lock so the previous receiver is destroyed after unlocking; its
	// captures' destructors may then call back in here without deadlock.
	std::function<void(std::function<void()>)> old;
	std::unique_lock lock(s_mutex);
	old = std::exchange(s_gs_task_sink, std::move(sink));
	lock.unlock();
}

void TestAchievements::SetSoundPlayer(std::function<void(const std::string& path)> player)
{
	std::function<void(const std::string&)> old;
	std::unique_lock lock(s_mutex);
	old = std::exchange(s_sound_player, std::move(player));
	lock.unlock();
}
