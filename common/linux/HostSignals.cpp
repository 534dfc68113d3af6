#include "common/linux/HostSignals.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <iterator>

#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace
{
	constexpr int s_crash_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

	// Room for the report writer, the unwinder and sanitizer-instrumented code.
	constexpr size_t ALT_STACK_SIZE = 128 * 1024;

	std::atomic<HostSignals::CrashCallback> s_callback{nullptr};

	// A pipe through which the kernel copies memory for SafeReadWord: writing from a bad address
	// fails with EFAULT instead of faulting. Created once, never closed.
	std::atomic<int> s_probe_read_fd{-1};
	std::atomic<int> s_probe_write_fd{-1};

	void SignalHandler(int sig, siginfo_t* info, void* ucontext)
	{
		const int saved_errno = errno;

		HostSignals::CrashContext ctx;
		ctx.signal = sig;
		if (info)
		{
			ctx.code = info->si_code;
			if (sig == SIGSEGV || sig == SIGBUS)
			{
				ctx.has_fault_address = true;
				ctx.fault_address = reinterpret_cast<uintptr_t>(info->si_addr);
			}
		}
#if defined(__x86_64__)
		if (ucontext)
		{
			const greg_t* r = static_cast<const ucontext_t*>(ucontext)->uc_mcontext.gregs;
			ctx.rip = static_cast<uint64_t>(r[REG_RIP]);
			ctx.rsp = static_cast<uint64_t>(r[REG_RSP]);
			ctx.rax = static_cast<uint64_t>(r[REG_RAX]);
			ctx.rbx = static_cast<uint64_t>(r[REG_RBX]);
			ctx.rcx = static_cast<uint64_t>(r[REG_RCX]);
			ctx.rdx = static_cast<uint64_t>(r[REG_RDX]);
			ctx.rsi = static_cast<uint64_t>(r[REG_RSI]);
			ctx.rdi = static_cast<uint64_t>(r[REG_RDI]);
			ctx.rbp = static_cast<uint64_t>(r[REG_RBP]);
			ctx.r8 = static_cast<uint64_t>(r[REG_R8]);
			ctx.r9 = static_cast<uint64_t>(r[REG_R9]);
			ctx.r10 = static_cast<uint64_t>(r[REG_R10]);
			ctx.r11 = static_cast<uint64_t>(r[REG_R11]);
			ctx.r12 = static_cast<uint64_t>(r[REG_R12]);
			ctx.r13 = static_cast<uint64_t>(r[REG_R13]);
			ctx.r14 = static_cast<uint64_t>(r[REG_R14]);
			ctx.r15 = static_cast<uint64_t>(r[REG_R15]);
		}
#endif

		const HostSignals::CrashCallback callback = s_callback.load(std::memory_order_acquire);
		if (callback)
			callback(ctx);

		// The callback came back: let the signal take its default action. For a fault the
		// instruction runs again on return and faults into the default action; an asynchronous
		// signal is raised once more.
		struct sigaction dfl = {};
		dfl.sa_handler = SIG_DFL;
		sigemptyset(&dfl.sa_mask);
		sigaction(sig, &dfl, nullptr);
		if (!info || info->si_code <= 0)
			raise(sig);
		errno = saved_errno;
	}

	// The stop requests: Ctrl-C, Ctrl-\ and a polite kill.
	constexpr int STOP_SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM};

	std::atomic<HostSignals::StopCallback> s_stop_callback{nullptr};

	// The first stop request: its signal in the high half, its sender in the low half (a process
	// id, or 0 when no process sent it: the terminal's Ctrl-C, the kernel). 0 while none arrived.
	std::atomic<uint64_t> s_stop_request{0};
	// When the first request arrived (CLOCK_MONOTONIC, ns); 0 for the moment between the request
	// being claimed and its time being stored.
	std::atomic<int64_t> s_stop_time_ns{0};
	static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free &&
				  std::atomic<HostSignals::StopCallback>::is_always_lock_free);

	int64_t MonotonicNanoseconds()
	{
		struct timespec ts;
		clock_gettime(CLOCK_MONOTONIC, &ts);
		return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
	}

	uint64_t StopRequestKey(int sig, const siginfo_t* info)
	{
		// Only a signal a process sent with kill() names its sender; everything else (the
		// terminal's keys, a queued timer) is never taken for a repeat.
		const bool from_process = info && (info->si_code == SI_USER || info->si_code == SI_QUEUE) && info->si_pid > 0;
		const uint32_t sender = from_process ? static_cast<uint32_t>(info->si_pid) : 0;
		return (static_cast<uint64_t>(static_cast<uint32_t>(sig)) << 32) | sender;
	}

	// A later signal that is the same request as the first: the same signal from the same process,
	// within the window. `timeout` sends its signal to the program and then to its process group;
	// the program may handle the first before the second arrives, or on another thread at once.
	bool IsRepeatOfFirstRequest(uint64_t first, uint64_t key)
	{
		if (first != key || (key & 0xFFFFFFFFu) == 0)
			return false;
		const int64_t first_time = s_stop_time_ns.load();
		return first_time == 0 || (MonotonicNanoseconds() - first_time) < HostSignals::STOP_REPEAT_WINDOW_NS;
	}

	void StopSignalHandler(int sig, siginfo_t* info, void*)
	{
		const int saved_errno = errno;

		const uint64_t key = StopRequestKey(sig, info);
		uint64_t first = 0;
		if (s_stop_request.compare_exchange_strong(first, key))
		{
			s_stop_time_ns.store(std::max<int64_t>(1, MonotonicNanoseconds()));
			if (const HostSignals::StopCallback callback = s_stop_callback.load())
				callback();
		}
		else if (!IsRepeatOfFirstRequest(first, key))
		{
			// Asked again: no more waiting. The signal is blocked while this handler runs, so it
			// is delivered with its default action as soon as the handler returns.
			struct sigaction dfl = {};
			dfl.sa_handler = SIG_DFL;
			sigemptyset(&dfl.sa_mask);
			sigaction(sig, &dfl, nullptr);
			raise(sig);
		}

		errno = saved_errno;
	}

	void OpenProbePipe()
	{
		if (s_probe_read_fd.load() >= 0)
			return;
		int fds[2];
		if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
			return;
		s_probe_write_fd.store(fds[1]);
		s_probe_read_fd.store(fds[0]);
	}

	// The unwinder is loaded on first use; doing that inside a signal handler could allocate.
	void PreloadUnwinder()
	{
		void* frames[4];
		backtrace(frames, 4);
	}

	int FindImageCallback(struct dl_phdr_info* info, size_t, void* data)
	{
		// The first object reported is the program itself.
		auto* image = static_cast<HostSignals::ExecutableImage*>(data);
		uint64_t lo = UINT64_MAX;
		uint64_t hi = 0;
		for (ElfW(Half) i = 0; i < info->dlpi_phnum; i++)
		{
			const ElfW(Phdr)& ph = info->dlpi_phdr[i];
			if (ph.p_type != PT_LOAD)
				continue;
			lo = std::min<uint64_t>(lo, ph.p_vaddr);
			hi = std::max<uint64_t>(hi, static_cast<uint64_t>(ph.p_vaddr) + ph.p_memsz);
		}
		if (lo < hi)
		{
			image->load_address = info->dlpi_addr;
			image->start = info->dlpi_addr + lo;
			image->end = info->dlpi_addr + hi;
		}
		return 1;
	}
} // namespace

