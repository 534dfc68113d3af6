// The host optical drive source against a drive of the test's own: drive resolution, CD TOC and
// track types, DVD layers of both track paths, reads in every mode through the cache, a failed read
// tried once more, prefetching after a request, media changes and sub-channel Q.

#include "core/CDVD/OpticalDrive.h"

#include "common/Error.h"
#include "tests/support/TestDiscSources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
	// What the test's drive holds and what it was asked; shared with the device the source owns.
	struct FakeDrive
	{
		std::mutex mutex;
		std::condition_variable changed;
		bool medium = true;
		bool dvd = false;
		HostOpticalDevice::DvdLayer layer0;
		HostOpticalDevice::DvdLayer layer1;
		std::vector<HostOpticalDevice::TocTrack> toc;
		std::vector<uint32_t> mode2_tracks_from; // CD: sectors at or above the first entry are Mode 2 ...
		uint32_t mode2_below = 0; // ... below this one
		uint64_t size_bytes = 0;
		bool subq_ok = true;
		HostOpticalDevice::SubchannelQ subq;
		// Reads that touch a sector at or above fail_from fail while failures_left is above 0.
		uint32_t fail_from = 0xFFFFFFFFu;
		int failures_left = 0;

		std::vector<std::string> opened;
		std::vector<uint32_t> speeds;
		std::vector<uint32_t> reads; // first sector of each 2048-byte read, each raw sector read

		void Record(uint32_t first)
		{
			reads.push_back(first);
			changed.notify_all();
		}

		// Waits until the drive has seen at least `count` reads (the IO thread reads on its own).
		bool WaitForReads(size_t count)
		{
			std::unique_lock lock(mutex);
			return changed.wait_for(lock, std::chrono::seconds(60), [&] { return reads.size() >= count; });
		}

		std::vector<uint32_t> Reads()
		{
			std::unique_lock lock(mutex);
			return reads;
		}
	};

	uint8_t PatternByte(uint32_t lsn, uint32_t i)
	{
		return static_cast<uint8_t>(lsn * 7 + i * 13 + 1);
	}

	class FakeOpticalDevice final : public HostOpticalDevice
	{
	public:
		explicit FakeOpticalDevice(std::shared_ptr<FakeDrive> drive)
			: m_drive(std::move(drive))
		{
		}

		int Open(const std::string& path) override
		{
			std::unique_lock lock(m_drive->mutex);
			m_drive->opened.push_back(path);
			m_open = true;
			return 0;
		}
		void Close() override { m_open = false; }
		bool IsOpen() const override { return m_open; }

		int CheckMedium() override
		{
			std::unique_lock lock(m_drive->mutex);
			return m_drive->medium ? 0 : ENOMEDIUM;
		}

		int ReadDvdLayer(uint32_t layer, DvdLayer* out) override
		{
			std::unique_lock lock(m_drive->mutex);
			if (!m_drive->medium || !m_drive->dvd)
				return EIO;
			*out = (layer == 0) ? m_drive->layer0 : m_drive->layer1;
			return 0;
		}

		int ReadToc(std::vector<TocTrack>* tracks) override
		{
			std::unique_lock lock(m_drive->mutex);
			if (!m_drive->medium || m_drive->dvd)
				return EIO;
			*tracks = m_drive->toc;
			return 0;
		}

		int GetSizeBytes(uint64_t* bytes) override
		{
			std::unique_lock lock(m_drive->mutex);
			*bytes = m_drive->size_bytes;
			return m_drive->medium ? 0 : ENOMEDIUM;
		}

		int SetSpeed(uint32_t speed) override
		{
			std::unique_lock lock(m_drive->mutex);
			m_drive->speeds.push_back(speed);
			return 0;
		}

		int64_t ReadSectors2048(uint32_t first, uint32_t count, void* buffer) override
		{
			std::unique_lock lock(m_drive->mutex);
			m_drive->Record(first);
			if (Fails(first, count))
				return -EIO;
			uint8_t* out = static_cast<uint8_t*>(buffer);
			for (uint32_t s = 0; s < count; s++)
				for (uint32_t i = 0; i < 2048; i++)
					out[s * 2048 + i] = PatternByte(first + s, i);
			return static_cast<int64_t>(count) * 2048;
		}

		int ReadSectorRaw(uint32_t lsn, void* buffer, uint8_t* sense, uint32_t* sense_length) override
		{
			std::unique_lock lock(m_drive->mutex);
			m_drive->Record(lsn);
			if (Fails(lsn, 1))
			{
				sense[0] = 0x70;
				sense[2] = 0x03;
				*sense_length = 18;
				return EIO;
			}
			uint8_t* out = static_cast<uint8_t*>(buffer);
			for (uint32_t i = 0; i < RAW_SECTOR_SIZE; i++)
				out[i] = PatternByte(lsn, i);
			static constexpr uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
			std::memcpy(out, sync, sizeof(sync));
			bool mode2 = false;
			for (const uint32_t from : m_drive->mode2_tracks_from)
				mode2 |= (lsn >= from && lsn < m_drive->mode2_below);
			out[15] = mode2 ? 2 : 1;
			return 0;
		}

		int ReadSubchannelQ(SubchannelQ* out) override
		{
			std::unique_lock lock(m_drive->mutex);
			if (!m_drive->subq_ok)
				return EIO;
			*out = m_drive->subq;
			return 0;
		}

	private:
		bool Fails(uint32_t first, uint32_t count)
		{
			if (first + count <= m_drive->fail_from || m_drive->failures_left <= 0)
				return false;
			m_drive->failures_left--;
			return true;
		}

		std::shared_ptr<FakeDrive> m_drive;
		bool m_open = false;
	};

	std::atomic<int> s_disc_changes{0};
	std::atomic<int> s_direct_read_result{-99};
	uint8_t s_direct_read_data[2048];

	void CountDiscChange()
	{
		// A read made while the callback runs goes straight to the drive. The count goes up last:
		// a test that saw it sees the read's result.
		if (s_disc_changes.load() == 1)
		{
			if (cdvdPhysicalDiscTable.readTrack(20, 3) == 0)
				s_direct_read_result = cdvdPhysicalDiscTable.getBuffer(s_direct_read_data);
		}
		s_disc_changes.fetch_add(1);
	}

	class OpticalDrive : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_drive = std::make_shared<FakeDrive>();
			SetDrives({"/dev/sr0", "/dev/sr1"});
			s_disc_changes = 0;
			s_direct_read_result = -99;
		}

		void TearDown() override
		{
			cdvdPhysicalDiscTable.close();
			cdvdPhysicalDiscTable.setNewDiscCallback(nullptr);
			cdvdInstallHostSources();
		}

		void SetDrives(std::vector<std::string> drives)
		{
			std::shared_ptr<FakeDrive> drive = m_drive;
			SetOpticalDriveHost({[drives] { return drives; },
				[drive]() -> std::unique_ptr<HostOpticalDevice> { return std::make_unique<FakeOpticalDevice>(drive); }});
		}

		// A CD: track 1 data (Mode 2 when asked), tracks 2 and 3 audio.
		void MakeCD(bool mode2, uint32_t sectors = 3000)
		{
			m_drive->dvd = false;
			m_drive->toc = {{1, 0x4, 0x1, 0}, {2, 0x0, 0x1, 1000}, {3, 0x0, 0x1, 2000}};
			m_drive->mode2_tracks_from = mode2 ? std::vector<uint32_t>{0} : std::vector<uint32_t>{};
			m_drive->mode2_below = 1000;
			m_drive->size_bytes = static_cast<uint64_t>(sectors) * 2048;
		}

		void MakeSingleLayerDVD(uint32_t sectors)
		{
			m_drive->dvd = true;
			m_drive->layer0 = {0, false, 0x30000, 0x30000 + sectors - 1, 0};
		}

		bool Open(const std::string& path, Error* error = nullptr)
		{
			return cdvdPhysicalDiscTable.open(path, error);
		}

		std::shared_ptr<FakeDrive> m_drive;
	};

	uint8_t BCD(uint32_t v)
	{
		return static_cast<uint8_t>(((v / 10) << 4) | (v % 10));
	}
} // namespace

