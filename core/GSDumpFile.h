// GS dump files: the reader that loads a whole dump (".gs", ".gs.xz" or ".gs.zst") into memory and
// splits it into packets for the replayer.
#pragma once

#include "common/FileSystem.h"
#include "core/GSDumpBuffer.h"
#include "core/GSDumpSource.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class Error;
class ProgressCallback;

// The dump header of the current layout, 36 bytes, little-endian.
struct GSDumpHeader
{
	uint32_t format_version;
	uint32_t gs_state_size;
	uint32_t serial_start;
	uint32_t serial_length;
	uint32_t game_crc;
	uint32_t shot_width;
	uint32_t shot_height;
	uint32_t shot_start;
	uint32_t shot_length;
};
static_assert(sizeof(GSDumpHeader) == 36);

// The packets of a dump: an index of where each one starts in the packet data, from which a
// packet's fields are read when it is asked for. A dump can hold hundreds of millions of small
// packets, so an entry is the low 32 bits of the offset (4 bytes, less than the smallest packet);
// the high bits come from a short table of the first packet at or past each 4 GiB of the data.
class GSDumpPacketList
{
public:
	class Iterator
	{
	public:
		Iterator(const GSDumpPacketList* list, size_t index) : m_list(list), m_index(index) {}
		GSDumpPacket operator*() const { return (*m_list)[m_index]; }
		Iterator& operator++()
		{
			m_index++;
			return *this;
		}
		bool operator==(const Iterator& other) const { return m_index == other.m_index; }
		bool operator!=(const Iterator& other) const { return m_index != other.m_index; }

	private:
		const GSDumpPacketList* m_list;
		size_t m_index;
	};

	size_t size() const { return m_count; }
	bool empty() const { return m_count == 0; }
	// Packets the index has room for.
	size_t capacity() const { return m_index.GetCapacity() / sizeof(uint32_t); }
	GSDumpPacket operator[](size_t index) const;
	Iterator begin() const { return Iterator(this, 0); }
	Iterator end() const { return Iterator(this, m_count); }

private:
	friend class GSDumpFile;

	uint64_t GetOffset(size_t index) const;
	// Empties the list and frees its index; the packets to come are in `data`.
	void Reset(const uint8_t* data);

	const uint8_t* m_data = nullptr; // the packet data
	GSDumpBuffer m_index;
	size_t m_count = 0;
	// m_high_starts[h - 1]: the first packet whose offset is h * 4 GiB or more (empty below 4 GiB).
	std::vector<size_t> m_high_starts;
};

class GSDumpFile : public GSDumpSource
{
public:
	static constexpr uint32_t DUMP_MARKER = 0xFFFFFFFFu;
	static constexpr uint32_t DUMP_FORMAT_VERSION = 9;
	static constexpr size_t REGISTER_BLOCK_SIZE = 8192;

	// The largest FIFO read a dump may ask for: a whole 4095 x 4095 transfer of 32-bit pixels,
	// rounded up to 2^22 quadwords (64 MiB). A larger count makes the dump invalid.
	static constexpr uint32_t MAX_READ_FIFO2_QUADWORDS = (4096u * 4096u * 4u) / 16u;

	using ByteArray = std::vector<uint8_t>;

	~GSDumpFile() override;

	// Opens the file and picks the container by the name's ending (".xz", ".zst", anything else raw).
	static std::unique_ptr<GSDumpFile> OpenGSDump(std::string_view path, Error* error = nullptr);

	// Reads the whole dump; called once after opening. On success the members below stay unchanged
	// for the object's life. `progress`, when given, is asked between the pieces the container
	// reads or decodes whether the load should stop (IsCancelled, on the calling thread only); a
	// load stopped so fails, keeps nothing it read, and WasLoadStopped() then tells it apart from
	// a failure.
	bool ReadFile(Error* error, ProgressCallback* progress = nullptr);
	bool WasLoadStopped() const { return m_load_stopped; }

	const std::string& GetSerial() const override { return m_serial; }
	uint32_t GetCRC() const override { return m_crc; }
	const ByteArray& GetRegsData() const override { return m_regs_data; }
	const ByteArray& GetStateData() const override { return m_state_data; }
	const GSDumpPacketList& GetPackets() const { return m_dump_packets; }
	size_t GetPacketCount() const override { return m_dump_packets.size(); }
	GSDumpPacket GetPacket(size_t index) const override { return m_dump_packets[index]; }

	// What is wrong with a dump that loaded all the same (a last packet cut short and dropped, a
	// compressed stream that ends inside a frame), and where; empty when it was read whole. The
	// packets before the damage are all there.
	const std::string& GetDamage() const override { return m_damage; }
	bool IsDamageLocated() const override { return m_damage_located; }

