// CrashHandler: when the process dies of a fatal signal (invalid memory access, illegal
// instruction, arithmetic fault, abort after an unhandled exception), writes a text crash report
// named after the local time into the write directory and ends the process with
// UNHANDLED_EXCEPTION_EXIT_CODE.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace HostSignals
{
	struct CrashContext;
}

namespace CrashHandler
{
	// The host keeps the low 8 bits (254).
	constexpr uint32_t UNHANDLED_EXCEPTION_EXIT_CODE = 0xFEFEFEFEu;

	// Installs the fatal-signal handlers; the first thing the program does. True when every handler
	// was installed. A later handler for the same signals (the page-fault handler) must pass the
	// faults it does not own on to this one.
	bool Install();

	// Directory the reports go to (the data root). Until it is set they go to the current
	// directory. "\" is taken as a separator.
	void SetWriteDirectory(std::string_view path);

	// Writes a report with the calling thread's call stack, without a fault.
	void WriteDumpForCaller();

	// Writes the report for a fault (context) or for the caller (null). A report is written at most
	// once per process: later calls write nothing (a call on another thread while a report is
	// being written waits for it first, for a bounded time).
	void WriteDumpAndReport(const HostSignals::CrashContext* context);

	namespace Internal
	{
		// "<directory>/crash-YYYY-MM-DD-hh-mm-ss-mmm.<extension>" for a local time given in
		// milliseconds since 1970-01-01 (local, not UTC); no directory part when directory is empty.
		// False when the buffer is too small. Async-signal-safe.
		bool FormatReportFileName(char* buffer, size_t size, const char* directory, int64_t local_time_ms,
			const char* extension);
	} // namespace Internal
} // namespace CrashHandler

// The GS core's notes for the crash report: the last command the GS thread took from its ring and
// the GIF transfer in progress. Written by the GS thread, read by the crash handler on any thread.
namespace GSCrashNotes
{
	inline std::atomic<uint32_t> s_command{0};
	inline std::atomic<uint32_t> s_offset{0};
	inline std::atomic<uint32_t> s_size{0};
	inline std::atomic<uint32_t> s_path{0};
	inline std::atomic<const void*> s_buffer{nullptr};
	inline std::atomic<uint32_t> s_buffer_size{0};

	inline std::atomic<int> s_transfer_index{0};
	inline std::atomic<const void*> s_transfer_mem{nullptr};
	inline std::atomic<uint32_t> s_transfer_qwc{0};

	// The packet command the GS thread takes (its ring type, the packet's offset and size in its
	// path's buffer, the path) and that buffer.
	inline void SetCommand(uint32_t command, uint32_t offset, uint32_t size, uint32_t path, const void* buffer,
		uint32_t buffer_size)
	{
		s_command.store(command, std::memory_order_relaxed);
		s_offset.store(offset, std::memory_order_relaxed);
		s_size.store(size, std::memory_order_relaxed);
		s_path.store(path, std::memory_order_relaxed);
		s_buffer.store(buffer, std::memory_order_relaxed);
		s_buffer_size.store(buffer_size, std::memory_order_relaxed);
	}

	inline void SetTransfer(int index, const void* mem, uint32_t qwc)
	{
		s_transfer_index.store(index, std::memory_order_relaxed);
		s_transfer_mem.store(mem, std::memory_order_relaxed);
		s_transfer_qwc.store(qwc, std::memory_order_relaxed);
	}
} // namespace GSCrashNotes
