#include "common/CrashHandler.h"

#include "common/linux/HostSignals.h"

#include <atomic>
#include <cstring>

// Everything reached from the signal handler is async-signal-safe: no allocation, no stdio, no
// locks. Texts are built in fixed buffers with the small writer below and written with raw writes.

namespace
{
	constexpr size_t MAX_DIRECTORY = 4096;
	constexpr size_t MAX_REPORT_PATH = MAX_DIRECTORY + 64;
	constexpr size_t LINE_BUFFER_SIZE = 1024;
	constexpr uint32_t STACK_SCAN_WORDS = 512;

	// How long a thread that faults while another thread writes the report waits for it.
	constexpr uint32_t OTHER_REPORT_WAIT_MS = 10000;
	constexpr uint32_t OTHER_REPORT_POLL_MS = 50;

	// There is no minidump on this host; the report says so up front.
	constexpr char FIRST_LINE[] = "No minidump written: minidumps are not available on Linux, this report is the crash record.\n";

	// Bounded text builder: never writes past its buffer, remembers whether anything was cut.
	class TextWriter
	{
	public:
		TextWriter(char* buffer, size_t size)
			: m_buffer(buffer)
			, m_size(size)
		{
			if (m_size > 0)
				m_buffer[0] = '\0';
		}

		const char* Data() const { return m_buffer; }
		size_t Length() const { return m_length; }
		bool Truncated() const { return m_truncated; }

		void Char(char c)
		{
			if (m_length + 1 < m_size)
			{
				m_buffer[m_length++] = c;
				m_buffer[m_length] = '\0';
			}
			else
			{
				m_truncated = true;
			}
		}

		void Str(const char* s)
		{
			while (*s)
				Char(*s++);
		}

		void Dec(uint64_t value, unsigned min_digits = 1)
		{
			char digits[24];
			unsigned n = 0;
			do
			{
				digits[n++] = static_cast<char>('0' + value % 10);
				value /= 10;
			} while (value != 0);
			while (n < min_digits && n < sizeof(digits))
				digits[n++] = '0';
			while (n > 0)
				Char(digits[--n]);
		}

		void SignedDec(int64_t value)
		{
			if (value < 0)
			{
				Char('-');
				Dec(0 - static_cast<uint64_t>(value));
			}
			else
			{
				Dec(static_cast<uint64_t>(value));
			}
		}

		// Upper-case hexadecimal, at least min_digits digits.
		void Hex(uint64_t value, unsigned min_digits = 1)
		{
			char digits[16];
			unsigned n = 0;
			do
			{
				digits[n++] = "0123456789ABCDEF"[value & 0xF];
				value >>= 4;
			} while (value != 0);
			while (n < min_digits && n < sizeof(digits))
				digits[n++] = '0';
			while (n > 0)
				Char(digits[--n]);
		}

		// A pointer: 16 upper-case hexadecimal digits.
		void Ptr(uint64_t value) { Hex(value, 16); }

	private:
		char* m_buffer;
		size_t m_size;
		size_t m_length = 0;
		bool m_truncated = false;
	};

	// Set once at start-up (before any crash can be reported).
	char s_directory[MAX_DIRECTORY] = {};
	std::atomic<bool> s_directory_unusable{false};
	HostSignals::ExecutableImage s_image;
	std::atomic<bool> s_have_image{false};

	// Local time is taken as UTC plus this offset: the time-zone functions are not safe in a
	// signal handler. Refreshed whenever the handler is set up or a report is written outside one.
	std::atomic<int64_t> s_utc_offset_seconds{0};

	// The in-crash flag: the thread that writes (or wrote) the process's report, 0 before.
	std::atomic<uint64_t> s_crash_thread{0};
	std::atomic<bool> s_report_finished{false};

	// Only the owner of the in-crash flag touches these.
	char s_report_path[MAX_REPORT_PATH];
	char s_temp_path[MAX_REPORT_PATH + 8];

	void WriteText(int fd, const TextWriter& w)
	{
		if (fd >= 0)
			HostSignals::WriteAll(fd, w.Data(), w.Length());
	}

	bool IsInImage(uint64_t address)
	{
		return s_have_image.load(std::memory_order_acquire) && address >= s_image.start && address < s_image.end;
	}

