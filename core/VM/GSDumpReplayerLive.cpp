// The replayer's live mode: the source of the live stream (the producer's ring, or a recorded stream
// played back from a file), its recording, the packet reader of the stream and the host VIF1 path.
//
// The stream is read by a resumable reader: a step that cannot get its bytes (the replay was stopped
// or paused, or the producer has nothing to give yet) keeps what it has of the packet, and the next
// step goes on inside the same packet. Payloads are read and handed on in bounded pieces, so a
// length in the stream never sizes an allocation.

#include "core/VM/GSDumpReplayer.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/HostSys.h"
#include "core/Config.h"
#include "core/GS/GS.h"
#include "core/GS/MTGS.h"
#include "core/GSDumpFile.h"
#include "core/GIF/GifUnit.h"
#include "core/Host.h"
#include "core/HostHooks.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/LiveRing.h"
#include "core/RunFailure.h"
#include "core/VIF/VifCommands.h"
#include "core/VIF/VifState.h"
#include "core/VU/VUThread.h"
#include "core/VU/VUmicro.h"
#include "core/VU/VUprogram.h"
#include "core/x86/microVU.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>

namespace
{
	constexpr uint32_t LIVE_FILE_BUFFER_SIZE = 0x400000;
	// Open attempts for the ring, and the pause between two of them (about 5 seconds in all).
	constexpr uint32_t RING_OPEN_ATTEMPTS = 100;
	constexpr uint32_t RING_OPEN_RETRY_MS = 50;
	constexpr uint32_t RING_WAIT_MS = 10;

	// Payloads are handed on in pieces of at most this many bytes (multiples of 16).
	constexpr uint32_t GIF_PIECE_SIZE = 0x400000;
	constexpr uint32_t VIF1_PIECE_SIZE = 0x100000;
	// The handshake's GS state is skipped through a buffer of this size.
	constexpr uint32_t SKIP_BUFFER_SIZE = 4096;

	// A VIF1 packet that makes no progress this many times more is given up.
	constexpr uint32_t VIF1_STUCK_LIMIT = 64;

	enum LivePacketType : uint8_t
	{
		LIVE_GIF_TRANSFER = 0,
		LIVE_VSYNC = 1,
		LIVE_READ_FIFO2 = 2,
		LIVE_REGISTERS = 3,
		LIVE_VIF1_DATA = 16,
		LIVE_VIF1_REGISTER = 17,
	};

	struct FileCloser
	{
		void operator()(std::FILE* fp) const
		{
			if (fp)
				std::fclose(fp);
		}
	};
	using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

	// --- Source -----------------------------------------------------------------------------

	std::atomic<bool> s_live{false};
	std::unique_ptr<LiveRing> s_ring;
	// The header that pad, menu and quit writes go to: the ring's, or a local one during playback.
	// The writes come from other threads (the window's): each holds s_header_mutex from loading the
	// pointer to its last store, and the close clears the pointer under it before the ring is
	// unmapped, so no write lands in memory that is gone.
	std::atomic<LiveRingHeader*> s_header{nullptr};
	std::mutex s_header_mutex;
	LiveRingHeader s_local_header = {};

	// The stream buffers are declared before their files: a file is closed (and flushed through its
	// buffer) before the buffer goes away at exit.
	std::unique_ptr<char[]> s_playback_buffer;
	std::unique_ptr<char[]> s_record_buffer;
	FilePtr s_playback;
	bool s_playback_finished = false;
	FilePtr s_record;
	std::string s_record_path;

	// Ticks LiveRingRead waited for the producer since the previous vertical sync.
	uint64_t s_wait_ticks = 0;
	// Whether the ring has given any byte yet, and since when it has given none (0: it gave bytes
	// at the last look, or the replay was not running).
	bool s_ring_data_seen = false;
	uint64_t s_quiet_start = 0;
	// The stream cannot go on (producer gone, bad counters, unknown packet, end of playback).
	bool s_stream_ended = false;

	// --- Reader state -----------------------------------------------------------------------

	enum class Stage
	{
		HandshakeWords,
		HandshakeHeaderBlock,
		HandshakeState,
		HandshakeRegisters,
		Type,
		Header,
		Payload,
	};

	struct Reader
	{
		Stage stage = Stage::HandshakeWords;
		uint8_t type = 0;
		// The fixed-size part being gathered (handshake words, packet header) and how much is there.
		std::array<uint8_t, 16> head = {};
		uint32_t head_have = 0;
		// Handshake: the header block's first 36 bytes.
		std::array<uint8_t, sizeof(GSDumpHeader)> dump_header = {};
		uint64_t block_done = 0;
		// Bytes of the current part still to come (header block, GS state, registers, payload).
		uint64_t remaining = 0;
		// The payload piece being gathered.
		uint32_t piece_have = 0;
		uint32_t path_index = 0; // GIF transfer; 3 = nothing to send
		bool dropping = false; // VIF1 data given up
	};
	Reader s_reader;
	bool s_connected = false;
	// Packets of the stream whose fixed part was read, and the vertical syncs among them.
	uint64_t s_packets_seen = 0;
	uint64_t s_vsyncs_seen = 0;
	std::vector<uint8_t> s_payload;

	// --- Statistics -------------------------------------------------------------------------