	// The VSync packets (the frames) of the dump, and the index of the last one (meaningful only
	// when there is one).
	size_t GetFrameCount() const override { return m_frame_count; }
	size_t GetLastFrameIndex() const override { return m_last_frame_index; }

	// How the dump was loaded, for the tests and benchmarks.
	struct LoadInfo
	{
		uint64_t stated_size = 0; // decompressed bytes the container stated up front; 0 = none
		bool single_read = false; // the whole content came from one read into its final buffer
		bool huge_pages = false; // that buffer has huge-page advice
		bool threaded = false; // the container decoded on several threads
	};
	const LoadInfo& GetLoadInfo() const { return m_load_info; }

	// Container operations.
	virtual bool Open(FileSystem::ManagedCFilePtr fp, Error* error) = 0;
	virtual bool IsEof() = 0;
	virtual size_t Read(void* ptr, size_t size) = 0;

	// The decompressed bytes the container states it holds before anything is decoded (the file
	// size, the xz index's total, a Zstandard frame header's content size), or 0 when it does not
	// say. The data may turn out longer (a Zstandard file of several frames states only its
	// first) or shorter (a damaged file).
	virtual uint64_t GetStatedSize() { return 0; }

	// Frees what the container holds only for decoding (the decompressor's state and buffers),
	// called once everything has been read, so that it does not stay beside the dump while the
	// packets are split or for the dump's life. Reads afterwards return nothing.
	virtual void ReleaseDecoder() {}

	// True when the container decodes on threads of its own (an xz file of several blocks).
	virtual bool DecodesOnThreads() const { return false; }

protected:
	GSDumpFile();

	std::FILE* GetFile() const { return m_fp.get(); }

	// Called by a container whose data stopped early for a reason the user should see (the
	// decoder's or the system's); the message of the read that came up short carries it.
	void SetReadFailure(std::string reason) { m_read_failure = std::move(reason); }

	// Called by a container whose data ended early without a read failure (a compressed stream
	// cut inside a frame): the dump loads up to there, and GetDamage() says what was found.
	// `located`: false for data that failed a check somewhere (any packet may be wrong).
	void AddDamage(std::string_view what, bool located = true);

	// Called by a container that decodes a read of unstated length straight into the read's
	// destination, as it goes: `bytes` of that destination are written. The loader then backs
	// the memory with pages just ahead of the decoder.
	void ReportDecoded(size_t bytes);

	// Asked by a container between the pieces it reads or decodes, on the thread that called
	// ReadFile: true once the load's owner asked it to stop, and from then on. The read then ends
	// where it is (what it returns is dropped).
	bool IsLoadStopRequested();

	FileSystem::ManagedCFilePtr m_fp;

private:
	static std::unique_ptr<GSDumpFile> CreateRaw();
	static std::unique_ptr<GSDumpFile> CreateZst();
	static std::unique_ptr<GSDumpFile> CreateLzma();

	// ReadFile's parts: the content, then the header, state, registers and packets taken from it.
	bool ReadParts(Error* error);
	// Reads everything the container delivers into m_content, up to its end or the first failure;
	// false only when the memory could not be had or the load was stopped.
	bool ReadContent(Error* error);
	// Ends a load that was stopped: drops everything read so far and says so.
	bool FailStopped(Error* error);
	// Splits the packet data into the packet list in one pass, checking every packet.
	bool SplitPackets(Error* error);
	// Appends a packet offset to the list, growing its index; false when the memory could not be had.
	bool AppendPacket(uint64_t offset);

	// Sets a read failure's message, followed by the container's reason when it gave one.
	void SetReadError(Error* error, std::string_view msg) const;

	std::string m_serial;
	uint32_t m_crc = 0;
	ByteArray m_regs_data;
	ByteArray m_state_data;
	GSDumpBuffer m_content; // the whole decompressed dump
	size_t m_content_size = 0;
	bool m_content_complete = false; // the container reached the end of its data
	const uint8_t* m_packet_data = nullptr; // inside m_content, after the registers
	size_t m_packet_data_size = 0;
	GSDumpPacketList m_dump_packets;
	LoadInfo m_load_info;
	std::string m_read_failure;
	std::string m_damage;
	bool m_damage_located = true;
	size_t m_frame_count = 0;
	size_t m_last_frame_index = 0;
	void* m_populate = nullptr; // the loader's page populator following the current read, if any
	ProgressCallback* m_progress = nullptr; // asked whether to stop, during ReadFile only
	bool m_load_stopped = false;
};
