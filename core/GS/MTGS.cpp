// The GS thread and its command ring.

#include "core/GS/MTGS.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "common/Error.h"
#include "common/Path.h"
#include "core/Config.h"
#include "core/EmuFolders.h"
#include "core/GIF/GifUnit.h"
#include "core/GS/GSBackEnd.h"
#include "core/GS/GSCommandTarget.h"
#include "core/GS/GSUtil.h"
#include "core/VMHooks.h"

#include "fmt/format.h"

#include <xmmintrin.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
	// A counting semaphore: a signed counter in front of a kernel semaphore, which is only used
	// when a waiter has to block. No wake-up is lost whichever side comes first.
	class CountingSemaphore
	{
	public:
		void Post()
		{
			if (m_counter.fetch_add(1, std::memory_order_release) < 0)
				m_sema.Post();
		}

		void Wait()
		{
			if (m_counter.fetch_sub(1, std::memory_order_acquire) <= 0)
				m_sema.Wait();
		}

	private:
		std::atomic<int32_t> m_counter{0};
		Threading::KernelSemaphore m_sema;
	};

	using AsyncCallHolder = std::function<void()>;

	constexpr uint32_t NO_DISCARD = 0xFFFFFFFFu;
	constexpr uint32_t NO_DATA = 0xFFFFFFFFu;

	alignas(64) MTGS::RingCommand s_ring[MTGS::RING_SIZE];
	std::atomic<uint32_t> s_write_pos{0};
	std::atomic<uint32_t> s_read_pos{0};
	// Set by a hardware reset: the GS thread discards every command before this position.
	std::atomic<uint32_t> s_discard_to{NO_DISCARD};

	// Work that threads other than the CPU thread hand to the GS thread: the ring has one producer,
	// so they queue here, under a lock, and the GS thread drains the queue whenever it wakes. The
	// drain swaps the whole list out, so that an empty queue costs no allocation.
	struct WorkQueue
	{
		std::mutex mutex;
		std::vector<std::function<void()>> work;
		// Held while queued work runs, and by the CPU thread while it runs a function itself
		// because the GS is closed: the two never touch the GS thread's state at the same time.
		// Recursive: a function run that way may ask for another one.
		std::recursive_mutex running;
	};

	// The thread and what it sleeps on are never destroyed: a program may end with the GS thread
	// still waiting for work (only the CPU thread's end shuts it down).
	struct ThreadObjects
	{
		Threading::Thread thread;
		Threading::WorkSemaphore sem_event;
		CountingSemaphore sem_open_close;
		CountingSemaphore sem_ring_space;
		CountingSemaphore sem_vsync;
		WorkQueue queue;
	};
	ThreadObjects& s_objects = *new ThreadObjects();
	Threading::Thread& s_thread = s_objects.thread;
	Threading::WorkSemaphore& s_sem_event = s_objects.sem_event;
	CountingSemaphore& s_sem_open_close = s_objects.sem_open_close;
	CountingSemaphore& s_sem_ring_space = s_objects.sem_ring_space;
	CountingSemaphore& s_sem_vsync = s_objects.sem_vsync;
	WorkQueue& s_queue = s_objects.queue;

	// The CPU thread, the ring's one producer: the thread that last started the GS. No thread
	// before the GS was first started.
	std::atomic<std::thread::id> s_cpu_thread{};

	std::atomic<bool> s_open{false};
	std::atomic<bool> s_shutdown{false};

	// What the GS thread opens with, taken on the CPU thread before it sets the open flag (whose
	// release publishes it): the GS thread never reads the configuration the CPU thread edits.
	struct OpenRequest
	{
		KorvuConfig::GSOptions options;
		AspectRatioType aspect_ratio = AspectRatioType::RAuto4_3_3_2;
		float custom_aspect_ratio = 0.0f;
		GSVSyncMode vsync_mode{}; // disabled
		bool allow_present_throttle = false;
		// The caller takes the reason of a failure (in s_open_error) instead of it being reported.
		bool caller_takes_error = false;
		// Where the packet dump of "OXLE_HOST_DUMP_PACKET_SIZE" goes.
		std::string logs_folder;
	};
	OpenRequest s_open_request;
	// Why the last open failed, written by the GS thread before it posts the open's end.
	Error s_open_error;
	std::atomic<bool> s_run_idle{false};

	int32_t s_wake_tally = 0; // CPU thread only
	std::atomic<int32_t> s_queued_vsyncs{0};
	std::atomic<bool> s_vsync_listener{false};
	std::atomic<bool> s_ring_space_wait{false};
	std::atomic<int32_t> s_ring_space_count{0};

	std::mutex s_ring_busy;

	// What executes the ring's commands (null: the GS entry points), read at each command.
	std::atomic<GSCommandTarget*> s_command_target{nullptr};

	GSCommandTarget& CommandTarget()
	{
		GSCommandTarget* const target = s_command_target.load(std::memory_order_acquire);
		return target ? *target : GSCommandTarget::EntryPoints();
	}

	// The privileged registers as the GS thread sees them.
	GSPrivRegSet s_gs_regs;

	// The packet trace of "OXLE_HOST_TRACE_GS" (GS thread).
	std::FILE* s_trace_file = nullptr;
	// GS thread: the trace file of the options the GS was first opened with; opened at the first packet.
	std::string s_trace_path;
	bool s_trace_checked = false;
	uint32_t s_trace_lines = 0;
	constexpr uint32_t TRACE_LINE_LIMIT = 20000;

	// The packet dump of "OXLE_HOST_DUMP_PACKET_SIZE" (GS thread): the last packets with data, packet
	// n in slot n modulo the history's size, written out once, the first time a packet of the given
	// size arrives. Taken from the options of the thread's first open.
	struct KeptPacket
	{
		uint32_t path_number = 0; // 0: the slot is empty
		std::vector<uint8_t> bytes;
	};
	constexpr uint32_t PACKET_HISTORY_SIZE = 24;
	std::array<KeptPacket, PACKET_HISTORY_SIZE> s_packet_history;
	std::optional<uint64_t> s_dump_packet_size;
	std::string s_dump_folder;
	bool s_dump_checked = false;
	bool s_dump_written = false;
	uint64_t s_kept_packets = 0;

	uint32_t FreeSpace()
	{
		const uint32_t read = s_read_pos.load(std::memory_order_acquire);
		const uint32_t write = s_write_pos.load(std::memory_order_relaxed);
		return (read > write) ? (read - write) : (read - write + MTGS::RING_SIZE);
	}

	void WakeGS()
	{
		s_sem_event.NotifyOfWork();
		s_wake_tally = 0;
	}

	// Waits until n entries (and one that stays free) fit into the ring.
	void ReserveSpace(uint32_t n)
	{
		uint32_t free = FreeSpace();
		if (free >= n + 1)
			return;

		// Released once a quarter of the entries in use now have executed, or the ring empties.
		s_ring_space_count.store(static_cast<int32_t>((MTGS::RING_SIZE - free) >> 2), std::memory_order_relaxed);
		do
		{
			s_ring_space_wait.store(true, std::memory_order_seq_cst);
			WakeGS();
			s_sem_ring_space.Wait();
			free = FreeSpace();
		} while (free < n + 1);
	}

	void WriteEntry(uint32_t pos, const MTGS::RingCommand& command) { s_ring[pos & MTGS::RING_MASK] = command; }

	void PublishEntries(uint32_t count)
	{
		const uint32_t write = s_write_pos.load(std::memory_order_relaxed);
		s_write_pos.store((write + count) & MTGS::RING_MASK, std::memory_order_release);
	}

	void WriteSimple(MTGS::RingCommandType type, uint32_t data0, uint32_t data1, uint32_t data2)
	{
		ReserveSpace(1);
		WriteEntry(s_write_pos.load(std::memory_order_relaxed), MTGS::RingCommand{type, data0, data1, data2});
		PublishEntries(1);
	}

	void WritePointer(MTGS::RingCommandType type, uint32_t data0, const void* pointer)
	{
		const uint64_t address = reinterpret_cast<uintptr_t>(pointer);
		WriteSimple(type, data0, static_cast<uint32_t>(address), static_cast<uint32_t>(address >> 32));
	}

	template <typename T>
	T* PointerOf(const MTGS::RingCommand& command)
	{
		return reinterpret_cast<T*>(static_cast<uintptr_t>(command.data1 | (static_cast<uint64_t>(command.data2) << 32)));
	}

	// Waits until the GS thread has gone idle with the ring empty; false when it was killed.
	void WaitForEmpty()
	{
		if (!s_sem_event.WaitForEmpty())
			GSR_FAIL("MTGS Thread Died");
	}

	void TracePacket(const uint8_t* data, uint32_t size, uint32_t path)
	{
		if (!s_trace_checked)
		{
			s_trace_checked = true;
			if (!s_trace_path.empty())
				s_trace_file = std::fopen(s_trace_path.c_str(), "w");
		}
		if (!s_trace_file)
			return;

		if (s_trace_lines++ >= TRACE_LINE_LIMIT)
			return;

		uint64_t hash = 0x14650FB0739D0383ull;
		for (uint32_t i = 0; i < size; i++)
			hash = (hash ^ data[i]) * 0x100000001B3ull;
		std::fprintf(s_trace_file, "%u %u %016llx\n", path + 1, size, static_cast<unsigned long long>(hash));
		if ((s_trace_lines % 64) == 0)
			std::fflush(s_trace_file);
	}

	// Writes the history, oldest first, as "gspacket_<place>_path<path number>.bin"; a file that
	// cannot be written is skipped.
	void WritePacketHistory(uint64_t newest)
	{
		uint32_t written = 0;
		for (uint32_t j = 0; j < PACKET_HISTORY_SIZE; j++)
		{
			const KeptPacket& kept = s_packet_history[(newest + 1 + j) % PACKET_HISTORY_SIZE];
			if (kept.path_number == 0)
				continue;
			const std::string file = Path::Combine(s_dump_folder, fmt::format("gspacket_{:02}_path{}.bin", j, kept.path_number));
			std::FILE* const fp = std::fopen(file.c_str(), "wb");
			if (!fp)
			{
				Console::Warning("GS packet dump: '%s' could not be opened.", file.c_str());
				continue;
			}
			const bool ok = std::fwrite(kept.bytes.data(), 1, kept.bytes.size(), fp) == kept.bytes.size();
			if (std::fclose(fp) != 0 || !ok)
			{
				Console::Warning("GS packet dump: '%s' could not be written.", file.c_str());
				continue;
			}
			written++;
		}
		Console::WriteLn("GS packet dump: the last %u packets written to '%s'.", written, s_dump_folder.c_str());
	}

	void KeepPacket(const uint8_t* data, uint32_t size, uint32_t path)
	{
		if (!s_dump_packet_size || s_dump_written)
			return;
		const uint64_t number = s_kept_packets++;
		KeptPacket& kept = s_packet_history[number % PACKET_HISTORY_SIZE];
		kept.path_number = path + 1;
		kept.bytes.assign(data, data + size);
		if (size == *s_dump_packet_size)
		{
			s_dump_written = true;
			WritePacketHistory(number);
			s_packet_history = {};
		}
	}

	// Every packet with data the GS thread transfers, before it does.
	void NotePacket(const uint8_t* data, uint32_t size, uint32_t path)
	{
		KeepPacket(data, size, path);
		TracePacket(data, size, path);
	}

	// Runs the work other threads queued, in queue order, until the queue is empty. On the GS thread,
	// or on the CPU thread once no GS thread exists.
	void DrainQueuedWork()
	{
		std::vector<std::function<void()>> work;
		for (;;)
		{
			{
				std::unique_lock lock(s_queue.mutex);
				if (s_queue.work.empty())
					return;
				work.swap(s_queue.work);
			}
			{
				std::lock_guard running(s_queue.running);
				for (std::function<void()>& function : work)
					function();
			}
			work.clear();
		}
	}

	// Entries a command uses, its own included.
	uint32_t CommandLength(const MTGS::RingCommand& command)
	{
		return (command.type == MTGS::RingCommandType::Vsync) ? (command.data0 + 1) : 1;
	}

	void ReleaseGSPacket(uint32_t path, uint32_t size)
	{
		if (path < 3)
			gifUnit.gifPath[path].readAmount.fetch_sub(static_cast<int32_t>(size), std::memory_order_acq_rel);
	}

	// Drops the commands from the read position up to `end` without executing them, releasing
	// what they hold: packet bytes are given back to their paths, functions are destroyed.
	void DiscardCommands(uint32_t end)
	{
		uint32_t read = s_read_pos.load(std::memory_order_relaxed);
		while (read != end)
		{
			const MTGS::RingCommand& command = s_ring[read];
			switch (command.type)
			{
				case MTGS::RingCommandType::Vsync:
					s_queued_vsyncs.fetch_sub(1, std::memory_order_acq_rel);
					break;
				case MTGS::RingCommandType::GSPacket:
				case MTGS::RingCommandType::LiveGSPacket:
					ReleaseGSPacket(command.data2, command.data1);
					break;
				case MTGS::RingCommandType::MTVUGSPacket:
				{
					// The queued packet goes with its command, or the queue would fall out of step.
					GSPacket packet;
					mtvuPacketSema.Wait();
					if (gifUnit.gifPath[0].gsPackQueue.Pop(&packet))
						ReleaseGSPacket(0, packet.size + static_cast<uint32_t>(packet.readAmount));
					break;
				}
				case MTGS::RingCommandType::AsyncCall:
					delete PointerOf<AsyncCallHolder>(command);
					break;
				default:
					break;
			}
			read = (read + CommandLength(command)) & MTGS::RING_MASK;
		}
		s_read_pos.store(read, std::memory_order_seq_cst);
	}

	void ExecuteVsync(uint32_t pos)
	{
		// The payload's entries may continue at the ring's start.
		MTGS::VsyncPayload payload;
		uint8_t* const bytes = reinterpret_cast<uint8_t*>(&payload);
		for (uint32_t i = 0; i < MTGS::VSYNC_PAYLOAD_ENTRIES; i++)
			std::memcpy(bytes + i * 16, &s_ring[(pos + 1 + i) & MTGS::RING_MASK], 16);
		payload.ToRegisters(s_gs_regs);

		CommandTarget().Vsync(payload);
		s_queued_vsyncs.fetch_sub(1, std::memory_order_acq_rel);
		if (s_vsync_listener.exchange(false, std::memory_order_seq_cst))
			s_sem_vsync.Post();
	}

	void ExecuteGSPacket(const MTGS::RingCommand& command)
	{
		const uint32_t offset = command.data0;
		const uint32_t size = command.data1;
		const uint32_t path = command.data2;
		if (path < 3)
		{
			const uint8_t* const buffer = gifUnit.gifPath[path].GetBuffer();
			GSPacketCommand packet{MTGS::RingCommandType::GSPacket, offset, size, path, buffer, GifPath::BUFFER_SIZE};
			if (offset != NO_DATA && static_cast<uint64_t>(offset) + size <= GifPath::BUFFER_SIZE)
			{
				packet.data = buffer + offset;
				NotePacket(packet.data, size, path);
			}
			CommandTarget().Packet(packet);
		}
		ReleaseGSPacket(path, size);
	}

	// Ring command 11: a live-stream packet in PATH3's buffer, through the GS's live entry.
	void ExecuteLiveGSPacket(const MTGS::RingCommand& command)
	{
		const uint32_t offset = command.data0;
		const uint32_t size = command.data1;
		const uint8_t* const buffer = gifUnit.gifPath[2].GetBuffer();
		GSPacketCommand packet{MTGS::RingCommandType::LiveGSPacket, offset, size, 2, buffer, GifPath::BUFFER_SIZE};
		if (offset != NO_DATA && static_cast<uint64_t>(offset) + size <= GifPath::BUFFER_SIZE)
		{
			packet.data = buffer + offset;
			NotePacket(packet.data, size, 2);
		}
		CommandTarget().Packet(packet);
		ReleaseGSPacket(2, size);
	}

	// Ring command 8: the next packet the VU1 thread queued on PATH1.
	void ExecuteMTVUGSPacket()
	{
		GifPath& path = gifUnit.gifPath[0];
		GSPacket packet;
		// The VU1 thread posts once it has queued the program's packet.
		mtvuPacketSema.Wait();
		if (!path.gsPackQueue.Pop(&packet))
		{
			Console::Error("MTVU: Expected gsPackQueue to have elements!");
			return;
		}
		if (packet.size != 0 && static_cast<uint64_t>(packet.offset) + packet.size <= GifPath::BUFFER_SIZE)
		{
			const uint8_t* const buffer = path.GetBuffer();
			const uint8_t* const bytes = buffer + packet.offset;
			NotePacket(bytes, packet.size, 0);
			CommandTarget().Packet({MTGS::RingCommandType::MTVUGSPacket, packet.offset, packet.size, 0, buffer,
				GifPath::BUFFER_SIZE, bytes});
		}
		path.readAmount.fetch_sub(static_cast<int32_t>(packet.size) + packet.readAmount, std::memory_order_acq_rel);
	}

	void ExecuteCommand(uint32_t pos, const MTGS::RingCommand& command)
	{
		switch (command.type)
		{
			case MTGS::RingCommandType::Vsync:
				ExecuteVsync(pos);
				break;

			case MTGS::RingCommandType::Freeze:
			{
				MTGS::FreezeData* record = PointerOf<MTGS::FreezeData>(command);
				record->retval = CommandTarget().Freeze(command.data0, record->fdata);
				break;
			}

			case MTGS::RingCommandType::Reset:
				CommandTarget().Reset(command.data0 != 0);
				break;

			case MTGS::RingCommandType::SoftReset:
				CommandTarget().SoftReset(command.data0);
				break;

			case MTGS::RingCommandType::GSPacket:
				ExecuteGSPacket(command);
				break;

			case MTGS::RingCommandType::MTVUGSPacket:
				ExecuteMTVUGSPacket();
				break;

			case MTGS::RingCommandType::LiveGSPacket:
				ExecuteLiveGSPacket(command);
				break;

			case MTGS::RingCommandType::InitAndReadFIFO:
				CommandTarget().InitAndReadFIFO(PointerOf<uint8_t>(command), command.data0);
				break;

			case MTGS::RingCommandType::AsyncCall:
			{
				std::unique_ptr<AsyncCallHolder> holder(PointerOf<AsyncCallHolder>(command));
				CommandTarget().Call(*holder);
				break;
			}

			default:
				// Nothing posts other types.
				break;
		}
	}

	// Executes everything queued; returns when the ring is empty or a close was requested.
	void ExecuteRing()
	{
		for (;;)
		{
			const uint32_t write = s_write_pos.load(std::memory_order_acquire);
			uint32_t read = s_read_pos.load(std::memory_order_relaxed);
			if (read == write)
				break;

			// A reset stores the position before it publishes its command, so the plain load sees it;
			// the exchange is only paid when there is something to discard.
			if (s_discard_to.load(std::memory_order_acquire) != NO_DISCARD)
			{
				const uint32_t discard_to = s_discard_to.exchange(NO_DISCARD, std::memory_order_acq_rel);
				if (discard_to != NO_DISCARD)
				{
					DiscardCommands(discard_to);
					continue;
				}
			}

			const MTGS::RingCommand command = s_ring[read];
			ExecuteCommand(read, command);

			const uint32_t length = CommandLength(command);
			s_read_pos.store((read + length) & MTGS::RING_MASK, std::memory_order_seq_cst);

			if (s_ring_space_wait.load(std::memory_order_seq_cst))
			{
				if (s_ring_space_count.fetch_sub(static_cast<int32_t>(length), std::memory_order_acq_rel) <= 0 &&
					s_ring_space_wait.exchange(false, std::memory_order_seq_cst))
				{
					s_sem_ring_space.Post();
				}
			}
		}

		if (s_ring_space_wait.exchange(false, std::memory_order_seq_cst))
		{
			s_ring_space_count.store(0, std::memory_order_relaxed);
			s_sem_ring_space.Post();
		}
		if (s_vsync_listener.exchange(false, std::memory_order_seq_cst))
			s_sem_vsync.Post();
	}

	void ThreadEntryPoint()
	{
		Threading::SetNameOfCurrentThread("GS");
		_mm_setcsr(0x1F80);
		// A new GS thread starts a new packet dump.
		s_packet_history = {};
		s_dump_packet_size.reset();
		s_dump_checked = false;
		s_dump_written = false;
		s_kept_packets = 0;

		for (;;)
		{
			// Closed: wait for an open request or the end. Queued work runs here too, with no renderer;
			// it is looked at before every sleep, so that work queued while the work semaphore was
			// reset is not left waiting.
			while (!s_open.load(std::memory_order_acquire))
			{
				DrainQueuedWork();
				if (s_shutdown.load(std::memory_order_acquire))
				{
					s_sem_event.Kill();
					DrainQueuedWork();
					if (GSBackEnd* const back_end = GSGetBackEnd())
						back_end->DiscardPreparedDevice();
					return;
				}
				s_sem_event.WaitForWork();
			}

			std::memcpy(s_gs_regs.bytes, gsPrivRegs.bytes, sizeof(s_gs_regs.bytes));
			GSSetActiveAspectRatio(s_open_request.aspect_ratio, s_open_request.custom_aspect_ratio);
			if (!s_trace_checked)
				s_trace_path = s_open_request.options.Environment.TraceGSFile;
			if (!s_dump_checked)
			{
				s_dump_checked = true;
				s_dump_packet_size = s_open_request.options.Environment.DumpPacketSize;
				s_dump_folder = s_open_request.logs_folder;
			}
			s_open_error.Clear();
			const bool opened = GSopen(s_open_request.options, s_open_request.options.Renderer, &s_gs_regs,
				s_open_request.vsync_mode, s_open_request.allow_present_throttle,
				s_open_request.caller_takes_error ? &s_open_error : nullptr);
			s_open.store(opened, std::memory_order_release);
			s_sem_open_close.Post();
			if (!opened)
				continue;

			std::unique_lock lock(s_ring_busy);
			for (;;)
			{
				DrainQueuedWork();
				if (s_run_idle.load(std::memory_order_acquire) && VMHooks::GetState() != VMState::Running &&
					GSHasDisplayWindow())
				{
					if (!s_sem_event.CheckForWork())
					{
						GSPresentCurrentFrame();
						GSThrottlePresentation();
					}
				}
				else
				{
					lock.unlock();
					s_sem_event.WaitForWork();
					lock.lock();
				}

				if (!s_open.load(std::memory_order_acquire))
					break;

				ExecuteRing();
			}

			// Close: drop what is still queued in the ring, releasing what it holds. The work other
			// threads queued is not dropped: it runs before the GS closes.
			s_discard_to.store(NO_DISCARD, std::memory_order_relaxed);
			DiscardCommands(s_write_pos.load(std::memory_order_acquire));
			DrainQueuedWork();
			s_sem_event.Kill();
			lock.unlock();
			if (s_open.load(std::memory_order_acquire))
				GSR_FAIL("Open flag is clear on close");
			GSclose();
			s_sem_open_close.Post();
			s_sem_event.Reset();
		}
	}
} // namespace