	void WriteFaultLines(int fd, const HostSignals::CrashContext& ctx)
	{
		char buf[LINE_BUFFER_SIZE];

		// The signal number stands in for the exception code.
		{
			TextWriter w(buf, sizeof(buf));
			w.Str("Exception 0x");
			w.Hex(static_cast<uint32_t>(ctx.signal), 8);
			w.Str(" at 0x");
			w.Ptr(ctx.rip);
			w.Char('\n');
			WriteText(fd, w);
		}

		{
			TextWriter w(buf, sizeof(buf));
			w.Str("thread ");
			w.Dec(HostSignals::GetCurrentThreadId());
			w.Str(" rip exe+0x");
			w.Hex(IsInImage(ctx.rip) ? (ctx.rip - s_image.load_address) : ctx.rip);
			w.Str(" rsp 0x");
			w.Hex(ctx.rsp);
			w.Char('\n');
			WriteText(fd, w);
		}

		// Return addresses into the program on the stack: a rough call stack that survives a
		// smashed frame chain. The scan stops at the first word that cannot be read.
		for (uint32_t i = 0; i < STACK_SCAN_WORDS; i++)
		{
			const uint64_t address = ctx.rsp + static_cast<uint64_t>(i) * 8;
			if (address < ctx.rsp)
				break;
			uint64_t value;
			if (!HostSignals::SafeReadWord(address, &value))
				break;
			if (!IsInImage(value))
				continue;
			TextWriter w(buf, sizeof(buf));
			w.Str("  [rsp+0x");
			w.Hex(static_cast<uint64_t>(i) * 8);
			w.Str("] exe+0x");
			w.Hex(value - s_image.load_address);
			w.Char('\n');
			WriteText(fd, w);
		}

		{
			TextWriter w(buf, sizeof(buf));
			const struct
			{
				const char* name;
				uint64_t value;
			} regs[] = {
				{"rax=", ctx.rax}, {" rbx=", ctx.rbx}, {" rcx=", ctx.rcx}, {" rdx=", ctx.rdx}, {" rsi=", ctx.rsi},
				{" rdi=", ctx.rdi}, {" rbp=", ctx.rbp}, {"\nr8=", ctx.r8}, {" r9=", ctx.r9}, {" r10=", ctx.r10},
				{" r11=", ctx.r11}, {" r12=", ctx.r12}, {" r13=", ctx.r13}, {" r14=", ctx.r14}, {" r15=", ctx.r15},
			};
			for (const auto& reg : regs)
			{
				w.Str(reg.name);
				w.Hex(reg.value);
			}
			w.Char('\n');
			WriteText(fd, w);
		}

		{
			TextWriter w(buf, sizeof(buf));
			w.Str("gs note: cmd=");
			w.Dec(GSCrashNotes::s_command.load(std::memory_order_relaxed));
			w.Str(" offset=0x");
			w.Hex(GSCrashNotes::s_offset.load(std::memory_order_relaxed));
			w.Str(" size=0x");
			w.Hex(GSCrashNotes::s_size.load(std::memory_order_relaxed));
			w.Str(" path=");
			w.Dec(GSCrashNotes::s_path.load(std::memory_order_relaxed));
			w.Str(" buffer=");
			w.Ptr(reinterpret_cast<uintptr_t>(GSCrashNotes::s_buffer.load(std::memory_order_relaxed)));
			w.Str(" buffsize=0x");
			w.Hex(GSCrashNotes::s_buffer_size.load(std::memory_order_relaxed));
			w.Char('\n');
			WriteText(fd, w);
		}

		{
			TextWriter w(buf, sizeof(buf));
			w.Str("gs transfer: index=");
			w.SignedDec(GSCrashNotes::s_transfer_index.load(std::memory_order_relaxed));
			w.Str(" mem=");
			w.Ptr(reinterpret_cast<uintptr_t>(GSCrashNotes::s_transfer_mem.load(std::memory_order_relaxed)));
			w.Str(" qwc=0x");
			w.Hex(GSCrashNotes::s_transfer_qwc.load(std::memory_order_relaxed));
			w.Str(" fault_addr=");
			w.Ptr(ctx.has_fault_address ? ctx.fault_address : 0);
			w.Char('\n');
			WriteText(fd, w);
		}
	}

	void WriteReport(const HostSignals::CrashContext* ctx)
	{
		const int64_t local_ms = HostSignals::GetRealTimeMilliseconds() +
								 s_utc_offset_seconds.load(std::memory_order_relaxed) * 1000;

		// Written under a temporary name and renamed when complete.
		int fd = -1;
		if (!s_directory_unusable.load(std::memory_order_acquire) &&
			CrashHandler::Internal::FormatReportFileName(s_report_path, sizeof(s_report_path), s_directory, local_ms, "txt"))
		{
			TextWriter temp(s_temp_path, sizeof(s_temp_path));
			temp.Str(s_report_path);
			temp.Str(".tmp");
			if (!temp.Truncated())
				fd = HostSignals::CreateFileForWriting(s_temp_path);
		}

		if (fd >= 0)
		{
			HostSignals::WriteAll(fd, FIRST_LINE, sizeof(FIRST_LINE) - 1);
			if (ctx)
				WriteFaultLines(fd, *ctx);
		}

		// The call stack goes into the report and to standard error, where a developer watching the
		// program sees it.
		static constexpr char stack_header[] = "Call stack:\n";
		const uint64_t from = ctx ? ctx->rip : 0;
		if (fd >= 0)
		{
			HostSignals::WriteAll(fd, stack_header, sizeof(stack_header) - 1);
			HostSignals::WriteCallStack(fd, from);
		}
		HostSignals::WriteAll(HostSignals::StandardErrorFd, stack_header, sizeof(stack_header) - 1);
		HostSignals::WriteCallStack(HostSignals::StandardErrorFd, from);

		if (fd >= 0)
		{
			HostSignals::CloseFile(fd);
			HostSignals::RenameFile(s_temp_path, s_report_path);
		}
	}

