// Mutation fuzzing of folder memory cards: a card folder is built from the fuzzed bytes (the
// superblock file, the YAML indexes, meta files, a save's files) together with pages the console
// writes; the card is opened, read, written, flushed and closed. The sanitizers catch what goes
// wrong; nothing may be written outside the card folder.
#include "core/Config.h"
#include "core/SIO/FolderMemoryCard.h"
#include "tests/core/SIO/McdProtocolTestSupport.h"
#include "tests/TestFuzz.h"
#include "tests/TestTempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace FolderMcdFuzzTests
{
	namespace fs = std::filesystem;
	using Bytes = TestFuzz::Bytes;

	constexpr uint32_t FMCD_FUZZ_ALLOC_OFFSET = McdProtocolTestSupport::FOLDER_CARD_ALLOC_OFFSET;

	void FmcdFuzzPut32(Bytes& out, size_t at, uint32_t value)
	{
		out.resize(std::max(out.size(), at + 4));
		std::memcpy(&out[at], &value, 4);
	}

	// The parts of an input: each a 32-bit little-endian length, then that many bytes (cut at the
	// end of the input).
	std::vector<Bytes> FmcdFuzzSplit(std::span<const uint8_t> input, size_t parts)
	{
		std::vector<Bytes> out(parts);
		size_t at = 0;
		for (size_t i = 0; i < parts && at + 4 <= input.size(); i++)
		{
			uint32_t length;
			std::memcpy(&length, &input[at], 4);
			at += 4;
			const size_t take = std::min<size_t>(length, input.size() - at);
			out[i].assign(input.begin() + static_cast<ptrdiff_t>(at), input.begin() + static_cast<ptrdiff_t>(at + take));
			at += take;
		}
		return out;
	}

	Bytes FmcdFuzzJoin(const std::vector<Bytes>& parts)
	{
		Bytes out;
		for (const Bytes& part : parts)
		{
			FmcdFuzzPut32(out, out.size(), static_cast<uint32_t>(part.size()));
			out.insert(out.end(), part.begin(), part.end());
		}
		return out;
	}

	Bytes FmcdFuzzText(const std::string& text)
	{
		return Bytes(text.begin(), text.end());
	}

	// A 512-byte directory entry.
	Bytes FmcdFuzzEntry(uint32_t mode, uint32_t length, uint32_t cluster, const char* name)
	{
		Bytes e(512, 0);
		FmcdFuzzPut32(e, 0, mode);
		FmcdFuzzPut32(e, 4, length);
		e[8 + 4] = 1;
		e[8 + 5] = 1;
		e[8 + 6] = 2020 & 0xFF;
		e[8 + 7] = 2020 >> 8;
		FmcdFuzzPut32(e, 16, cluster);
		std::memcpy(&e[24], &e[8], 8);
		std::memcpy(&e[64], name, std::strlen(name));
		return e;
	}

	// A console write: the page number, then its 512 data bytes.
	Bytes FmcdFuzzWrite(uint32_t page, const Bytes& data)
	{
		Bytes out;
		FmcdFuzzPut32(out, 0, page);
		out.insert(out.end(), data.begin(), data.end());
		out.resize(516, 0xFF);
		return out;
	}

	// A host name from fuzzed bytes: at most 31 characters, no separator or NUL, never "." or "..".
	std::string FmcdFuzzName(const Bytes& bytes, const char* fallback)
	{
		std::string name;
		for (const uint8_t b : bytes)
		{
			if (name.size() == 31)
				break;
			if (b != 0 && b != '/')
				name.push_back(static_cast<char>(b));
		}
		if (name.empty() || name == "." || name == "..")
			return fallback;
		return name;
	}

	void FmcdFuzzWriteFile(const fs::path& path, const Bytes& bytes)
	{
		fs::create_directories(path.parent_path());
		std::ofstream(path, std::ios::binary | std::ios::trunc)
			.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
	}

	enum FmcdFuzzPart : size_t
	{
		PART_SUPERBLOCK,
		PART_ROOT_INDEX,
		PART_SAVE_INDEX,
		PART_SAVE_DIRECTORY_META,
		PART_FILE_NAME,
		PART_FILE_META,
		PART_FILE_DATA,
		PART_WRITES,
		PART_COUNT,
	};

TEST(FolderMcdFuzz, CardFoldersAndConsoleWrites)
{
	TestTempDir dir("folder_mcd_fuzz");
	const fs::path card = dir.Path() / "card";

	Bytes icon(1500);
	for (size_t i = 0; i < icon.size(); i++)
		icon[i] = static_cast<uint8_t>(i * 5 + i / 256);
	std::vector<Bytes> parts(PART_COUNT);
	parts[PART_SUPERBLOCK] = McdProtocolTestSupport::FolderCardSuperblock();
	parts[PART_ROOT_INDEX] = FmcdFuzzText("{$ROOT: {timeCreated: 1000000000, timeModified: 1000000000}}\n");
	parts[PART_SAVE_INDEX] = FmcdFuzzText("$ROOT: {timeCreated: 1000000000, timeModified: 1000000001}\n"
										  "icon.sys: {order: 1, timeCreated: 1000000000, timeModified: 1000000000}\n"
										  "data: {order: 2, timeCreated: 1000000002, timeModified: 1000000003}\n");
	parts[PART_SAVE_DIRECTORY_META] = FmcdFuzzEntry(0x8427, 0, 0, "BESLES-12345SAVE");
	parts[PART_FILE_NAME] = FmcdFuzzText("data");
	parts[PART_FILE_META] = FmcdFuzzEntry(0x8497, 0, 0, "da:ta.");
	parts[PART_FILE_DATA] = icon;
	// The console renames the save's first file, writes a file's cluster, and erases a page of the
	// FAT's first cluster, as a save does.
	Bytes writes = FmcdFuzzWrite((FMCD_FUZZ_ALLOC_OFFSET + 3) * 2, FmcdFuzzEntry(0x8497, 1500, 4, "renamed"));
	const Bytes data_write = FmcdFuzzWrite((FMCD_FUZZ_ALLOC_OFFSET + 4) * 2 + 1, Bytes(512, 0x42));
	writes.insert(writes.end(), data_write.begin(), data_write.end());
	const Bytes fat_write = FmcdFuzzWrite(9 * 2, Bytes(512, 0xFF));
	writes.insert(writes.end(), fat_write.begin(), fat_write.end());
	parts[PART_WRITES] = writes;

	std::vector<Bytes> seeds = {FmcdFuzzJoin(parts)};
	parts[PART_SUPERBLOCK].clear(); // unformatted: the console formats it
	seeds.push_back(FmcdFuzzJoin(parts));

	KorvuConfig::MemoryCardOptions options;
	options.Enabled = true;
	options.Type = MemoryCardType::Folder;
	TestFuzz fuzz(51);
	const size_t mutants = fuzz.Run(seeds, 500, 20.0, [&](std::span<const uint8_t> input) {
		std::error_code ec;
		fs::remove_all(card, ec);
		fs::create_directories(card);
		const std::vector<Bytes> p = FmcdFuzzSplit(input, PART_COUNT);
		if (!p[PART_SUPERBLOCK].empty())
			FmcdFuzzWriteFile(card / "_korvu_superblock", p[PART_SUPERBLOCK]);
		FmcdFuzzWriteFile(card / "_korvu_index", p[PART_ROOT_INDEX]);
		const fs::path save = card / "BESLES-12345SAVE";
		FmcdFuzzWriteFile(save / "_korvu_index", p[PART_SAVE_INDEX]);
		FmcdFuzzWriteFile(save / "_korvu_meta_directory", p[PART_SAVE_DIRECTORY_META]);
		FmcdFuzzWriteFile(save / "icon.sys", p[PART_FILE_DATA]);
		const std::string name = FmcdFuzzName(p[PART_FILE_NAME], "data");
		FmcdFuzzWriteFile(save / name, Bytes(p[PART_FILE_DATA].begin(), p[PART_FILE_DATA].begin() + p[PART_FILE_DATA].size() / 2));
		FmcdFuzzWriteFile(save / "_korvu_meta" / name, p[PART_FILE_META]);

		FolderMemoryCard mcd;
		mcd.Open(card.string(), options, 0, false, "", false);
		ASSERT_TRUE(mcd.IsEnabled());
		if (input.data() == seeds[0].data())
		{
			// The first seed is a formatted card with the save and its two files on it (the save's
			// entries in cluster 2, its files' in cluster 3).
			ASSERT_TRUE(mcd.IsFormatted());
			std::vector<uint8_t> root(528);
			mcd.Read(root.data(), (FMCD_FUZZ_ALLOC_OFFSET + 1) * 2 * 528, 528);
			EXPECT_STREQ(reinterpret_cast<const char*>(&root[64]), "BESLES-12345SAVE");
			std::vector<uint8_t> files(528 * 2);
			mcd.Read(files.data(), (FMCD_FUZZ_ALLOC_OFFSET + 3) * 2 * 528, 528 * 2);
			EXPECT_STREQ(reinterpret_cast<const char*>(&files[64]), "icon.sys");
			EXPECT_STREQ(reinterpret_cast<const char*>(&files[528 + 64]), "da:ta.");
		}
		std::vector<uint8_t> page(528 * 2);
		// The superblock, the indirect FAT and FAT, the root directory and the first saves' clusters.
		for (uint64_t p_no = 0; p_no < (FMCD_FUZZ_ALLOC_OFFSET + 12) * 2; p_no++)
			mcd.Read(page.data(), p_no * 528, 528);
		const Bytes& w = p[PART_WRITES];
		for (size_t at = 0; at + 4 <= w.size(); at += 516)
		{
			uint32_t page_no;
			std::memcpy(&page_no, &w[at], 4);
			Bytes data(w.begin() + static_cast<ptrdiff_t>(at + 4), w.begin() + static_cast<ptrdiff_t>(std::min(at + 516, w.size())));
			mcd.Save(data.data(), static_cast<uint64_t>(page_no % (16384 + 64)) * 528, static_cast<int>(data.size()));
		}
		mcd.NextFrame();
		mcd.NextFrame();
		for (uint64_t p_no = (FMCD_FUZZ_ALLOC_OFFSET) * 2; p_no < (FMCD_FUZZ_ALLOC_OFFSET + 6) * 2; p_no++)
			mcd.Read(page.data(), p_no * 528, 528 * 2);
		mcd.EraseBlock(1023 * 16 * 528);
		mcd.Close(true);

		// Whatever the card held, its writes stayed in its folder.
		size_t entries = 0;
		for (const fs::directory_entry& e : fs::directory_iterator(dir.Path()))
		{
			EXPECT_EQ(e.path().filename(), "card");
			entries++;
		}
		EXPECT_EQ(entries, 1u);
	});
	EXPECT_GT(mutants, 0u);
}
} // namespace FolderMcdFuzzTests