	struct FrameStatistics
	{
		uint64_t flip_value = 0;
		uint32_t flips = 0;
		uint64_t previous_vsync = 0;
		uint32_t vsyncs = 0;
		uint32_t hitches = 0;
		uint32_t hitches_logged = 0;
		double busy_total = 0.0;
		double worst = 0.0;
		double worst_wait = 0.0;
		uint64_t window_start = 0;
	};
	FrameStatistics s_stats;

	std::mutex s_menu_mutex;
	struct MenuText
	{
		std::string title;
		std::vector<std::string> lines;
		int32_t selected = 0;
		std::string footer;
	} s_menu;

	// The recording could not take the stream: it is closed where it stopped (it then holds the
	// stream up to a point, which plays back up to there) and the run fails.
	void FailRecording(int error_number)
	{
		s_record.reset();
		RunFailure::Report(fmt::format("(GSDumpReplayer) Failed to write the live recording '{}': {}. The recording "
									   "stops there.",
			s_record_path, std::strerror(error_number)));
	}

	// While the stream plays, a recording that fails also ends the stream.
	void FailRecordingAndStop(int error_number)
	{
		FailRecording(error_number);
		s_stream_ended = true;
		Host::RequestVMShutdown(false, false, false);
		GSDumpReplayer::ReplayerExitExecution();
	}

	void RecordBytes(const void* data, size_t size)
	{
		if (!s_record)
			return;
		errno = 0;
		if (std::fwrite(data, 1, size, s_record.get()) != size)
			FailRecordingAndStop(errno ? errno : EIO);
	}

	// Writes out what the recording holds and closes it; false (the failure reported) when that fails.
	bool CloseRecording()
	{
		if (!s_record)
			return true;
		errno = 0;
		const bool flushed = std::fflush(s_record.get()) == 0;
		const int flush_error = errno;
		errno = 0;
		const bool closed = std::fclose(s_record.release()) == 0;
		if (flushed && closed)
			return true;
		FailRecording(!flushed ? (flush_error ? flush_error : EIO) : (errno ? errno : EIO));
		return false;
	}

	void EndStream()
	{
		s_stream_ended = true;
		if (s_record)
		{
			errno = 0;
			if (std::fflush(s_record.get()) != 0)
			{
				FailRecordingAndStop(errno ? errno : EIO);
				return;
			}
		}
		Host::RequestVMShutdown(false, false, false);
		GSDumpReplayer::ReplayerExitExecution();
	}

	// The ring's shared object was cut short under the mapping (by the producer, as a rule): it holds
	// zeros now, and the stream cannot go on.
	void FailRingLost()
	{
		RunFailure::Report(fmt::format("(GSDumpReplayer) The live GS ring '{}' was cut short under the runner (its shared "
									   "memory is smaller than the ring it announced), stopping.",
			s_ring->GetName()));
		EndStream();
	}

	// A ring whose producer cannot be watched (its name holds no process id) has no sign of life
	// but its data. True, the failure reported, when it has given none for the options' wait: before
	// its first byte it is the remains of a producer that died before we attached, after it the
	// producer died mid-stream.
	bool RingStayedQuiet()
	{
		const uint64_t now = HostSys::GetTickCount();
		if (s_quiet_start == 0)
		{
			s_quiet_start = now;
			return false;
		}
		const uint32_t wait_ms = GSDumpReplayer::GetOptions().stale_ring_wait_ms;
		if ((now - s_quiet_start) * 1000 / HostSys::GetTickFrequency() < wait_ms)
			return false;
		if (!s_ring_data_seen)
		{
			RunFailure::Report(fmt::format("(GSDumpReplayer) The live GS ring '{}' has given no data in {} seconds and "
										   "names no producer process to watch: it is stale (its producer is not "
										   "running). Start the game again.",
				s_ring->GetName(), wait_ms / 1000.0));
		}
		else
		{
			RunFailure::Report(fmt::format("(GSDumpReplayer) The live GS ring '{}' has had no data for {} seconds and "
										   "names no producer process to watch: its producer stopped without ending "
										   "the stream.",
				s_ring->GetName(), wait_ms / 1000.0));
		}
		return true;
	}

	// The stream has ended (the recording's end, or the producer's end of its stream) where `size`
	// bytes were wanted at byte `offset` and `got` came: only a stream that ends between two packets,
	// read to its end, was whole, and one without a VSync showed nothing. Either fails the run,
	// naming `what` ended.
	void CheckStreamEnd(const std::string& what, bool read_error, uint64_t size, uint64_t got, int64_t offset)
	{
		const bool between_packets = (s_reader.stage == Stage::Type && s_reader.head_have == 0 && got == 0);
		if (between_packets && !read_error && s_vsyncs_seen == 0)
		{
			// As a dump without a frame: the stream played, but showed nothing.
			RunFailure::Report(fmt::format("(GSDumpReplayer) The {} has no frame to show: none of its {} packets is a "
										   "VSync.",
				what, s_packets_seen));
		}
		else if (!between_packets || read_error)
		{
			RunFailure::Report(fmt::format("(GSDumpReplayer) The {} {} {}: {} bytes were wanted at byte offset {}, {} "
										   "found.",
				what, read_error ? "could not be read" : "ends",
				!s_connected ? std::string("inside its handshake") :
				between_packets ? std::string("at the start of a packet") :
								  fmt::format("inside a packet of type {}", s_reader.type),
				size, offset, got));
		}
	}