namespace
{
	// Starts the GS thread, closed, unless it runs; false when it could not be started.
	bool EnsureThread()
	{
		if (s_thread)
			return true;
		s_sem_event.Reset();
		s_shutdown.store(false, std::memory_order_release);
		return s_thread.Start(ThreadEntryPoint);
	}
} // namespace

MTGS::VsyncPayload MTGS::VsyncPayload::FromRegisters(const GSPrivRegSet& regs, bool registers_written)
{
	VsyncPayload payload{};
	std::memcpy(payload.display_registers, regs.bytes, DISPLAY_REGISTERS_SIZE);
	payload.csr = static_cast<uint32_t>(regs.Get64(GSPrivRegSet::CSR_OFFSET));
	payload.imr = static_cast<uint32_t>(regs.Get64(GSPrivRegSet::IMR_OFFSET));
	payload.siglblid = regs.Get64(GSPrivRegSet::SIGLBLID_OFFSET);
	payload.registers_written = registers_written ? 1 : 0;
	return payload;
}

void MTGS::VsyncPayload::ToRegisters(GSPrivRegSet& regs) const
{
	std::memcpy(regs.bytes, display_registers, DISPLAY_REGISTERS_SIZE);
	regs.Set64(GSPrivRegSet::CSR_OFFSET, csr);
	regs.Set64(GSPrivRegSet::IMR_OFFSET, imr);
	regs.Set64(GSPrivRegSet::SIGLBLID_OFFSET, siglblid);
}

