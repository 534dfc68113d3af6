// The host optical drive: the device's medium queries and reads, the track table and TOC built
// from them, the sector cache with its IO and keep-alive threads, and the source's table.

#include "core/CDVD/OpticalDrive.h"

#include "common/Console.h"
#include "common/Error.h"
#include "core/CDVD/CdvdBcd.h"
#include "core/Host.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>

namespace cdvd_host_drive
{
	constexpr const char* DRIVE_TR_CONTEXT = "CDVD";
	// The unit of caching, requests and prefetch. A block is named by its first sector, so its
	// number is a multiple of 16.
	constexpr uint32_t BLOCK_SECTORS = 16;
	constexpr uint32_t RAW_SECTOR = 2352;
	// Sized for raw CD sectors; a DVD block fills only 16 * 2048 of the 37632 bytes.
	constexpr uint32_t BLOCK_BYTES = BLOCK_SECTORS * RAW_SECTOR;
	// One block per slot: 4096 * 37632 bytes, 147 MiB in all.
	constexpr uint32_t CACHE_SLOTS = 4096;
	// No block has this number, as block numbers are multiples of 16.
	constexpr uint32_t EMPTY_SLOT = 0xFFFFFFFFu;
	constexpr uint32_t CD_SPEED = 3600;
	constexpr uint32_t DVD_SPEED = 5540;

	struct Track
	{
		uint32_t start;
		uint8_t type;
	};

	OpticalDriveHost s_host;

	// The IO and keep-alive threads use the device too, so both must be stopped before it is
	// replaced or freed.
	std::unique_ptr<OpticalDriveDevice> s_device;

	// The track table, disc type and tray: written by the IO thread when the medium changes, read by
	// the table's operations.
	std::mutex s_table_mutex;
	Track s_tracks[100] = {};
	uint8_t s_first_track = 0;
	uint8_t s_last_track = 0;
	std::atomic<int> s_disc_type{0};
	std::atomic<int> s_tray_status{0};

	void (*s_new_disc_callback)() = nullptr;
	std::atomic<bool> s_callback_running{false};

	uint32_t s_last_sector = 0;
	int32_t s_last_mode = 0;
	uint8_t s_direct_buffer[RAW_SECTOR];
	bool s_direct_ready = false;

	std::mutex s_cache_mutex;
	std::unique_ptr<uint32_t[]> s_cache_blocks;
	std::unique_ptr<uint8_t[]> s_cache_data;

	std::mutex s_request_mutex;
	std::deque<uint32_t> s_requests;

	std::thread s_io_thread;
	std::atomic<bool> s_io_running{false};
	std::mutex s_io_mutex;
	std::condition_variable s_io_cv;
	// The last block the IO thread served: prefetching goes on from here, and the keep-alive
	// thread reads its first sector.
	std::atomic<uint32_t> s_last_block{0};

	std::thread s_keepalive_thread;
	bool s_keepalive_running = false;
	std::mutex s_keepalive_mutex;
	std::condition_variable s_keepalive_cv;

	// getBuffer's block and the synchronous reads' block.
	uint8_t s_get_block[BLOCK_BYTES];
	uint8_t s_sync_block[BLOCK_BYTES];

	std::unique_ptr<HostOpticalDevice> CreateHostDevice()
	{
		return s_host.create_device ? s_host.create_device() : nullptr;
	}

	uint32_t SectorCount()
	{
		return s_device ? s_device->GetSectorCount() : 0;
	}

	bool IsCD()
	{
		return !s_device || s_device->GetMediaKind() < 0;
	}

	void ClearCache()
	{
		std::unique_lock lock(s_cache_mutex);
		if (s_cache_blocks)
			std::fill_n(s_cache_blocks.get(), CACHE_SLOTS, EMPTY_SLOT);
	}

	bool CacheHolds(uint32_t block)
	{
		std::unique_lock lock(s_cache_mutex);
		return s_cache_blocks && s_cache_blocks[OpticalDriveCacheSlot(block)] == block;
	}

	// Copies the block out under the lock, because another block may be put into the same slot as
	// soon as the lock is gone.
	bool CacheCopyOut(uint32_t block, uint8_t* dest)
	{
		std::unique_lock lock(s_cache_mutex);
		const uint32_t slot = OpticalDriveCacheSlot(block);
		if (!s_cache_blocks || s_cache_blocks[slot] != block)
			return false;
		std::memcpy(dest, &s_cache_data[static_cast<size_t>(slot) * BLOCK_BYTES], BLOCK_BYTES);
		return true;
	}

	void CacheStore(uint32_t block, const uint8_t* data)
	{
		std::unique_lock lock(s_cache_mutex);
		if (!s_cache_blocks)
			return;
		const uint32_t slot = OpticalDriveCacheSlot(block);
		// Tag and data change under one lock, so a reader never finds the new number with the old
		// bytes.
		s_cache_blocks[slot] = block;
		std::memcpy(&s_cache_data[static_cast<size_t>(slot) * BLOCK_BYTES], data, BLOCK_BYTES);
	}