TEST_F(OpticalDrive, DriveResolution)
{
	MakeSingleLayerDVD(1000);
	struct Case
	{
		const char* given;
		const char* opened;
	};
	const Case cases[] = {
		{"/dev/sr1", "/dev/sr1"},
		{"/dev/sda", "/dev/sr0"}, // not an optical drive: the first one instead
		{"", "/dev/sr0"},
	};
	for (const Case& c : cases)
	{
		Error error;
		ASSERT_TRUE(Open(c.given, &error)) << error.GetDescription();
		EXPECT_EQ(m_drive->opened.back(), c.opened) << c.given;
		cdvdPhysicalDiscTable.close();
	}
	std::string drive = "/dev/sr9";
	EXPECT_TRUE(ResolveOpticalDrive(&drive));
	EXPECT_EQ(drive, "/dev/sr0");

	// The host's own device on a node that does not exist: the host's error.
	{
		SetOpticalDriveHost({[] { return std::vector<std::string>{"/nonexistent/sr0"}; }, &HostOpticalDevice::CreateLinuxDevice});
		Error error;
		EXPECT_FALSE(Open("", &error));
		EXPECT_EQ(error.GetDescription(), "errno 2: No such file or directory");
	}

	SetDrives({});
	Error error;
	EXPECT_FALSE(Open("/dev/sr5", &error));
	EXPECT_EQ(error.GetDescription(), "Failed to get drive for /dev/sr5");
	EXPECT_EQ(cdvdPhysicalDiscTable.getDiscType(), 0);
	CdvdTrackInfo info;
	EXPECT_EQ(cdvdPhysicalDiscTable.getTrackInfo(0, &info), -1) << "no device";
	int32_t dual = 0;
	uint32_t start = 0;
	EXPECT_EQ(cdvdPhysicalDiscTable.getDualLayerInfo(&dual, &start), -1);
	EXPECT_FALSE(cdvdPhysicalDiscTable.precache(nullptr, &error));
	EXPECT_EQ(error.GetDescription(), "Precaching is not supported for discs.");
}

