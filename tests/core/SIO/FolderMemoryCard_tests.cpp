#include "McdHostWriteFailures.h"
#include "McdProtocolTestSupport.h"

#include "common/Path.h"
#include "core/SIO/FolderMemoryCard.h"
#include "core/SIO/FolderMemoryCardAggregator.h"
#include "tests/TestLogCapture.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TestHost.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <optional>
#include <set>

namespace
{
	using McdProtocolTestSupport::Bytes;
	using McdProtocolTestSupport::FolderCardSuperblock;
	using McdProtocolTestSupport::ReadCardFile;
	namespace fs = std::filesystem;

	constexpr uint32_t FMCD_PAGE = 528;
	constexpr uint32_t FMCD_ALLOC_OFFSET = McdProtocolTestSupport::FOLDER_CARD_ALLOC_OFFSET;
	constexpr uint32_t FMCD_IFC = 8;

	void FmcdWriteFile(const fs::path& path, const Bytes& bytes)
	{
		fs::create_directories(path.parent_path());
		std::ofstream(path, std::ios::binary | std::ios::trunc)
			.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
	}

	void FmcdWriteText(const fs::path& path, const std::string& text)
	{
		FmcdWriteFile(path, Bytes(text.begin(), text.end()));
	}

	Bytes FmcdPattern(size_t count, uint8_t seed)
	{
		Bytes out(count);
		for (size_t i = 0; i < count; i++)
			out[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
		return out;
	}

	uint8_t FmcdXor(const Bytes& bytes)
	{
		return std::accumulate(bytes.begin(), bytes.end(), uint8_t{0}, [](uint8_t a, uint8_t b) { return a ^ b; });
	}

	void FmcdPut32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
	uint32_t FmcdGet32(const uint8_t* p)
	{
		uint32_t v;
		std::memcpy(&v, p, 4);
		return v;
	}

	// The bit-by-bit ECC of a 128-byte quarter as the card's spare area holds it.
	void FmcdModelECC(const uint8_t* d, uint8_t* ecc)
	{
		uint8_t col = 0, lp0 = 0, lp1 = 0;
		for (uint32_t i = 0; i < 128; i++)
		{
			uint8_t t = 0;
			const int masks[] = {0x55, 0x33, 0x0F, -1, 0xAA, 0xCC, 0xF0, 0xFF};
			for (uint32_t b = 0; b < 8; b++)
				if (masks[b] >= 0)
					t |= static_cast<uint8_t>((__builtin_popcount(d[i] & masks[b]) & 1) << b);
			col ^= t;
			if (t & 0x80)
			{
				lp0 ^= static_cast<uint8_t>(~i);
				lp1 ^= static_cast<uint8_t>(i);
			}
		}
		ecc[0] = static_cast<uint8_t>(~col & 0x77);
		ecc[1] = static_cast<uint8_t>(~lp0 & 0x7F);
		ecc[2] = static_cast<uint8_t>(~lp1 & 0x7F);
	}

	struct FmcdEntry
	{
		uint32_t mode = 0;
		uint32_t length = 0;
		uint32_t cluster = 0;
		std::string name;
		Bytes raw;
	};

	// Where the entry named `name` stands in a directory's list (a failure when it is not there).
	uint32_t FmcdIndexOf(const std::vector<FmcdEntry>& list, const std::string& name)
	{
		const auto it = std::find_if(list.begin(), list.end(), [&](const FmcdEntry& e) { return e.name == name; });
		EXPECT_NE(it, list.end()) << name;
		return static_cast<uint32_t>(it - list.begin());
	}

	// Every file and folder under a folder (paths relative to it).
	std::set<std::string> FmcdListTree(const fs::path& root)
	{
		std::set<std::string> out;
		for (const auto& e : fs::recursive_directory_iterator(root))
			out.insert(fs::relative(e.path(), root).string());
		return out;
	}

	class FolderMcdTest : public McdProtocolTestSupport::SioProtocolTest
	{
	protected:
		void SetUp() override
		{
			SioProtocolTest::SetUp();
			m_card = m_dir.Path() / "cards" / "Folder.ps2";
			EmuFolders::MemoryCards = (m_dir.Path() / "cards").string();
			fs::create_directories(m_card);
		}

		void TearDown() override
		{
			FolderMcd_GetAggregator().Close();
			FolderMcd_GetAggregator().SetFiltering(true);
			ManualClock::Release();
			SioProtocolTest::TearDown();
		}

		void FormatHostFolder() { FmcdWriteFile(m_card / "_korvu_superblock", FolderCardSuperblock()); }

		// The folder card in slot 0, opened as the VM opens its cards (filtering off).
		void InsertFolderCard(bool filtering = false, const std::string& filter = "")
		{
			EmuConfig.Mcd[0].Filename = "Folder.ps2";
			EmuConfig.Mcd[0].Enabled = true;
			FileMcd_EmuClose();
			FileMcd_DetectCardTypes();
			ASSERT_EQ(EmuConfig.Mcd[0].Type, MemoryCardType::Folder);
			FolderMcd_GetAggregator().RebuildIndex(0, filtering, filter);
			FolderMcd_GetAggregator().SetFiltering(filtering);
			FileMcd_EmuOpen();
			ASSERT_TRUE(FileMcd_IsPresent(0, 0));
		}

		// Lets the flush countdown run out.
		void RunFrames(int frames = 3)
		{
			for (int i = 0; i < frames; i++)
				FileMcd_NextFrame();
		}

		// Whether slot 0 holds writes the host has not taken: a read arms the flush, and a flush
		// with nothing to write says nothing. Flushes what there was.
		bool FlushesWrites()
		{
			TestLogCapture log;
			ReadPage(0);
			RunFrames();
			return log.Contains("FolderMcd: Writing data for slot 0 to file system...");
		}

		Bytes ReadPage(uint32_t sector)
		{
			Bytes out;
			EXPECT_EQ(Transfer(0, FmcdSetSector(sector, 0x23)).back(), 0x55);
			for (uint32_t offset = 0; offset < FMCD_PAGE; offset += 128)
			{
				const uint8_t count = static_cast<uint8_t>(std::min<uint32_t>(128, FMCD_PAGE - offset));
				const Bytes answer = Transfer(0, FmcdConcat({{0x81, 0x43, count}, Bytes(count + 3u, 0x00)}));
				EXPECT_EQ(answer.size(), count + 6u);
				if (answer.size() != count + 6u)
					return Bytes(FMCD_PAGE, 0);
				const Bytes data(answer.begin() + 4, answer.begin() + 4 + count);
				EXPECT_EQ(answer[4 + count], FmcdXor(data));
				out.insert(out.end(), data.begin(), data.end());
			}
			return out;
		}

		void WritePage(uint32_t sector, const Bytes& data512)
		{
			Bytes page = data512;
			page.resize(FMCD_PAGE, 0xFF);
			EXPECT_EQ(Transfer(0, FmcdSetSector(sector, 0x22)).back(), 0x55);
			for (uint32_t offset = 0; offset < FMCD_PAGE; offset += 128)
			{
				const Bytes piece(page.begin() + offset, page.begin() + std::min<uint32_t>(offset + 128, FMCD_PAGE));
				Transfer(0, FmcdConcat({{0x81, 0x42, static_cast<uint8_t>(piece.size())}, piece, {0x00, 0x00, 0x00}}));
			}
		}

		// The 1024 data bytes of an absolute cluster, checking each page's ECC on the way.
		Bytes ReadCluster(uint32_t cluster)
		{
			Bytes out;
			for (uint32_t p = 0; p < 2; p++)
			{
				const Bytes page = ReadPage(cluster * 2 + p);
				uint8_t ecc[16];
				std::memset(ecc, 0xFF, sizeof(ecc));
				for (uint32_t q = 0; q < 4; q++)
					FmcdModelECC(&page[q * 128], &ecc[q * 3]);
				EXPECT_EQ(Bytes(page.begin() + 512, page.end()), Bytes(ecc, ecc + 16)) << "cluster " << cluster;
				out.insert(out.end(), page.begin(), page.begin() + 512);
			}
			return out;
		}

		void WriteCluster(uint32_t cluster, const Bytes& data)
		{
			WritePage(cluster * 2, Bytes(data.begin(), data.begin() + 512));
			WritePage(cluster * 2 + 1, Bytes(data.begin() + 512, data.begin() + 1024));
		}

		uint32_t Fat(uint32_t d)
		{
			const Bytes ifc = ReadCluster(FMCD_IFC);
			const Bytes fat = ReadCluster(FmcdGet32(&ifc[(d / 256) * 4]));
			return FmcdGet32(&fat[(d % 256) * 4]);
		}

		void SetFat(uint32_t d, uint32_t value)
		{
			const Bytes ifc = ReadCluster(FMCD_IFC);
			const uint32_t cluster = FmcdGet32(&ifc[(d / 256) * 4]);
			Bytes fat = ReadCluster(cluster);
			FmcdPut32(&fat[(d % 256) * 4], value);
			WriteCluster(cluster, fat);
		}

		std::vector<uint32_t> Chain(uint32_t first)
		{
			std::vector<uint32_t> out;
			for (uint32_t c = first; c != 0xFFFFFFFF && out.size() < 100;)
			{
				out.push_back(c);
				const uint32_t next = Fat(c);
				EXPECT_NE(next & 0x80000000, 0u);
				c = (next == 0xFFFFFFFF) ? next : (next & 0x7FFFFFFF);
			}
			return out;
		}

		std::vector<FmcdEntry> ListDir(uint32_t first, uint32_t count)
		{
			std::vector<FmcdEntry> out;
			for (const uint32_t c : Chain(first))
			{
				const Bytes data = ReadCluster(FMCD_ALLOC_OFFSET + c);
				for (uint32_t i = 0; i < 2 && out.size() < count; i++)
				{
					FmcdEntry e;
					e.raw.assign(data.begin() + i * 512, data.begin() + (i + 1) * 512);
					e.mode = FmcdGet32(&e.raw[0]);
					e.length = FmcdGet32(&e.raw[4]);
					e.cluster = FmcdGet32(&e.raw[16]);
					e.name.assign(reinterpret_cast<const char*>(&e.raw[64]), strnlen(reinterpret_cast<const char*>(&e.raw[64]), 32));
					out.push_back(std::move(e));
				}
			}
			return out;
		}

		Bytes ReadCardFileBytes(const FmcdEntry& e)
		{
			Bytes out;
			if (e.length == 0)
			{
				EXPECT_EQ(e.cluster, 0xFFFFFFFFu);
				return out;
			}
			for (const uint32_t c : Chain(e.cluster))
			{
				const Bytes data = ReadCluster(FMCD_ALLOC_OFFSET + c);
				out.insert(out.end(), data.begin(), data.end());
			}
			EXPECT_EQ(out.size(), (e.length + 1023) / 1024 * 1024u);
			out.resize(std::min<size_t>(out.size(), e.length));
			return out;
		}

		static Bytes FmcdConcat(std::initializer_list<Bytes> parts)
		{
			Bytes out;
			for (const Bytes& p : parts)
				out.insert(out.end(), p.begin(), p.end());
			return out;
		}

		static Bytes FmcdSetSector(uint32_t sector, uint8_t command)
		{
			Bytes b = {0x81, command};
			for (uint32_t i = 0; i < 4; i++)
				b.push_back(static_cast<uint8_t>(sector >> (i * 8)));
			b.push_back(FmcdXor(Bytes(b.begin() + 2, b.end())));
			b.insert(b.end(), {0x00, 0x00});
			return b;
		}

		fs::path m_card;
	};

	const std::vector<std::pair<std::string, size_t>> s_fmcd_files = {
		{"empty", 0}, {"one", 1}, {"exact", 1024}, {"over", 1025}};
} // namespace

// A host folder of saves reads through the card protocol as a card: the superblock from its file,
// FAT chains of the right lengths, directory entries in index order with their times, the meta
// file's card name for a cleaned host name, file bytes, and the ECC of every page in its spare.
TEST_F(FolderMcdTest, HostFolderReadsAsACardThroughTheProtocol)
{
	FormatHostFolder();
	const fs::path save = m_card / "BASLUS-00001SAVE";
	for (size_t i = 0; i < s_fmcd_files.size(); i++)
		FmcdWriteFile(save / s_fmcd_files[i].first, FmcdPattern(s_fmcd_files[i].second, static_cast<uint8_t>(i + 1)));
	// The index orders the files and gives the folder's times.
	FmcdWriteText(save / "_korvu_index",
		"$ROOT: {timeCreated: 1000000000, timeModified: 1000000500}\n"
		"over: {order: 1, timeCreated: 1100000000, timeModified: 1100000100}\n"
		"exact: {order: 2, timeCreated: 0, timeModified: 0}\n"
		"one: {order: 3, timeCreated: 0, timeModified: 0}\n"
		"empty: {order: 4, timeCreated: 0, timeModified: 0}\n");
	// A card name the host cannot hold: its meta file keeps it.
	FmcdWriteFile(save / "a_b_", FmcdPattern(10, 9));
	Bytes meta(512, 0);
	FmcdPut32(&meta[0], 0x8497);
	std::memcpy(&meta[64], "a:b.", 4);
	FmcdWriteFile(save / "_korvu_meta" / "a_b_", meta);
	// A second save whose index has no "$ROOT".
	const fs::path other = m_card / "BESLES-00002SAVE";
	FmcdWriteFile(other / "data", FmcdPattern(3000, 77));
	FmcdWriteText(other / "_korvu_index", "data: {order: 1, timeCreated: 1200000000, timeModified: 1200000000}\n");
	// Files directly in the card folder and bookkeeping names stay off the card.
	FmcdWriteFile(m_card / "loose.bin", Bytes(5, 1));
	FmcdWriteFile(save / "_korvu_whatever", Bytes(5, 1));

	InsertFolderCard();

	// The size record: 16384 sectors.
	MemoryCardSizeInfo info;
	FileMcd_GetSizeInfo(0, 0, &info);
	EXPECT_EQ(info.McdSizeInSectors, 16384u);

	const Bytes sb = ReadCluster(0);
	const Bytes host_sb = FolderCardSuperblock();
	EXPECT_EQ(Bytes(sb.begin(), sb.begin() + 1024), Bytes(host_sb.begin(), host_sb.begin() + 1024));
	const Bytes ifc = ReadCluster(FMCD_IFC);
	for (uint32_t i = 0; i < 32; i++)
		EXPECT_EQ(FmcdGet32(&ifc[i * 4]), 9 + i);

	const std::vector<FmcdEntry> root = ListDir(0, 4);
	ASSERT_EQ(root.size(), 4u);
	EXPECT_EQ(root[0].name, ".");
	EXPECT_EQ(root[0].length, 4u);
	EXPECT_EQ(root[1].name, "..");
	std::map<std::string, FmcdEntry> saves;
	for (size_t i = 2; i < root.size(); i++)
	{
		EXPECT_EQ(root[i].mode, 0x8427u);
		saves[root[i].name] = root[i];
	}
	ASSERT_TRUE(saves.contains("BASLUS-00001SAVE"));
	ASSERT_TRUE(saves.contains("BESLES-00002SAVE"));

	// The first save: the index's times (UTC) and order, the unknown file first.
	const FmcdEntry& first = saves["BASLUS-00001SAVE"];
	EXPECT_EQ(first.raw[8 + 7] * 256 + first.raw[8 + 6], 2001); // 1000000000: 2001-09-09 01:46:40
	EXPECT_EQ(first.raw[8 + 5], 9);
	EXPECT_EQ(first.raw[8 + 4], 9);
	EXPECT_EQ(first.raw[8 + 3], 1);
	EXPECT_EQ(first.raw[8 + 2], 46);
	EXPECT_EQ(first.raw[8 + 1], 40);
	EXPECT_EQ(first.length, 7u);
	const std::vector<FmcdEntry> files = ListDir(first.cluster, first.length);
	ASSERT_EQ(files.size(), 7u);
	EXPECT_EQ(files[0].name, ".");
	EXPECT_EQ(files[1].name, "..");
	EXPECT_EQ(files[2].name, "a:b.");
	const char* const ordered[] = {"over", "exact", "one", "empty"};
	for (size_t i = 0; i < 4; i++)
		EXPECT_EQ(files[3 + i].name, ordered[i]);
	EXPECT_EQ(ReadCardFileBytes(files[2]), FmcdPattern(10, 9));
	for (size_t i = 0; i < s_fmcd_files.size(); i++)
	{
		const auto it = std::find_if(files.begin(), files.end(), [&](const FmcdEntry& e) { return e.name == s_fmcd_files[i].first; });
		ASSERT_NE(it, files.end());
		EXPECT_EQ(it->mode, 0x8497u);
		EXPECT_EQ(it->length, s_fmcd_files[i].second);
		EXPECT_EQ(ReadCardFileBytes(*it), FmcdPattern(s_fmcd_files[i].second, static_cast<uint8_t>(i + 1))) << it->name;
	}
	const auto over = std::find_if(files.begin(), files.end(), [](const FmcdEntry& e) { return e.name == "over"; });
	EXPECT_EQ(Chain(over->cluster).size(), 2u);

	const FmcdEntry& second = saves["BESLES-00002SAVE"];
	const std::vector<FmcdEntry> second_files = ListDir(second.cluster, second.length);
	ASSERT_EQ(second_files.size(), 3u);
	EXPECT_EQ(ReadCardFileBytes(second_files[2]), FmcdPattern(3000, 77));
}

// Writes through the protocol reach the host folder only at the flush: a new save (directory entry,
// FAT, data), an overwrite, and a deleted save renamed aside; the index records order and times, a
// cleaned name gets its meta file, and an unchanged rewrite leaves the host file alone.
TEST_F(FolderMcdTest, WritesReachTheHostFolderAfterTheFlush)
{
	FormatHostFolder();
	const fs::path save = m_card / "SAVE1";
	FmcdWriteFile(save / "keep", FmcdPattern(600, 3));
	FmcdWriteFile(save / "gone", FmcdPattern(100, 4));
	FmcdWriteFile(m_card / "OLD" / "x", FmcdPattern(50, 5));
	FmcdWriteFile(m_card / "_korvu_deleted_OLD" / "stale", Bytes(1, 0));
	InsertFolderCard();

	std::vector<FmcdEntry> root = ListDir(0, 4);
	ASSERT_EQ(root.size(), 4u);
	const auto find = [](const std::vector<FmcdEntry>& list, const std::string& name) {
		return std::find_if(list.begin(), list.end(), [&](const FmcdEntry& e) { return e.name == name; });
	};
	ASSERT_NE(find(root, "SAVE1"), root.end());
	const FmcdEntry save1 = *find(root, "SAVE1");
	std::vector<FmcdEntry> files = ListDir(save1.cluster, save1.length);
	const FmcdEntry keep = *find(files, "keep");
	const FmcdEntry gone = *find(files, "gone");
	const auto keep_time = fs::last_write_time(save / "keep");

	// Rewrite "keep" with its own bytes, overwrite "gone" with new ones.
	const Bytes keep_cluster = ReadCluster(FMCD_ALLOC_OFFSET + keep.cluster);
	WriteCluster(FMCD_ALLOC_OFFSET + keep.cluster, keep_cluster);
	Bytes gone_cluster = ReadCluster(FMCD_ALLOC_OFFSET + gone.cluster);
	const Bytes new_gone = FmcdPattern(100, 44);
	std::copy(new_gone.begin(), new_gone.end(), gone_cluster.begin());
	WriteCluster(FMCD_ALLOC_OFFSET + gone.cluster, gone_cluster);

	// A new file "n:ew" of 1500 bytes in SAVE1: entry after the last one, two free clusters.
	uint32_t free1 = 0;
	while (Fat(free1) & 0x80000000)
		free1++;
	uint32_t free2 = free1 + 1;
	while (Fat(free2) & 0x80000000)
		free2++;
	const Bytes data = FmcdPattern(1500, 99);
	Bytes c1(data.begin(), data.begin() + 1024), c2(data.begin() + 1024, data.end());
	c2.resize(1024, 0xFF);
	WriteCluster(FMCD_ALLOC_OFFSET + free1, c1);
	WriteCluster(FMCD_ALLOC_OFFSET + free2, c2);
	SetFat(free1, 0x80000000 | free2);
	SetFat(free2, 0xFFFFFFFF);
	ASSERT_EQ(save1.length % 2, 0u) << "the test adds the entry in a fresh directory cluster";
	uint32_t dir_free = free2 + 1;
	while (Fat(dir_free) & 0x80000000)
		dir_free++;
	const std::vector<uint32_t> dir_chain = Chain(save1.cluster);
	SetFat(dir_chain.back(), 0x80000000 | dir_free);
	SetFat(dir_free, 0xFFFFFFFF);
	Bytes entry(1024, 0);
	FmcdPut32(&entry[0], 0x8497);
	FmcdPut32(&entry[4], 1500);
	entry[8 + 1] = 5; entry[8 + 2] = 4; entry[8 + 3] = 3; entry[8 + 4] = 2; entry[8 + 5] = 1;
	entry[8 + 6] = 2020 & 0xFF; entry[8 + 7] = 2020 >> 8;
	std::memcpy(&entry[24], &entry[8], 8);
	FmcdPut32(&entry[16], free1);
	std::memcpy(&entry[64], "n:ew", 4);
	WriteCluster(FMCD_ALLOC_OFFSET + dir_free, entry);
	// The directory's length in its parent's entry (the root cluster holds SAVE1 or OLD).
	Bytes root_cluster = ReadCluster(FMCD_ALLOC_OFFSET + 1);
	for (uint32_t i = 0; i < 2; i++)
		if (std::memcmp(&root_cluster[i * 512 + 64], "SAVE1", 6) == 0)
			FmcdPut32(&root_cluster[i * 512 + 4], save1.length + 1);

	// Delete OLD: clear its exists bit.
	for (uint32_t i = 0; i < 2; i++)
		if (std::memcmp(&root_cluster[i * 512 + 64], "OLD", 4) == 0)
			FmcdPut32(&root_cluster[i * 512], 0x0427);
	WriteCluster(FMCD_ALLOC_OFFSET + 1, root_cluster);

	// Nothing reaches the host before the flush.
	EXPECT_FALSE(fs::exists(save / "n_ew"));
	EXPECT_EQ(ReadCardFile((save / "gone").string()), FmcdPattern(100, 4));

	EXPECT_TRUE(FlushesWrites());
	EXPECT_FALSE(FlushesWrites()) << "one flush takes every write";
	EXPECT_EQ(ReadCardFile((save / "n_ew").string()), data);
	EXPECT_EQ(ReadCardFile((save / "gone").string()), new_gone);
	EXPECT_EQ(ReadCardFile((save / "keep").string()), FmcdPattern(600, 3));
	EXPECT_EQ(fs::last_write_time(save / "keep"), keep_time);
	const Bytes meta = ReadCardFile((save / "_korvu_meta" / "n_ew").string());
	ASSERT_EQ(meta.size(), 512u);
	EXPECT_EQ(std::string(reinterpret_cast<const char*>(&meta[64])), "n:ew");
	EXPECT_FALSE(fs::exists(m_card / "OLD"));
	EXPECT_TRUE(fs::exists(m_card / "_korvu_deleted_OLD" / "x"));
	EXPECT_FALSE(fs::exists(m_card / "_korvu_deleted_OLD" / "stale"));
	const std::optional<std::string> index = FileSystem::ReadFileToString((save / "_korvu_index").string());
	ASSERT_TRUE(index.has_value());
	const YAML::Node yaml = YAML::Load(*index);
	EXPECT_EQ(yaml["n_ew"]["order"].as<int>(), 3) << *index;
	EXPECT_EQ(yaml["n_ew"]["timeModified"].as<int64_t>(), 1577934245) << *index; // 2020-01-02 03:04:05 UTC
	EXPECT_TRUE(yaml["$ROOT"].IsMap()) << *index;

	// The card reopens from the host with the new save in place.
	FileMcd_EmuClose();
	FileMcd_EmuOpen();
	root = ListDir(0, 3);
	ASSERT_EQ(root.size(), 3u);
	EXPECT_EQ(root[2].name, "SAVE1");
	files = ListDir(root[2].cluster, root[2].length);
	const auto added = find(files, "n:ew");
	ASSERT_NE(added, files.end());
	EXPECT_EQ(ReadCardFileBytes(*added), data);
}

// A malformed index is kept aside and rebuilt; its files appear in listing order.
TEST_F(FolderMcdTest, MalformedIndexIsBackedUpAndRebuilt)
{
	FormatHostFolder();
	const fs::path save = m_card / "SAVE";
	FmcdWriteFile(save / "f1", Bytes(10, 1));
	FmcdWriteText(save / "_korvu_index", "{}\n");
	TestLogCapture log;
	InsertFolderCard();
	EXPECT_TRUE(log.Contains("Folder memory card index file is malformed"));
	EXPECT_EQ(ReadCardFile((save / "_korvu_index.invalid.bak").string()), Bytes({'{', '}', '\n'}));
	const YAML::Node yaml = YAML::Load(*FileSystem::ReadFileToString((save / "_korvu_index").string()));
	EXPECT_EQ(yaml["f1"]["order"].as<int>(), 1);
	EXPECT_TRUE(yaml["$ROOT"].IsMap());

	// An unparsable one is logged and counts as absent.
	FmcdWriteText(save / "_korvu_index", "a: [1, 2\n");
	TestLogCapture log2;
	FileMcd_EmuClose();
	FileMcd_EmuOpen();
	EXPECT_TRUE(log2.Contains("[MemoryCard] Failed to parse folder memory card file"));
}

// With filtering, only the system folders and the game's serial appear; a card too full for a
// save leaves it off with the warning and keeps the others.
TEST_F(FolderMcdTest, FilteringBySerialAndAFullCard)
{
	FormatHostFolder();
	for (const char* name : {"BASLUS-11111GAME", "BESLES-22222GAME", "BWNETCNF", "BADATA-SYSTEM", "OTHER"})
		FmcdWriteFile(m_card / name / "f", Bytes(10, 1));

	const auto names = [this]() {
		std::set<std::string> out;
		const std::vector<FmcdEntry> root = ListDir(0, 0xFFFF);
		for (size_t i = 2; i < root.size(); i++)
			if (root[i].mode & 0x8000)
				out.insert(root[i].name);
		return out;
	};
	const auto root_length = [this]() { return ListDir(0, 1)[0].length; };

	InsertFolderCard(true, "SLUS-11111");
	EXPECT_EQ(names(), (std::set<std::string>{"BASLUS-11111GAME", "BWNETCNF", "BADATA-SYSTEM"}));
	InsertFolderCard(true, "");
	EXPECT_EQ(names(), (std::set<std::string>{"BWNETCNF", "BADATA-SYSTEM"}));
	InsertFolderCard(false, "");
	EXPECT_EQ(names().size(), 5u);
	EXPECT_EQ(root_length(), 7u);

	// A save bigger than the card (8 MB) is left off; the others stay.
	FmcdWriteFile(m_card / "HUGE" / "big", Bytes(9 * 1024 * 1024, 0));
	TestLogCapture log;
	InsertFolderCard(true, "HUGE");
	EXPECT_TRUE(log.Contains("FolderMcd: Memory Card is full, could not add: HUGE"));
	EXPECT_EQ(names(), (std::set<std::string>{"BWNETCNF", "BADATA-SYSTEM"}));
}

// Names the console may write that the host cannot hold: every host path stays inside the card
// folder (the whole temporary tree is listed before and after).
TEST_F(FolderMcdTest, HostileNamesStayInsideTheCardFolder)
{
	const struct
	{
		const char* card_name;
		const char* host_name;
	} cases[] = {
		{"../../escape", ".._.._escape"},
		{"..", "__"},
		{".", "_"},
		{"", "_"},
		{"a/b", "a_b"},
		{"/abs", "_abs"},
		{"x:y|z<>\"%\\ .", "x_y_z_______"},
	};
	for (const auto& c : cases)
	{
		char name[32] = {};
		std::strncpy(name, c.card_name, sizeof(name));
		FolderMcd::CleanHostName(name);
		const std::string cleaned(name, strnlen(name, 32));
		EXPECT_EQ(cleaned, c.host_name);
		EXPECT_EQ(cleaned.find('/'), std::string::npos) << c.card_name;
		EXPECT_FALSE(cleaned.empty() || cleaned == "." || cleaned == "..") << c.card_name;
	}

	FormatHostFolder();
	FmcdWriteFile(m_card / "SAVE" / "f", Bytes(10, 1));
	InsertFolderCard();
	const std::set<std::string> outside_before = FmcdListTree(m_dir.Path());

	// Rename SAVE on the card through each hostile name, flushing each time.
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.card_name);
		Bytes root_cluster = ReadCluster(FMCD_ALLOC_OFFSET + 1);
		std::memset(&root_cluster[64], 0, 32);
		std::memcpy(&root_cluster[64], c.card_name, std::strlen(c.card_name));
		WriteCluster(FMCD_ALLOC_OFFSET + 1, root_cluster);
		RunFrames();
	}

	for (const std::string& path : FmcdListTree(m_dir.Path()))
	{
		if (outside_before.contains(path))
			continue;
		EXPECT_TRUE(path.starts_with("cards/Folder.ps2/")) << path;
	}
	// The save's folder has its last name; the earlier ones were renamed aside.
	EXPECT_TRUE(fs::is_directory(m_card / "x_y_z_______"));
	EXPECT_TRUE(fs::is_directory(m_card / "_korvu_deleted_a_b"));
	EXPECT_TRUE(fs::is_directory(m_card / "_korvu_deleted_.._.._escape"));
}