	// Reads a block of up to 16 sectors (raw for a CD, user data for a DVD); a failed read is tried
	// once more.
	bool ReadBlock(uint32_t block, uint8_t* buffer)
	{
		// The last block of the disc may be short: with 100 sectors, block 96 has 4.
		const uint32_t count = std::min(BLOCK_SECTORS, SectorCount() - block);
		for (int attempt = 0; attempt < 2; attempt++)
		{
			const bool ok = IsCD() ? s_device->ReadSectorsRaw(block, count, buffer) :
									 s_device->ReadSectors2048(block, count, buffer);
			if (ok)
				return true;
		}
		return false;
	}

	// The sector inside a block buffer at the place a read mode starts.
	const uint8_t* SectorInBlock(const uint8_t* block, uint32_t sector, int32_t mode)
	{
		if (!IsCD())
			return block + (sector & 15) * 2048;
		// Sector 35 is number 3 of block 32, so it starts at 3 * 2352 = 7056.
		const uint8_t* raw = block + (sector & 15) * RAW_SECTOR;
		switch (mode)
		{
			case 1: return raw + 12;
			case 2: return raw + 24;
			// Byte 15 is the mode in the sector header. A mode 2 sector has an 8-byte subheader
			// after its 16 bytes of sync and header, so its user data starts at 24.
			case 3: return raw + (((raw[15] & 3) == 2) ? 24 : 16);
			default: return raw;
		}
	}

	// The sector's data in the given block buffer, from the cache or the drive; null when the drive
	// read failed (the buffer then holds nothing of this block).
	const uint8_t* GetSectorData(uint32_t sector, int32_t mode, uint8_t* block_buffer)
	{
		const uint32_t block = sector & ~15u;
		if (!CacheCopyOut(block, block_buffer))
		{
			if (!ReadBlock(block, block_buffer))
				return nullptr;
			CacheStore(block, block_buffer);
		}
		return SectorInBlock(block_buffer, sector, mode);
	}

	// Counts what is left after the offset SectorInBlock chose: 12 + 2340 and 24 + 2328 both end
	// at 2352. The two switches must change together.
	uint32_t ModeLength(int32_t mode)
	{
		switch (mode)
		{
			case 1: return 2340;
			case 2: return 2328;
			case 3: return 2048;
			default: return 2352;
		}
	}

	// Reads on the calling thread, past the request queue, for the table's sector read and for
	// reads made during the new-disc callback. A sector past the end is refused before its block
	// is worked out.
	int ReadSectorDirect(uint32_t sector, int32_t mode, uint8_t* dest)
	{
		if (!s_device || sector >= SectorCount())
			return -1;
		const uint8_t* data = GetSectorData(sector, mode, s_sync_block);
		if (!data)
			return -1;
		std::memcpy(dest, data, IsCD() ? ModeLength(mode) : 2048);
		return 0;
	}

	// Only asks the IO thread to bring the block into the cache; nothing is reported back. A block
	// already cached needs no request, and DriveGetBuffer reads for itself if the thread has not
	// got there yet.
	void RequestBlock(uint32_t sector)
	{
		if (sector >= SectorCount())
			return;
		const uint32_t block = sector & ~15u;
		if (CacheHolds(block))
			return;
		{
			std::unique_lock lock(s_request_mutex);
			s_requests.push_back(block);
		}
		s_io_cv.notify_one();
	}

	bool RequestsPending()
	{
		std::unique_lock lock(s_request_mutex);
		return !s_requests.empty();
	}

	// Rebuilds the table from the medium. With no sectors the range becomes 1 to 0, which is
	// empty; a DVD gets a single track at sector 0; a CD gets its tracks from the TOC entries with
	// a valid number.
	void RefreshTracks()
	{
		std::unique_lock lock(s_table_mutex);
		std::memset(s_tracks, 0, sizeof(s_tracks));
		s_first_track = 0;
		s_last_track = 0;
		if (SectorCount() == 0)
		{
			s_disc_type.store(0);
			s_first_track = 1;
			s_last_track = 0;
			return;
		}
		if (!IsCD())
		{
			s_tracks[1] = {0, CDVD_TRACK_MODE1};
			s_first_track = 1;
			s_last_track = 1;
			return;
		}
		// Start values for the minimum and maximum. If no entry is accepted they stay 255 and 0,
		// which RefreshData takes as no disc.
		s_first_track = 255;
		s_last_track = 0;
		for (const OpticalDriveTocEntry& entry : s_device->GetTocEntries())
		{
			if (entry.track == 0 || entry.track > 99)
			{
				Console::Warning("CDVD: Invalid track index %u, ignoring\n", static_cast<unsigned>(entry.track));
				continue;
			}
			s_first_track = std::min(s_first_track, entry.track);
			s_last_track = std::max(s_last_track, entry.track);
			s_tracks[entry.track].start = entry.lba;
			uint8_t type = CDVD_TRACK_AUDIO;
			// The control bits are in the high half, where bit 2 set and bit 3 clear marks a data
			// track. Its first sector is read to tell mode 2 from mode 1; if that read fails, mode
			// 1 is assumed.
			if ((entry.control_adr & 0xC0) == 0x40)
			{
				uint8_t raw[RAW_SECTOR];
				type = (s_device->ReadSectorsRaw(entry.lba, 1, raw) && (raw[15] & 3) == 2) ? 0x61 : CDVD_TRACK_MODE1;
			}
			s_tracks[entry.track].type = type;
		}
	}