void MTGS::SetCommandTarget(GSCommandTarget* target)
{
	s_command_target.store(target, std::memory_order_release);
}

void MTGS::PrepareDevice()
{
	// The renderer types without a device of their own draw through the preferred one, which is
	// found by probing the host's adapters (a Vulkan instance of its own: long on a software
	// driver). The GS thread does that now, while it waits for the open request, after starting
	// what the device's creation can do ahead (the UI's fonts; for OpenGL the driver's display),
	// from the options as they are now.
	const GSRendererType renderer = EmuConfig.GS.Renderer;
	const bool draws_through_preferred =
		renderer == GSRendererType::Auto || renderer == GSRendererType::SW || renderer == GSRendererType::Null;
	if (!draws_through_preferred && renderer != GSRendererType::OGL)
		return;
	if (s_open.load(std::memory_order_acquire) || !EnsureThread())
		return;
	QueueOnGSThread([options = EmuConfig.GS, draws_through_preferred]() {
		if (GSBackEnd* const back_end = GSGetBackEnd())
			back_end->PrepareDevice(options);
		if (draws_through_preferred)
			GSUtil::GetPreferredRenderer();
	});
}

bool MTGS::StartThread(Error* error)
{
	s_cpu_thread.store(std::this_thread::get_id(), std::memory_order_release);
	if (s_open.load(std::memory_order_acquire))
		return true;

	if (!EnsureThread())
	{
		if (error)
			Error::SetString(error, "The GS thread could not be started.");
		else
			Console::Error("GS failed to open.");
		return false;
	}

	s_open_request.options = EmuConfig.GS;
	s_open_request.aspect_ratio = EmuConfig.ActiveAspectRatio;
	s_open_request.custom_aspect_ratio = EmuConfig.ActiveCustomAspectRatio;
	s_open_request.vsync_mode = VMHooks::GetEffectiveVSyncMode();
	s_open_request.allow_present_throttle = VMHooks::ShouldAllowPresentThrottle();
	s_open_request.caller_takes_error = (error != nullptr);
	s_open_request.logs_folder = EmuFolders::Logs;
	s_open.store(true, std::memory_order_release);
	s_sem_event.NotifyOfWork();
	s_sem_open_close.Wait();

	if (!s_open.load(std::memory_order_acquire))
	{
		if (!error)
			Console::Error("GS failed to open.");
		else if (s_open_error.IsValid())
			*error = s_open_error;
		else
			Error::SetString(error, "GS failed to open.");
		return false;
	}
	return true;
}