// FAT cycles, FAT entries past the table and a directory nested in itself: reads and flushes end,
// the card is logged, and no file lands outside the card folder.
TEST_F(FolderMcdTest, DamagedChainsEndWithoutHanging)
{
	FormatHostFolder();
	// 40 clusters: longer than a short chain.
	FmcdWriteFile(m_card / "SAVE" / "f", FmcdPattern(40000, 1));
	const std::set<std::string> before = FmcdListTree(m_dir.Path());

	enum class Damage
	{
		FileCycle,
		PastTheFat,
		DirectoryCycle,
		DirectoryInItself,
	};
	for (const Damage damage : {Damage::FileCycle, Damage::PastTheFat, Damage::DirectoryCycle, Damage::DirectoryInItself})
	{
		SCOPED_TRACE(static_cast<int>(damage));
		InsertFolderCard();
		const FmcdEntry save = ListDir(0, 3)[2];
		const std::vector<FmcdEntry> files = ListDir(save.cluster, save.length);
		ASSERT_EQ(files.size(), 3u);
		const std::vector<uint32_t> chain = Chain(files[2].cluster);
		ASSERT_EQ(chain.size(), 40u);
		const std::vector<uint32_t> dir_chain = Chain(save.cluster);

		TestLogCapture log;
		switch (damage)
		{
			case Damage::FileCycle:
				SetFat(chain.back(), 0x80000000 | chain[0]);
				break;
			case Damage::PastTheFat:
				SetFat(chain[1], 0x80000000 | 0x7FFFFFF0);
				break;
			case Damage::DirectoryCycle:
				SetFat(dir_chain.back(), 0x80000000 | save.cluster);
				break;
			case Damage::DirectoryInItself:
			{
				// SAVE's ".." becomes "loop", a directory at the root's cluster.
				Bytes dir = ReadCluster(FMCD_ALLOC_OFFSET + save.cluster);
				FmcdPut32(&dir[512 + 0], 0x8427);
				FmcdPut32(&dir[512 + 4], 2);
				FmcdPut32(&dir[512 + 16], 0);
				std::memset(&dir[512 + 64], 0, 32);
				std::memcpy(&dir[512 + 64], "loop", 4);
				WriteCluster(FMCD_ALLOC_OFFSET + save.cluster, dir);
				break;
			}
		}
		RunFrames();
		// Reads through the damaged structures end too.
		for (const uint32_t c : {chain[0], chain[1], chain[2], save.cluster})
			ReadCluster(FMCD_ALLOC_OFFSET + c);
		RunFrames();
		// Once for the card, however often the damage is met.
		const std::string text = log.Text();
		size_t reports = 0;
		for (size_t at = text.find("file system is damaged"); at != std::string::npos; at = text.find("file system is damaged", at + 1))
			reports++;
		EXPECT_EQ(reports, 1u) << text;
	}

	for (const std::string& path : FmcdListTree(m_dir.Path()))
	{
		if (!before.contains(path))
		{
			EXPECT_TRUE(path.starts_with("cards/Folder.ps2/")) << path;
		}
	}
}

