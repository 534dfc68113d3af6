// The save-state zip archive: the version record, the frozen entries in order with the configured
// compression (store, deflate or Zstandard method 93) and the optional screenshot; and reading
// the entries back, Zstandard ones decompressed here and checked against their size and CRC-32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Error;
typedef struct zip zip_t;

// The in-memory result of a freeze: named ranges of one byte vector.
struct SaveStateEntryList
{
	struct Entry
	{
		std::string name;
		uint64_t data_offset;
		uint64_t data_size;
	};

	// Room for the 32 MiB main memory and the other blocks without reallocating.
	static constexpr size_t RESERVE = 0x4000000;

	SaveStateEntryList() { data.reserve(RESERVE); }

	std::vector<Entry> entries;
	std::vector<uint8_t> data;
};

struct SaveStateScreenshot
{
	uint32_t width = 0;
	uint32_t height = 0;
	std::vector<uint32_t> pixels; // RGBA, red in the lowest byte
};

namespace SaveStateArchive
{
	static constexpr const char* VERSION_FILENAME = "KORVU Savestate Version.id";
	static constexpr const char* INTERNAL_FILENAME = "KORVU Internal Structures.dat";
	static constexpr const char* SCREENSHOT_FILENAME = "Screenshot.png";
	static constexpr uint32_t VERSION_RECORD_SIZE = 36;
	static constexpr int32_t METHOD_ZSTD = 93;
	// The largest screenshot the reader decodes.
	static constexpr uint32_t MAX_SCREENSHOT_DIMENSION = 8192;
	// The largest screenshot file read: an uncompressed RGBA image of that size, with room for the
	// PNG framing.
	static constexpr uint64_t MAX_SCREENSHOT_FILE_SIZE =
		uint64_t{MAX_SCREENSHOT_DIMENSION} * MAX_SCREENSHOT_DIMENSION * 4 + MAX_SCREENSHOT_DIMENSION * 64 + 0x10000;
	// The largest entry of a component whose state has no fixed size (the internal structures, the
	// pad, USB and achievements states): a few hundred KiB in practice.
	static constexpr uint64_t MAX_VARIABLE_ENTRY_SIZE = 0x4000000;

	// The archive files after the internal structures, in the order they are written and loaded.
	struct TableEntry
	{
		const char* filename;
		bool required;
	};
	inline constexpr TableEntry ENTRY_TABLE[] = {
		{"eeMemory.bin", true},
		{"iopMemory.bin", true},
		{"eeHwRegs.bin", true},
		{"iopHwRegs.bin", true},
		{"Scratchpad.bin", true},
		{"vu0Memory.bin", true},
		{"vu1Memory.bin", true},
		{"vu0MicroMem.bin", true},
		{"vu1MicroMem.bin", true},
		{"SPU2.bin", true},
		{"USB.bin", false},
		{"PAD.bin", true},
		{"GS.bin", true},
		{"Achievements.bin", false},
	};
	inline constexpr size_t ENTRY_COUNT = std::size(ENTRY_TABLE);

	struct Compression
	{
		int32_t method; // zip method: 0 store, 8 deflate, 93 Zstandard, -1 the library's default
		uint32_t level; // 0: the method's default
	};
	// The method and level of a compression type and ratio from the configuration.
	Compression GetCompression(uint32_t type, uint32_t ratio);

	// This build's release tag, "Unknown" without one.
	const char* GetReleaseTag();

	// Writes the archive; the list and screenshot are consumed. False (and nothing left at `path`
	// but a discarded archive) on failure.
	bool Write(std::unique_ptr<SaveStateEntryList> list, std::unique_ptr<SaveStateScreenshot> screenshot,
		const std::string& path, Compression compression, uint32_t version, Error* error);

	// An archive open for reading.
	class Reader
	{
	public:
		Reader() = default;
		~Reader();
		Reader(const Reader&) = delete;
		Reader& operator=(const Reader&) = delete;

		// Opens the archive read-only; the texts of the load's first step on failure.
		bool Open(const std::string& path, Error* error);
		// Reads the version record and checks it against `current`; the load's texts on failure.
		bool CheckVersion(uint32_t current, Error* error);
		bool Has(const char* name) const;
		// Finds the internal structures and every table entry, logging each; `present` gets one
		// flag per table entry. False, with the load's text, when the internal structures or a
		// required entry are missing (the search stops at the first missing required entry).
		bool LocateEntries(bool (&present)[ENTRY_COUNT], Error* error) const;
		// The whole uncompressed content of an entry; nullopt when it is missing, cannot be read,
		// its size or CRC-32 do not match, or it holds more than `max_size` bytes (logged; nothing
		// larger is ever allocated).
		std::optional<std::vector<uint8_t>> ReadEntry(const char* name, uint64_t max_size = MAX_VARIABLE_ENTRY_SIZE) const;
		// Up to `size` bytes of an entry's start; the count read, or -1 when it cannot be read.
		int64_t ReadEntryInto(const char* name, void* dest, size_t size) const;
		void Close();

	private:
		zip_t* m_zip = nullptr;
	};

	// Reads the screenshot of an archive as 8-bit RGBA with alpha 255.
	bool ReadScreenshot(const std::string& path, uint32_t* width, uint32_t* height, std::vector<uint32_t>* pixels);
} // namespace SaveStateArchive