	// Reads up to `size` bytes of the stream into `destination`; *got tells how many arrived, also
	// when the read failed part-way. False: the step ends (the bytes that came are kept).
	bool LiveReadSome(void* destination, uint64_t size, uint64_t* got)
	{
		*got = 0;
		if (size == 0)
			return true;
		if (s_stream_ended)
			return false;

		if (s_playback)
		{
			// A stopped or paused replay takes nothing from the file; the playback goes on later.
			if (!GSDumpReplayer::Internal::IsRunning())
				return false;
			*got = std::fread(destination, 1, static_cast<size_t>(size), s_playback.get());
			if (*got == size)
				return true;
			if (!s_playback_finished)
			{
				s_playback_finished = true;
				Console::WriteLn("(GSDumpReplayer) Live playback finished.");
				const bool read_error = std::ferror(s_playback.get()) != 0;
				CheckStreamEnd("live recording", read_error, size, *got,
					std::max<int64_t>(FileSystem::FTell64(s_playback.get()), 0) - static_cast<int64_t>(*got));
			}
			EndStream();
			return false;
		}

		uint8_t* dst = static_cast<uint8_t*>(destination);
		while (*got < size)
		{
			uint64_t taken = 0;
			const bool ok = s_ring->Take(dst + *got, size - *got, &taken);
			// Looked at before the bytes are used: once the object is cut short they are zeros.
			if (s_ring->IsLost())
			{
				FailRingLost();
				return false;
			}
			if (taken > 0)
			{
				RecordBytes(dst + *got, static_cast<size_t>(taken));
				*got += taken;
				s_ring_data_seen = true;
				s_quiet_start = 0;
			}
			if (s_stream_ended)
				return false;
			if (!ok)
			{
				const LiveRingHeader* header = s_ring->GetHeader();
				RunFailure::Report(fmt::format("(GSDumpReplayer) The live GS ring '{}' claims more bytes than it holds "
											   "(written {}, read {}, capacity {}), stopping.",
					s_ring->GetName(), LiveRingField::Load(header->write_count), LiveRingField::Load(header->read_count),
					s_ring->GetCapacity()));
				EndStream();
				return false;
			}
			if (taken > 0)
				continue;

			if (!GSDumpReplayer::Internal::IsRunning())
			{
				// A paused replay is not a silent producer.
				s_quiet_start = 0;
				return false;
			}
			const LiveRing::ProducerState state = s_ring->GetProducerState();
			const uint64_t available = s_ring->GetAvailable();
			if (s_ring->IsLost())
			{
				FailRingLost();
				return false;
			}
			if (state != LiveRing::ProducerState::Running)
			{
				// Whatever the producer wrote before it went is read first.
				if (available != 0)
					continue;
				if (state == LiveRing::ProducerState::Ended)
				{
					Console::WriteLn("(GSDumpReplayer) The live GS producer has stopped.");
					// An ended stream is judged as a recording that ends there is.
					const uint64_t read = LiveRingField::Load(s_ring->GetHeader()->read_count);
					CheckStreamEnd(fmt::format("live GS stream of the ring '{}'", s_ring->GetName()), false, size, *got,
						static_cast<int64_t>(read - std::min(read, *got)));
				}
				else
				{
					RunFailure::Report(fmt::format("(GSDumpReplayer) The live GS producer (process {}) of the ring '{}' "
												   "ended without ending its stream: the stream was cut off.",
						s_ring->GetProducerId(), s_ring->GetName()));
				}
				EndStream();
				return false;
			}
			if (!s_ring->IsProducerWatched() && RingStayedQuiet())
			{
				EndStream();
				return false;
			}
			const uint64_t start = HostSys::GetTickCount();
			s_ring->WaitForData(LiveRingField::Load(s_ring->GetHeader()->write_count), RING_WAIT_MS);
			s_wait_ticks += HostSys::GetTickCount() - start;
		}
		return true;
	}

	// Gathers the reader's head up to `size` bytes. False while they are not all there.
	bool FillHead(uint32_t size)
	{
		while (s_reader.head_have < size)
		{
			uint64_t got = 0;
			const bool ok = LiveReadSome(s_reader.head.data() + s_reader.head_have, size - s_reader.head_have, &got);
			s_reader.head_have += static_cast<uint32_t>(got);
			if (!ok)
				return false;
		}
		return true;
	}

	uint32_t HeadWord(uint32_t offset)
	{
		uint32_t value;
		std::memcpy(&value, s_reader.head.data() + offset, sizeof(value));
		return value;
	}

	void StartPart(Stage stage, uint64_t remaining)
	{
		s_reader.stage = stage;
		s_reader.remaining = remaining;
		s_reader.head_have = 0;
		s_reader.piece_have = 0;
	}