// Superblocks whose numbers do not fit the card open the card unformatted with the warning: the
// console sees a blank card.
TEST_F(FolderMcdTest, SuperblocksThatDoNotFitOpenUnformatted)
{
	const struct
	{
		const char* what;
		uint32_t offset;
		uint32_t size;
		uint32_t value;
	} cases[] = {
		{"allocatable count below 1000", 56, 4, 999},
		{"allocatable count past the FAT", 56, 4, 70000},
		{"page size 0", 40, 2, 0},
		{"pages per cluster 0", 42, 2, 0},
		{"indirect FAT past 256 entries", 48, 4, 256 * 256 + 1},
		{"root outside", 60, 4, 9000},
	};
	FmcdWriteFile(m_card / "SAVE" / "f", Bytes(10, 1));
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		Bytes sb = FolderCardSuperblock();
		std::memcpy(&sb[c.offset], &c.value, c.size);
		FmcdWriteFile(m_card / "_korvu_superblock", sb);
		TestLogCapture log;
		InsertFolderCard();
		EXPECT_TRUE(log.Contains("the card opens unformatted")) << log.Text();
		// Unformatted: every page reads erased, the superblock's too.
		for (uint32_t page : {0u, 16u, 100u, 2 * (FMCD_ALLOC_OFFSET + 0)})
		{
			const Bytes read = ReadPage(page);
			EXPECT_EQ(Bytes(read.begin(), read.begin() + 512), Bytes(512, 0xFF));
		}
		FileMcd_EmuClose();
		EXPECT_EQ(ReadCardFile((m_card / "_korvu_superblock").string()), sb) << "kept until the console formats the card";
	}
}

