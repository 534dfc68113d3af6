// HostSignals: the host side of crash reporting. Fatal-signal handlers that run on an alternate
// signal stack, and the few async-signal-safe services a crash report is written with (raw file
// writes, a checked memory read, the call stack, the clock, process exit).
#pragma once

#include <cstddef>
#include <cstdint>

namespace HostSignals
{
	// What the handler knows about a fatal signal: its number, the faulting data address (only for
	// invalid memory accesses) and the interrupted thread's registers.
	struct CrashContext
	{
		int signal = 0;
		int code = 0; // the signal's si_code
		bool has_fault_address = false;
		uint64_t fault_address = 0;

		uint64_t rip = 0;
		uint64_t rsp = 0;
		uint64_t rax = 0, rbx = 0, rcx = 0, rdx = 0, rsi = 0, rdi = 0, rbp = 0;
		uint64_t r8 = 0, r9 = 0, r10 = 0, r11 = 0, r12 = 0, r13 = 0, r14 = 0, r15 = 0;
	};

	// Called on the faulting thread, on the alternate stack, with signals of the same kind not
	// blocked (a fault inside the callback calls it again). It must only use async-signal-safe
	// services and is expected to end the process; if it returns, the signal's default action runs.
	using CrashCallback = void (*)(const CrashContext& context);

	// Handles SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT with the callback. Also sets up the calling
	// thread's alternate stack, loads the unwinder and opens the descriptors SafeReadWord needs.
	bool InstallCrashSignalHandlers(CrashCallback callback);

	// Gives the calling thread an alternate signal stack unless it already has a large enough one.
	// Each thread needs its own; without one a stack overflow on that thread cannot be reported.
	bool EnsureAlternateSignalStack();

	// Address range of the program's own image: offsets in reports are taken from load_address
	// (the load bias, so they match the addresses in the executable file).
	struct ExecutableImage
	{
		uint64_t load_address = 0;
		uint64_t start = 0; // lowest mapped address of the image
		uint64_t end = 0; // one past the highest
	};
	bool QueryExecutableImage(ExecutableImage* image);

	// --- Stop requests --------------------------------------------------------------------------

	// Called from the signal handler when the first stop request arrives; it must only use
	// async-signal-safe services (set a flag, post a semaphore, write to a pipe).
	using StopCallback = void (*)();

	// How long after the first stop request the same signal from the same process still belongs
	// to it.
	constexpr int64_t STOP_REPEAT_WINDOW_NS = 1000000000;

	// Takes SIGINT, SIGQUIT and SIGTERM as a user's request to stop. The first one is recorded (see
	// GetStopSignal) and the callback is called; the program is expected to shut down on its own.
	// Signals that arrive together are one request: the same signal sent by the same process
	// (kill(), as `timeout` does to the program and then to its process group) within
	// STOP_REPEAT_WINDOW_NS of the first is ignored. Any other second one (a later one, another
	// signal, another sender, a key pressed in the terminal) ends the process at once by that
	// signal's default action.
	bool InstallStopSignalHandlers(StopCallback callback);

	// The signal of the first stop request, or 0 while none has arrived. Any thread.
	int GetStopSignal();

	// Ignores SIGXFSZ: a write or a file's growth past the file-size limit (`ulimit -f`) then fails
	// with EFBIG, which its caller reports, instead of killing the process without a word.
	bool IgnoreFileSizeLimitSignal();

	// --- Async-signal-safe services ------------------------------------------------------------

	// Kernel thread id of the calling thread (never 0).
	uint64_t GetCurrentThreadId();

	// Wall-clock time in milliseconds since 1970-01-01 UTC.
	int64_t GetRealTimeMilliseconds();

	// Reads one 64-bit word at the address through the kernel, so unmapped or protected memory
	// gives false instead of a fault. False also before InstallCrashSignalHandlers.
	bool SafeReadWord(uint64_t address, uint64_t* value);

	// Creates or truncates a file for writing; returns -1 on failure.
	int CreateFileForWriting(const char* path);
	// Writes all bytes (retrying partial writes); false on failure.
	bool WriteAll(int fd, const void* data, size_t size);
	void CloseFile(int fd);
	bool RenameFile(const char* from, const char* to);

	constexpr int StandardErrorFd = 2;

	// Writes the calling thread's call stack, one frame a line. When from_address is not 0 and is
	// one of the frames, the frames above it (the signal handler's own) are left out.
	void WriteCallStack(int fd, uint64_t from_address);

	void SleepMilliseconds(uint32_t ms);

	// Ends the process at once (no exit handlers). The host keeps the low 8 bits of the code.
	[[noreturn]] void TerminateProcess(uint32_t exit_code);

	// --- Not async-signal-safe ------------------------------------------------------------------

	// Difference between local time and UTC in seconds, now.
	int64_t GetLocalTimeOffsetSeconds();
} // namespace HostSignals
