/*
 * Keeps the first reported failure's message under a mutex, with an atomic flag beside it that can
 * be polled without locking. The flag is set after the message is stored; until a clear, later
 * reports are only logged.
 */
#include "core/RunFailure.h"

#include "common/Console.h"

#include <atomic>
#include <mutex>

namespace
{
	std::mutex s_mutex;
	std::string s_message;
	std::atomic<bool> s_failed{false};
} // namespace

void RunFailure::Report(std::string_view message)
{
	Console::Error("%.*s", static_cast<int>(message.size()), message.data());
	std::lock_guard lock(s_mutex);
	if (s_failed.load(std::memory_order_relaxed))
		return;
	s_message.assign(message);
	s_failed.store(true, std::memory_order_release);
}

bool RunFailure::HasFailed()
{
	return s_failed.load(std::memory_order_acquire);
}

std::string RunFailure::GetMessage()
{
	std::lock_guard lock(s_mutex);
	return s_message;
}

void RunFailure::Clear()
{
	std::lock_guard lock(s_mutex);
	s_message.clear();
	s_failed.store(false, std::memory_order_release);
}