// An unformatted folder shows a blank card; the console's format writes the superblock file at the
// flush. Spare-area writes change nothing, erased blocks read blank, cached pages read back before
// the flush, and a read postpones the flush.
TEST_F(FolderMcdTest, UnformattedCardPageCacheAndFlushTiming)
{
	InsertFolderCard();
	EXPECT_EQ(ReadPage(0), [] {
		Bytes page(528, 0xFF);
		uint8_t blank[128];
		std::memset(blank, 0xFF, sizeof(blank));
		for (uint32_t q = 0; q < 4; q++)
			FmcdModelECC(blank, &page[512 + q * 3]);
		return page;
	}());

	const Bytes sb = FolderCardSuperblock();
	WritePage(0, Bytes(sb.begin(), sb.begin() + 512));
	// The spare part of the write is dropped; the data reads back from the cache.
	const Bytes back = ReadPage(0);
	EXPECT_EQ(Bytes(back.begin(), back.begin() + 512), Bytes(sb.begin(), sb.begin() + 512));
	EXPECT_FALSE(fs::exists(m_card / "_korvu_superblock"));

	// Reads keep postponing the flush.
	TestLogCapture log;
	for (int i = 0; i < 5; i++)
	{
		FileMcd_NextFrame();
		ReadPage(5);
	}
	EXPECT_FALSE(log.Contains("FolderMcd: Writing data for slot 0")) << log.Text();
	EXPECT_FALSE(fs::exists(m_card / "_korvu_superblock"));
	RunFrames(2);
	EXPECT_TRUE(log.Contains("FolderMcd: Writing data for slot 0")) << log.Text();
	EXPECT_FALSE(FlushesWrites()) << "one flush takes every write";
	const Bytes file = ReadCardFile((m_card / "_korvu_superblock").string());
	ASSERT_EQ(file.size(), 8192u);
	EXPECT_EQ(Bytes(file.begin(), file.begin() + 512), Bytes(sb.begin(), sb.begin() + 512));

	// A page written then erased reads blank.
	const int64_t before_write = static_cast<int64_t>(std::time(nullptr));
	WritePage(16, Bytes(512, 0x12));
	Transfer(0, FmcdSetSector(16, 0x21));
	Transfer(0, {0x81, 0x82, 0x00, 0x00});
	const Bytes erased = ReadPage(16);
	EXPECT_EQ(Bytes(erased.begin(), erased.begin() + 512), Bytes(512, 0xFF));

	// The change stamp follows writes: the time of the last one.
	const uint64_t stamp = FileMcd_GetCRC(0, 0);
	EXPECT_GE(stamp, static_cast<uint64_t>(before_write));
	EXPECT_LE(stamp, static_cast<uint64_t>(std::time(nullptr)));
}