	// Gathers the next payload piece of at most `piece_size` bytes into s_payload. False while it
	// is not all there; *size gets its size.
	bool FillPiece(uint32_t piece_size, uint32_t* size)
	{
		const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(s_reader.remaining, piece_size));
		// Room for whole quadwords: the VIF1 unit may read up to the end of the last one.
		const size_t room = (static_cast<size_t>(want) + 15) & ~size_t{15};
		if (s_payload.size() < room)
			s_payload.resize(room);
		while (s_reader.piece_have < want)
		{
			uint64_t got = 0;
			const bool ok = LiveReadSome(s_payload.data() + s_reader.piece_have, want - s_reader.piece_have, &got);
			s_reader.piece_have += static_cast<uint32_t>(got);
			if (!ok)
				return false;
		}
		std::memset(s_payload.data() + want, 0, room - want);
		*size = want;
		s_reader.remaining -= want;
		s_reader.piece_have = 0;
		return true;
	}

	// --- Handshake --------------------------------------------------------------------------

	bool ReadHandshake()
	{
		for (;;)
		{
			switch (s_reader.stage)
			{
				case Stage::HandshakeWords:
				{
					if (!FillHead(8))
						return false;
					const uint32_t first = HeadWord(0);
					const uint32_t second = HeadWord(4);
					if (first == 0xFFFFFFFFu)
					{
						s_reader.dump_header.fill(0);
						s_reader.block_done = 0;
						StartPart(Stage::HandshakeHeaderBlock, second);
					}
					else
					{
						StartPart(Stage::HandshakeState, second);
					}
					break;
				}

				case Stage::HandshakeHeaderBlock:
				{
					std::array<uint8_t, SKIP_BUFFER_SIZE> buffer;
					while (s_reader.remaining > 0)
					{
						uint64_t got = 0;
						const bool ok =
							LiveReadSome(buffer.data(), std::min<uint64_t>(s_reader.remaining, buffer.size()), &got);
						if (s_reader.block_done < sizeof(GSDumpHeader))
						{
							const uint64_t n = std::min<uint64_t>(got, sizeof(GSDumpHeader) - s_reader.block_done);
							std::memcpy(s_reader.dump_header.data() + s_reader.block_done, buffer.data(), n);
						}
						s_reader.block_done += got;
						s_reader.remaining -= got;
						if (!ok)
							return false;
					}
					GSDumpHeader header;
					std::memcpy(&header, s_reader.dump_header.data(), sizeof(header));
					StartPart(Stage::HandshakeState, header.gs_state_size);
					break;
				}

				case Stage::HandshakeState:
				{
					std::array<uint8_t, SKIP_BUFFER_SIZE> buffer;
					while (s_reader.remaining > 0)
					{
						uint64_t got = 0;
						const bool ok =
							LiveReadSome(buffer.data(), std::min<uint64_t>(s_reader.remaining, buffer.size()), &got);
						s_reader.remaining -= got;
						if (!ok)
							return false;
					}
					StartPart(Stage::HandshakeRegisters, GSPrivRegSet::SIZE);
					break;
				}

				case Stage::HandshakeRegisters:
				{
					while (s_reader.remaining > 0)
					{
						uint64_t got = 0;
						const bool ok = LiveReadSome(gsPrivRegs.bytes + (GSPrivRegSet::SIZE - s_reader.remaining),
							s_reader.remaining, &got);
						s_reader.remaining -= got;
						if (!ok)
							return false;
					}
					StartPart(Stage::Type, 0);
					s_connected = true;
					Console::WriteLn("(GSDumpReplayer) Live GS stream connected.");
					return true;
				}

				default:
					return true;
			}
		}
	}

	// --- Packets ----------------------------------------------------------------------------

	uint32_t HeaderSize(uint8_t type)
	{
		switch (type)
		{
			case LIVE_GIF_TRANSFER: return 5;
			case LIVE_VSYNC: return 1;
			case LIVE_READ_FIFO2: return 4;
			case LIVE_REGISTERS: return 0;
			case LIVE_VIF1_DATA: return 4;
			case LIVE_VIF1_REGISTER: return 8;
			default: return 0;
		}
	}

	bool IsKnownType(uint8_t type)
	{
		return type <= LIVE_REGISTERS || type == LIVE_VIF1_DATA || type == LIVE_VIF1_REGISTER;
	}

	// Live path bytes: 1 PATH2, 2 PATH3, 3 PATH1; anything else sends nothing.
	uint32_t LivePathIndex(uint8_t path_byte)
	{
		switch (path_byte)
		{
			case 1: return 1;
			case 2: return 2;
			case 3: return 0;
			default: return 3;
		}
	}

	void UpdateFrameStatistics()
	{
		const uint64_t flip_value = gsPrivRegs.Get64(0x70) ^ gsPrivRegs.Get64(0x90);
		if (flip_value != s_stats.flip_value)
		{
			s_stats.flip_value = flip_value;
			s_stats.flips++;
		}

		if (!GSDumpReplayer::GetOptions().fps_log)
			return;

		const uint64_t now = HostSys::GetTickCount();
		const double ticks_per_ms = static_cast<double>(HostSys::GetTickFrequency()) / 1000.0;
		if (s_stats.previous_vsync != 0)
		{
			const double interval = static_cast<double>(now - s_stats.previous_vsync) / ticks_per_ms;
			const double wait = static_cast<double>(s_wait_ticks) / ticks_per_ms;
			const double busy = interval - wait;
			s_stats.busy_total += busy;
			if (interval > s_stats.worst)
			{
				s_stats.worst = interval;
				s_stats.worst_wait = wait;
			}
			if (interval > 25.0)
			{
				s_stats.hitches++;
				if (s_stats.hitches_logged < 200)
				{
					s_stats.hitches_logged++;
					Console::WriteLn("(Tessaloom) hitch %.1f ms (host waited for the game %.1f ms, host busy %.1f ms)",
						interval, wait, busy);
				}
			}
		}
		else
		{
			s_stats.window_start = now;
		}
		s_stats.previous_vsync = now;
		s_wait_ticks = 0;
		s_stats.vsyncs++;

		if (s_stats.vsyncs >= 60)
		{
			const double seconds = static_cast<double>(now - s_stats.window_start) / (ticks_per_ms * 1000.0);
			const double vsync_fps = (seconds > 0.0) ? s_stats.vsyncs / seconds : 0.0;
			const double internal_fps = (seconds > 0.0) ? s_stats.flips / seconds : 0.0;
			Console::WriteLn("(Tessaloom) internal fps %.1f, vsync fps %.1f, flips %u/%u, hitches>25ms %u, worst %.1f ms "
							 "(wait %.1f), host busy %.0f%%",
				internal_fps, vsync_fps, s_stats.flips, s_stats.vsyncs, s_stats.hitches, s_stats.worst, s_stats.worst_wait,
				s_stats.busy_total * 100.0 / (s_stats.vsyncs * 1000.0 / 60.0));
			s_stats.vsyncs = 0;
			s_stats.flips = 0;
			s_stats.hitches = 0;
			s_stats.busy_total = 0.0;
			s_stats.worst = 0.0;
			s_stats.worst_wait = 0.0;
			s_stats.window_start = now;
		}
	}

	// The packet's fixed part is in the head: act on it, or set up its payload.
	void StartPacketPayload()
	{
		switch (s_reader.type)
		{
			case LIVE_GIF_TRANSFER:
				s_reader.path_index = LivePathIndex(s_reader.head[0]);
				StartPart(Stage::Payload, HeadWord(1));
				break;

			case LIVE_VSYNC:
				StartPart(Stage::Type, 0);
				s_vsyncs_seen++;
				GSDumpReplayer::Internal::LiveVSync();
				break;

			case LIVE_READ_FIFO2:
			{
				StartPart(Stage::Type, 0);
				const uint32_t qwc = HeadWord(0);
				if (qwc > GSDumpFile::MAX_READ_FIFO2_QUADWORDS)
				{
					Console::Error("(GSDumpReplayer) FIFO read of %u quadwords is larger than any GS transfer, skipping.", qwc);
					break;
				}
				std::vector<uint8_t> buffer(static_cast<size_t>(qwc) * 16 + 16);
				MTGS::InitAndReadFIFO(buffer.data(), qwc);
				break;
			}

			case LIVE_REGISTERS:
				StartPart(Stage::Payload, GSPrivRegSet::SIZE);
				break;

			case LIVE_VIF1_DATA:
				s_reader.dropping = false;
				StartPart(Stage::Payload, HeadWord(0));
				break;

			case LIVE_VIF1_REGISTER:
			{
				StartPart(Stage::Type, 0);
				vif1Write32(HeadWord(0), HeadWord(4));
				vif1.stalled.enabled = 0;
				break;
			}

			default:
				break;
		}
	}

	// Reads and hands on the payload. False when the step has to end inside it.
	bool ReadPayload()
	{
		switch (s_reader.type)
		{
			case LIVE_REGISTERS:
				while (s_reader.remaining > 0)
				{
					uint64_t got = 0;
					const bool ok = LiveReadSome(gsPrivRegs.bytes + (GSPrivRegSet::SIZE - s_reader.remaining),
						s_reader.remaining, &got);
					s_reader.remaining -= got;
					if (!ok)
						return false;
				}
				break;

			case LIVE_GIF_TRANSFER:
				while (s_reader.remaining > 0)
				{
					uint32_t size = 0;
					if (!FillPiece(GIF_PIECE_SIZE, &size))
						return false;
					if (s_reader.path_index < 3)
						GSDumpReplayer::TransferGIFPath(s_reader.path_index, s_payload.data(), size);
				}
				break;

			case LIVE_VIF1_DATA:
			{
				// Below one word there is nothing to run; the bytes are still taken.
				const bool too_short = s_reader.remaining < 4 && s_reader.piece_have == 0;
				if (too_short)
					s_reader.dropping = true;
				while (s_reader.remaining > 0)
				{
					uint32_t size = 0;
					if (!FillPiece(VIF1_PIECE_SIZE, &size))
						return false;
					if (!s_reader.dropping && size >= 4 &&
						!GSDumpReplayer::ProcessHostVIF1Data(s_payload.data(), size, s_reader.remaining))
					{
						s_reader.dropping = true;
					}
				}
				break;
			}

			default:
				break;
		}
		StartPart(Stage::Type, 0);
		return true;
	}
} // namespace