TEST_F(OpticalDrive, AnEmptyDriveOpens)
{
	// No medium: the drive opens all the same, at no set speed, and holds no disc until one comes.
	MakeSingleLayerDVD(1000);
	m_drive->medium = false;
	ASSERT_TRUE(Open("/dev/sr0"));
	EXPECT_TRUE(m_drive->speeds.empty());
	EXPECT_EQ(cdvdPhysicalDiscTable.getDiscType(), 0);
	CdvdTrackRange range;
	ASSERT_EQ(cdvdPhysicalDiscTable.getTrackRange(&range), 0);
	EXPECT_EQ(range.first, 1);
	EXPECT_EQ(range.last, 0);
	uint8_t toc[2048];
	EXPECT_EQ(cdvdPhysicalDiscTable.getTOC(toc), -1);
	CdvdSubQ q;
	EXPECT_EQ(cdvdPhysicalDiscTable.readSubQ(0, &q), -1);
	uint8_t sector[2048];
	EXPECT_EQ(cdvdPhysicalDiscTable.readSector(sector, 0, 3), -1);
}

TEST_F(OpticalDrive, CdTracksAndToc)
{
	for (const bool mode2 : {true, false})
	{
		SCOPED_TRACE(mode2);
		MakeCD(mode2);
		// An entry numbered 0 is not a track.
		m_drive->toc.push_back({0, 0x0, 0x1, 2500});
		ASSERT_TRUE(Open("/dev/sr0"));
		EXPECT_EQ(m_drive->speeds.back(), 3600u);
		EXPECT_EQ(cdvdPhysicalDiscTable.getDiscType(), static_cast<int>(CdvdDiscType::CD));
		EXPECT_EQ(cdvdPhysicalDiscTable.getTrayStatus(), 0);
		CdvdTrackRange range;
		ASSERT_EQ(cdvdPhysicalDiscTable.getTrackRange(&range), 0);
		EXPECT_EQ(range.first, 1);
		EXPECT_EQ(range.last, 3);
		const struct
		{
			uint32_t track;
			uint32_t lsn;
			uint8_t type;
		} tracks[] = {{0, 3000, 0}, {1, 0, static_cast<uint8_t>(mode2 ? 0x61 : 0x41)}, {2, 1000, 0x01}, {3, 2000, 0x01}};
		for (const auto& t : tracks)
		{
			CdvdTrackInfo info = {};
			ASSERT_EQ(cdvdPhysicalDiscTable.getTrackInfo(t.track, &info), 0) << t.track;
			EXPECT_EQ(info.lsn, t.lsn) << t.track;
			EXPECT_EQ(info.type, t.type) << t.track;
		}
		CdvdTrackInfo info;
		EXPECT_EQ(cdvdPhysicalDiscTable.getTrackInfo(4, &info), -1);

		uint8_t toc[1024];
		std::memset(toc, 0xEE, sizeof(toc));
		ASSERT_EQ(cdvdPhysicalDiscTable.getTOC(toc), 0);
		EXPECT_EQ(toc[0], 0x41);
		EXPECT_EQ(toc[1], 0x00);
		EXPECT_EQ(toc[2], 0xA0);
		EXPECT_EQ(toc[7], 0x01);
		EXPECT_EQ(toc[12], 0xA1);
		EXPECT_EQ(toc[17], 0x03);
		EXPECT_EQ(toc[22], 0xA2);
		// Lead-out: 3000 + 150 sectors = 0 min 42 s 0 frames.
		EXPECT_EQ(toc[27], BCD(0));
		EXPECT_EQ(toc[28], BCD(42));
		EXPECT_EQ(toc[29], BCD(0));
		const struct
		{
			uint32_t track, lsn;
			uint8_t type;
		} entries[] = {{1, 0, static_cast<uint8_t>(mode2 ? 0x61 : 0x41)}, {2, 1000, 0x01}, {3, 2000, 0x01}};
		for (uint32_t k = 0; k < 3; k++)
		{
			const uint8_t* e = toc + 30 + k * 10;
			const uint32_t address = entries[k].lsn + 150;
			EXPECT_EQ(e[0], entries[k].type) << k;
			EXPECT_EQ(e[2], BCD(entries[k].track)) << k;
			EXPECT_EQ(e[7], BCD(address / 4500)) << k;
			EXPECT_EQ(e[8], BCD((address / 75) % 60)) << k;
			EXPECT_EQ(e[9], BCD(address % 75)) << k;
		}
		EXPECT_EQ(toc[60], 0) << "three entries only";
		int32_t dual = 5;
		uint32_t start = 5;
		EXPECT_EQ(cdvdPhysicalDiscTable.getDualLayerInfo(&dual, &start), -1) << "a CD has no layers";
		cdvdPhysicalDiscTable.close();
		m_drive->speeds.clear();
	}
}