// Saves to two slots within five seconds show one note; the next note comes once five seconds
// have passed since the last one, on the program's clock.
TEST_F(FolderMcdTest, OneSaveNoteForQuickSavesToTwoSlots)
{
	fs::create_directories(m_dir.Path() / "cards" / "Second.ps2");
	EmuConfig.Mcd[1].Filename = "Second.ps2";
	EmuConfig.Mcd[1].Enabled = true;
	InsertFolderCard();
	ASSERT_TRUE(FileMcd_IsPresent(1, 0));
	TestHost::InstallOSDCapture();
	// Well past any note an earlier test left, so that the first save here shows one.
	ManualClock::Set(Timer::GetCurrentValue() + Timer::ConvertSecondsToValue(3600.0));
	const size_t before = TestHost::GetAddedMessages().size();
	// The save notes added since the test began, by key.
	const auto notes = [before] {
		std::vector<std::string> keys;
		const std::vector<TestHost::OSDMessage> messages = TestHost::GetAddedMessages();
		for (size_t i = before; i < messages.size(); i++)
		{
			if (messages[i].key.starts_with("MemoryCardSave"))
			{
				EXPECT_NE(messages[i].text.find("was saved to storage."), std::string::npos) << messages[i].text;
				keys.push_back(messages[i].key);
			}
		}
		return keys;
	};
	const uint8_t byte = 0;
	const auto save_and_count = [&](uint32_t port) {
		FileMcd_Save(port, 0, &byte, 0, 1);
		return notes().size();
	};

	EXPECT_EQ(save_and_count(0), 1u);
	EXPECT_EQ(notes().back(), "MemoryCardSave0");
	ManualClock::Advance(Timer::ConvertSecondsToValue(2.0));
	EXPECT_EQ(save_and_count(1), 1u);
	ManualClock::Advance(Timer::ConvertSecondsToValue(3.0));
	EXPECT_EQ(save_and_count(1), 1u) << "five seconds after the note: still within the interval";
	ManualClock::Advance(1);
	EXPECT_EQ(save_and_count(1), 2u);
	EXPECT_EQ(notes().back(), "MemoryCardSave1");
}

// The card list opens folder cards to tell formatted ones, and leaves their folders as they were.
TEST_F(FolderMcdTest, CardListTellsFormattedFolderCards)
{
	FormatHostFolder();
	FmcdWriteFile(m_card / "SAVE" / "f", Bytes(10, 1));
	ASSERT_TRUE(FileMcd_CreateNewCard("Blank.ps2", MemoryCardType::Folder, MemoryCardFileType::Unknown));
	const std::set<std::string> before = FmcdListTree(m_dir.Path());

	std::map<std::string, bool> formatted;
	for (const MemoryCardInfo& card : FileMcd_GetAvailableCards(true))
		formatted[card.name] = card.formatted;
	EXPECT_EQ(formatted, (std::map<std::string, bool>{{"Blank.ps2", false}, {"Folder.ps2", true}}));
	EXPECT_EQ(FmcdListTree(m_dir.Path()), before);
}

// Card order of a host folder: folders first, then the files the index does not know (the last
// listed first), then the indexed ones by order with the index's times; bookkeeping names never.
TEST_F(FolderMcdTest, HostEntriesComeInCardOrder)
{
	const fs::path folder = m_dir.Path() / "order";
	for (const char* name : {"a", "b", "c", "d"})
		FmcdWriteFile(folder / name, Bytes(3, 1));
	FmcdWriteFile(folder / "sub" / "x", Bytes(1, 1));
	FmcdWriteFile(folder / "_korvu_anything", Bytes(1, 1));
	FmcdWriteText(folder / "_korvu_index",
		"$ROOT: {timeCreated: 5, timeModified: 6}\nc: {order: 1, timeCreated: 7, timeModified: 8}\n");

	std::vector<FindFileEntry> listed;
	FileSystem::FindFiles(folder.string(), "*", FILESYSTEM_FIND_FILES | FILESYSTEM_FIND_HIDDEN_FILES | FILESYSTEM_FIND_RELATIVE_PATHS, &listed);
	std::vector<std::string> expected = {"sub"};
	for (auto it = listed.rbegin(); it != listed.rend(); ++it)
	{
		const std::string name(Path::GetFileName(it->file_name));
		if (name != "c" && !name.starts_with("_korvu_"))
			expected.push_back(name);
	}
	expected.push_back("c");

	const std::vector<FolderMcdHostEntry> entries = FolderMcd::ListHostEntries(folder.string());
	std::vector<std::string> names;
	for (const FolderMcdHostEntry& e : entries)
		names.push_back(e.name);
	EXPECT_EQ(names, expected);
	ASSERT_EQ(entries.back().name, "c");
	EXPECT_EQ(entries.back().created, 7);
	EXPECT_EQ(entries.back().modified, 8);
	EXPECT_FALSE(entries.front().is_file);
}

// A flush while the console's save is unfinished (backup block 2 in use) stops after the system
// areas and keeps the file data cached; the next flush after the save ends writes it.
TEST_F(FolderMcdTest, AnUnfinishedSaveHoldsTheFileDataBack)
{
	FormatHostFolder();
	FmcdWriteFile(m_card / "SAVE" / "f", FmcdPattern(100, 1));
	InsertFolderCard();
	const FmcdEntry save = ListDir(0, 3)[2];
	const FmcdEntry file = ListDir(save.cluster, save.length)[2];
	ASSERT_EQ(file.name, "f");

	Bytes data = ReadCluster(FMCD_ALLOC_OFFSET + file.cluster);
	std::fill(data.begin(), data.begin() + 100, 0x5A);
	WriteCluster(FMCD_ALLOC_OFFSET + file.cluster, data);
	Bytes backup(512, 0xFF);
	backup[0] = 0x01;
	WritePage(1022 * 16, backup);
	{
		TestLogCapture log;
		RunFrames();
		EXPECT_TRUE(log.Contains("FolderMcd: Aborting flush of slot 0, emulation was interrupted during save process!"));
	}
	EXPECT_EQ(ReadCardFile((m_card / "SAVE" / "f").string()), FmcdPattern(100, 1));

	WritePage(1022 * 16, Bytes(512, 0xFF));
	RunFrames();
	// The aborted flush kept the writes: they reach the host with the next one.
	EXPECT_EQ(ReadCardFile((m_card / "SAVE" / "f").string()), Bytes(100, 0x5A));
	EXPECT_FALSE(FlushesWrites());
}

namespace
{
	// Rewrites one directory entry (by its place in the directory) through the card protocol.
	template <typename Test, typename Change>
	void FmcdChangeEntry(Test& test, uint32_t dir_first, uint32_t index, Change change)
	{
		const uint32_t cluster = FMCD_ALLOC_OFFSET + test.DirChain(dir_first).at(index / 2);
		Bytes data = test.ReadCardCluster(cluster);
		change(&data[(index % 2) * 512]);
		test.WriteCardCluster(cluster, data);
	}

	void FmcdSetName(uint8_t* entry, const char* name)
	{
		std::memset(entry + 64, 0, 32);
		std::memcpy(entry + 64, name, std::strlen(name));
	}
} // namespace

class FolderMcdRenameTest : public FolderMcdTest
{
public:
	std::vector<uint32_t> DirChain(uint32_t first) { return Chain(first); }
	Bytes ReadCardCluster(uint32_t cluster) { return ReadCluster(cluster); }
	void WriteCardCluster(uint32_t cluster, const Bytes& data) { WriteCluster(cluster, data); }

	// The bytes of a file read through the card protocol by its path of card names.
	std::optional<Bytes> CardFile(const std::vector<std::string>& path)
	{
		std::vector<FmcdEntry> dir = ListDir(0, 2);
		dir = ListDir(0, dir.empty() ? 0 : dir[0].length);
		for (size_t i = 0; i < path.size(); i++)
		{
			const auto it = std::find_if(dir.begin(), dir.end(), [&](const FmcdEntry& e) { return (e.mode & 0x8000) && e.name == path[i]; });
			if (it == dir.end())
				return std::nullopt;
			if (i + 1 == path.size())
				return ReadCardFileBytes(*it);
			dir = ListDir(it->cluster, it->length);
		}
		return std::nullopt;
	}
};