// --- Source -------------------------------------------------------------------------------------

bool GSDumpReplayer::OpenLiveSource(Error* error)
{
	const Options& options = GetOptions();
	if (!options.live_playback.empty())
	{
		const char* playback = options.live_playback.c_str();
		// A recording is a regular file: a FIFO or device is refused at once, never waited on.
		Error open_error;
		FilePtr fp(FileSystem::OpenRegularFile(playback, &open_error).release());
		if (!fp)
		{
			Error::SetStringFmt(error, "Cannot open live playback file '{}': {}", playback, open_error.GetDescription());
			return false;
		}
		s_playback_buffer = std::make_unique<char[]>(LIVE_FILE_BUFFER_SIZE);
		std::setvbuf(fp.get(), s_playback_buffer.get(), _IOFBF, LIVE_FILE_BUFFER_SIZE);
		s_playback = std::move(fp);
		s_local_header = {};
		s_local_header.magic = LiveRingHeader::MAGIC;
		s_local_header.version = LiveRingHeader::VERSION;
		s_header.store(&s_local_header, std::memory_order_release);
		s_live.store(true, std::memory_order_release);
		Console::WriteLn("(GSDumpReplayer) Live playback from '%s'.", playback);
		return true;
	}

	if (!options.live_record.empty())
	{
		const char* record = options.live_record.c_str();
		// Never waits in the open: a FIFO that nothing reads is refused.
		Error open_error;
		FilePtr fp(FileSystem::CreateFileWithoutWaiting(record, &open_error).release());
		if (fp)
		{
			s_record_buffer = std::make_unique<char[]>(LIVE_FILE_BUFFER_SIZE);
			std::setvbuf(fp.get(), s_record_buffer.get(), _IOFBF, LIVE_FILE_BUFFER_SIZE);
		}
		Console::WriteLn("(GSDumpReplayer) Recording the live stream to '%s'%s.", record, fp ? "" : " FAILED");
		if (!fp)
		{
			// The recording was asked for: a run that cannot make it does not start.
			Error::SetString(error, fmt::format("Cannot create the live recording '{}': {}", record, open_error.GetDescription()));
			return false;
		}
		s_record = std::move(fp);
		s_record_path = record;
	}

	auto ring = std::make_unique<LiveRing>();
	LiveRing::OpenResult result = LiveRing::OpenResult::NotFound;
	Error open_error;
	for (uint32_t attempt = 0; attempt < RING_OPEN_ATTEMPTS; attempt++)
	{
		result = ring->Open(GetLiveRingName(), &open_error);
		if (result != LiveRing::OpenResult::NotFound)
			break;
		HostSys::Sleep(RING_OPEN_RETRY_MS);
	}

	// The fixed texts say what failed; the ring's own error names the ring and why.
	switch (result)
	{
		case LiveRing::OpenResult::Opened:
			break;
		case LiveRing::OpenResult::NotFound:
			Error::SetStringFmt(error, "Tessaloom live GS ring not found (start the game, not this program). {} (tried "
									   "for {} seconds).",
				open_error.GetDescription(), RING_OPEN_ATTEMPTS * RING_OPEN_RETRY_MS / 1000.0);
			break;
		case LiveRing::OpenResult::MapFailed:
			Error::SetStringFmt(error, "Failed to map the live GS ring. {}", open_error.GetDescription());
			break;
		case LiveRing::OpenResult::VersionMismatch:
			Error::SetStringFmt(error, "Live GS ring version mismatch. {}", open_error.GetDescription());
			break;
		case LiveRing::OpenResult::BadCapacity:
		case LiveRing::OpenResult::ProducerGone:
		case LiveRing::OpenResult::Busy:
			Error::SetString(error, open_error.GetDescription());
			break;
	}
	if (result != LiveRing::OpenResult::Opened)
	{
		s_record.reset();
		return false;
	}

	s_ring = std::move(ring);
	s_ring_data_seen = false;
	s_quiet_start = 0;
	s_header.store(s_ring->GetHeader(), std::memory_order_release);
	s_live.store(true, std::memory_order_release);
	return true;
}