TEST_F(OpticalDrive, DvdLayersOfBothTrackPaths)
{
	const uint32_t start = 0x30000;
	const uint32_t end0 = start + 999;
	struct Case
	{
		const char* name;
		HostOpticalDevice::DvdLayer layer0, layer1;
		int disc_type;
		int32_t indicator;
		uint32_t sectors;
		uint8_t toc_head[6];
		uint8_t toc_info[8];
		uint32_t toc_word_at;
		uint32_t toc_word;
	};
	const Case cases[] = {
		{"single", {0, false, start, start + 1499, 0}, {}, 3, 0, 1500, {0x04, 0x02, 0xF2, 0x00, 0x86, 0x72},
			{0x01, 0x02, 0x01, 0x00, 0x00, 0x03, 0x00, 0x00}, 20, 1500 + 0x2FFFF},
		{"parallel", {1, false, start, end0, 0}, {1, false, start, start + 499, 0}, 4, 1, 1500,
			{0x24, 0x02, 0xF2, 0x00, 0x41, 0x95}, {0x01, 0x02, 0x21, 0x10, 0x00, 0x03, 0x00, 0x00}, 20, 999 + 0x30000},
		// Layer 1 counts down from the complement of layer 0's end.
		{"opposite", {1, true, start, (0xFFFFFF - end0) + 499, end0}, {}, 4, 2, 1500,
			{0x24, 0x02, 0xF2, 0x00, 0x41, 0x95}, {0x01, 0x02, 0x31, 0x10, 0x00, 0x03, 0x00, 0x00}, 24, 999 + 0x30000},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		m_drive->dvd = true;
		m_drive->layer0 = c.layer0;
		m_drive->layer1 = c.layer1;
		ASSERT_TRUE(Open("/dev/sr0"));
		EXPECT_EQ(m_drive->speeds.back(), 5540u);
		EXPECT_EQ(cdvdPhysicalDiscTable.getDiscType(), c.disc_type);
		CdvdTrackInfo info;
		ASSERT_EQ(cdvdPhysicalDiscTable.getTrackInfo(0, &info), 0);
		EXPECT_EQ(info.lsn, c.sectors);
		ASSERT_EQ(cdvdPhysicalDiscTable.getTrackInfo(1, &info), 0);
		EXPECT_EQ(info.lsn, 0u);
		EXPECT_EQ(info.type, 0x41);
		int32_t dual = -1;
		uint32_t layer1 = 0;
		ASSERT_EQ(cdvdPhysicalDiscTable.getDualLayerInfo(&dual, &layer1), 0);
		EXPECT_EQ(dual, c.indicator);
		EXPECT_EQ(layer1, c.indicator ? 1000u : 0u);

		uint8_t toc[2048];
		std::memset(toc, 0xEE, sizeof(toc));
		ASSERT_EQ(cdvdPhysicalDiscTable.getTOC(toc), 0);
		EXPECT_EQ(std::memcmp(toc, c.toc_head, 6), 0);
		EXPECT_EQ(std::memcmp(toc + 12, c.toc_info, 8), 0);
		const uint8_t* w = toc + c.toc_word_at;
		EXPECT_EQ((uint32_t{w[0]} << 24) | (uint32_t{w[1]} << 16) | (uint32_t{w[2]} << 8) | w[3], c.toc_word);
		EXPECT_EQ(toc[2047], 0);
		cdvdPhysicalDiscTable.close();
	}
}