	// Called by DriveOpen and by the IO thread when a medium arrives. The tracks come first, as
	// the disc type depends on the range they give. The cache is emptied because its blocks are
	// tagged by number alone and would pass for the new disc's.
	void RefreshData()
	{
		RefreshTracks();
		const char* name;
		{
			std::unique_lock lock(s_table_mutex);
			if (s_last_track != 0 && s_last_track >= s_first_track)
			{
				if (IsCD())
				{
					s_disc_type.store(static_cast<int>(CdvdDiscType::CD));
					name = "CD-ROM";
				}
				else if (s_device->GetMediaKind() == OpticalDriveDevice::KIND_DVD_SINGLE)
				{
					s_disc_type.store(static_cast<int>(CdvdDiscType::DVDSingle));
					name = "Single-Layer DVD";
				}
				else
				{
					s_disc_type.store(static_cast<int>(CdvdDiscType::DVDDual));
					name = "Double-Layer DVD";
				}
			}
			else
			{
				s_disc_type.store(0);
				name = "No Disc";
			}
		}
		s_tray_status.store(0);
		std::printf(" * CDVD: Disk Type: %s\n", name);
		std::fflush(stdout);
		ClearCache();
	}

	// Runs on the IO thread with s_io_mutex held, so the callback must not close or reopen the
	// drive: StopIoThread would lock that mutex again and join its own thread.
	void RunNewDiscCallback()
	{
		if (!s_new_disc_callback)
			return;
		s_callback_running.store(true);
		s_new_disc_callback();
		s_callback_running.store(false);
	}

	// Each pass checks the medium, then serves one block: a queued request if there is one, else
	// the block after the last while prefetch lasts. The mutex is held except during the waits,
	// which is where StopIoThread gets in. The callback runs once when the medium goes and once
	// when one arrives.
	void IoThreadMain()
	{
		std::printf(" * CDVD: IO thread started...\n");
		std::fflush(stdout);
		std::unique_lock lock(s_io_mutex);
		uint32_t prefetch = 0;
		bool medium_absent = false;
		std::unique_ptr<uint8_t[]> buffer = std::make_unique<uint8_t[]>(BLOCK_BYTES);
		while (s_io_running.load())
		{
			if (!s_device->IsDiscReady())
			{
				if (!medium_absent)
				{
					// Remembered so that the callback and the tray change happen once per removal
					// and not every 10 ms.
					medium_absent = true;
					s_disc_type.store(0);
					s_tray_status.store(1);
					RunNewDiscCallback();
				}
				s_io_cv.wait_for(lock, std::chrono::milliseconds(10), [] { return !s_io_running.load(); });
				prefetch = 0;
				continue;
			}
			if (medium_absent)
			{
				s_disc_type.store(0);
				s_tray_status.store(0);
				medium_absent = false;
				// The table must be fresh and the old requests gone before the callback, which may
				// ask for the new disc's type and sectors at once.
				RefreshData();
				{
					std::unique_lock rlock(s_request_mutex);
					s_requests.clear();
				}
				RunNewDiscCallback();
			}
			// The 250 ms limit brings an idle loop back to the medium check even when nobody asks
			// for data.
			if (prefetch == 0)
			{
				// A request queued while this thread was busy is served without waiting.
				s_io_cv.wait_for(lock, std::chrono::milliseconds(250),
					[] { return !s_io_running.load() || RequestsPending(); });
				if (!s_io_running.load())
					break;
			}

			uint32_t block = 0;
			bool is_request = false;
			{
				std::unique_lock rlock(s_request_mutex);
				if (!s_requests.empty())
				{
					block = s_requests.front();
					s_requests.pop_front();
					is_request = true;
				}
			}
			if (!is_request)
			{
				if (prefetch == 0)
					continue;
				prefetch--;
				block = s_last_block.load() + BLOCK_SECTORS;
			}

			if (!CacheHolds(block))
			{
				if (!ReadBlock(block, buffer.get()))
				{
					// The read-ahead is given up: s_last_block has not moved, so the next pass
					// would try the same block again.
					prefetch = 0;
					continue;
				}
				CacheStore(block, buffer.get());
			}

			s_last_block.store(block);
			if (is_request)
			{
				const uint32_t count = SectorCount();
				// Up to 16 blocks, held inside the disc: with 100 sectors, a request for block 0
				// gives 99 / 16 = 6, the blocks 16 to 96, and one for block 96 gives 0.
				prefetch = (block + BLOCK_SECTORS < count) ? std::min(16u, (count - block - 1) / BLOCK_SECTORS) : 0;
			}
		}
		std::printf(" * CDVD: IO thread finished.\n");
		std::fflush(stdout);
	}