bool GSDumpReplayer::IsLiveMode()
{
	return s_live.load(std::memory_order_acquire);
}

bool GSDumpReplayer::LiveRingRead(void* destination, uint64_t size)
{
	if (!s_ring)
		return false;
	uint64_t got = 0;
	return LiveReadSome(destination, size, &got);
}

bool GSDumpReplayer::WriteLiveBootDump(const std::string& path, Error* error)
{
	const std::string temp_path = path + ".tmp";
	FileSystem::ManagedCFilePtr fp = FileSystem::OpenOwnedFile(temp_path, "wb", error);
	if (!fp)
		return false;

	static constexpr char SERIAL[] = "SLUS-00000";
	constexpr uint32_t serial_length = sizeof(SERIAL) - 1;
	const uint32_t marker = 0xFFFFFFFFu;
	const uint32_t block_size = sizeof(GSDumpHeader) + serial_length;
	GSDumpHeader header = {};
	header.format_version = 9;
	header.gs_state_size = 0;
	header.serial_start = sizeof(GSDumpHeader);
	header.serial_length = serial_length;
	header.shot_start = sizeof(GSDumpHeader) + serial_length;
	const std::vector<uint8_t> registers(GSPrivRegSet::SIZE, 0);

	bool ok = std::fwrite(&marker, sizeof(marker), 1, fp.get()) == 1 &&
			  std::fwrite(&block_size, sizeof(block_size), 1, fp.get()) == 1 &&
			  std::fwrite(&header, sizeof(header), 1, fp.get()) == 1 &&
			  std::fwrite(SERIAL, serial_length, 1, fp.get()) == 1 &&
			  std::fwrite(registers.data(), registers.size(), 1, fp.get()) == 1;
	ok = (std::fclose(fp.release()) == 0) && ok;
	if (!ok || !FileSystem::RenamePath(temp_path, path, nullptr))
	{
		FileSystem::DeleteFile(temp_path.c_str());
		Error::SetString(error, "Failed to write the live boot dump.");
		return false;
	}
	return true;
}