void MTGS::ShutdownThread()
{
	if (!s_thread)
		return;

	s_shutdown.store(true, std::memory_order_release);
	CloseGS();
	s_sem_event.NotifyOfWork();
	s_thread.Join();
	// Work queued after the GS thread's last look runs here: no GS thread exists to race it.
	DrainQueuedWork();
}

void MTGS::CloseGS()
{
	if (!s_open.exchange(false, std::memory_order_acq_rel))
		return;
	s_sem_event.NotifyOfWork();
	s_sem_open_close.Wait();
	s_wake_tally = 0;
}

bool MTGS::IsOpen()
{
	return s_open.load(std::memory_order_acquire);
}

const Threading::ThreadHandle& MTGS::GetThreadHandle()
{
	return s_thread;
}

void MTGS::ResetGS(bool hardware_reset)
{
	// A closed GS has nothing queued and is reset when it opens.
	if (!IsOpen())
		return;

	// The GS thread discards what was queued before this reset; the CPU thread never moves the
	// read position itself.
	if (hardware_reset)
		s_discard_to.store(s_write_pos.load(std::memory_order_relaxed), std::memory_order_release);

	WriteSimple(RingCommandType::Reset, hardware_reset ? 1 : 0, 0, 0);
	if (hardware_reset)
		WakeGS();
	else
		s_wake_tally++;
}

