// FolderMemoryCard: a PS2 memory card whose saves are the files and folders of a host folder. The
// card's system areas (superblock, indirect FAT, FAT, backup blocks) and its directory entries are
// held in memory and built afresh from the host folder at open; file data is read from the host
// files. Every write of the console goes into a page cache first; the flush (two frames after the
// last access, or at close) writes the cached pages to memory, the directory tree to host folders
// with their bookkeeping files (FolderMemoryCardFiles), deleted entries to renamed host entries and
// file data to the host files.
//
// The console may write anything into the system areas. Every walk of the card's structures is
// bounded: a FAT chain ends at an entry outside the allocatable clusters or after as many steps as
// there are allocatable clusters, a directory nested in itself is visited once, and such a card is
// logged once. A superblock whose numbers do not fit the card image opens the card unformatted.
//
// All of this runs on the CPU thread.
#pragma once

#include "core/Config.h"
#include "core/SIO/FolderMemoryCardFiles.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace FolderMcd
{
	inline constexpr uint32_t PAGE_DATA_SIZE = 512;
	inline constexpr uint32_t PAGE_RAW_SIZE = 528;
	inline constexpr uint32_t CLUSTER_DATA_SIZE = 1024;
	inline constexpr uint32_t CLUSTER_RAW_SIZE = 1056;
	inline constexpr uint32_t BLOCK_PAGES = 16;
	inline constexpr uint32_t BLOCK_RAW_SIZE = PAGE_RAW_SIZE * BLOCK_PAGES;
	inline constexpr uint32_t SUPERBLOCK_SIZE = 8192;
	inline constexpr uint32_t BACKUP_BLOCK_SIZE = 8192;
	inline constexpr uint32_t INDIRECT_FAT_ENTRIES = 256;
	inline constexpr uint32_t FAT_CLUSTERS = 256;
	inline constexpr uint32_t FAT_ENTRIES = FAT_CLUSTERS * CLUSTER_DATA_SIZE / 4; // 65536
	inline constexpr uint32_t FAT_FREE = 0x7FFFFFFF;
	inline constexpr uint32_t FAT_LAST = 0xFFFFFFFF;
	inline constexpr uint32_t FAT_IN_USE = 0x80000000;
	// Superblock field offsets.
	inline constexpr uint32_t SB_FORMAT_MARK = 22;
	inline constexpr uint32_t SB_PAGE_SIZE = 40;
	inline constexpr uint32_t SB_PAGES_PER_CLUSTER = 42;
	inline constexpr uint32_t SB_PAGES_PER_BLOCK = 44;
	inline constexpr uint32_t SB_CLUSTERS_PER_CARD = 48;
	inline constexpr uint32_t SB_ALLOC_OFFSET = 52;
	inline constexpr uint32_t SB_ALLOC_COUNT = 56;
	inline constexpr uint32_t SB_ROOT_CLUSTER = 60;
	inline constexpr uint32_t SB_BACKUP_BLOCK1 = 64;
	inline constexpr uint32_t SB_BACKUP_BLOCK2 = 68;
	inline constexpr uint32_t SB_IFC_LIST = 80;
	// Frames without access after which a card is flushed.
	inline constexpr uint32_t FLUSH_FRAMES = 2;
	// Directories nested deeper than this are not followed (no card the console writes comes near).
	inline constexpr uint32_t MAX_DIRECTORY_DEPTH = 256;

	// The folder of a slot's card: a full path as it stands, other names in the memory-card folder.
	std::string SlotPath(uint32_t slot);
} // namespace FolderMcd

class FolderMemoryCard
{
public:
	FolderMemoryCard();
	~FolderMemoryCard();
	FolderMemoryCard(const FolderMemoryCard&) = delete;
	FolderMemoryCard& operator=(const FolderMemoryCard&) = delete;

	void SetSlot(uint32_t slot) { m_slot = slot; }
	uint32_t GetSlot() const { return m_slot; }

	// Builds the card from the host folder. size_in_clusters 0 keeps the superblock's size. With
	// simulate_file_writes nothing is written to the host. The card is enabled on success.
	void Open(std::string path, const KorvuConfig::MemoryCardOptions& settings, uint32_t size_in_clusters,
		bool enable_filtering, std::string filter, bool simulate_file_writes = false);
	void Close(bool flush = true);
	bool IsEnabled() const { return m_enabled; }
	bool IsFormatted() const;
	const std::string& GetFolderPath() const { return m_folder; }

	// Raw card bytes (pages of 512 data and 16 spare bytes).
	bool Read(uint8_t* dest, uint64_t adr, int size);
	bool Save(const uint8_t* src, uint64_t adr, int size);
	bool EraseBlock(uint64_t adr);

	// Counts the flush down; flushes when it reaches 0.
	void NextFrame();
	void Flush();
	// Re-indexes the card with another filter; true when it was reopened.
	bool RebuildIndex(bool enable_filtering, const std::string& filter);

	// Seconds since 1970 of the last write.
	int64_t GetLastWriteTime() const { return m_last_write_time; }
	// The superblock's clusters-per-card field as it stands.
	uint32_t GetSuperblockClustersPerCard() const;

private:
	using Page = std::array<uint8_t, FolderMcd::PAGE_DATA_SIZE>;
	struct DirCluster
	{
		FolderMcdEntry entries[2];
	};
	struct ClusterOwner
	{
		FolderMcdFileRefPtr file;
		int32_t position = 0; // cluster within the file; -1 for a directory
	};
	struct SnapshotEntry
	{
		FolderMcdEntry entry;
		std::vector<SnapshotEntry> children;
	};
	// Where a file cluster's bytes were on the host before the flush: the host file and the
	// cluster's place in it.
	struct PreFlushCluster
	{
		std::string host_path;
		int32_t position = 0;
	};
	using PreFlushClusters = std::map<uint32_t, PreFlushCluster>;