void GSDumpReplayer::SetLivePadState(uint32_t buttons, uint32_t sticks)
{
	std::unique_lock lock(s_header_mutex);
	LiveRingHeader* header = s_header.load(std::memory_order_acquire);
	if (!header)
		return;
	LiveRingField::Store(header->pad_buttons, buttons, std::memory_order_relaxed);
	LiveRingField::Store(header->pad_sticks, sticks, std::memory_order_relaxed);
	// The sequence is published after the pad words it announces.
	std::atomic_ref<uint32_t>(header->pad_sequence).fetch_add(1, std::memory_order_release);
}

void GSDumpReplayer::SetLiveMenuOpen(bool open)
{
	std::unique_lock lock(s_header_mutex);
	if (LiveRingHeader* header = s_header.load(std::memory_order_acquire))
		LiveRingField::Store(header->menu_open, open ? 1u : 0u);
}

void GSDumpReplayer::RequestLiveQuit()
{
	std::unique_lock lock(s_header_mutex);
	if (LiveRingHeader* header = s_header.load(std::memory_order_acquire))
		LiveRingField::Store(header->quit_request, 1u);
}

void GSDumpReplayer::SetLiveMenuText(std::string title, std::vector<std::string> lines, int32_t selected, std::string footer)
{
	std::unique_lock lock(s_menu_mutex);
	s_menu.title = std::move(title);
	s_menu.lines = std::move(lines);
	s_menu.selected = selected;
	s_menu.footer = std::move(footer);
}

// --- Stream -------------------------------------------------------------------------------------

void GSDumpReplayer::Internal::LiveStep()
{
	if (!s_connected && !ReadHandshake())
		return;

	if (s_reader.stage == Stage::Type)
	{
		if (!FillHead(1))
			return;
		s_reader.type = s_reader.head[0];
		if (!IsKnownType(s_reader.type))
		{
			Console::ErrorFmt("(GSDumpReplayer) Unknown live packet type {}, stopping.", s_reader.type);
			// A recording holds only what a producer wrote: a type it does not know is damage; from a
			// ring, the producer sent what no stream holds.
			if (s_playback)
			{
				RunFailure::Report(fmt::format("(GSDumpReplayer) The live recording is damaged: packet type {} at byte "
											   "offset {} is none the stream has.",
					s_reader.type, std::max<int64_t>(FileSystem::FTell64(s_playback.get()) - 1, 0)));
			}
			else if (s_ring)
			{
				const uint64_t read = LiveRingField::Load(s_ring->GetHeader()->read_count);
				RunFailure::Report(fmt::format("(GSDumpReplayer) The live GS stream of the ring '{}' is damaged: packet "
											   "type {} at byte offset {} of the stream is none the stream has.",
					s_ring->GetName(), s_reader.type, (read > 0) ? read - 1 : 0));
			}
			StartPart(Stage::Type, 0);
			EndStream();
			return;
		}
		s_packets_seen++;
		StartPart(Stage::Header, 0);
	}

	if (s_reader.stage == Stage::Header)
	{
		if (!FillHead(HeaderSize(s_reader.type)))
			return;
		s_reader.stage = Stage::Payload;
		s_reader.remaining = 0;
		s_reader.piece_have = 0;
		StartPacketPayload();
	}

	if (s_reader.stage == Stage::Payload)
		ReadPayload();
}

void GSDumpReplayer::Internal::LiveVSync()
{
	IncrementFrameNumber();
	UpdateFrameStatistics();
	VSyncTail();
}

bool GSDumpReplayer::Internal::CloseLiveRecording()
{
	const bool ok = CloseRecording();
	s_record_path.clear();
	return ok;
}

void GSDumpReplayer::CloseLiveSource()
{
	{
		std::unique_lock lock(s_header_mutex);
		s_header.store(nullptr, std::memory_order_release);
		s_live.store(false, std::memory_order_release);
	}
	s_reader = Reader();
	s_connected = false;
	s_packets_seen = 0;
	s_vsyncs_seen = 0;
	s_stream_ended = false;
	s_playback_finished = false;
	s_ring_data_seen = false;
	s_quiet_start = 0;
	s_ring.reset();
	s_playback.reset();
	s_record.reset();
	s_record_path.clear();
}

bool GSDumpReplayer::ProcessHostVIF1Data(const uint8_t* data, uint32_t size, uint64_t bytes_after)
{
	static bool s_cycle_checked = false;
	if (!s_cycle_checked)
	{
		s_cycle_checked = true;
		uint32_t& cycle = vifReg(1, VifReg::CYCLE);
		if ((cycle & 0xFFFF) == 0)
			cycle = (cycle & ~0xFFFFu) | 0x0101u;
	}

	const uint32_t* words = reinterpret_cast<const uint32_t*>(data);
	uint32_t count = size / 4;
	uint32_t no_progress = 0;
	bool dropped = false;
	while (count > 0)
	{
		vifDmaReg(1, 0) |= VifDma::CHCR_STR;
		vif1.stalled.enabled = 0;
		vif1.stalled.reason = 0;

		vif1Transfer(words, count, true);
		const uint32_t left = std::min(vif1.packetSize, count);

		if (vif1.stalled.enabled)
		{
			if (vuIsVU1ThreadInUse())
			{
				// Nothing else catches VU1 up in live mode: the program on the VU1 thread is waited
				// for here, and VU1's busy bit (set from the thread's time estimate) cleared.
				mtvuThread.WaitUntilIdle();
				mtvuThread.ApplyGSEvents();
				vu1ClearBusy();
			}
			else
			{
				vu1Finish(true);
			}
			if (vifStat(1) & VifReg::STAT_VGW)
				gifUnit.Execute(false);
			vifExecQueuedMicro(1);
		}

		const uint32_t consumed = count - left;
		if (consumed > 0)
		{
			words += consumed;
			count = left;
			no_progress = 0;
		}
		else if (no_progress >= VIF1_STUCK_LIMIT)
		{
			Console::WarningFmt("(GSDumpReplayer) VIF1 stuck (cmd {:02x}), dropping {} words", vif1.cmd,
				left + bytes_after / 4);
			vif1.cmd = 0;
			vif1.pass = 0;
			vif1.tag = {};
			dropped = true;
			break;
		}
		else
		{
			no_progress++;
		}
	}

	vifDmaReg(1, 0) &= ~VifDma::CHCR_STR;
	vif1.stalled.enabled = 0;
	vif1.stalled.reason = 0;
	vifExecQueuedMicro(1);
	return !dropped;
}