void MTGS::PostVsyncStart(bool registers_written)
{
	if (!IsOpen())
		return;

	constexpr uint32_t entries = VSYNC_PAYLOAD_ENTRIES + 1;
	ReserveSpace(entries);
	const uint32_t pos = s_write_pos.load(std::memory_order_relaxed);
	WriteEntry(pos, RingCommand{RingCommandType::Vsync, VSYNC_PAYLOAD_ENTRIES, 0, 0});

	const VsyncPayload payload = VsyncPayload::FromRegisters(gsPrivRegs, registers_written);
	const uint8_t* const bytes = reinterpret_cast<const uint8_t*>(&payload);
	for (uint32_t i = 0; i < VSYNC_PAYLOAD_ENTRIES; i++)
		std::memcpy(&s_ring[(pos + 1 + i) & RING_MASK], bytes + i * 16, 16);

	PublishEntries(entries);
	WakeGS();

	const int32_t queued = s_queued_vsyncs.fetch_add(1, std::memory_order_acq_rel);
	if (queued >= EmuConfig.GS.VsyncQueueSize)
	{
		// Released when the GS thread finishes a further VSYNC or empties the ring; waking it
		// after setting the flag means it cannot have gone to sleep without seeing it.
		s_vsync_listener.store(true, std::memory_order_seq_cst);
		s_sem_event.NotifyOfWork();
		s_sem_vsync.Wait();
	}
}

