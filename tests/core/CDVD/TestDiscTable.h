// A disc for the access layer's tests: an access table over 2048-byte sectors in memory (an image
// that genisoimage made, or bytes of the test's own), with the track layout, sector count, tray,
// layer answer and failing reads the test sets, and a record of the reads it served. Raw reads
// deliver the sector in a Mode 2 Form 1 frame (sync, header, sub-header, data, zeros).
#pragma once

#include "core/CDVD/CdvdAccess.h"
#include "common/Error.h"
#include "tests/support/TestDiscSources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace TestDisc
{
	struct Read
	{
		uint32_t lsn;
		int32_t mode;
	};

	struct Disc
	{
		std::vector<uint8_t> sectors;
		// What track 0 reports; 0: the sectors held.
		uint32_t sector_count = 0;
		// Tracks 1 to n: start and type. Empty: one Mode 1 data track at 0.
		std::vector<CdvdTrackInfo> tracks;
		bool tray_open = false;
		int disc_type = 1;
		int32_t dual_layer = 0;
		// Sectors served with other contents.
		std::map<uint32_t, std::vector<uint8_t>> overlay;
		// Sectors whose reads fail; and a count of reads of sector 16 that fail before it reads.
		std::set<uint32_t> failing;
		int failing_reads_of_16 = 0;

		// What was asked.
		std::vector<Read> reads;
		int dual_layer_asks = 0;
		int opens = 0;
		int closes = 0;
		std::string opened_path;
		bool open_result = true;
		void (*new_disc_callback)() = nullptr;

		uint32_t pending_lsn = 0;
		int32_t pending_mode = 0;

		uint32_t SectorCount() const
		{
			return sector_count ? sector_count : static_cast<uint32_t>(sectors.size() / 2048);
		}

		bool ReadUserData(uint32_t lsn, uint8_t* dest)
		{
			if (failing.count(lsn))
				return false;
			if (lsn == 16 && failing_reads_of_16 > 0)
			{
				failing_reads_of_16--;
				return false;
			}
			if (const auto it = overlay.find(lsn); it != overlay.end())
			{
				std::memcpy(dest, it->second.data(), 2048);
				return true;
			}
			if (static_cast<uint64_t>(lsn + 1) * 2048 > sectors.size())
			{
				// Past the image but on the disc: blank.
				if (lsn >= SectorCount())
					return false;
				std::memset(dest, 0, 2048);
				return true;
			}
			std::memcpy(dest, &sectors[static_cast<size_t>(lsn) * 2048], 2048);
			return true;
		}

		// The sector in the form a read mode delivers; the raw frame's sync and header carry the sector
		// number so that tests can tell frames apart.
		bool ReadMode(uint32_t lsn, int32_t mode, uint8_t* dest)
		{
			reads.push_back({lsn, mode});
			uint8_t frame[2352] = {};
			if (!ReadUserData(lsn, frame + 24))
				return false;
			std::memset(frame + 1, 0xFF, 10);
			std::memcpy(frame + 12, &lsn, 3);
			frame[15] = 2;
			static constexpr uint32_t starts[] = {0, 12, 24, 24};
			if (mode < 0 || mode > 3)
				return false;
			std::memcpy(dest, frame + starts[mode], cdvdReadModeBlockSize(mode));
			return true;
		}
	};

	inline Disc& State()
	{
		static Disc disc;
		return disc;
	}

	inline void Close() { State().closes++; }
	inline bool Open(std::string path, Error* error)
	{
		State().opens++;
		State().opened_path = std::move(path);
		if (!State().open_result)
			Error::SetString(error, "test disc refused");
		return State().open_result;
	}
	inline bool Precache(ProgressCallback*, Error*) { return true; }
	inline int ReadTrack(uint32_t lsn, int32_t mode)
	{
		State().pending_lsn = lsn;
		State().pending_mode = mode;
		return 0;
	}
	inline int GetBuffer(uint8_t* dest)
	{
		return State().ReadMode(State().pending_lsn, State().pending_mode, dest) ? 0 : -1;
	}
	inline int ReadSubQ(uint32_t, CdvdSubQ*) { return -1; }
	inline int GetTrackRange(CdvdTrackRange* range)
	{
		const size_t count = State().tracks.empty() ? 1 : State().tracks.size();
		range->first = 1;
		range->last = static_cast<uint8_t>(count);
		return 0;
	}
	inline int GetTrackInfo(uint32_t track, CdvdTrackInfo* info)
	{
		const Disc& disc = State();
		if (track == 0)
		{
			info->lsn = disc.SectorCount();
			return 0;
		}
		if (disc.tracks.empty())
		{
			if (track != 1)
				return -1;
			*info = {0, CDVD_TRACK_MODE1};
			return 0;
		}
		if (track > disc.tracks.size())
			return -1;
		*info = disc.tracks[track - 1];
		return 0;
	}
	inline int GetTOC(void*) { return -1; }
	inline int GetDiscType() { return State().disc_type; }
	inline int GetTrayStatus() { return State().tray_open ? 1 : 0; }
	inline int OpenTray() { return 0; }
	inline int CloseTray() { return 0; }
	inline void SetNewDiscCallback(void (*callback)()) { State().new_disc_callback = callback; }
	inline int ReadSector(uint8_t* dest, uint32_t lsn, int32_t mode)
	{
		return State().ReadMode(lsn, mode, dest) ? 0 : -1;
	}
	inline int GetDualLayerInfo(int32_t* dual_layer, uint32_t* layer1_start)
	{
		State().dual_layer_asks++;
		*dual_layer = State().dual_layer;
		*layer1_start = 0;
		return 0;
	}

	inline const CdvdAccessTable TABLE = {Close, Open, Precache, ReadTrack, GetBuffer, ReadSubQ, GetTrackRange,
		GetTrackInfo, GetTOC, GetDiscType, GetTrayStatus, OpenTray, CloseTray, SetNewDiscCallback, ReadSector,
		GetDualLayerInfo};

	// Serves the disc as the image source: a fresh record, the table in place of the image table,
	// the source changed to it and opened with the given path.
	inline void Insert(Disc disc, const std::string& path = "disc.iso")
	{
		State() = std::move(disc);
		cdvdSetSourceTable(CdvdSourceType::IsoImage, &TABLE);
		cdvdChangeSource(CdvdSourceType::IsoImage);
		cdvdSetSourcePath(CdvdSourceType::IsoImage, path);
	}

	// Back to no disc and the host's tables.
	inline void Eject()
	{
		cdvdChangeSource(CdvdSourceType::NoDisc);
		cdvdInstallHostSources();
		cdvdClearSourcePaths();
	}

	inline std::vector<uint8_t> ReadBytes(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}

	inline void WriteText(const std::filesystem::path& path, const std::string& text)
	{
		std::filesystem::create_directories(path.parent_path());
		std::ofstream(path, std::ios::binary) << text;
	}

	// An image of the folder made by genisoimage (names kept as they are, lower case too).
	inline std::vector<uint8_t> MakeImage(const std::filesystem::path& folder)
	{
		const std::string image = (folder.string() + ".iso");
		const std::string command =
			"genisoimage -quiet -allow-lowercase -o '" + image + "' '" + folder.string() + "' 2>/dev/null";
		EXPECT_EQ(std::system(command.c_str()), 0) << "genisoimage (package genisoimage) is needed: " << command;
		return ReadBytes(image);
	}

	// The paths isoinfo lists for an image, as it prints them ("/sub/F1.TXT;1", "/VIDEO_TS").
	inline std::vector<std::string> ListImage(const std::string& image)
	{
		std::vector<std::string> paths;
		const std::string command = "isoinfo -f -i '" + image + "' 2>/dev/null";
		if (std::FILE* pipe = popen(command.c_str(), "r"))
		{
			char line[1024];
			while (std::fgets(line, sizeof(line), pipe))
			{
				std::string path(line);
				while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
					path.pop_back();
				if (!path.empty())
					paths.push_back(path);
			}
			EXPECT_EQ(pclose(pipe), 0) << "isoinfo (package genisoimage) is needed: " << command;
		}
		return paths;
	}
} // namespace TestDisc