// A save folder renamed together with a file inside it, then a file renamed on its own: the
// console rewrites only directory entries, so the data clusters are not in the write cache. The
// host entries under the new names hold the same bytes, the old ones are renamed aside with theirs,
// and the card reads the same through the protocol after the flush and after a reopen.
TEST_F(FolderMcdRenameTest, RenamedSavesAndFilesKeepTheirBytes)
{
	FormatHostFolder();
	const Bytes data = FmcdPattern(2500, 21), small = FmcdPattern(100, 22), exact = FmcdPattern(1024, 23);
	FmcdWriteFile(m_card / "SAVE1" / "data", data);
	FmcdWriteFile(m_card / "SAVE1" / "small", small);
	FmcdWriteFile(m_card / "SAVE1" / "exact", exact);
	InsertFolderCard();

	const std::vector<FmcdEntry> root = ListDir(0, 3);
	ASSERT_EQ(root.size(), 3u);
	const FmcdEntry save = root[FmcdIndexOf(root, "SAVE1")];
	const std::vector<FmcdEntry> files = ListDir(save.cluster, save.length);
	ASSERT_EQ(files.size(), 5u);

	// The folder and "data" in one flush; "exact" becomes a name the host has to clean.
	FmcdChangeEntry(*this, 0, FmcdIndexOf(root, "SAVE1"), [](uint8_t* e) { FmcdSetName(e, "SAVE2"); });
	FmcdChangeEntry(*this, save.cluster, FmcdIndexOf(files, "data"), [](uint8_t* e) { FmcdSetName(e, "moved"); });
	FmcdChangeEntry(*this, save.cluster, FmcdIndexOf(files, "exact"), [](uint8_t* e) { FmcdSetName(e, "ex:act"); });
	RunFrames();
	EXPECT_FALSE(FlushesWrites());

	EXPECT_FALSE(fs::exists(m_card / "SAVE1"));
	EXPECT_EQ(ReadCardFile((m_card / "SAVE2" / "moved").string()), data);
	EXPECT_EQ(ReadCardFile((m_card / "SAVE2" / "small").string()), small);
	EXPECT_EQ(ReadCardFile((m_card / "SAVE2" / "ex_act").string()), exact);
	EXPECT_FALSE(fs::exists(m_card / "SAVE2" / "data"));
	EXPECT_EQ(ReadCardFile((m_card / "_korvu_deleted_SAVE1" / "data").string()), data);
	EXPECT_EQ(ReadCardFile((m_card / "_korvu_deleted_SAVE1" / "small").string()), small);
	EXPECT_EQ(ReadCardFile((m_card / "_korvu_deleted_SAVE1" / "exact").string()), exact);
	EXPECT_EQ(CardFile({"SAVE2", "moved"}), data);
	EXPECT_EQ(CardFile({"SAVE2", "ex:act"}), exact);

	// A file renamed on its own.
	const std::vector<FmcdEntry> renamed = ListDir(save.cluster, save.length);
	FmcdChangeEntry(*this, save.cluster, FmcdIndexOf(renamed, "small"), [](uint8_t* e) { FmcdSetName(e, "tiny"); });
	RunFrames();
	EXPECT_EQ(ReadCardFile((m_card / "SAVE2" / "tiny").string()), small);
	EXPECT_EQ(ReadCardFile((m_card / "SAVE2" / "_korvu_deleted_small").string()), small);
	EXPECT_FALSE(fs::exists(m_card / "SAVE2" / "small"));
	EXPECT_EQ(ReadCardFile((m_card / "SAVE2" / "moved").string()), data);

	// The card reopens from the host with the new names and the same bytes.
	FileMcd_EmuClose();
	FileMcd_EmuOpen();
	EXPECT_EQ(CardFile({"SAVE2", "moved"}), data);
	EXPECT_EQ(CardFile({"SAVE2", "tiny"}), small);
	EXPECT_EQ(CardFile({"SAVE2", "ex:act"}), exact);
	EXPECT_EQ(CardFile({"SAVE1", "data"}), std::nullopt);
}

// A save deleted and a new one written into its clusters in the same flush: the new save holds
// exactly the bytes the console wrote (no old bytes mixed in, none past its length), the old one
// is renamed aside whole.
TEST_F(FolderMcdRenameTest, ANewSaveInADeletedSavesClustersHoldsOnlyItsOwnBytes)
{
	FormatHostFolder();
	const Bytes old_bytes = FmcdPattern(3000, 31);
	FmcdWriteFile(m_card / "OLD" / "f", old_bytes);
	InsertFolderCard();

	const std::vector<FmcdEntry> root = ListDir(0, 3);
	ASSERT_EQ(root.size(), 3u);
	ASSERT_EQ(root[2].name, "OLD");
	const FmcdEntry old_save = root[2];
	const std::vector<FmcdEntry> files = ListDir(old_save.cluster, old_save.length);
	ASSERT_EQ(files.size(), 3u);
	const std::vector<uint32_t> chain = Chain(files[2].cluster);
	ASSERT_EQ(chain.size(), 3u);

	// The console deletes OLD, then writes NEW/g (2000 bytes) into OLD's directory cluster and the
	// first two clusters of OLD/f; the third is freed.
	const Bytes new_bytes = FmcdPattern(2000, 77);
	for (uint32_t i = 0; i < 2; i++)
	{
		Bytes cluster(1024, 0xFF);
		std::copy(new_bytes.begin() + i * 1024, new_bytes.begin() + std::min<size_t>((i + 1) * 1024, new_bytes.size()), cluster.begin());
		WriteCluster(FMCD_ALLOC_OFFSET + chain[i], cluster);
	}
	SetFat(chain[1], 0xFFFFFFFF);
	SetFat(chain[2], 0x7FFFFFFF);
	FmcdChangeEntry(*this, old_save.cluster, 2, [](uint8_t* e) {
		FmcdSetName(e, "g");
		FmcdPut32(e + 4, 2000);
	});
	FmcdChangeEntry(*this, 0, 2, [](uint8_t* e) { FmcdPut32(e, 0x0427); });
	FmcdChangeEntry(*this, 0, 3, [&old_save](uint8_t* e) {
		std::copy(old_save.raw.begin(), old_save.raw.end(), e);
		FmcdSetName(e, "NEW");
	});
	FmcdChangeEntry(*this, 0, 0, [](uint8_t* e) { FmcdPut32(e + 4, 4); });
	RunFrames();

	EXPECT_EQ(ReadCardFile((m_card / "NEW" / "g").string()), new_bytes);
	EXPECT_FALSE(fs::exists(m_card / "NEW" / "f"));
	EXPECT_FALSE(fs::exists(m_card / "OLD"));
	EXPECT_EQ(ReadCardFile((m_card / "_korvu_deleted_OLD" / "f").string()), old_bytes);

	FileMcd_EmuClose();
	FileMcd_EmuOpen();
	EXPECT_EQ(CardFile({"NEW", "g"}), new_bytes);
	EXPECT_EQ(CardFile({"OLD", "f"}), std::nullopt);
}

// Saves the console names like the card's own bookkeeping files: a save "_korvu_superblock" at the
// root holding a file "_korvu_index". Their host entries take another name, the superblock file
// stays as it was (it was overwritten with the save's bytes, and the reopened card was blank), and
// after a reopen the card is formatted with every save under its card names.
TEST_F(FolderMcdRenameTest, SavesNamedLikeTheCardsOwnFilesKeepApartFromThem)
{
	FormatHostFolder();
	const Bytes data = FmcdPattern(1500, 41), other = FmcdPattern(300, 42);
	FmcdWriteFile(m_card / "SAVE1" / "data", data);
	FmcdWriteFile(m_card / "SAVE2" / "other", other);
	InsertFolderCard();

	const std::vector<FmcdEntry> root = ListDir(0, 4);
	ASSERT_EQ(root.size(), 4u);
	const FmcdEntry save = root[FmcdIndexOf(root, "SAVE1")];
	const std::vector<FmcdEntry> files = ListDir(save.cluster, save.length);
	FmcdChangeEntry(*this, 0, FmcdIndexOf(root, "SAVE1"), [](uint8_t* e) { FmcdSetName(e, "_korvu_superblock"); });
	FmcdChangeEntry(*this, save.cluster, FmcdIndexOf(files, "data"), [](uint8_t* e) { FmcdSetName(e, "_korvu_index"); });
	RunFrames();

	EXPECT_EQ(ReadCardFile((m_card / "_korvu_superblock").string()), FolderCardSuperblock());
	EXPECT_EQ(ReadCardFile((m_card / "_korvu-superblock" / "_korvu-index").string()), data);
	EXPECT_EQ(CardFile({"_korvu_superblock", "_korvu_index"}), data);

	FileMcd_EmuClose();
	FileMcd_EmuOpen();
	// Formatted again: the card's directories list the files.
	EXPECT_EQ(CardFile({"_korvu_superblock", "_korvu_index"}), data);
	EXPECT_EQ(CardFile({"SAVE2", "other"}), other);
	EXPECT_EQ(CardFile({"SAVE1", "data"}), std::nullopt);
}