	void StartIoThread()
	{
		if (!s_io_running.load())
		{
			// Set before the thread starts, which could otherwise find it false and end at once.
			s_io_running.store(true);
			s_io_thread = std::thread(IoThreadMain);
		}
		ClearCache();
	}

	void StopIoThread()
	{
		if (!s_io_thread.joinable())
			return;
		{
			// Taken so that the flag cannot change between the thread's test and its wait.
			std::unique_lock lock(s_io_mutex);
			s_io_running.store(false);
		}
		s_io_cv.notify_all();
		s_io_thread.join();
	}

	// Reads one sector of the last served block every 30 seconds. The mutex is held during the
	// read, so StopKeepAlive waits for one in progress and the device can then be freed.
	void KeepAliveMain()
	{
		std::printf(" * CDVD: KeepAlive thread started...\n");
		std::fflush(stdout);
		std::unique_ptr<uint8_t[]> buffer = std::make_unique<uint8_t[]>(RAW_SECTOR);
		std::unique_lock lock(s_keepalive_mutex);
		for (;;)
		{
			s_keepalive_cv.wait_for(lock, std::chrono::seconds(30), [] { return !s_keepalive_running; });
			if (!s_keepalive_running)
				break;
			// The result does not matter: the read only keeps the drive spinning.
			const uint32_t sector = s_last_block.load();
			if (IsCD())
				s_device->ReadSectorsRaw(sector, 1, buffer.get());
			else
				s_device->ReadSectors2048(sector, 1, buffer.get());
		}
		std::printf(" * CDVD: KeepAlive thread finished.\n");
		std::fflush(stdout);
	}

	void StopKeepAlive()
	{
		if (!s_keepalive_thread.joinable())
			return;
		{
			std::unique_lock lock(s_keepalive_mutex);
			s_keepalive_running = false;
		}
		s_keepalive_cv.notify_all();
		s_keepalive_thread.join();
	}

	// --- The table ------------------------------------------------------------------------------

	void DriveClose()
	{
		// The threads go first, then the device they use; the cache and the requests are dropped
		// when neither thread fills or empties them any more. With nothing open this changes
		// nothing of note, which DriveOpen and the exit hook rely on.
		StopKeepAlive();
		StopIoThread();
		s_device.reset();
		// A closed source holds no disc.
		{
			std::unique_lock lock(s_table_mutex);
			std::memset(s_tracks, 0, sizeof(s_tracks));
			s_first_track = 0;
			s_last_track = 0;
		}
		s_disc_type.store(0);
		s_tray_status.store(0);
		s_direct_ready = false;
		{
			std::unique_lock lock(s_cache_mutex);
			s_cache_blocks.reset();
			s_cache_data.reset();
		}
		std::unique_lock lock(s_request_mutex);
		s_requests.clear();
	}

	bool DriveOpen(std::string path, Error* error)
	{
		std::string drive = path;
		// Resolved before anything is closed, so a failure to find a drive leaves the open one
		// running.
		if (!ResolveOpticalDrive(&drive))
		{
			Error::SetStringFmt(error, "Failed to get drive for {}", path);
			return false;
		}
		// A drive already open is let go first: its threads use the device that is replaced.
		DriveClose();
		std::unique_ptr<HostOpticalDevice> io = CreateHostDevice();
		if (!io)
		{
			Error::SetStringFmt(error, "Failed to get drive for {}", path);
			return false;
		}
		s_device = std::make_unique<OpticalDriveDevice>(drive, std::move(io));
		if (!s_device->Reopen(error))
		{
			s_device.reset();
			return false;
		}
		{
			std::unique_lock lock(s_cache_mutex);
			s_cache_blocks = std::make_unique<uint32_t[]>(CACHE_SLOTS);
			std::fill_n(s_cache_blocks.get(), CACHE_SLOTS, EMPTY_SLOT);
			// Not zeroed: a slot is read only once a block was stored in it.
			s_cache_data.reset(new uint8_t[static_cast<size_t>(CACHE_SLOTS) * BLOCK_BYTES]);
		}
		s_direct_ready = false;
		StartIoThread();
		{
			std::unique_lock lock(s_keepalive_mutex);
			if (!s_keepalive_running)
			{
				s_keepalive_running = true;
				s_keepalive_thread = std::thread(KeepAliveMain);
			}
		}
		// The IO thread refreshes only after it has seen the medium missing, so a disc present at
		// opening is taken in here.
		RefreshData();
		return true;
	}