bool MTGS::InitAndReadFIFO(uint8_t* mem, uint32_t qwc)
{
	const size_t bytes = static_cast<size_t>(qwc) * 16;
	if (!IsOpen())
	{
		// Nothing may point at the caller's buffer once this returns.
		std::memset(mem, 0, bytes);
		return false;
	}

	// On a hardware renderer the download may skip the GS thread: read local memory as it is now
	// with the transfer registers the EE side last wrote (mode 3), or hand back zeros (mode 4).
	if (EmuConfig.GS.HWDownloadMode == 3 && GSIsHardwareRenderer())
	{
		const GifTransferMirror& transfer = GifGetTransferMirror();
		GSReadLocalMemoryUnsync(mem, qwc, *transfer.BITBLTBUF, *transfer.TRXPOS, *transfer.TRXREG);
		return true;
	}
	if (EmuConfig.GS.HWDownloadMode == 4 && GSIsHardwareRenderer())
	{
		std::memset(mem, 0, bytes);
		return true;
	}

	WritePointer(RingCommandType::InitAndReadFIFO, qwc, mem);
	s_wake_tally++;
	WakeGS();
	WaitForEmpty();
	return true;
}

void MTGS::Freeze(FreezeAction mode, FreezeData& data)
{
	// Nothing is posted while closed: the record would be filled after the caller had gone on (and
	// its frame with it), and a result the caller had set beforehand would read as the outcome.
	if (!IsOpen())
	{
		GSR_FAIL("GS thread is open");
		data.retval = -1;
		return;
	}

	if (mode == FreezeAction::Load)
	{
		WaitGS(false, false, false);
		std::memcpy(s_gs_regs.bytes, gsPrivRegs.bytes, sizeof(s_gs_regs.bytes));
	}

	WritePointer(RingCommandType::Freeze, static_cast<uint32_t>(mode), &data);
	s_wake_tally++;
	WakeGS();
	WaitForEmpty();
}