BaseVUmicroCPU* GSDumpReplayer::Internal::GetLiveVU1Choice(BaseVUmicroCPU* replayer_interpreter)
{
	if (!IsLiveMode())
		return replayer_interpreter;

	if (EmuConfig.Cpu.Recompiler.EnableVU1 && !GetOptions().vu1_interpreter)
		return &microVU1Provider;
	return &vu1Interp;
}

void GSDumpReplayer::Internal::RenderLiveMenu()
{
	std::unique_lock lock(s_menu_mutex);
	if (s_menu.lines.empty() || !ImGuiManager::HasContext() || !ImGuiManager::GetStandardFont())
		return;

	ImFont* const font = ImGuiManager::GetStandardFont();
	const float s = ImGuiManager::GetGlobalScale();
	const float text_size = 1.15f * ImGuiManager::GetOSDFontSize();
	const float title_size = 1.2f * text_size;
	const float footer_size = 0.85f * text_size;
	const auto text_width = [font](float size, std::string_view text) {
		return font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
	};

	// Each line is a label and, after its first tab, a value.
	struct Line
	{
		std::string_view label;
		std::string_view value;
	};
	std::vector<Line> lines;
	lines.reserve(s_menu.lines.size());
	float label_width = 0.0f;
	float value_width = 0.0f;
	for (const std::string& text : s_menu.lines)
	{
		const std::string_view view(text);
		const size_t tab = view.find('\t');
		Line line{view.substr(0, tab), (tab == std::string_view::npos) ? std::string_view() : view.substr(tab + 1)};
		label_width = std::max(label_width, text_width(text_size, line.label));
		if (tab != std::string_view::npos)
			value_width = std::max(value_width, text_width(text_size, line.value));
		lines.push_back(line);
	}

	const float gap = std::ceil(28.0f * s);
	const float inner_width = std::max({text_width(title_size, s_menu.title), gap + label_width + value_width,
		text_width(footer_size, s_menu.footer)});
	const float line_height = std::ceil(8.0f * s) + text_size;
	const float inset = std::ceil(18.0f * s);
	const float inner_height = (static_cast<float>(lines.size()) + 2.5f) * line_height;

	const ImVec2 display = ImGui::GetIO().DisplaySize;
	const float width = inner_width + 2.0f * inset;
	const float height = inner_height + 2.0f * inset;
	const float left = (display.x - width) / 2.0f;
	const float top = (display.y - height) / 2.0f;
	const float right = left + width;

	ImDrawList* const dl = ImGui::GetForegroundDrawList();
	dl->AddRectFilled(ImVec2(left, top), ImVec2(right, top + height), IM_COL32(10, 10, 20, 225), 10.0f * s);
	dl->AddRect(ImVec2(left, top), ImVec2(right, top + height), IM_COL32(255, 160, 40, 255), 10.0f * s, 0, 2.0f * s);

	const auto draw_text = [dl, font](float size, float x, float y, ImU32 colour, std::string_view text) {
		dl->AddText(font, size, ImVec2(x, y), colour, text.data(), text.data() + text.size());
	};
	const float title_y = top + inset;
	draw_text(title_size, left + inset, title_y, IM_COL32(255, 180, 60, 255), s_menu.title);

	float y = title_y + 1.5f * line_height;
	float last_y = y;
	for (size_t i = 0; i < lines.size(); i++)
	{
		const bool selected = (static_cast<int64_t>(i) == s_menu.selected);
		if (selected)
		{
			dl->AddRectFilled(ImVec2(left + inset / 2.0f, y - 2.0f * s), ImVec2(right - inset / 2.0f, y + text_size + 4.0f * s),
				IM_COL32(40, 90, 200, 220), 6.0f * s);
		}
		draw_text(text_size, left + inset, y, selected ? IM_COL32(255, 255, 255, 255) : IM_COL32(200, 200, 210, 255),
			lines[i].label);
		if (!lines[i].value.empty())
		{
			draw_text(text_size, left + inset + label_width + gap, y,
				selected ? IM_COL32(255, 200, 90, 255) : IM_COL32(230, 230, 240, 255), lines[i].value);
		}
		last_y = y;
		y += line_height;
	}
	draw_text(footer_size, left + inset, last_y + 1.25f * line_height, IM_COL32(160, 160, 170, 255), s_menu.footer);
}
