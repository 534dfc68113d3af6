// PageFaultHandler on Linux: SIGSEGV and SIGBUS handlers on the alternate signal stack.
#include "common/PageFaultHandler.h"

#include "common/Assertions.h"
#include "common/Error.h"
#include "common/linux/HostSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <ucontext.h>

namespace
{
	constexpr int s_signals[] = {SIGSEGV, SIGBUS};

	std::recursive_mutex s_mutex;
	bool s_installed = false;
	bool s_in_handler = false; // only seen set by the thread that holds the mutex
	std::atomic<PageFaultHandler::Handler> s_handler{nullptr};
	constexpr size_t MAX_FURTHER_HANDLERS = 4;
	std::atomic<PageFaultHandler::Handler> s_further_handlers[MAX_FURTHER_HANDLERS] = {};
	struct sigaction s_previous[2] = {};

	const struct sigaction& PreviousAction(int sig) { return s_previous[(sig == SIGSEGV) ? 0 : 1]; }

	// Hands the fault to the handler installed before ours, as if ours were not there.
	void ChainToPrevious(int sig, siginfo_t* info, void* ucontext)
	{
		const struct sigaction& prev = PreviousAction(sig);
		if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction)
		{
			prev.sa_sigaction(sig, info, ucontext);
			return;
		}
		if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN)
		{
			prev.sa_handler(sig);
			return;
		}

		// Default action (an ignored fault would only repeat): the instruction faults again on
		// return and the process ends by the signal.
		struct sigaction dfl = {};
		dfl.sa_handler = SIG_DFL;
		sigemptyset(&dfl.sa_mask);
		sigaction(sig, &dfl, nullptr);
	}

	void SignalHandler(int sig, siginfo_t* info, void* ucontext)
	{
		const int saved_errno = errno;
		bool handled = false;
		{
			std::lock_guard lock(s_mutex);
			if (!s_in_handler && info && ucontext)
			{
				const greg_t* regs = static_cast<const ucontext_t*>(ucontext)->uc_mcontext.gregs;
				void* const pc = reinterpret_cast<void*>(regs[REG_RIP]);
				// Bit 1 of the page-fault error code: the access was a write.
				const bool is_write = (regs[REG_ERR] & 2) != 0;
				s_in_handler = true;
				if (const PageFaultHandler::Handler handler = s_handler.load(std::memory_order_acquire))
					handled = (handler(pc, info->si_addr, is_write) == 0);
				for (size_t i = 0; i < MAX_FURTHER_HANDLERS && !handled; i++)
				{
					if (const PageFaultHandler::Handler handler = s_further_handlers[i].load(std::memory_order_acquire))
						handled = (handler(pc, info->si_addr, is_write) == 0);
				}
				s_in_handler = false;
			}
		}
		errno = saved_errno;
		if (!handled)
			ChainToPrevious(sig, info, ucontext);
	}
} // namespace

bool PageFaultHandler::Install(Error* error)
{
	std::lock_guard lock(s_mutex);
	GSR_ASSERT_MSG(!s_installed, "Page fault handler has already been installed.");
	if (s_installed)
		return true;

	HostSignals::EnsureAlternateSignalStack();

	struct sigaction sa = {};
	sa.sa_sigaction = SignalHandler;
	// SA_NODEFER: a fault inside the handler comes back here and is passed on instead of the
	// kernel ending the process at once.
	sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
	sigemptyset(&sa.sa_mask);

	struct sigaction previous[2] = {};
	for (size_t i = 0; i < 2; i++)
	{
		if (sigaction(s_signals[i], &sa, &previous[i]) != 0)
		{
			const int err = errno;
			for (size_t j = 0; j < i; j++)
				sigaction(s_signals[j], &previous[j], nullptr);
			Error::SetErrnoWithPrefix(error, "sigaction() failed: ", err);
			return false;
		}
		s_previous[i] = previous[i];
	}

	s_installed = true;
	return true;
}

bool PageFaultHandler::IsInstalled()
{
	std::lock_guard lock(s_mutex);
	return s_installed;
}

void PageFaultHandler::SetHandler(Handler handler)
{
	s_handler.store(handler, std::memory_order_release);
}

bool PageFaultHandler::AddHandler(Handler handler)
{
	std::lock_guard lock(s_mutex);
	for (const std::atomic<Handler>& slot : s_further_handlers)
	{
		if (slot.load(std::memory_order_relaxed) == handler)
			return true;
	}
	for (std::atomic<Handler>& slot : s_further_handlers)
	{
		if (!slot.load(std::memory_order_relaxed))
		{
			slot.store(handler, std::memory_order_release);
			return true;
		}
	}
	return false;
}

void PageFaultHandler::RemoveHandler(Handler handler)
{
	std::lock_guard lock(s_mutex);
	for (std::atomic<Handler>& slot : s_further_handlers)
	{
		if (slot.load(std::memory_order_relaxed) == handler)
			slot.store(nullptr, std::memory_order_release);
	}
}