void MTGS::WaitGS(bool sync_registers, bool weak_wait, bool is_mtvu)
{
	if (!IsOpen())
		return;

	s_sem_event.NotifyOfWork();
	if (!is_mtvu)
		s_wake_tally = 0;

	// The VU1 thread keeps no packet queue here, so its weak wait has nothing to wait for.
	if (weak_wait && is_mtvu)
		return;

	WaitForEmpty();
	if (sync_registers)
		std::memcpy(s_gs_regs.bytes, gsPrivRegs.bytes, sizeof(s_gs_regs.bytes));
}

void MTGS::WaitGSWeak(bool is_mtvu)
{
	WaitGS(false, true, is_mtvu);
}

void MTGS::SendSimplePacket(RingCommandType type, uint32_t data0, uint32_t data1, uint32_t data2)
{
	WriteSimple(type, data0, data1, data2);
	s_wake_tally += static_cast<int32_t>(data1 >> 4) + 1;
	if (s_wake_tally > WAKE_TALLY_LIMIT)
		WakeGS();
}

void MTGS::SendCompletedGSPacket(const GSPacket& packet, uint32_t path)
{
	// A closed GS takes no packets: the path's bytes are not held for it.
	if (!IsOpen() || path >= 3)
		return;
	gifUnit.gifPath[path].readAmount.fetch_add(static_cast<int32_t>(packet.size), std::memory_order_acq_rel);
	SendSimplePacket(RingCommandType::GSPacket, packet.offset, packet.size, path);
}

void MTGS::SendMTVUGSPacket(uint32_t path)
{
	if (path != 0)
		return;
	// The VU1 thread accounted the packet in PATH1's read amount when it queued it. A closed GS
	// takes no packets: the packet is dropped here and its bytes given back to the path.
	if (!IsOpen())
	{
		GSPacket packet;
		mtvuPacketSema.Wait();
		if (gifUnit.gifPath[0].gsPackQueue.Pop(&packet))
			ReleaseGSPacket(0, packet.size + static_cast<uint32_t>(packet.readAmount));
		return;
	}
	SendSimplePacket(RingCommandType::MTVUGSPacket, 0, 0, path);
}

void MTGS::SendLiveGSPacket(const GSPacket& packet)
{
	if (!IsOpen())
		return;
	gifUnit.gifPath[2].readAmount.fetch_add(static_cast<int32_t>(packet.size), std::memory_order_acq_rel);
	SendSimplePacket(RingCommandType::LiveGSPacket, packet.offset, packet.size, 2);
}

void MTGS::SendBlankGSPacket(uint32_t size, uint32_t path)
{
	if (!IsOpen() || path >= 3)
		return;
	gifUnit.gifPath[path].readAmount.fetch_add(static_cast<int32_t>(size), std::memory_order_acq_rel);
	SendSimplePacket(RingCommandType::GSPacket, NO_DATA, size, path);
}

bool MTGS::IsCPUThread()
{
	const std::thread::id cpu_thread = s_cpu_thread.load(std::memory_order_acquire);
	return cpu_thread == std::thread::id() || cpu_thread == std::this_thread::get_id();
}