	bool DrivePrecache(ProgressCallback*, Error* error)
	{
		Error::SetString(error, Host::TranslateToStringView(DRIVE_TR_CONTEXT, "Precaching is not supported for discs."));
		return false;
	}

	// First half of a read: notes the sector and starts fetching it; DriveGetBuffer delivers it.
	// Outside the callback it gives 0 without knowing whether the read will succeed.
	int DriveReadTrack(uint32_t lsn, int32_t mode)
	{
		s_last_sector = lsn;
		s_last_mode = mode;
		if (s_callback_running.load())
		{
			// The new-disc callback runs on the IO thread, which cannot serve a queued request now.
			const int result = ReadSectorDirect(lsn, mode, s_direct_buffer);
			if (result != 0)
				return result;
			s_direct_ready = true;
			return 0;
		}
		RequestBlock(lsn);
		return 0;
	}

	int DriveGetBuffer(uint8_t* dest)
	{
		if (s_last_sector >= SectorCount())
			return 0;
		const uint32_t length = ModeLength(s_last_mode);
		if (s_direct_ready)
		{
			std::memcpy(dest, s_direct_buffer, length);
			s_direct_ready = false;
			return 0;
		}
		const uint8_t* data = GetSectorData(s_last_sector, s_last_mode, s_get_block);
		// A failed read hands over nothing: the drive sees a read error and tries again.
		if (!data)
			return -1;
		std::memcpy(dest, data, length);
		return 0;
	}

	int DriveReadSubQ(uint32_t lsn, CdvdSubQ* subq)
	{
		if (lsn >= SectorCount())
			return -1;
		uint8_t* bytes = reinterpret_cast<uint8_t*>(subq);
		std::memset(bytes, 0, 7);
		// Disc addresses start 150 frames, two seconds, before sector 0, so sector 0 is 00:02:00.
		CdvdBcd::ToBcdMsf(lsn + 150, &subq->disc_m, &subq->disc_s, &subq->disc_f);

		uint8_t track;
		uint32_t start;
		uint8_t type;
		{
			std::unique_lock lock(s_table_mutex);
			track = s_first_track;
			// Stops at the last track that starts at or before the sector: with tracks 1 to 3
			// starting at 0, 1000 and 5000, sector 3000 is in track 2.
			while (track < s_last_track && s_tracks[track + 1].start <= lsn)
				track++;
			start = s_tracks[track].start;
			type = s_tracks[track].type;
		}
		// min keeps the difference at 0 for a sector before its track's start, where it would
		// wrap.
		CdvdBcd::ToBcdMsf(lsn - std::min(start, lsn), &subq->track_m, &subq->track_s, &subq->track_f);
		subq->ctrl = type & 0x0F;
		// The drive supplies the high half of ctrl, the track number and the index. When it
		// cannot, the number comes from the table, with ADR 1 and index 1.
		if (!s_device->ReadSubchannelQ(subq))
		{
			subq->ctrl = (subq->ctrl & 0x0F) | 0x10;
			subq->track_num = track;
			subq->track_index = 1;
		}
		return 0;
	}

	int DriveGetTrackRange(CdvdTrackRange* range)
	{
		std::unique_lock lock(s_table_mutex);
		range->first = s_first_track;
		range->last = s_last_track;
		return 0;
	}

	int DriveGetTrackInfo(uint32_t track, CdvdTrackInfo* info)
	{
		// Track 0 stands for the whole disc and gives the sector count as its lsn.
		if (track == 0)
		{
			if (!s_device)
				return -1;
			info->lsn = SectorCount();
			info->type = 0;
			return 0;
		}
		std::unique_lock lock(s_table_mutex);
		if (track < s_first_track || track > s_last_track || track > 99)
			return -1;
		info->lsn = s_tracks[track].start;
		info->type = s_tracks[track].type;
		return 0;
	}

	void PutBE32(uint8_t* p, uint32_t v)
	{
		p[0] = static_cast<uint8_t>(v >> 24);
		p[1] = static_cast<uint8_t>(v >> 16);
		p[2] = static_cast<uint8_t>(v >> 8);
		p[3] = static_cast<uint8_t>(v);
	}