// Symbolic links in the card folder: two saves each holding a link "loop" to the card folder
// (opening such a card listed folders without end), a save that is a link out of the card, a file
// that is one and a link to nothing. The card opens with the two saves and their own files; a save
// the console then names like the outward link writes nothing through it.
TEST_F(FolderMcdRenameTest, LinksAreNotFollowedOutOfTheCardOrRoundALoop)
{
	FormatHostFolder();
	const fs::path outside = m_dir.Path() / "outside";
	const Bytes secret = FmcdPattern(50, 1), f = FmcdPattern(100, 2), g = FmcdPattern(200, 3);
	FmcdWriteFile(outside / "secret", secret);
	FmcdWriteFile(m_card / "SAVE1" / "f", f);
	FmcdWriteFile(m_card / "SAVE2" / "g", g);
	fs::create_directory_symlink("..", m_card / "SAVE1" / "loop");
	fs::create_directory_symlink("..", m_card / "SAVE2" / "loop");
	fs::create_directory_symlink(outside, m_card / "ESCAPE");
	fs::create_symlink(outside / "secret", m_card / "SAVE1" / "secret");
	fs::create_symlink(m_dir.Path() / "missing", m_card / "SAVE1" / "dangling");

	TestLogCapture log;
	InsertFolderCard();
	EXPECT_TRUE(log.Contains("Not following")) << log.Text();
	auto names = [this](uint32_t cluster, uint32_t length) {
		std::set<std::string> out;
		for (const FmcdEntry& e : ListDir(cluster, length))
			if (e.mode & 0x8000)
				out.insert(e.name);
		return out;
	};
	const std::vector<FmcdEntry> root = ListDir(0, ListDir(0, 1)[0].length);
	EXPECT_EQ(names(0, static_cast<uint32_t>(root.size())), (std::set<std::string>{".", "..", "SAVE1", "SAVE2"}));
	for (const FmcdEntry& save : root)
	{
		if (save.name == "SAVE1")
		{
			EXPECT_EQ(names(save.cluster, save.length), (std::set<std::string>{".", "..", "f"}));
		}
		else if (save.name == "SAVE2")
		{
			EXPECT_EQ(names(save.cluster, save.length), (std::set<std::string>{".", "..", "g"}));
		}
	}
	EXPECT_EQ(CardFile({"SAVE1", "f"}), f);

	// SAVE2 renamed "ESCAPE", its file rewritten: nothing reaches the folder outside.
	const auto save2 = std::find_if(root.begin(), root.end(), [](const FmcdEntry& e) { return e.name == "SAVE2"; });
	ASSERT_NE(save2, root.end());
	const std::set<std::string> outside_before = FmcdListTree(outside);
	FmcdChangeEntry(*this, 0, static_cast<uint32_t>(save2 - root.begin()), [](uint8_t* e) { FmcdSetName(e, "ESCAPE"); });
	const FmcdEntry g_entry = ListDir(save2->cluster, save2->length)[2];
	WriteCluster(FMCD_ALLOC_OFFSET + g_entry.cluster, Bytes(1024, 0x5A));
	RunFrames();
	EXPECT_TRUE(log.Contains("Not writing"));
	EXPECT_EQ(FmcdListTree(outside), outside_before);
	EXPECT_EQ(ReadCardFile((outside / "secret").string()), secret);
	EXPECT_TRUE(fs::is_symlink(m_card / "ESCAPE"));
	EXPECT_EQ(ReadCardFile((m_card / "SAVE1" / "f").string()), f);
}

namespace
{
	// Every entry under a folder with what it holds: a file's bytes, a link's target, nothing for a
	// folder (links to folders are not entered).
	std::map<std::string, Bytes> FmcdSnapshot(const fs::path& root)
	{
		std::map<std::string, Bytes> out;
		for (const auto& e : fs::recursive_directory_iterator(root))
		{
			const std::string rel = e.path().lexically_relative(root).string();
			if (e.is_symlink())
			{
				const std::string target = "-> " + fs::read_symlink(e.path()).string();
				out[rel] = Bytes(target.begin(), target.end());
			}
			else if (e.is_regular_file())
			{
				out[rel] = ReadCardFile(e.path().string());
			}
			else
			{
				out[rel] = Bytes();
			}
		}
		return out;
	}

	bool FmcdHolds(const Bytes& bytes, std::string_view text)
	{
		return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
	}

	enum class FmcdLink
	{
		ToAFile,
		Dangling,
		ToAFolder,
	};
} // namespace

// Each bookkeeping file of a card is a symbolic link out of the card: to a file that would read as
// an index to rebuild or as an entry renaming a save, to nothing, or to a folder. Opening the card
// reads none of them, and the flush's writes (index, directory meta and meta files, a meta folder,
// the backup of a malformed index, a deleted save's place) set each link aside and write a file
// of the card's own: outside the card nothing changes or appears, and nothing from outside is
// copied into it.
TEST_F(FolderMcdRenameTest, BookkeepingFilesAreNeverReachedThroughALink)
{
	const std::vector<fs::path> names = {"SAVE1/_korvu_index", "SAVE1/_korvu_meta_directory", "SAVE1/_korvu_meta",
		"SAVE4/_korvu_meta/g", "SAVE3/_korvu_index.invalid.bak", "_korvu_deleted_SAVE2"};
	const fs::path outside = m_dir.Path() / "outside";
	// An empty card folder and an empty folder outside it, with the card closed.
	const auto fresh_folders = [&] {
		FileMcd_EmuClose();
		fs::remove_all(m_card);
		fs::remove_all(outside);
		fs::create_directories(m_card);
		fs::create_directories(outside);
	};
	for (const FmcdLink kind : {FmcdLink::ToAFile, FmcdLink::Dangling, FmcdLink::ToAFolder})
	{
		SCOPED_TRACE(static_cast<int>(kind));
		fresh_folders();
		FormatHostFolder();
		const Bytes f = FmcdPattern(100, 1), g = FmcdPattern(200, 2), x = FmcdPattern(300, 3);
		FmcdWriteFile(m_card / "SAVE1" / "f", f);
		FmcdWriteFile(m_card / "SAVE2" / "x", x);
		FmcdWriteText(m_card / "SAVE3" / "_korvu_index", "{}\n");
		FmcdWriteFile(m_card / "SAVE3" / "y", x);
		FmcdWriteFile(m_card / "SAVE4" / "g", g);
		fs::create_directories(m_card / "SAVE4" / "_korvu_meta");

		Bytes stolen_entry(512, 0);
		FmcdPut32(&stolen_entry[0], 0x8427);
		std::memcpy(&stolen_entry[64], "STOLEN", 6);
		for (size_t i = 0; i < names.size(); i++)
		{
			const fs::path target = outside / ("target" + std::to_string(i));
			if (kind == FmcdLink::ToAFile && names[i].filename().string().starts_with("_korvu_index"))
				FmcdWriteText(target, "{}\n# outside\n");
			else if (kind == FmcdLink::ToAFile)
				FmcdWriteFile(target, stolen_entry);
			else if (kind == FmcdLink::ToAFolder)
				for (const char* file : {"f", "g", "keep"})
					FmcdWriteFile(target / file, stolen_entry);
			fs::create_symlink(target, m_card / names[i]);
		}
		const std::map<std::string, Bytes> outside_before = FmcdSnapshot(outside);

		TestLogCapture log;
		InsertFolderCard();
		EXPECT_TRUE(log.Contains("FolderMcd: Not reading")) << log.Text();
		const auto names_in = [this](uint32_t cluster, uint32_t length) {
			std::set<std::string> out;
			for (const FmcdEntry& e : ListDir(cluster, length))
				if (e.mode & 0x8000)
					out.insert(e.name);
			return out;
		};
		const std::vector<FmcdEntry> root = ListDir(0, ListDir(0, 1)[0].length);
		ASSERT_EQ(names_in(0, static_cast<uint32_t>(root.size())),
			(std::set<std::string>{".", "..", "SAVE1", "SAVE2", "SAVE3", "SAVE4"}));
		const FmcdEntry save1 = root[FmcdIndexOf(root, "SAVE1")];
		const FmcdEntry save4 = root[FmcdIndexOf(root, "SAVE4")];
		ASSERT_EQ(names_in(save1.cluster, save1.length), (std::set<std::string>{".", "..", "f"}));
		ASSERT_EQ(names_in(save4.cluster, save4.length), (std::set<std::string>{".", "..", "g"}));

		// f and g get attributes (so meta files) and new bytes; SAVE2 is deleted.
		const Bytes new_data = FmcdPattern(1024, 9);
		for (const FmcdEntry& save : {save1, save4})
		{
			const std::vector<FmcdEntry> files = ListDir(save.cluster, save.length);
			FmcdChangeEntry(*this, save.cluster, 2, [](uint8_t* e) { FmcdPut32(e + 32, 1); });
			WriteCluster(FMCD_ALLOC_OFFSET + files[2].cluster, new_data);
		}
		FmcdChangeEntry(*this, 0, FmcdIndexOf(root, "SAVE2"), [](uint8_t* e) { FmcdPut32(e, 0x0427); });
		RunFrames();
		EXPECT_FALSE(FlushesWrites());

		EXPECT_EQ(FmcdSnapshot(outside), outside_before);
		for (const fs::path& name : names)
		{
			EXPECT_TRUE(fs::is_symlink(m_card / (name.string() + ".set-aside"))) << name;
			EXPECT_FALSE(fs::is_symlink(m_card / name)) << name;
		}
		EXPECT_TRUE(YAML::Load(*FileSystem::ReadFileToString((m_card / "SAVE1" / "_korvu_index").string()))["$ROOT"].IsMap());
		EXPECT_FALSE(fs::exists(m_card / "SAVE1" / "_korvu_meta_directory"));
		EXPECT_EQ(ReadCardFile((m_card / "SAVE1" / "_korvu_meta" / "f").string()).size(), 512u);
		EXPECT_EQ(ReadCardFile((m_card / "SAVE4" / "_korvu_meta" / "g").string()).size(), 512u);
		EXPECT_EQ(ReadCardFile((m_card / "SAVE3" / "_korvu_index.invalid.bak").string()), Bytes({'{', '}', '\n'}));
		EXPECT_EQ(ReadCardFile((m_card / "_korvu_deleted_SAVE2" / "x").string()), x);
		EXPECT_EQ(ReadCardFile((m_card / "SAVE1" / "f").string()), Bytes(new_data.begin(), new_data.begin() + 100));
		for (const auto& [path, bytes] : FmcdSnapshot(m_card))
		{
			if (fs::is_symlink(m_card / path))
				continue;
			EXPECT_FALSE(FmcdHolds(bytes, "STOLEN") || FmcdHolds(bytes, "outside")) << path;
		}
	}

	// The superblock file a link: the card opens unformatted (a superblock behind the link is not
	// read); formatting it writes the card's own file in the link's place.
	const Bytes superblock = FolderCardSuperblock();
	for (const FmcdLink kind : {FmcdLink::ToAFile, FmcdLink::Dangling, FmcdLink::ToAFolder})
	{
		SCOPED_TRACE(static_cast<int>(kind));
		fresh_folders();
		const fs::path target = outside / "superblock";
		if (kind == FmcdLink::ToAFile)
			FmcdWriteFile(target, superblock);
		else if (kind == FmcdLink::ToAFolder)
			FmcdWriteFile(target / "keep", superblock);
		fs::create_symlink(target, m_card / "_korvu_superblock");
		const std::map<std::string, Bytes> outside_before = FmcdSnapshot(outside);

		InsertFolderCard();
		const Bytes first = ReadPage(0);
		EXPECT_EQ(Bytes(first.begin(), first.begin() + 512), Bytes(512, 0xFF)) << "the card opens unformatted";
		for (uint32_t page = 0; page < 16; page++)
			WritePage(page, Bytes(superblock.begin() + page * 512, superblock.begin() + (page + 1) * 512));
		RunFrames();
		EXPECT_TRUE(fs::is_symlink(m_card / "_korvu_superblock.set-aside"));
		EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(m_card / "_korvu_superblock")));
		EXPECT_EQ(ReadCardFile((m_card / "_korvu_superblock").string()), superblock);
		EXPECT_EQ(FmcdSnapshot(outside), outside_before);
	}
}