void MTGS::RunOnGSThread(std::function<void()> func)
{
	// The ring has one producer. Another thread's work is refused here and goes through the queue,
	// so that it is still done.
	if (!IsCPUThread())
	{
		GSR_FAIL("MTGS::RunOnGSThread called from a thread other than the CPU thread; use MTGS::QueueOnGSThread");
		QueueOnGSThread(std::move(func));
		return;
	}

	// While closed the GS thread touches nothing of the GS, so the function runs here at once; not
	// while the GS thread runs queued work, though (the preparation of the next device fills the
	// UI layer's fonts), which it waits for.
	if (!IsOpen())
	{
		if (func)
		{
			std::lock_guard running(s_queue.running);
			func();
		}
		return;
	}

	AsyncCallHolder* holder = new AsyncCallHolder(std::move(func));
	WritePointer(RingCommandType::AsyncCall, 0, holder);
	WakeGS();
}

void MTGS::QueueOnGSThread(std::function<void()> func)
{
	if (!func)
		return;
	{
		std::unique_lock lock(s_queue.mutex);
		s_queue.work.push_back(std::move(func));
	}
	// After the work is visible: the GS thread looks at the queue before it sleeps again.
	s_sem_event.NotifyOfWork();
}

int32_t MTGS::GetPendingVsyncCount()
{
	return s_queued_vsyncs.load(std::memory_order_acquire);
}

int32_t MTGS::GetWakeTally()
{
	return s_wake_tally;
}

uint32_t MTGS::GetWritePosition()
{
	return s_write_pos.load(std::memory_order_relaxed);
}

bool MTGS::IsWaitingForRingSpace()
{
	return s_ring_space_wait.load(std::memory_order_acquire);
}

bool MTGS::IsWaitingForVsync()
{
	return s_vsync_listener.load(std::memory_order_acquire);
}

void MTGS::SetRunIdle(bool enabled)
{
	s_run_idle.store(enabled, std::memory_order_release);
}

void MTGS::PresentCurrentFrame()
{
	if (s_run_idle.load(std::memory_order_acquire))
		return;
	RunOnGSThread([]() { GSPresentCurrentFrame(); });
}

void MTGS::ResizeDisplayWindow(int width, int height, float scale)
{
	GSR_ASSERT_MSG(IsOpen(), "MTGS is running");
	auto resize = [width, height, scale]() {
		GSResizeDisplayWindow(width, height, scale);
		if (VMHooks::GetState() == VMState::Paused)
			GSPresentCurrentFrame();
	};
	// The window's own thread resizes too: it queues the resize instead of writing to the ring.
	if (IsCPUThread())
		RunOnGSThread(std::move(resize));
	else
		QueueOnGSThread(std::move(resize));
}

void MTGS::UpdateDisplayWindow()
{
	RunOnGSThread([]() {
		GSUpdateDisplayWindow();
		if (VMHooks::GetState() == VMState::Paused)
		{
			GSPresentCurrentFrame();
			GSPresentCurrentFrame();
		}
	});
}

void MTGS::SetSoftwareRendering(bool software, uint8_t deinterlace_mode, bool show_message)
{
	GSR_ASSERT_MSG(IsOpen(), "MTGS is running");
	if (show_message)
	{
		VMHooks::AddKeyedOSDMessage("SwitchRenderer",
			software ? "Switching to Software Renderer..." : "Switching to Hardware Renderer...", 2.5f, U'\xF108');
	}
	RunOnGSThread([software, deinterlace_mode]() { GSSetSoftwareRendering(software, deinterlace_mode); });
	if (EmuConfig.GS.HWDownloadMode == 3 && IsOpen())
		WaitGS(false, false, false);
}

void MTGS::ToggleSoftwareRendering()
{
	SetSoftwareRendering(GSGetRendererType() != GSRendererType::SW, EmuConfig.GS.deinterlace_mode, true);
}

void MTGS::ApplySettings()
{
	GSR_ASSERT_MSG(IsOpen(), "MTGS is running");
	RunOnGSThread([options = EmuConfig.GS, aspect_ratio = EmuConfig.ActiveAspectRatio,
					  custom_aspect_ratio = EmuConfig.ActiveCustomAspectRatio]() {
		GSSetActiveAspectRatio(aspect_ratio, custom_aspect_ratio);
		GSUpdateConfig(options);
	});
	if (EmuConfig.GS.HWDownloadMode == 3 && IsOpen())
		WaitGS(false, false, false);
}

void MTGS::SetVSyncMode()
{
	GSR_ASSERT_MSG(IsOpen(), "MTGS is running");
	RunOnGSThread([mode = VMHooks::GetEffectiveVSyncMode(), allow = VMHooks::ShouldAllowPresentThrottle()]() {
		GSSetVSyncMode(mode, allow);
	});
}

void MTGS::GameChanged()
{
	GSR_ASSERT_MSG(IsOpen(), "MTGS is running");
	RunOnGSThread([]() { GSGameChanged(); });
}