	// The buffer needs 2048 bytes for a DVD and 1024 for a CD, as that much is cleared first.
	int DriveGetTOC(void* buffer)
	{
		uint8_t* toc = static_cast<uint8_t*>(buffer);
		const int type = s_disc_type.load();
		if (type == static_cast<int>(CdvdDiscType::DVDSingle) || type == static_cast<int>(CdvdDiscType::DVDDual))
		{
			std::memset(toc, 0, 2048);
			const int32_t kind = s_device ? s_device->GetMediaKind() : OpticalDriveDevice::KIND_DVD_SINGLE;
			if (kind < 0)
				return -1;
			const uint32_t layer_break = s_device ? s_device->GetLayerBreak() : 0;
			if (kind == OpticalDriveDevice::KIND_DVD_SINGLE)
			{
				static constexpr uint8_t head[] = {0x04, 0x02, 0xF2, 0x00, 0x86, 0x72};
				static constexpr uint8_t info[] = {0x01, 0x02, 0x01, 0x00, 0x00, 0x03, 0x00, 0x00};
				std::memcpy(toc, head, sizeof(head));
				std::memcpy(toc + 12, info, sizeof(info));
				// The last sector, counted from 0x30000: 1000 sectors give 0x30000 + 999, hence
				// the one less in the constant.
				PutBE32(toc + 20, (s_device ? SectorCount() : 0) + 0x2FFFF);
			}
			else
			{
				static constexpr uint8_t head[] = {0x24, 0x02, 0xF2, 0x00, 0x41, 0x95};
				static constexpr uint8_t parallel[] = {0x01, 0x02, 0x21, 0x10, 0x00, 0x03, 0x00, 0x00};
				static constexpr uint8_t opposite[] = {0x01, 0x02, 0x31, 0x10, 0x00, 0x03, 0x00, 0x00};
				std::memcpy(toc, head, sizeof(head));
				std::memcpy(toc + 12, (kind == OpticalDriveDevice::KIND_DVD_PARALLEL) ? parallel : opposite, 8);
				PutBE32(toc + ((kind == OpticalDriveDevice::KIND_DVD_PARALLEL) ? 20 : 24), layer_break + 0x30000);
			}
			return 0;
		}
		if (type != static_cast<int>(CdvdDiscType::CD))
			return -1;

		std::memset(toc, 0, 1024);
		std::unique_lock lock(s_table_mutex);
		toc[0] = 0x41;
		toc[1] = 0x00;
		// Points A0, A1 and A2 are the first track, the last track and the lead-out. Each entry
		// takes 10 bytes, with its values from byte 7 on.
		toc[2] = 0xA0;
		toc[7] = CdvdBcd::ToBcd(s_first_track);
		toc[12] = 0xA1;
		toc[17] = CdvdBcd::ToBcd(s_last_track);
		toc[22] = 0xA2;
		const uint32_t lead_out = SectorCount() + 150;
		CdvdBcd::ToBcdMsf(lead_out, &toc[27], &toc[28], &toc[29]);
		std::fprintf(stderr, "Track 0: %u mins %u secs %u frames\n", (lead_out / 4500) % 100, (lead_out / 75) % 60,
			lead_out % 75);
		for (uint32_t track = s_first_track; track <= s_last_track; track++)
		{
			uint8_t* entry = toc + 30 + (track - s_first_track) * 10;
			if (entry + 10 > toc + 1024)
				break;
			const uint32_t address = s_tracks[track].start + 150;
			entry[0] = s_tracks[track].type;
			entry[2] = CdvdBcd::ToBcd(track);
			CdvdBcd::ToBcdMsf(address, &entry[7], &entry[8], &entry[9]);
			std::fprintf(stderr, "Track %u: %u mins %u secs %u frames\n", track, (address / 4500) % 100,
				(address / 75) % 60, address % 75);
		}
		return 0;
	}

	int DriveGetDiscType()
	{
		return s_disc_type.load();
	}

	int DriveGetTrayStatus()
	{
		return s_tray_status.load();
	}

	int DriveOpenTray()
	{
		// The drive's own tray is not moved: the emulated drive only sees it open.
		s_tray_status.store(1);
		return 0;
	}

	int DriveCloseTray()
	{
		s_tray_status.store(0);
		return 0;
	}

	void DriveSetNewDiscCallback(void (*callback)())
	{
		s_new_disc_callback = callback;
	}

	int DriveReadSector(uint8_t* dest, uint32_t lsn, int32_t mode)
	{
		return ReadSectorDirect(lsn, mode, dest);
	}

	int DriveGetDualLayerInfo(int32_t* dual_layer, uint32_t* layer1_start)
	{
		if (!s_device)
			return -1;
		const int32_t kind = s_device->GetMediaKind();
		if (kind == OpticalDriveDevice::KIND_DVD_SINGLE)
		{
			*dual_layer = 0;
			*layer1_start = 0;
			return 0;
		}
		// The layer break is the last sector of layer 0, so layer 1 starts one after it.
		if (kind == OpticalDriveDevice::KIND_DVD_PARALLEL || kind == OpticalDriveDevice::KIND_DVD_OPPOSITE)
		{
			*dual_layer = kind;
			*layer1_start = s_device->GetLayerBreak() + 1;
			return 0;
		}
		return -1;
	}