TEST_F(OpticalDrive, ReadsInEveryMode)
{
	MakeCD(true);
	ASSERT_TRUE(Open("/dev/sr0"));
	struct Case
	{
		uint32_t lsn;
		int32_t mode;
		uint32_t offset;
		uint32_t length;
	};
	const Case cases[] = {
		{5, 0, 0, 2352},
		{5, 1, 12, 2340},
		{5, 2, 24, 2328},
		{5, 3, 24, 2048}, // a Mode 2 sector's user data
		{1500, 3, 16, 2048}, // audio sectors carry mode byte 1 in this drive: Mode 1's place
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(::testing::Message() << c.lsn << " mode " << c.mode);
		// The raw sector as the drive gives it: sync, header with its mode byte, then data.
		uint8_t raw[2352];
		for (uint32_t i = 0; i < 2352; i++)
			raw[i] = PatternByte(c.lsn, i);
		static constexpr uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
		std::memcpy(raw, sync, sizeof(sync));
		raw[15] = (c.lsn < 1000) ? 2 : 1;
		uint8_t out[CDVD_SECTOR_BUFFER_SIZE];
		ASSERT_EQ(cdvdPhysicalDiscTable.readTrack(c.lsn, c.mode), 0);
		ASSERT_EQ(cdvdPhysicalDiscTable.getBuffer(out), 0);
		EXPECT_EQ(std::memcmp(out, raw + c.offset, c.length), 0);
		std::memset(out, 0, sizeof(out));
		ASSERT_EQ(cdvdPhysicalDiscTable.readSector(out, c.lsn, c.mode), 0);
		EXPECT_EQ(std::memcmp(out, raw + c.offset, c.length), 0);
	}
	// Beyond the disc: nothing read, nothing copied.
	uint8_t out[16];
	std::memset(out, 0xAB, sizeof(out));
	ASSERT_EQ(cdvdPhysicalDiscTable.readTrack(3000, 3), 0);
	EXPECT_EQ(cdvdPhysicalDiscTable.getBuffer(out), 0);
	EXPECT_EQ(out[0], 0xAB);
	EXPECT_EQ(cdvdPhysicalDiscTable.readSector(out, 3000, 3), -1);
	cdvdPhysicalDiscTable.close();

	// A DVD sector is 2048 bytes of user data whatever the mode.
	MakeSingleLayerDVD(5000);
	ASSERT_TRUE(Open("/dev/sr0"));
	uint8_t dvd[2352];
	ASSERT_EQ(cdvdPhysicalDiscTable.readSector(dvd, 4321, 0), 0);
	for (uint32_t i = 0; i < 2048; i++)
		ASSERT_EQ(dvd[i], PatternByte(4321, i)) << i;
}