// A flush the host refuses, on a full disk (writes past 16 KiB fail) and in a save folder that
// cannot change: each failed write is logged, and shown on screen in the place of the card's
// "saved" note. What the host did not take is as it was (the data past the limit, an index too big
// to fit or not to be replaced, no meta file, no temporary file left behind), the card keeps
// showing what the console wrote, and the next flush, once the host takes writes again, writes all
// of it.
TEST_F(FolderMcdRenameTest, AFlushTheHostRefusesIsReportedAndWrittenLater)
{
	TestHost::InstallOSDCapture();
	const auto temporary_files = [this] {
		std::set<std::string> out;
		for (const auto& [path, bytes] : FmcdSnapshot(m_card))
			if (path.find(".tmp") != std::string::npos)
				out.insert(path);
		return out;
	};
	constexpr uint32_t LIMIT = 16 * 1024;
	// An index bigger than the limit: a key of its own that the card keeps.
	const std::string index_text = "$ROOT: {timeCreated: 1, timeModified: 2}\nf: {order: 1, timeCreated: 3, timeModified: 4, note: " +
								   std::string(LIMIT + 1000, 'n') + "}\n";
	for (const bool full_disk : {true, false})
	{
		SCOPED_TRACE(full_disk ? "full disk" : "read-only folder");
		FileMcd_EmuClose();
		fs::remove_all(m_card);
		FormatHostFolder();
		const Bytes old_bytes = FmcdPattern(20 * 1024, 5), new_cluster = FmcdPattern(1024, 6);
		FmcdWriteFile(m_card / "SAVE1" / "f", old_bytes);
		FmcdWriteText(m_card / "SAVE1" / "_korvu_index", index_text);
		InsertFolderCard();

		// The console gives f attributes (a meta file), a new time and new bytes in its 18th cluster.
		const std::vector<FmcdEntry> root = ListDir(0, 3);
		const FmcdEntry save = root[FmcdIndexOf(root, "SAVE1")];
		const FmcdEntry file = ListDir(save.cluster, save.length)[2];
		FmcdChangeEntry(*this, save.cluster, 2, [](uint8_t* e) {
			FmcdPut32(e + 32, 1);
			e[24 + 6] = 2020 & 0xFF;
			e[24 + 7] = 2020 >> 8;
		});
		WriteCluster(FMCD_ALLOC_OFFSET + Chain(file.cluster).at(17), new_cluster);
		Bytes new_bytes = old_bytes;
		std::copy(new_cluster.begin(), new_cluster.end(), new_bytes.begin() + 17 * 1024);
		const size_t notes_before = McdHostWriteFailures::FailureNotes(0);

		TestLogCapture log;
		{
			std::optional<McdHostWriteFailures::FileSizeLimit> limit;
			std::optional<McdHostWriteFailures::ReadOnlyFolder> read_only;
			if (full_disk)
			{
				limit.emplace(LIMIT);
				ASSERT_TRUE(limit->IsSet());
			}
			else
			{
				read_only.emplace(m_card / "SAVE1");
				if (!read_only->IsSet())
					GTEST_SKIP() << "the file system keeps no folder from root";
			}
			RunFrames();
		}
		EXPECT_TRUE(log.Contains("FolderMcd: Slot 0: Could not write")) << log.Text();
		EXPECT_EQ(McdHostWriteFailures::FailureNotes(0), notes_before + 1);
		EXPECT_EQ(ReadCardFile((m_card / "SAVE1" / "_korvu_index").string()), Bytes(index_text.begin(), index_text.end()));
		EXPECT_EQ(temporary_files(), std::set<std::string>());
		if (full_disk)
		{
			// The page the host refused stays cached: the next flush writes it (below).
			EXPECT_EQ(ReadCardFile((m_card / "SAVE1" / "f").string()), old_bytes);
		}
		else
		{
			// A save folder that cannot change still lets its files be rewritten in place.
			EXPECT_EQ(ReadCardFile((m_card / "SAVE1" / "f").string()), new_bytes);
			EXPECT_FALSE(fs::exists(m_card / "SAVE1" / "_korvu_meta"));
		}
		EXPECT_EQ(CardFile({"SAVE1", "f"}), new_bytes);

		// The host takes writes again: the card's next flush (after the read above) writes it all.
		TestLogCapture log2;
		RunFrames();
		EXPECT_FALSE(log2.Contains("Could not write")) << log2.Text();
		EXPECT_EQ(McdHostWriteFailures::FailureNotes(0), notes_before + 1);
		EXPECT_EQ(ReadCardFile((m_card / "SAVE1" / "f").string()), new_bytes);
		EXPECT_FALSE(FlushesWrites());
		const Bytes meta = ReadCardFile((m_card / "SAVE1" / "_korvu_meta" / "f").string());
		ASSERT_EQ(meta.size(), 512u);
		EXPECT_EQ(FmcdGet32(&meta[32]), 1u);
		const YAML::Node index = YAML::Load(*FileSystem::ReadFileToString((m_card / "SAVE1" / "_korvu_index").string()));
		EXPECT_EQ(index["f"]["note"].as<std::string>().size(), LIMIT + 1000u);
		EXPECT_NE(index["f"]["timeModified"].as<int64_t>(), 4);

		FileMcd_EmuClose();
		FileMcd_EmuOpen();
		const std::vector<FmcdEntry> reopened = ListDir(0, 3);
		const FmcdEntry save_again = reopened[FmcdIndexOf(reopened, "SAVE1")];
		EXPECT_EQ(FmcdGet32(&ListDir(save_again.cluster, save_again.length)[2].raw[32]), 1u) << "the attributes came from the meta file";
		EXPECT_EQ(CardFile({"SAVE1", "f"}), new_bytes);
	}
}