bool HostSignals::InstallCrashSignalHandlers(CrashCallback callback)
{
	PreloadUnwinder();
	OpenProbePipe();
	EnsureAlternateSignalStack();

	s_callback.store(callback, std::memory_order_release);

	struct sigaction sa = {};
	sa.sa_sigaction = SignalHandler;
	// SA_NODEFER: a fault while the report is written enters the handler again (which then ends
	// the process) instead of the kernel killing it outright.
	sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
	sigemptyset(&sa.sa_mask);

	bool result = true;
	for (const int sig : s_crash_signals)
		result &= (sigaction(sig, &sa, nullptr) == 0);
	return result;
}

bool HostSignals::IgnoreFileSizeLimitSignal()
{
	struct sigaction action = {};
	action.sa_handler = SIG_IGN;
	sigemptyset(&action.sa_mask);
	return sigaction(SIGXFSZ, &action, nullptr) == 0;
}

bool HostSignals::InstallStopSignalHandlers(StopCallback callback)
{
	s_stop_callback.store(callback);

	struct sigaction sa = {};
	sa.sa_sigaction = StopSignalHandler;
	// Interrupted system calls of the other threads carry on; the sender tells a repeat apart.
	sa.sa_flags = SA_RESTART | SA_SIGINFO;
	sigemptyset(&sa.sa_mask);
	// Each signal waits while the handler deals with another.
	for (const int sig : STOP_SIGNALS)
		sigaddset(&sa.sa_mask, sig);

	bool result = true;
	for (const int sig : STOP_SIGNALS)
		result &= (sigaction(sig, &sa, nullptr) == 0);
	return result;
}