	// At process exit a drive still open is let go like a closed one (threads stopped, the
	// drive's speed put back).
	struct ExitCloser
	{
		// The object is defined last in its namespace, so it is destroyed first, while the device,
		// mutexes and threads above still exist. A std::thread destroyed while joinable would end
		// the program abnormally.
		~ExitCloser() { DriveClose(); }
	} s_exit_closer;
} // namespace cdvd_host_drive

using namespace cdvd_host_drive;

// --- OpticalDriveDevice -------------------------------------------------------------------------

OpticalDriveDevice::OpticalDriveDevice(std::string device_path, std::unique_ptr<HostOpticalDevice> io)
	: m_device_path(std::move(device_path))
	, m_io(std::move(io))
{
}

OpticalDriveDevice::~OpticalDriveDevice()
{
	if (m_io->IsOpen())
	{
		if (m_io->SetSpeed(HostOpticalDevice::SPEED_MAX) != 0)
		{
			std::printf(" * CDVD: setSpindleSpeed failed!\n");
			std::fflush(stdout);
		}
		m_io->Close();
	}
}

void OpticalDriveDevice::SetSpindleSpeed(uint32_t speed)
{
	if (m_io->SetSpeed(speed) == 0)
		std::printf(" * CDVD: setSpindleSpeed success (%uKB/s)\n", speed);
	else
		std::printf(" * CDVD: setSpindleSpeed failed!\n");
	std::fflush(stdout);
}

// Tries the medium as a DVD first and as a CD after that, and sets the speed only when one of them
// answered.
bool OpticalDriveDevice::Reopen(Error* error)
{
	m_io->Close();
	const int err = m_io->Open(m_device_path);
	if (err != 0)
	{
		Error::SetErrno(error, err);
		return false;
	}
	if (!ReadDvdInfo() && !ReadCdInfo())
		return true; // no medium yet: the IO thread notices one when it arrives
	SetSpindleSpeed((m_media_kind < 0) ? CD_SPEED : DVD_SPEED);
	return true;
}

bool OpticalDriveDevice::ReadDvdInfo()
{
	HostOpticalDevice::DvdLayer l0;
	int err = m_io->ReadDvdLayer(0, &l0);
	if (err != 0)
	{
		if (err == ENOTTY || err == EINVAL || err == EOPNOTSUPP)
			Console::Warning("DVD_READ_STRUCT not supported\n");
		else if (err != ENOMEDIUM && err != EIO)
			Console::Warning("IOCTL Unknown Error %d\n", err);
		return false;
	}
	if (l0.layers_field == 0)
	{
		m_media_kind = KIND_DVD_SINGLE;
		m_layer_break = 0;
		m_sector_count = l0.end_sector - l0.start_sector + 1;
	}
	else if (l0.opposite_track_path)
	{
		// Layer 1's addresses start at the 24-bit complement of layer 0's end.
		m_media_kind = KIND_DVD_OPPOSITE;
		m_layer_break = l0.end_sector_layer0 - l0.start_sector;
		// With a start of 0x30000, a layer 0 end of 0x22D7FF and an end of 0xFCFFFF, layer 1
		// starts at 0xDD2800 and each layer has 0x1FD800 sectors, 0x3FB000 together.
		m_sector_count = (l0.end_sector_layer0 - l0.start_sector + 1) +
						 (l0.end_sector - (0xFFFFFF - (l0.end_sector_layer0 & 0xFFFFFF)) + 1);
	}
	else
	{
		HostOpticalDevice::DvdLayer l1;
		err = m_io->ReadDvdLayer(1, &l1);
		if (err != 0)
			return false;
		m_media_kind = KIND_DVD_PARALLEL;
		m_layer_break = l0.end_sector - l0.start_sector;
		m_sector_count = (l0.end_sector - l0.start_sector + 1) + (l1.end_sector - l1.start_sector + 1);
	}
	return true;
}

bool OpticalDriveDevice::ReadCdInfo()
{
	std::vector<HostOpticalDevice::TocTrack> tracks;
	if (m_io->ReadToc(&tracks) != 0)
		return false;
	std::vector<OpticalDriveTocEntry> toc;
	for (const HostOpticalDevice::TocTrack& t : tracks)
	{
		if (t.track == 0xAA)
			continue;
		// Control in the high four bits, ADR in the low four.
		toc.push_back({t.start_lba, t.track, static_cast<uint8_t>(((t.control & 0xF) << 4) | (t.adr & 0xF))});
	}
	{
		std::unique_lock lock(m_toc_lock);
		m_toc = std::move(toc);
	}
	uint64_t bytes = 0;
	if (m_io->GetSizeBytes(&bytes) != 0)
		return false;
	// The size is counted at 2048 bytes a sector, though raw reads give 2352.
	m_sector_count = static_cast<uint32_t>(bytes / 2048);
	m_media_kind = KIND_CD;
	return true;
}