	void OnCrashSignal(const HostSignals::CrashContext& ctx)
	{
		CrashHandler::WriteDumpAndReport(&ctx);
		HostSignals::TerminateProcess(CrashHandler::UNHANDLED_EXCEPTION_EXIT_CODE);
	}

	// Days since 1970-01-01 to a proleptic Gregorian date.
	void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day)
	{
		days += 719468;
		const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
		const uint64_t doe = static_cast<uint64_t>(days - era * 146097);
		const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
		const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
		const uint64_t mp = (5 * doy + 2) / 153;
		*day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
		*month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
		*year = static_cast<int64_t>(yoe) + era * 400 + (*month <= 2 ? 1 : 0);
	}
} // namespace

bool CrashHandler::Internal::FormatReportFileName(char* buffer, size_t size, const char* directory,
	int64_t local_time_ms, const char* extension)
{
	constexpr int64_t ms_per_day = 86400000;
	int64_t days = local_time_ms / ms_per_day;
	int64_t ms_of_day = local_time_ms % ms_per_day;
	if (ms_of_day < 0)
	{
		ms_of_day += ms_per_day;
		days--;
	}

	int64_t year;
	unsigned month, day;
	CivilFromDays(days, &year, &month, &day);

	TextWriter w(buffer, size);
	if (directory && directory[0] != '\0')
	{
		w.Str(directory);
		if (directory[std::strlen(directory) - 1] != '/')
			w.Char('/');
	}
	w.Str("crash-");
	w.Dec(static_cast<uint64_t>(year < 0 ? 0 : year), 4);
	w.Char('-');
	w.Dec(month, 2);
	w.Char('-');
	w.Dec(day, 2);
	w.Char('-');
	w.Dec(static_cast<uint64_t>(ms_of_day / 3600000), 2);
	w.Char('-');
	w.Dec(static_cast<uint64_t>(ms_of_day / 60000 % 60), 2);
	w.Char('-');
	w.Dec(static_cast<uint64_t>(ms_of_day / 1000 % 60), 2);
	w.Char('-');
	w.Dec(static_cast<uint64_t>(ms_of_day % 1000), 3);
	w.Char('.');
	w.Str(extension);
	return !w.Truncated();
}

bool CrashHandler::Install()
{
	s_utc_offset_seconds.store(HostSignals::GetLocalTimeOffsetSeconds(), std::memory_order_relaxed);
	if (!s_have_image.load(std::memory_order_acquire) && HostSignals::QueryExecutableImage(&s_image))
		s_have_image.store(true, std::memory_order_release);
	return HostSignals::InstallCrashSignalHandlers(OnCrashSignal);
}

void CrashHandler::SetWriteDirectory(std::string_view path)
{
	s_utc_offset_seconds.store(HostSignals::GetLocalTimeOffsetSeconds(), std::memory_order_relaxed);

	// A directory that cannot be stored whole cannot be opened either: the report is then skipped
	// rather than written somewhere else.
	if (path.size() >= sizeof(s_directory) || path.find('\0') != std::string_view::npos)
	{
		s_directory[0] = '\0';
		s_directory_unusable.store(true, std::memory_order_release);
		return;
	}

	for (size_t i = 0; i < path.size(); i++)
		s_directory[i] = (path[i] == '\\') ? '/' : path[i];
	s_directory[path.size()] = '\0';
	s_directory_unusable.store(false, std::memory_order_release);
}

void CrashHandler::WriteDumpForCaller()
{
	s_utc_offset_seconds.store(HostSignals::GetLocalTimeOffsetSeconds(), std::memory_order_relaxed);
	WriteDumpAndReport(nullptr);
}

void CrashHandler::WriteDumpAndReport(const HostSignals::CrashContext* context)
{
	const uint64_t self = HostSignals::GetCurrentThreadId();
	uint64_t owner = 0;
	if (!s_crash_thread.compare_exchange_strong(owner, self, std::memory_order_acq_rel))
	{
		// A fault inside the report writer (same thread) gives up at once. Another thread's report
		// is let finish, since the caller usually ends the process next.
		if (owner != self)
		{
			for (uint32_t waited = 0;
				 waited < OTHER_REPORT_WAIT_MS && !s_report_finished.load(std::memory_order_acquire);
				 waited += OTHER_REPORT_POLL_MS)
			{
				HostSignals::SleepMilliseconds(OTHER_REPORT_POLL_MS);
			}
		}
		return;
	}

	WriteReport(context);
	s_report_finished.store(true, std::memory_order_release);
}