TEST_F(OpticalDrive, FailedReadIsTriedOnceMore)
{
	MakeSingleLayerDVD(5000);
	ASSERT_TRUE(Open("/dev/sr0"));
	struct Case
	{
		int failures;
		int result;
		size_t reads;
	};
	const Case cases[] = {
		{1, 0, 2}, // the second try works
		{2, -1, 2}, // the second result is final
	};
	uint32_t lsn = 1000;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.failures);
		{
			std::unique_lock lock(m_drive->mutex);
			m_drive->fail_from = lsn;
			m_drive->failures_left = c.failures;
			m_drive->reads.clear();
		}
		uint8_t out[2048];
		EXPECT_EQ(cdvdPhysicalDiscTable.readSector(out, lsn, 3), c.result);
		const std::vector<uint32_t> reads = m_drive->Reads();
		EXPECT_EQ(reads.size(), c.reads);
		EXPECT_EQ(std::count(reads.begin(), reads.end(), lsn & ~15u), static_cast<long>(c.reads));
		lsn += 160;
	}

	// getBuffer after a block that cannot be read hands over nothing and says so.
	{
		std::unique_lock lock(m_drive->mutex);
		m_drive->fail_from = 3000;
		m_drive->failures_left = 1000000;
	}
	uint8_t out[2048];
	std::memset(out, 0x5A, sizeof(out));
	ASSERT_EQ(cdvdPhysicalDiscTable.readTrack(3003, 3), 0);
	EXPECT_EQ(cdvdPhysicalDiscTable.getBuffer(out), -1);
	EXPECT_EQ(out[0], 0x5A);
	// Once the drive reads again, so does the source.
	{
		std::unique_lock lock(m_drive->mutex);
		m_drive->failures_left = 0;
	}
	ASSERT_EQ(cdvdPhysicalDiscTable.readTrack(3003, 3), 0);
	ASSERT_EQ(cdvdPhysicalDiscTable.getBuffer(out), 0);
	EXPECT_EQ(out[7], PatternByte(3003, 7));
}

TEST_F(OpticalDrive, CacheAndPrefetch)
{
	// A request for block 0 of a large disc reads it and the 16 blocks after it, in order.
	MakeSingleLayerDVD(100000);
	ASSERT_TRUE(Open("/dev/sr0"));
	ASSERT_EQ(cdvdPhysicalDiscTable.readTrack(0, 3), 0);
	ASSERT_TRUE(m_drive->WaitForReads(17));
	ASSERT_EQ(cdvdPhysicalDiscTable.readTrack(50000, 3), 0);
	ASSERT_TRUE(m_drive->WaitForReads(18));
	std::vector<uint32_t> reads = m_drive->Reads();
	for (uint32_t k = 0; k < 17; k++)
		EXPECT_EQ(reads[k], k * 16);
	EXPECT_EQ(reads[17], 50000u) << "no 18th prefetch";

	// Cached sectors come from the cache.
	ASSERT_TRUE(m_drive->WaitForReads(18 + 16));
	uint8_t out[2048];
	for (const uint32_t lsn : {0u, 100u, 271u, 50000u, 50255u})
	{
		ASSERT_EQ(cdvdPhysicalDiscTable.readTrack(lsn, 3), 0);
		ASSERT_EQ(cdvdPhysicalDiscTable.getBuffer(out), 0);
		EXPECT_EQ(out[100], PatternByte(lsn, 100)) << lsn;
	}
	cdvdPhysicalDiscTable.close();
	reads = m_drive->Reads();
	for (const uint32_t block : {0u, 96u, 256u, 50000u, 50240u})
		EXPECT_EQ(std::count(reads.begin(), reads.end(), block), 1) << block;

	// A request for the last block prefetches nothing: the next read is the next request's.
	{
		std::unique_lock lock(m_drive->mutex);
		m_drive->reads.clear();
	}
	MakeSingleLayerDVD(1000);
	ASSERT_TRUE(Open("/dev/sr0"));
	ASSERT_EQ(cdvdPhysicalDiscTable.readTrack(999, 3), 0);
	ASSERT_TRUE(m_drive->WaitForReads(1));
	ASSERT_EQ(cdvdPhysicalDiscTable.readTrack(500, 3), 0);
	ASSERT_TRUE(m_drive->WaitForReads(2));
	reads = m_drive->Reads();
	EXPECT_EQ(reads[0], 992u);
	EXPECT_EQ(reads[1], 496u);
	// The last block holds the disc's last 8 sectors; its cache copy serves them.
	ASSERT_EQ(cdvdPhysicalDiscTable.readTrack(999, 3), 0);
	ASSERT_EQ(cdvdPhysicalDiscTable.getBuffer(out), 0);
	EXPECT_EQ(out[0], PatternByte(999, 0));
	EXPECT_EQ(OpticalDriveCacheSlot(0x1000), 1u);
	EXPECT_EQ(OpticalDriveCacheSlot(0x1001000), 0u);
}