	void Initialise();
	void LoadFromHost(uint32_t size_in_clusters);
	bool SuperblockFitsImage(std::string* why) const;

	uint32_t SbU32(uint32_t offset) const;
	uint16_t SbU16(uint32_t offset) const;
	void SetSbU32(uint32_t offset, uint32_t value);
	uint32_t AllocOffset() const { return SbU32(FolderMcd::SB_ALLOC_OFFSET); }
	// Allocatable clusters that have a FAT entry.
	uint32_t AllocLimit() const;
	uint32_t ClustersPerCard() const;
	uint32_t ClusterDataSize() const;
	uint32_t UsableClusters() const;

	// FAT access that never leaves the table: an entry outside it reads as free.
	uint32_t Fat(uint32_t cluster) const;
	void SetFat(uint32_t cluster, uint32_t value);
	// The next cluster of a chain; false at its end, at an entry outside the allocatable range
	// (logged once) and for a cluster that is not in use.
	bool NextCluster(uint32_t cluster, uint32_t* next);
	// The clusters of a chain from first, bounded.
	std::vector<uint32_t> Chain(uint32_t first);
	void ReportDamage(const char* what);

	DirCluster& DirStore(uint32_t cluster);
	FolderMcdEntry* RootDotEntry();

	// Memory the data byte at a raw offset lives in; null when it belongs to a host file or nowhere.
	uint8_t* MapCardOffset(uint64_t adr);
	bool IsDirectoryCluster(uint32_t data_cluster);
	bool SearchDirectory(uint32_t cluster, uint32_t count, uint32_t target, std::set<uint32_t>& visited, uint32_t depth);

	void ReadDataPart(uint64_t page, uint32_t column, uint8_t* dest, uint32_t size);
	bool ReadFromFile(uint8_t* dest, uint64_t adr, uint32_t size);
	// False when the host file did not take the bytes (the reason in error); a page that maps to no
	// host file counts as written.
	bool WriteToFile(const uint8_t* src, uint64_t adr, uint32_t size, Error* error);
	bool FlushPage(uint64_t page);
	bool FlushBlock(uint64_t block);
	void FlushCluster(uint64_t cluster);

	// Indexing.
	uint32_t FreeClusterCount();
	std::optional<uint32_t> LowestFreeCluster();
	FolderMcdEntry* AppendEntry(FolderMcdEntry* dir);
	void AddFolder(const std::string& host_folder, FolderMcdEntry* dir, const FolderMcdFileRefPtr& parent, bool filtering,
		const std::string& filter, uint32_t depth);
	bool AddFile(const std::string& host_folder, FolderMcdEntry* dir, const FolderMcdHostEntry& file, const FolderMcdFileRefPtr& parent);
	// visited: the resolved folders counted so far (a folder reached again through a link is not).
	uint64_t ClustersOfContents(const std::string& host_folder, uint32_t depth, std::set<std::string>& visited);
	void MapFileChain(const FolderMcdFileRefPtr& ref);

	// Flush.
	void SnapshotDirectory(uint32_t cluster, uint32_t count, const std::string& path, std::vector<SnapshotEntry>& out,
		PreFlushClusters& clusters, std::set<uint32_t>& visited, uint32_t depth);
	void FlushDirectoryEntries(uint32_t cluster, uint32_t count, const std::string& path, const FolderMcdFileRefPtr& parent,
		const PreFlushClusters& before, std::set<uint32_t>& visited, uint32_t depth);
	// Caches the file's pages that the console did not rewrite and whose bytes sat in another host
	// file (or elsewhere in this one) before the flush, read from there: a renamed or moved file
	// keeps its data. Runs before any host file is written or renamed aside.
	void CarryOverFilePages(const FolderMcdFileRefPtr& ref, const PreFlushClusters& before);
	void FlushRemovedEntries(const std::vector<SnapshotEntry>& snapshot, uint32_t cluster, uint32_t count, const std::string& path,
		std::set<uint32_t>& visited, uint32_t depth);
	void DropUnchangedFilePages(const FolderMcdEntry& entry);
	void DeleteHostEntry(const std::string& path, const std::string& cleaned);
	// A host write of the flush that failed: logged at once, shown on screen at the end of the flush.
	void NoteWriteFailure(std::string what);
	void ReportWriteFailures();

	// The card image.
	uint8_t m_superblock[FolderMcd::SUPERBLOCK_SIZE];
	uint32_t m_indirect_fat[FolderMcd::INDIRECT_FAT_ENTRIES];
	uint32_t m_fat[FolderMcd::FAT_ENTRIES];
	uint8_t m_backup1[FolderMcd::BACKUP_BLOCK_SIZE];
	uint8_t m_backup2[FolderMcd::BACKUP_BLOCK_SIZE];

	std::map<uint32_t, DirCluster> m_dirs;
	std::map<uint32_t, ClusterOwner> m_owners;
	std::map<uint64_t, Page> m_cache;
	std::map<uint64_t, Page> m_pre_write;

	uint32_t m_frames_until_flush = 0;
	int64_t m_last_write_time = 0;
	FileAccesHelper m_files;

	std::string m_folder;
	uint32_t m_slot = 0;
	bool m_enabled = false;
	bool m_host_writes = true;
	bool m_filtering = false;
	bool m_damage_logged = false;
	std::string m_filter;
	std::vector<std::string> m_write_failures;
	// The last flush had a host write fail: the next one runs even with nothing cached.
	bool m_write_failed = false;
	// The host folders put on the card by the indexing, resolved: each is listed once, so symbolic
	// links cannot lead the indexing round a loop.
	std::set<std::string> m_listed_folders;
};