std::vector<OpticalDriveTocEntry> OpticalDriveDevice::GetTocEntries() const
{
	std::unique_lock lock(m_toc_lock);
	return m_toc;
}

bool OpticalDriveDevice::ReadSectors2048(uint32_t first, uint32_t count, uint8_t* buffer)
{
	std::unique_lock lock(m_lock);
	const int64_t got = m_io->ReadSectors2048(first, count, buffer);
	if (got < 0)
	{
		Console::ErrorFmt(" * CDVD ReadFile failed: sectors {}-{}: error {}\n", first, first + count - 1, -got);
		return false;
	}
	// A short read fails as a whole: the rest of the buffer would hold old bytes and be cached
	// with the new.
	if (static_cast<uint64_t>(got) != static_cast<uint64_t>(count) * 2048)
	{
		Console::ErrorFmt(" * CDVD ReadFile: sectors {}-{}: {} bytes read, {} bytes expected\n", first, first + count - 1,
			got, static_cast<uint64_t>(count) * 2048);
		return false;
	}
	return true;
}

bool OpticalDriveDevice::ReadSectorsRaw(uint32_t first, uint32_t count, uint8_t* buffer)
{
	// One sector per call; the first failure ends the read, and the caller must then ignore the
	// whole buffer.
	for (uint32_t i = 0; i < count; i++)
	{
		uint8_t sense[HostOpticalDevice::SENSE_SIZE] = {};
		uint32_t sense_length = 0;
		if (m_io->ReadSectorRaw(first + i, buffer + static_cast<size_t>(i) * RAW_SECTOR, sense, &sense_length) != 0)
		{
			std::printf(" * CDVD: SPTI failed reading sector %u; SENSE %u -", first + i, sense_length);
			for (const uint8_t b : sense)
				std::printf(" %02X", b);
			std::printf("\n");
			std::fflush(stdout);
			return false;
		}
	}
	return true;
}

bool OpticalDriveDevice::ReadSubchannelQ(CdvdSubQ* record)
{
	HostOpticalDevice::SubchannelQ q;
	const int err = m_io->ReadSubchannelQ(&q);
	if (err != 0)
	{
		Console::Error("SUB CHANNEL READ ERROR: %d\n", err);
		return false;
	}
	// The low half stays as DriveReadSubQ set it from the track type; only the ADR half is
	// replaced.
	record->ctrl = static_cast<uint8_t>((record->ctrl & 0x0F) | ((q.adr & 0x0F) << 4));
	record->track_num = q.track;
	record->track_index = q.index;
	return true;
}

bool OpticalDriveDevice::IsDiscReady()
{
	if (!m_io->IsOpen())
		return false;
	if (m_io->CheckMedium() != 0)
	{
		// The size is cleared along with the kind, so the next medium counts as unknown and Reopen
		// is run for it below.
		m_media_kind = 0;
		m_sector_count = 0;
		m_layer_break = 0;
		return false;
	}
	// A known size means the medium was identified already; without this test the drive would be
	// reopened on every pass of the IO thread.
	if (m_sector_count != 0)
		return true;
	Reopen(nullptr);
	return m_sector_count != 0;
}

// --- The drive list and the source's table ------------------------------------------------------

std::vector<std::string> GetOpticalDriveList()
{
	return s_host.list_drives ? s_host.list_drives() : std::vector<std::string>();
}

bool ResolveOpticalDrive(std::string* drive)
{
	const std::vector<std::string> drives = GetOpticalDriveList();
	if (drive->empty() || std::find(drives.begin(), drives.end(), *drive) == drives.end())
	{
		if (drives.empty())
		{
			drive->clear();
			return false;
		}
		*drive = drives.front();
	}
	std::printf(" * CDVD: Opening drive '%s'...\n", drive->c_str());
	std::fflush(stdout);
	return true;
}

void SetOpticalDriveHost(OpticalDriveHost host)
{
	// Takes effect at the next DriveOpen; an open device keeps the HostOpticalDevice it was given.
	s_host = std::move(host);
}

// Filled by position, so the order must match CdvdAccessTable. DriveOpenTray and DriveCloseTray,
// among others, have the same signature, so the compiler would not notice a swap.
const CdvdAccessTable cdvdPhysicalDiscTable = {
	DriveClose,
	DriveOpen,
	DrivePrecache,
	DriveReadTrack,
	DriveGetBuffer,
	DriveReadSubQ,
	DriveGetTrackRange,
	DriveGetTrackInfo,
	DriveGetTOC,
	DriveGetDiscType,
	DriveGetTrayStatus,
	DriveOpenTray,
	DriveCloseTray,
	DriveSetNewDiscCallback,
	DriveReadSector,
	DriveGetDualLayerInfo,
};