TEST_F(OpticalDrive, MediaChangesCallTheCallback)
{
	MakeSingleLayerDVD(5000);
	cdvdPhysicalDiscTable.setNewDiscCallback(&CountDiscChange);
	ASSERT_TRUE(Open("/dev/sr0"));
	ASSERT_EQ(cdvdPhysicalDiscTable.getDiscType(), static_cast<int>(CdvdDiscType::DVDSingle));

	{
		std::unique_lock lock(m_drive->mutex);
		m_drive->medium = false;
	}
	for (int i = 0; i < 60000 && s_disc_changes.load() < 1; i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	ASSERT_EQ(s_disc_changes.load(), 1);
	EXPECT_EQ(cdvdPhysicalDiscTable.getDiscType(), 0);
	EXPECT_EQ(cdvdPhysicalDiscTable.getTrayStatus(), 1);

	// Another disc: a CD this time. Its tracks are read and the callback runs again.
	{
		std::unique_lock lock(m_drive->mutex);
		MakeCD(true);
		m_drive->medium = true;
	}
	for (int i = 0; i < 60000 && s_disc_changes.load() < 2; i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	ASSERT_EQ(s_disc_changes.load(), 2);
	EXPECT_EQ(cdvdPhysicalDiscTable.getDiscType(), static_cast<int>(CdvdDiscType::CD));
	EXPECT_EQ(cdvdPhysicalDiscTable.getTrayStatus(), 0);
	CdvdTrackRange range;
	cdvdPhysicalDiscTable.getTrackRange(&range);
	EXPECT_EQ(range.last, 3);
	EXPECT_EQ(s_direct_read_result.load(), 0) << "the callback's own read was served directly";
	EXPECT_EQ(s_direct_read_data[0], PatternByte(20, 24)) << "Mode 2 user data";
	cdvdPhysicalDiscTable.close();
	EXPECT_EQ(s_disc_changes.load(), 2) << "one call per change";

	// The emulated tray moves, the drive's does not.
	MakeSingleLayerDVD(5000);
	ASSERT_TRUE(Open("/dev/sr0"));
	EXPECT_EQ(cdvdPhysicalDiscTable.openTray(), 0);
	EXPECT_EQ(cdvdPhysicalDiscTable.getTrayStatus(), 1);
	EXPECT_EQ(cdvdPhysicalDiscTable.closeTray(), 0);
	EXPECT_EQ(cdvdPhysicalDiscTable.getTrayStatus(), 0);
}

TEST_F(OpticalDrive, SubchannelQ)
{
	MakeCD(false);
	ASSERT_TRUE(Open("/dev/sr0"));
	struct Case
	{
		bool drive_answers;
		uint32_t lsn;
		uint8_t ctrl, track, index;
	};
	const Case cases[] = {
		// The drive's values stand: its ADR (3) in the high four bits, the track's type below.
		{true, 1234, 0x31, 7, 4},
		// Without them, the track table's: the track holding the sector, index 1, ADR 1.
		{false, 1234, 0x11, 2, 1},
		{false, 10, 0x11, 1, 1},
		{false, 2999, 0x11, 3, 1},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(::testing::Message() << c.drive_answers << " " << c.lsn);
		{
			std::unique_lock lock(m_drive->mutex);
			m_drive->subq_ok = c.drive_answers;
			m_drive->subq = {0x4, 0x3, 7, 4};
		}
		CdvdSubQ q;
		std::memset(&q, 0xEE, sizeof(q));
		ASSERT_EQ(cdvdPhysicalDiscTable.readSubQ(c.lsn, &q), 0);
		EXPECT_EQ(q.ctrl, c.ctrl) << "0x41 and 0x01 share their low four bits";
		EXPECT_EQ(q.track_num, c.track);
		EXPECT_EQ(q.track_index, c.index);
		EXPECT_EQ(q.pad, 0);
		const uint32_t absolute = c.lsn + 150;
		EXPECT_EQ(q.disc_m, BCD(absolute / 4500));
		EXPECT_EQ(q.disc_s, BCD((absolute / 75) % 60));
		EXPECT_EQ(q.disc_f, BCD(absolute % 75));
		const uint32_t relative = c.lsn - (c.lsn / 1000) * 1000;
		EXPECT_EQ(q.track_m, BCD(relative / 4500));
		EXPECT_EQ(q.track_s, BCD((relative / 75) % 60));
		EXPECT_EQ(q.track_f, BCD(relative % 75));
	}
	CdvdSubQ q;
	EXPECT_EQ(cdvdPhysicalDiscTable.readSubQ(3000, &q), -1) << "beyond the disc";
}