int HostSignals::GetStopSignal()
{
	return static_cast<int>(s_stop_request.load() >> 32);
}

bool HostSignals::EnsureAlternateSignalStack()
{
	stack_t current = {};
	if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_size >= ALT_STACK_SIZE)
		return true;

	// One guard page below the stack, so an overflow of the handler itself faults cleanly.
	const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
	void* mem = mmap(nullptr, ALT_STACK_SIZE + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (mem == MAP_FAILED)
		return false;
	mprotect(mem, page, PROT_NONE);

	stack_t ss = {};
	ss.ss_sp = static_cast<char*>(mem) + page;
	ss.ss_size = ALT_STACK_SIZE;
	ss.ss_flags = 0;
	if (sigaltstack(&ss, nullptr) != 0)
	{
		munmap(mem, ALT_STACK_SIZE + page);
		return false;
	}
	// The stack stays for the life of the thread; a thread ending leaves it mapped (it is small
	// and threads that install one are long-lived).
	return true;
}

bool HostSignals::QueryExecutableImage(ExecutableImage* image)
{
	ExecutableImage found;
	dl_iterate_phdr(FindImageCallback, &found);
	if (found.start >= found.end)
		return false;
	*image = found;
	return true;
}

uint64_t HostSignals::GetCurrentThreadId()
{
	return static_cast<uint64_t>(syscall(SYS_gettid));
}

int64_t HostSignals::GetRealTimeMilliseconds()
{
	struct timespec ts;
	clock_gettime(CLOCK_REALTIME, &ts);
	return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool HostSignals::SafeReadWord(uint64_t address, uint64_t* value)
{
	const int rfd = s_probe_read_fd.load(std::memory_order_relaxed);
	const int wfd = s_probe_write_fd.load(std::memory_order_relaxed);
	if (rfd < 0 || wfd < 0)
		return false;

	// Raw system calls: the sanitizers' wrappers of write() would check the source range against
	// their own bookkeeping and report the scan of a foreign stack as an error.
	const long written = syscall(SYS_write, wfd, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), sizeof(uint64_t));
	if (written <= 0)
		return false;

	uint64_t word = 0;
	const long got = syscall(SYS_read, rfd, &word, static_cast<size_t>(written));
	if (written != static_cast<long>(sizeof(uint64_t)) || got != written)
		return false;
	*value = word;
	return true;
}

int HostSignals::CreateFileForWriting(const char* path)
{
	int fd;
	do
	{
		fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
	} while (fd < 0 && errno == EINTR);
	return fd;
}

bool HostSignals::WriteAll(int fd, const void* data, size_t size)
{
	const char* p = static_cast<const char*>(data);
	while (size > 0)
	{
		const ssize_t n = write(fd, p, size);
		if (n < 0)
		{
			if (errno == EINTR)
				continue;
			return false;
		}
		if (n == 0)
			return false;
		p += n;
		size -= static_cast<size_t>(n);
	}
	return true;
}

void HostSignals::CloseFile(int fd)
{
	if (fd >= 0)
		close(fd);
}

bool HostSignals::RenameFile(const char* from, const char* to)
{
	return rename(from, to) == 0;
}

void HostSignals::WriteCallStack(int fd, uint64_t from_address)
{
	void* frames[128];
	const int count = backtrace(frames, static_cast<int>(std::size(frames)));
	int first = 0;
	if (from_address != 0)
	{
		for (int i = 0; i < count; i++)
		{
			if (reinterpret_cast<uintptr_t>(frames[i]) == from_address)
			{
				first = i;
				break;
			}
		}
	}
	if (count > first)
		backtrace_symbols_fd(frames + first, count - first, fd);
}

void HostSignals::SleepMilliseconds(uint32_t ms)
{
	struct timespec ts;
	ts.tv_sec = ms / 1000;
	ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000;
	while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
	{
	}
}

void HostSignals::TerminateProcess(uint32_t exit_code)
{
	_exit(static_cast<int>(exit_code & 0xFFu));
}

int64_t HostSignals::GetLocalTimeOffsetSeconds()
{
	const time_t now = time(nullptr);
	struct tm local;
	if (!localtime_r(&now, &local))
		return 0;
	return static_cast<int64_t>(local.tm_gmtoff);
}
