/*
 * Presents a host folder as a PS2 memory card. Superblock, FAT and directory clusters are kept in
 * memory, built from the folder on opening, while file contents stay in their host files and an
 * owner table tells which file and place a cluster belongs to. Reads try the page cache, then the
 * memory structures, then the host file. Writes only fill the cache and restart a frame countdown.
 * When it runs out, a flush applies the pages in the order superblock, FAT, directories, file
 * data, since each of these decides where the next ones map.
 */
#include "core/SIO/FolderMemoryCard.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "common/Timer.h"
#include "core/Host.h"
#include "core/PageEcc.h"
#include "core/VMHooks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace
{
	std::string FolderMcdJoin(std::string_view base, std::string_view name)
	{
		// An empty side is left out, so paths relative to the card's root carry no leading
		// separator.
		if (base.empty())
			return std::string(name);
		if (name.empty())
			return std::string(base);
		return Path::Combine(base, name);
	}

	bool FolderMcdSameName(const FolderMcdEntry& a, const FolderMcdEntry& b)
	{
		// Compares the whole fixed-size field, including the bytes after a terminator.
		return std::memcmp(a.name, b.name, FolderMcd::NAME_LENGTH) == 0;
	}

	constexpr char32_t FOLDER_MCD_ICON_WARNING = U'\xF071';
	constexpr float FOLDER_MCD_FAILURE_NOTE_SECONDS = 15.0f;

	// Masks a mode down to whether it is a file or a directory, so that a changed protection or
	// other flag does not make an entry look like a different one.
	constexpr uint32_t FOLDER_MCD_KIND_BITS = FolderMcd::MODE_FILE | FolderMcd::MODE_DIRECTORY;

	// Where the card address adr lies in its host file, given the cluster's place in the file
	// (position, never negative here): a cluster holds two pages of data.
	uint64_t FolderMcdHostOffset(int32_t position, uint64_t adr)
	{
		// Host files hold only data, so the spare bytes of each raw page drop out. With 512 data
		// bytes in a 528-byte page, column 16 of the second page of the cluster at position 3 lies
		// at 3 * 1024 + 16 + 512 = 3600.
		const uint64_t page = adr / FolderMcd::PAGE_RAW_SIZE;
		return static_cast<uint64_t>(position) * FolderMcd::CLUSTER_DATA_SIZE + adr % FolderMcd::PAGE_RAW_SIZE +
			   (page & 1) * FolderMcd::PAGE_DATA_SIZE;
	}
} // namespace

FolderMemoryCard::FolderMemoryCard()
{
	Initialise();
}

FolderMemoryCard::~FolderMemoryCard()
{
	// No flush here: pages still in the cache are dropped, so the owner calls Close(true) first
	// when they are to be kept.
	Close(false);
}

// --- Superblock and FAT --------------------------------------------------------------------------

uint32_t FolderMemoryCard::SbU32(uint32_t offset) const
{
	// Copied byte by byte, so the field's offset need not be aligned for a 32-bit access.
	uint32_t v;
	std::memcpy(&v, &m_superblock[offset], sizeof(v));
	return v;
}

uint16_t FolderMemoryCard::SbU16(uint32_t offset) const
{
	uint16_t v;
	std::memcpy(&v, &m_superblock[offset], sizeof(v));
	return v;
}

void FolderMemoryCard::SetSbU32(uint32_t offset, uint32_t value)
{
	std::memcpy(&m_superblock[offset], &value, sizeof(value));
}

uint32_t FolderMemoryCard::AllocLimit() const
{
	// The console can write any value into the superblock. Capping the count at the size of the
	// FAT table keeps every cluster number below this limit a valid index into it.
	return std::min(SbU32(FolderMcd::SB_ALLOC_COUNT), FolderMcd::FAT_ENTRIES);
}

uint32_t FolderMemoryCard::ClustersPerCard() const
{
	const uint32_t v = SbU32(FolderMcd::SB_CLUSTERS_PER_CARD);
	// A zeroed or erased superblock gives no size; 8192 clusters are assumed then, so that callers
	// can still compute with the result.
	return (v == 0 || v == 0xFFFFFFFF) ? 8192 : v;
}

uint32_t FolderMemoryCard::ClusterDataSize() const
{
	const uint32_t size = static_cast<uint32_t>(SbU16(FolderMcd::SB_PAGE_SIZE)) * SbU16(FolderMcd::SB_PAGES_PER_CLUSTER);
	// Zero is replaced because callers divide by this size.
	return (size == 0) ? FolderMcd::CLUSTER_DATA_SIZE : size;
}

uint32_t FolderMemoryCard::UsableClusters() const
{
	const uint32_t count = AllocLimit();
	// Rounds down to whole thousands and takes one off: 8135 allocatable clusters leave 8 * 1000 -
	// 1 = 7999 usable. Fewer than 1000 leave none.
	return (count < 1000) ? 0 : (count / 1000) * 1000 - 1;
}

uint32_t FolderMemoryCard::GetSuperblockClustersPerCard() const
{
	return SbU32(FolderMcd::SB_CLUSTERS_PER_CARD);
}

bool FolderMemoryCard::IsFormatted() const
{
	return m_superblock[FolderMcd::SB_FORMAT_MARK] == 'o';
}

bool FolderMemoryCard::SuperblockFitsImage(std::string* why) const
{
	// The zero checks come first because the later ones divide by these values. The FAT check
	// rounds up: with 1024-byte clusters of 256 entries, 8192 clusters need 32 FAT clusters.
	// Passing it also keeps LoadFromHost inside the indirect FAT table when it numbers them.
	const uint32_t page_size = SbU16(FolderMcd::SB_PAGE_SIZE);
	const uint32_t pages_per_cluster = SbU16(FolderMcd::SB_PAGES_PER_CLUSTER);
	const uint32_t alloc_count = SbU32(FolderMcd::SB_ALLOC_COUNT);
	if (page_size == 0 || pages_per_cluster == 0)
		*why = "page size or pages per cluster is 0";
	else if (page_size * pages_per_cluster / 4 == 0)
		*why = "a cluster holds no FAT entry";
	else if (alloc_count < 1000)
		*why = fmt::format("{} allocatable clusters leave none usable", alloc_count);
	else if (alloc_count > FolderMcd::FAT_ENTRIES)
		*why = fmt::format("{} allocatable clusters do not fit the FAT", alloc_count);
	else if ((static_cast<uint64_t>(ClustersPerCard()) + page_size * pages_per_cluster / 4 - 1) / (page_size * pages_per_cluster / 4) >
			 FolderMcd::INDIRECT_FAT_ENTRIES)
		*why = fmt::format("{} clusters need more than {} FAT clusters", ClustersPerCard(), FolderMcd::INDIRECT_FAT_ENTRIES);
	else if (SbU32(FolderMcd::SB_ROOT_CLUSTER) >= alloc_count)
		*why = "the root directory lies outside the allocatable clusters";
	else
		return true;
	return false;
}

uint32_t FolderMemoryCard::Fat(uint32_t cluster) const
{
	// A cluster beyond the table reads as free, so a damaged number ends a chain instead of
	// indexing out of bounds.
	return (cluster < FolderMcd::FAT_ENTRIES) ? m_fat[cluster] : FolderMcd::FAT_FREE;
}

void FolderMemoryCard::SetFat(uint32_t cluster, uint32_t value)
{
	if (cluster < FolderMcd::FAT_ENTRIES)
		m_fat[cluster] = value;
}

void FolderMemoryCard::ReportDamage(const char* what)
{
	// Damaged structures are walked again and again, so only the first finding is logged until the
	// card is opened anew.
	if (m_damage_logged)
		return;
	m_damage_logged = true;
	Console::Warning("FolderMcd: Slot %u: the card's file system is damaged (%s); the damaged chain is treated as ended.",
		m_slot, what);
}

bool FolderMemoryCard::NextCluster(uint32_t cluster, uint32_t* next)
{
	const uint32_t value = Fat(cluster);
	// A chain ends at the end mark, and also at an entry that is not in use, without a damage
	// report.
	if (value == FolderMcd::FAT_LAST || (value & FolderMcd::FAT_IN_USE) == 0)
		return false;
	// The rest of the entry is the next cluster's number. It is checked against the limit here, so
	// callers may index the FAT and tables of that size with it.
	const uint32_t n = value & ~FolderMcd::FAT_IN_USE;
	if (n >= AllocLimit())
	{
		ReportDamage("a FAT entry points outside the allocatable clusters");
		return false;
	}
	*next = n;
	return true;
}

// Lists the clusters of a chain in order, each at most once. It is empty when the first cluster is
// out of range, which is also how the chain of an empty file comes out.
std::vector<uint32_t> FolderMemoryCard::Chain(uint32_t first)
{
	std::vector<uint32_t> chain;
	const uint32_t limit = AllocLimit();
	if (first >= limit)
		return chain;
	// Chains are short: a long one gets a table of the clusters seen instead of a search.
	constexpr size_t SHORT_CHAIN = 32;
	std::vector<bool> seen;
	uint32_t cluster = first;
	chain.push_back(cluster);
	uint32_t next;
	while (NextCluster(cluster, &next))
	{
		// True once per chain, when a 33rd cluster is about to be added: the 32 found so far are
		// entered and the table takes over from the linear search.
		if (chain.size() == SHORT_CHAIN)
		{
			seen.assign(limit, false);
			for (const uint32_t c : chain)
				seen[c] = true;
		}
		const bool repeated = seen.empty() ? (std::find(chain.begin(), chain.end(), next) != chain.end()) : seen[next];
		if (repeated)
		{
			// The chain is cut before the repeated cluster, so walking a damaged card still comes
			// to an end.
			ReportDamage("a FAT chain runs in a circle");
			break;
		}
		if (!seen.empty())
			seen[next] = true;
		chain.push_back(next);
		cluster = next;
	}
	return chain;
}

FolderMemoryCard::DirCluster& FolderMemoryCard::DirStore(uint32_t cluster)
{
	// Makes a default cluster on first use. Callers keep pointers to entries while further
	// clusters are added, so the container must leave its elements where they are as it grows.
	auto it = m_dirs.find(cluster);
	if (it == m_dirs.end())
	{
		it = m_dirs.emplace(cluster, DirCluster{}).first;
		it->second = DirCluster{};
	}
	return it->second;
}

FolderMcdEntry* FolderMemoryCard::RootDotEntry()
{
	const uint32_t root = SbU32(FolderMcd::SB_ROOT_CLUSTER);
	// The root has no entry in a parent directory; its own "." entry is the one that holds its
	// length, and the tree walks start from it.
	return (root < AllocLimit()) ? &DirStore(root).entries[0] : nullptr;
}

// --- Mapping -------------------------------------------------------------------------------------

bool FolderMemoryCard::SearchDirectory(uint32_t cluster, uint32_t count, uint32_t target, std::set<uint32_t>& visited, uint32_t depth)
{
	if (depth > FolderMcd::MAX_DIRECTORY_DEPTH)
	{
		ReportDamage("directories nested too deep");
		return false;
	}
	// The set is shared by the whole search, so each directory is entered once even when entries
	// form a loop.
	if (!visited.insert(cluster).second)
	{
		ReportDamage("a directory is nested in itself");
		return false;
	}

	uint32_t remaining = count;
	for (const uint32_t c : Chain(cluster))
	{
		// Tested before the entries and regardless of the remaining count, so a cluster chained to
		// a directory belongs to it even if its entries are not counted in yet.
		if (c == target)
			return true;
		// Two entries to a cluster, limited by the directory's length: with length 3 the second
		// cluster gives only its first entry. What lies beyond may be left over and is not looked
		// at.
		for (uint32_t i = 0; i < 2 && remaining > 0; i++, remaining--)
		{
			const FolderMcdEntry& e = DirStore(c).entries[i];
			if (e.Exists() && e.IsDirectory() && !e.IsDotEntry() && SearchDirectory(e.cluster, e.length, target, visited, depth + 1))
				return true;
		}
	}
	return false;
}

bool FolderMemoryCard::IsDirectoryCluster(uint32_t data_cluster)
{
	const FolderMcdEntry* root = RootDotEntry();
	if (!root)
		return false;
	// Searched from the root on each call with nothing remembered, so the answer follows the FAT
	// and directories while a flush is changing them.
	std::set<uint32_t> visited;
	return SearchDirectory(SbU32(FolderMcd::SB_ROOT_CLUSTER), root->length, data_cluster, visited, 0);
}

// Gives the memory behind a card address, or null for spare bytes, file data and areas the card
// does not keep. The answer depends on the superblock, FAT and directories as they stand in
// memory, not on pages still cached.
uint8_t* FolderMemoryCard::MapCardOffset(uint64_t adr)
{
	const uint64_t cluster = adr / FolderMcd::CLUSTER_RAW_SIZE;
	const uint64_t page = adr / FolderMcd::PAGE_RAW_SIZE;
	const uint32_t column = static_cast<uint32_t>(adr % FolderMcd::PAGE_RAW_SIZE);
	// A cluster is two pages, so an odd page starts in the second half of the cluster's data.
	const uint32_t offset = column + static_cast<uint32_t>(page & 1) * FolderMcd::PAGE_DATA_SIZE;
	if (column >= FolderMcd::PAGE_DATA_SIZE)
		return nullptr;

	const uint64_t first = AllocOffset();
	const uint64_t end = first + SbU32(FolderMcd::SB_ALLOC_COUNT);
	// Outside the allocatable area lie the structures found through the superblock. Block 0 is
	// tested before them, so the superblock can be reached even while its own fields are blank or
	// damaged.
	if (cluster < first || cluster >= end)
	{
		if (adr < FolderMcd::BLOCK_RAW_SIZE)
			return &m_superblock[page * FolderMcd::PAGE_DATA_SIZE + column];
		// A block has 16 pages, so the low four bits of the page number select the page inside a
		// backup block.
		const uint64_t block = adr / FolderMcd::BLOCK_RAW_SIZE;
		const uint32_t block_offset = static_cast<uint32_t>(page & 0xF) * FolderMcd::PAGE_DATA_SIZE + column;
		if (block == SbU32(FolderMcd::SB_BACKUP_BLOCK1))
			return &m_backup1[block_offset];
		if (block == SbU32(FolderMcd::SB_BACKUP_BLOCK2))
			return &m_backup2[block_offset];
		if (cluster == SbU32(FolderMcd::SB_IFC_LIST))
			return reinterpret_cast<uint8_t*>(m_indirect_fat) + offset;
		// Entry k of the indirect FAT names the cluster holding part k of the FAT. With 256
		// entries to a cluster, part 3 covers the FAT entries 768 to 1023.
		for (uint32_t k = 0; k < FolderMcd::INDIRECT_FAT_ENTRIES; k++)
		{
			if (cluster == m_indirect_fat[k])
				return reinterpret_cast<uint8_t*>(m_fat) + k * FolderMcd::CLUSTER_DATA_SIZE + offset;
		}
		return nullptr;
	}

	const uint64_t data_cluster = cluster - first;
	// The superblock's own count may be larger than the FAT table, so the capped limit is applied
	// as well.
	if (data_cluster >= AllocLimit())
		return nullptr;
	const uint32_t d = static_cast<uint32_t>(data_cluster);
	// The FAT bit is tested first because it is cheap and spares the walk through the directory
	// tree for free clusters. A cluster of file data ends in null, which sends the caller to the
	// host file.
	if ((Fat(d) & FolderMcd::FAT_IN_USE) != 0 && IsDirectoryCluster(d))
		return reinterpret_cast<uint8_t*>(&DirStore(d)) + offset;
	return nullptr;
}

// --- Host files ----------------------------------------------------------------------------------

bool FolderMemoryCard::ReadFromFile(uint8_t* dest, uint64_t adr, uint32_t size)
{
	const uint64_t cluster = adr / FolderMcd::CLUSTER_RAW_SIZE;
	if (cluster < AllocOffset() || cluster - AllocOffset() >= AllocLimit())
		return false;
	const uint32_t d = static_cast<uint32_t>(cluster - AllocOffset());
	if ((Fat(d) & FolderMcd::FAT_IN_USE) == 0)
		return false;
	const auto it = m_owners.find(d);
	// A negative position marks the first cluster of a directory, which has an owner for the path
	// but no bytes in a host file.
	if (it == m_owners.end() || it->second.position < 0)
		return false;
	std::FILE* fp = m_files.Open(m_folder, it->second.file, false);
	if (!fp)
		return false;

	const int64_t pos = static_cast<int64_t>(FolderMcdHostOffset(it->second.position, adr));
	// Pages are mostly read in sequence; the seek is left out when the file already stands at the
	// right place.
	if (FileSystem::FTell64(fp) != pos && FileSystem::FSeek64(fp, pos, SEEK_SET) != 0)
		return false;
	const size_t got = std::fread(dest, 1, size, fp);
	// Reading the last page of a file can set the end-of-file state. The handle is kept for later
	// calls, so that state is cleared.
	std::clearerr(fp);
	// The rest of a page beyond the end of the file reads as erased. When nothing at all was read,
	// false makes ReadDataPart blank the whole page.
	if (got < size)
		std::memset(dest + got, 0xFF, size - got);
	return got > 0;
}

bool FolderMemoryCard::WriteToFile(const uint8_t* src, uint64_t adr, uint32_t size, Error* error)
{
	const uint64_t cluster = adr / FolderMcd::CLUSTER_RAW_SIZE;
	// True here means there is nothing to write: the page belongs to no host file, and FlushPage
	// may drop it from the cache.
	if (cluster < AllocOffset() || cluster - AllocOffset() >= AllocLimit())
		return true;
	const uint32_t d = static_cast<uint32_t>(cluster - AllocOffset());
	if ((Fat(d) & FolderMcd::FAT_IN_USE) == 0)
		return true;
	const auto it = m_owners.find(d);
	if (it == m_owners.end() || it->second.position < 0)
		return true;
	if (!m_host_writes)
		return true;
	std::FILE* fp = m_files.Open(m_folder, it->second.file, true, error);
	if (!fp) // a file behind a link out of the card is left alone, as its folder was
		return !FolderMcd::StaysInside(m_folder, FolderMcd::HostPath(m_folder, it->second.file.get()));

	const uint64_t pos = FolderMcdHostOffset(it->second.position, adr);
	// The entry's length bounds the write, so the unused end of a last cluster does not reach the
	// host. For length 700, the page at 512 writes 700 - 512 = 188 bytes; the page at 1024 gets
	// start and end 700 and writes no data.
	const uint64_t length = it->second.file->entry->length;
	const uint64_t host_size = static_cast<uint64_t>(std::clamp<int64_t>(FileSystem::FileSize(fp), 0, 0xFFFFFFFF));
	const uint64_t start = std::min(length, pos);
	const uint64_t end = std::min(length, start + size);
	bool written = true;
	// A host file shorter than the write position is first filled up with 0xFF, the value of
	// erased card bytes, so that the gap reads the same as it would on a card.
	if (host_size < start)
	{
		if (FileSystem::FSeek64(fp, static_cast<int64_t>(host_size), SEEK_SET) != 0)
			return true;
		const std::vector<uint8_t> fill(start - host_size, 0xFF);
		written = std::fwrite(fill.data(), fill.size(), 1, fp) == 1;
	}
	if (FileSystem::FSeek64(fp, static_cast<int64_t>(start), SEEK_SET) != 0)
		return true;
	if (written && end > start)
		written = std::fwrite(src, static_cast<size_t>(end - start), 1, fp) == 1;
	// Each page reaches the host before the next is written, so a page the host refuses is known.
	if (!written || std::fflush(fp) != 0)
	{
		// errno is saved first, since building the message may change it.
		const int err = errno;
		Error::SetErrnoWithPrefix(error, fmt::format("Could not write '{}': ", FolderMcd::HostPath(m_folder, it->second.file.get())), err);
		std::clearerr(fp);
		return false;
	}
	return true;
}

// --- Pages ---------------------------------------------------------------------------------------

void FolderMemoryCard::ReadDataPart(uint64_t page, uint32_t column, uint8_t* dest, uint32_t size)
{
	// The cache comes first so that the console reads back its own writes before they are flushed.
	// The caller keeps column + size within the page's data bytes.
	const auto cached = m_cache.find(page);
	if (cached != m_cache.end())
	{
		std::memcpy(dest, cached->second.data() + column, size);
		return;
	}
	const uint64_t adr = page * FolderMcd::PAGE_RAW_SIZE + column;
	if (const uint8_t* mem = MapCardOffset(adr))
	{
		std::memcpy(dest, mem, size);
		return;
	}
	if (!ReadFromFile(dest, adr, size))
		std::memset(dest, 0xFF, size);
}

bool FolderMemoryCard::Read(uint8_t* dest, uint64_t adr, int size)
{
	// Reads restart the countdown as well, so a flush waits until the card has been left alone for
	// the full number of frames.
	m_frames_until_flush = FolderMcd::FLUSH_FRAMES;
	uint32_t remaining = (size > 0) ? static_cast<uint32_t>(size) : 0;
	while (remaining > 0)
	{
		const uint64_t page = adr / FolderMcd::PAGE_RAW_SIZE;
		const uint32_t column = static_cast<uint32_t>(adr % FolderMcd::PAGE_RAW_SIZE);
		// One round handles the part of the request inside a single raw page, which may cover data
		// bytes, spare bytes or both.
		const uint32_t n = std::min(remaining, FolderMcd::PAGE_RAW_SIZE - column);
		if (column < FolderMcd::PAGE_DATA_SIZE)
			ReadDataPart(page, column, dest, std::min(n, FolderMcd::PAGE_DATA_SIZE - column));
		if (column + n > FolderMcd::PAGE_DATA_SIZE)
		{
			// Spare bytes are not stored anywhere: they are computed from the page's current data,
			// three ECC bytes for each 128 data bytes, and the remaining ones read 0xFF. The whole
			// page is needed for that even when only spare bytes are asked for.
			uint8_t data[FolderMcd::PAGE_DATA_SIZE];
			uint8_t spare[FolderMcd::PAGE_RAW_SIZE - FolderMcd::PAGE_DATA_SIZE];
			std::memset(spare, 0xFF, sizeof(spare));
			ReadDataPart(page, 0, data, FolderMcd::PAGE_DATA_SIZE);
			for (uint32_t q = 0; q < 4; q++)
				CalculatePageEcc(&data[q * 128], &spare[q * 3], PageEccLineParity::SevenBits);
			// For a read from column 510 to the end of a 528-byte page, two data bytes were copied
			// above; here from is 512, so 16 spare bytes go to dest + 2.
			const uint32_t from = std::max(column, FolderMcd::PAGE_DATA_SIZE);
			std::memcpy(dest + (from - column), &spare[from - FolderMcd::PAGE_DATA_SIZE], column + n - from);
		}
		adr += n;
		dest += n;
		remaining -= n;
	}
	return true;
}

bool FolderMemoryCard::Save(const uint8_t* src, uint64_t adr, int size)
{
	m_last_write_time = static_cast<int64_t>(std::time(nullptr));
	m_frames_until_flush = FolderMcd::FLUSH_FRAMES;
	uint32_t remaining = (size > 0) ? static_cast<uint32_t>(size) : 0;
	while (remaining > 0)
	{
		const uint64_t page = adr / FolderMcd::PAGE_RAW_SIZE;
		const uint32_t column = static_cast<uint32_t>(adr % FolderMcd::PAGE_RAW_SIZE);
		const uint32_t n = std::min(remaining, FolderMcd::PAGE_RAW_SIZE - column);
		// Bytes meant for the spare area are skipped, because Read computes them from the data.
		if (column < FolderMcd::PAGE_DATA_SIZE)
		{
			auto it = m_cache.find(page);
			if (it == m_cache.end())
			{
				// The first write to a page loads it whole, since the write may cover only part of
				// it. The same content is kept in m_pre_write, where emplace leaves an older entry
				// alone, so a flush can tell pages that were rewritten without a change.
				Page current;
				ReadDataPart(page, 0, current.data(), FolderMcd::PAGE_DATA_SIZE);
				it = m_cache.emplace(page, current).first;
				m_pre_write.emplace(page, current);
			}
			std::memcpy(it->second.data() + column, src, std::min(n, FolderMcd::PAGE_DATA_SIZE - column));
		}
		adr += n;
		src += n;
		remaining -= n;
	}
	return true;
}

bool FolderMemoryCard::EraseBlock(uint64_t adr)
{
	// The address may lie anywhere in the block. The erase is only a cached write of 0xFF, so when
	// the console erases a block and writes it again before the next flush, the host sees just the
	// final content.
	const uint64_t block = adr / FolderMcd::BLOCK_RAW_SIZE;
	uint8_t blank[FolderMcd::PAGE_DATA_SIZE];
	std::memset(blank, 0xFF, sizeof(blank));
	for (uint32_t i = 0; i < FolderMcd::BLOCK_PAGES; i++)
		Save(blank, (block * FolderMcd::BLOCK_PAGES + i) * FolderMcd::PAGE_RAW_SIZE, FolderMcd::PAGE_DATA_SIZE);
	return true;
}

bool FolderMemoryCard::FlushPage(uint64_t page)
{
	const auto it = m_cache.find(page);
	// The result tells whether the page was cached, not whether the host took it: a failed write
	// returns true too and is noted separately.
	if (it == m_cache.end())
		return false;
	const uint64_t adr = page * FolderMcd::PAGE_RAW_SIZE;
	// Where the page maps is decided at this moment. Flush must therefore apply superblock, FAT
	// and parent directories before the pages that depend on them.
	if (uint8_t* mem = MapCardOffset(adr))
	{
		std::memcpy(mem, it->second.data(), FolderMcd::PAGE_DATA_SIZE);
	}
	else
	{
		// A page the host file did not take stays cached: the card keeps showing it, and the next
		// flush writes it again.
		Error error;
		if (!WriteToFile(it->second.data(), adr, FolderMcd::PAGE_DATA_SIZE, &error))
		{
			NoteWriteFailure(error.GetDescription());
			return true;
		}
	}
	// This also drops pages that map to neither memory nor a host file.
	m_cache.erase(page);
	return true;
}

bool FolderMemoryCard::FlushBlock(uint64_t block)
{
	bool flushed = false;
	// The |= evaluates FlushPage for each of the 16 pages; a short-circuiting || would stop at the
	// first cached one.
	for (uint32_t i = 0; i < FolderMcd::BLOCK_PAGES; i++)
		flushed |= FlushPage(block * FolderMcd::BLOCK_PAGES + i);
	return flushed;
}

void FolderMemoryCard::FlushCluster(uint64_t cluster)
{
	// A cluster is a pair of pages: cluster 51 is pages 102 and 103.
	FlushPage(cluster * 2);
	FlushPage(cluster * 2 + 1);
}

void FolderMemoryCard::NextFrame()
{
	// Zero means no countdown is running. Otherwise the flush comes in the frame in which the
	// count drops to 0, and only once, until another access starts it again.
	if (m_frames_until_flush > 0 && --m_frames_until_flush == 0)
		Flush();
}

// --- Open and indexing ---------------------------------------------------------------------------

void FolderMemoryCard::Initialise()
{
	// References point into the directory store: they go first.
	m_files.CloseAll();
	m_owners.clear();
	m_dirs.clear();
	m_cache.clear();
	m_pre_write.clear();
	// 0xFF is what erased card memory holds, so until something is loaded the card reads as blank
	// and unformatted.
	std::memset(m_superblock, 0xFF, sizeof(m_superblock));
	std::memset(m_indirect_fat, 0xFF, sizeof(m_indirect_fat));
	std::memset(m_fat, 0xFF, sizeof(m_fat));
	std::memset(m_backup1, 0xFF, sizeof(m_backup1));
	std::memset(m_backup2, 0xFF, sizeof(m_backup2));
	m_last_write_time = 0;
	m_frames_until_flush = 0;
	m_enabled = false;
	m_host_writes = true;
	m_filtering = false;
	m_filter.clear();
	m_damage_logged = false;
	m_write_failures.clear();
	m_write_failed = false;
}

void FolderMemoryCard::Open(std::string path, const KorvuConfig::MemoryCardOptions& settings, uint32_t size_in_clusters,
	bool enable_filtering, std::string filter, bool simulate_file_writes)
{
	// Everything of a card opened before is thrown away here, cached pages included, so pending
	// writes must be flushed by Close(true) beforehand.
	Initialise();
	m_host_writes = !simulate_file_writes;
	m_folder = path.empty() ? std::string() : Path::Canonicalize(path);

	if (!settings.Enabled || settings.Type != MemoryCardType::Folder)
		return;

	// The folder is created only when host writes are on. With simulated writes a missing folder
	// is no problem: the card just opens without content.
	const char* problem = nullptr;
	if (path.empty())
		problem = "[empty filename]";
	else if (FileSystem::FileExists(m_folder))
		problem = "[is file, should be folder]";
	else if (m_host_writes && !FileSystem::DirectoryExists(m_folder) && !FileSystem::CreateDirectoryPath(m_folder, false))
		problem = "[couldn't create folder]";
	if (problem)
	{
		Console::WriteLn("McdSlot %u: [Folder] %.*s", m_slot, static_cast<int>(std::strlen(problem)), problem);
		return;
	}

	Console::WriteLnColor(Console::Color_Green, "McdSlot %u: [Folder] %.*s", m_slot, static_cast<int>(m_folder.size()), m_folder.data());
	m_enabled = true;
	m_filtering = enable_filtering;
	m_filter = std::move(filter);
	LoadFromHost(size_in_clusters);
	m_last_write_time = static_cast<int64_t>(std::time(nullptr));
	// Laying out a superblock goes through Save, which starts the countdown; it is cleared so that
	// opening a card does not lead to a flush by itself.
	m_frames_until_flush = 0;
}

void FolderMemoryCard::LoadFromHost(uint32_t size_in_clusters)
{
	bool formatted = false;
	const std::string superblock_path = Path::Combine(m_folder, FolderMcd::SUPERBLOCK_FILE);
	if (const std::optional<std::string> bytes = FolderMcd::ReadBookkeepingFile(superblock_path))
	{
		// A shorter file fills only the front of the superblock and does not count as formatted.
		std::memcpy(m_superblock, bytes->data(), std::min(bytes->size(), sizeof(m_superblock)));
		formatted = (bytes->size() >= sizeof(m_superblock)) && IsFormatted();
	}

	// A requested size of 0 keeps what the superblock says. For 8192 clusters the fields become:
	// allocation offset 8192 / 256 + 9 = 41, allocatable clusters 8192 - 32 - 25 = 8135, and
	// backup blocks 1023 and 1022.
	if (size_in_clusters != 0 && size_in_clusters != SbU32(FolderMcd::SB_CLUSTERS_PER_CARD))
	{
		uint8_t copy[FolderMcd::SUPERBLOCK_SIZE];
		std::memcpy(copy, m_superblock, sizeof(copy));
		auto set = [&copy](uint32_t offset, uint32_t value) { std::memcpy(&copy[offset], &value, sizeof(value)); };
		set(FolderMcd::SB_CLUSTERS_PER_CARD, size_in_clusters);
		set(FolderMcd::SB_ALLOC_OFFSET, size_in_clusters / 256 + 9);
		set(FolderMcd::SB_ALLOC_COUNT, size_in_clusters - size_in_clusters / 256 - 25);
		set(FolderMcd::SB_BACKUP_BLOCK1, size_in_clusters / 8 - 1);
		set(FolderMcd::SB_BACKUP_BLOCK2, size_in_clusters / 8 - 2);
		// The changed copy goes through the cache into m_superblock. The superblock file is not
		// written here.
		for (uint32_t i = 0; i < FolderMcd::BLOCK_PAGES; i++)
			Save(&copy[i * FolderMcd::PAGE_DATA_SIZE], i * FolderMcd::PAGE_RAW_SIZE, FolderMcd::PAGE_DATA_SIZE);
		FlushBlock(0);
	}

	// Without a format there is no file system to put the host's folders into; the console formats
	// the card first.
	if (!formatted)
		return;

	std::string why;
	if (!SuperblockFitsImage(&why))
	{
		Console::Warning("FolderMcd: Slot %u: the superblock does not fit the card (%s); the card opens unformatted.", m_slot, why.c_str());
		std::memset(m_superblock, 0xFF, sizeof(m_superblock));
		return;
	}

	if (m_filtering)
		Console::WriteLnColor(Console::Color_Green, "FolderMcd: Indexing slot %u with filter \"%s\".", m_slot, m_filter.c_str());
	else
		Console::WriteLnColor(Console::Color_Green, "FolderMcd: Indexing slot %u without filter.", m_slot);

	// The FAT clusters follow the indirect FAT cluster.
	const uint32_t entries_per_cluster = ClusterDataSize() / 4;
	// Rounded up, so a partly filled FAT cluster counts: 8192 entries at 256 to a cluster make 32.
	const uint32_t fat_clusters = (ClustersPerCard() + entries_per_cluster - 1) / entries_per_cluster;
	// Numbering starts after block 0 or after the indirect FAT cluster, whichever is later. With
	// that cluster at 8, the 32 FAT clusters are 9 to 40, just before an allocation offset of 41.
	int64_t largest = std::max<int64_t>(SbU32(FolderMcd::SB_IFC_LIST),
		static_cast<int64_t>(SbU16(FolderMcd::SB_PAGES_PER_BLOCK) / SbU16(FolderMcd::SB_PAGES_PER_CLUSTER)) - 1);
	for (uint32_t i = 0; i < fat_clusters; i++)
	{
		m_indirect_fat[i] = static_cast<uint32_t>(largest + 1);
		largest = std::max<int64_t>(largest, m_indirect_fat[i]);
	}

	const uint32_t alloc_count = SbU32(FolderMcd::SB_ALLOC_COUNT);
	// Only allocatable clusters become free; the table's other entries keep the 0xFF pattern.
	for (uint32_t i = 0; i < alloc_count; i++)
		m_fat[i] = FolderMcd::FAT_FREE;

	const uint32_t root = SbU32(FolderMcd::SB_ROOT_CLUSTER);
	DirCluster& root_cluster = DirStore(root);
	root_cluster = DirCluster{};
	root_cluster.entries[0].mode = FolderMcd::MODE_STANDARD_DIRECTORY;
	// Counts "." and ".."; AddFolder raises it for each save folder it adds.
	root_cluster.entries[0].length = 2;
	root_cluster.entries[0].cluster = root;
	root_cluster.entries[0].name[0] = '.';
	root_cluster.entries[1].mode = FolderMcd::MODE_ROOT_PARENT;
	root_cluster.entries[1].name[0] = '.';
	root_cluster.entries[1].name[1] = '.';
	m_fat[root] = FolderMcd::FAT_LAST;

	m_listed_folders.clear();
	// The card's own folder is entered first, so that a link leading back to it is not followed.
	m_listed_folders.insert(Path::RealPath(m_folder));
	// The null parent marks the root level, where host files are passed over and the filter
	// applies.
	AddFolder(m_folder, &root_cluster.entries[0], nullptr, m_filtering, m_filter, 0);
	m_listed_folders.clear();
}

uint32_t FolderMemoryCard::FreeClusterCount()
{
	// Counts only the clusters below the usable limit, the same range LowestFreeCluster searches,
	// so the two agree on when the card is full.
	const uint32_t usable = UsableClusters();
	uint32_t free = 0;
	for (uint32_t i = 0; i < usable; i++)
		free += (m_fat[i] & FolderMcd::FAT_IN_USE) == 0;
	return free;
}

std::optional<uint32_t> FolderMemoryCard::LowestFreeCluster()
{
	const uint32_t usable = UsableClusters();
	for (uint32_t i = 0; i < usable; i++)
	{
		if ((m_fat[i] & FolderMcd::FAT_IN_USE) == 0)
			return i;
	}
	return std::nullopt;
}

// Finds the slot for one more entry but does not count it: the caller must clear the slot, fill it
// and raise the length, or the next call returns the same slot again.
FolderMcdEntry* FolderMemoryCard::AppendEntry(FolderMcdEntry* dir)
{
	const std::vector<uint32_t> chain = Chain(dir->cluster);
	if (chain.empty())
		return nullptr;
	const uint32_t last = chain.back();
	// With an odd length, the last cluster has its second slot free: length 3 uses slot 1 of the
	// second cluster. With an even length the clusters are full and a new one is chained on, or
	// null is returned when none is free.
	if (dir->length % 2 == 1)
		return &DirStore(last).entries[1];

	const std::optional<uint32_t> added = LowestFreeCluster();
	if (!added)
		return nullptr;
	SetFat(last, FolderMcd::FAT_IN_USE | *added);
	SetFat(*added, FolderMcd::FAT_LAST);
	return &DirStore(*added).entries[0];
}

uint64_t FolderMemoryCard::ClustersOfContents(const std::string& host_folder, uint32_t depth, std::set<std::string>& visited)
{
	std::vector<FindFileEntry> found;
	FileSystem::FindFiles(host_folder, "*",
		FILESYSTEM_FIND_FILES | FILESYSTEM_FIND_FOLDERS | FILESYSTEM_FIND_HIDDEN_FILES | FILESYSTEM_FIND_RELATIVE_PATHS, &found);
	// An empty folder still needs one cluster for its "." and ".." entries.
	if (found.empty())
		return 1;

	uint64_t clusters = 0;
	uint64_t entries = 2;
	const uint64_t cluster_size = ClusterDataSize();
	for (const FindFileEntry& f : found)
	{
		const std::string_view name = Path::GetFileName(f.file_name);
		if (FolderMcd::IsBookkeepingName(name))
			continue;
		// What the indexing will not follow takes no room.
		const std::string path = Path::Combine(host_folder, name);
		if (!FolderMcd::StaysInside(m_folder, path))
			continue;
		// Each real folder is counted once, so links in a circle do not count or recurse without
		// end.
		if ((f.attributes & FILESYSTEM_FILE_ATTRIBUTE_DIRECTORY) && !visited.insert(Path::RealPath(path)).second)
			continue;
		entries++;
		if (f.attributes & FILESYSTEM_FILE_ATTRIBUTE_DIRECTORY)
		{
			if (depth < FolderMcd::MAX_DIRECTORY_DEPTH)
				clusters += ClustersOfContents(path, depth + 1, visited);
		}
		else
		{
			const uint64_t size = static_cast<uint64_t>(std::clamp<int64_t>(f.size, 0, 0xFFFFFFFF));
			clusters += (size + cluster_size - 1) / cluster_size;
		}
	}
	// Two entries share a cluster, rounded up. With 1024-byte clusters, a folder of three
	// 1500-byte files needs 3 * 2 for the data and (5 + 1) / 2 = 3 for the five entries, 9 in all.
	return clusters + (entries + 1) / 2;
}

void FolderMemoryCard::MapFileChain(const FolderMcdFileRefPtr& ref)
{
	// The position counts clusters from the start of the file and becomes the host offset later.
	// Owners recorded earlier for the same clusters are replaced.
	int32_t position = 0;
	for (const uint32_t cluster : Chain(ref->entry->cluster))
		m_owners[cluster] = ClusterOwner{ref, position++};
}

void FolderMemoryCard::AddFolder(const std::string& host_folder, FolderMcdEntry* dir, const FolderMcdFileRefPtr& parent,
	bool filtering, const std::string& filter, uint32_t depth)
{
	if (!FileSystem::DirectoryExists(host_folder) || depth > FolderMcd::MAX_DIRECTORY_DEPTH)
		return;

	std::vector<std::string> filter_parts;
	if (filtering)
	{
		// The parts are matched as substrings of folder names. An empty filter gets its own text
		// without a trailing slash, because the slash would yield an empty part, and an empty part
		// is found in every name.
		const std::string full = filter.empty() ? std::string("DATA-SYSTEM/BWNETCNF") : fmt::format("DATA-SYSTEM/BWNETCNF/{}", filter);
		size_t start = 0;
		for (;;)
		{
			const size_t slash = full.find('/', start);
			filter_parts.push_back(full.substr(start, slash - start));
			if (slash == std::string::npos)
				break;
			start = slash + 1;
		}
	}

	// The index of the next entry in this directory, after "." and "..". A subfolder's own "."
	// entry records it as the place of the subfolder in its parent.
	uint32_t position = 2;
	for (const FolderMcdHostEntry& host : FolderMcd::ListHostEntries(host_folder, m_folder))
	{
		if (host.is_file)
		{
			// At the root the parent is null, so files lying loose in the card's folder are not
			// put on the card.
			if (parent && AddFile(host_folder, dir, host, parent))
				position++;
			continue;
		}

		// The filter reaches only the folders at the root, since the call for their contents below
		// passes false.
		if (filtering && std::none_of(filter_parts.begin(), filter_parts.end(),
							 [&host](const std::string& part) { return host.name.find(part) != std::string::npos; }))
		{
			continue;
		}

		const std::string sub = Path::Combine(host_folder, host.name);
		// A folder reached again through a symbolic link (a link to a folder above it, or to another
		// save) is on the card once.
		if (!m_listed_folders.insert(Path::RealPath(sub)).second)
		{
			Console::WarningFmt("FolderMcd: Not following '{}': it is a link to a folder already on the card.", sub);
			continue;
		}
		// Counted with a copy of the set, so measuring a folder does not mark its subfolders as
		// already listed.
		std::set<std::string> counted = m_listed_folders;
		const uint64_t needed = ClustersOfContents(sub, depth + 1, counted);
		// The extra cluster is for the parent, whose entry clusters are full when its length is
		// even. Measuring first means a save is left out whole when it is too large for the space
		// left.
		if (FreeClusterCount() < needed + ((dir->length % 2 == 0) ? 1 : 0))
		{
			Console::WarningFmt("FolderMcd: Memory Card is full, could not add: {}", Path::MakeRelative(sub, m_folder));
			continue;
		}
		FolderMcdEntry* e = AppendEntry(dir);
		if (!e)
			continue;
		*e = FolderMcdEntry{};
		dir->length++;
		if (!FolderMcd::ReadMetaFile(Path::Combine(sub, FolderMcd::META_DIRECTORY_FILE), e))
		{
			e->mode = FolderMcd::MODE_STANDARD_DIRECTORY;
			e->created = FolderMcdTime::FromTime(host.created);
			e->modified = FolderMcdTime::FromTime(host.modified);
			StringUtil::Strlcpy(e->name, host.name, sizeof(e->name));
		}

		// AppendEntry may have taken the lowest free cluster for the parent.
		const std::optional<uint32_t> own = LowestFreeCluster();
		if (!own)
			continue;
		// Set after the metadata was read: length and first cluster come from this indexing,
		// whatever the metadata file gave. The length grows from 2 as the contents are added.
		e->length = 2;
		e->cluster = *own;
		SetFat(*own, FolderMcd::FAT_LAST);
		DirCluster& contents = DirStore(*own);
		contents = DirCluster{};
		contents.entries[0].mode = FolderMcd::MODE_STANDARD_DIRECTORY;
		contents.entries[0].entry = position;
		contents.entries[0].name[0] = '.';
		contents.entries[1].mode = FolderMcd::MODE_STANDARD_DIRECTORY;
		contents.entries[1].name[0] = '.';
		contents.entries[1].name[1] = '.';

		auto ref = std::make_shared<FolderMcdFileRef>(FolderMcdFileRef{parent, e});
		// Position -1 keeps file reads and writes away from this cluster, which is served from the
		// directory store.
		m_owners[*own] = ClusterOwner{ref, -1};
		AddFolder(sub, e, ref, false, std::string(), depth + 1);
		position++;
	}
}

bool FolderMemoryCard::AddFile(const std::string& host_folder, FolderMcdEntry* dir, const FolderMcdHostEntry& file,
	const FolderMcdFileRefPtr& parent)
{
	const std::string path = Path::Combine(host_folder, file.name);
	FileSystem::ManagedCFilePtr fp = FileSystem::OpenOwnedFile(path, "rb");
	if (!fp)
	{
		Console::Warning("FolderMcd: Could not open file: %s", Path::MakeRelative(path, m_folder).c_str());
		return false;
	}
	// A card entry has a 32-bit length, so larger files are cut to it, and a failed size query of
	// -1 becomes 0.
	const uint32_t size = static_cast<uint32_t>(std::clamp<int64_t>(FileSystem::FileSize(fp.get()), 0, 0xFFFFFFFF));
	fp.reset();
	const uint64_t cluster_size = ClusterDataSize();
	const uint64_t clusters = (size + cluster_size - 1) / cluster_size;
	// Checked before the entry is made, so a file that does not fit leaves the directory
	// unchanged. An even length needs one cluster more for the entry itself.
	if (FreeClusterCount() < clusters + ((dir->length % 2 == 0) ? 1 : 0))
	{
		Console::WarningFmt("FolderMcd: Memory Card is full, could not add: {}", Path::MakeRelative(path, m_folder));
		return false;
	}

	FolderMcdEntry* e = AppendEntry(dir);
	if (!e)
		return false;
	*e = FolderMcdEntry{};
	if (!FolderMcd::ReadMetaFile(Path::Combine(Path::Combine(host_folder, FolderMcd::META_FOLDER), file.name), e))
	{
		e->mode = FolderMcd::MODE_STANDARD_FILE;
		e->created = FolderMcdTime::FromTime(file.created);
		e->modified = FolderMcdTime::FromTime(file.modified);
		StringUtil::Strlcpy(e->name, file.name, sizeof(e->name));
	}
	e->length = size;
	// An empty file keeps this value, because the loop below then allocates nothing.
	e->cluster = FolderMcd::NO_CLUSTER;

	uint32_t previous = FolderMcd::NO_CLUSTER;
	for (uint64_t i = 0; i < clusters; i++)
	{
		const std::optional<uint32_t> next = LowestFreeCluster();
		if (!next)
			break;
		if (previous == FolderMcd::NO_CLUSTER)
			e->cluster = *next;
		else
			SetFat(previous, FolderMcd::FAT_IN_USE | *next);
		// Marked as the chain's end at once; otherwise the next search would find the same cluster
		// free again.
		SetFat(*next, FolderMcd::FAT_LAST);
		previous = *next;
	}

	auto ref = std::make_shared<FolderMcdFileRef>(FolderMcdFileRef{parent, e});
	MapFileChain(ref);
	if (size > 0)
		m_files.Open(m_folder, ref, false);
	dir->length++;
	return true;
}

// --- Flush ---------------------------------------------------------------------------------------

void FolderMemoryCard::SnapshotDirectory(uint32_t cluster, uint32_t count, const std::string& path,
	std::vector<SnapshotEntry>& out, PreFlushClusters& clusters, std::set<uint32_t>& visited, uint32_t depth)
{
	// Stops quietly; the directory flush, which walks the tree later, is the one that reports such
	// damage.
	if (depth > FolderMcd::MAX_DIRECTORY_DEPTH || !visited.insert(cluster).second)
		return;
	uint32_t remaining = count;
	for (const uint32_t c : Chain(cluster))
	{
		for (uint32_t i = 0; i < 2 && remaining > 0; i++, remaining--)
		{
			const FolderMcdEntry& e = DirStore(c).entries[i];
			if (!e.Exists())
				continue;
			// The reference stays valid during the recursion, because deeper entries are added to
			// its own children and not to this vector.
			SnapshotEntry& copy = out.emplace_back();
			copy.entry = e;
			if (e.IsDotEntry())
				continue;
			const std::string sub = FolderMcdJoin(path, FolderMcd::CleanedName(e));
			if (e.IsDirectory())
			{
				SnapshotDirectory(e.cluster, e.length, sub, copy.children, clusters, visited, depth + 1);
			}
			else if (e.IsFile() && e.length > 0)
			{
				// The clusters the card reads from this host file (a cluster not in use reads blank).
				const std::string host = Path::Combine(m_folder, sub);
				int32_t position = 0;
				// Remembers for each cluster which host file held its bytes, and where, before the
				// flush changes names or chains.
				for (const uint32_t file_cluster : Chain(e.cluster))
				{
					if ((Fat(file_cluster) & FolderMcd::FAT_IN_USE) != 0)
						clusters.insert_or_assign(file_cluster, PreFlushCluster{host, position});
					position++;
				}
			}
		}
		if (remaining == 0)
			break;
	}
}

// Handles files whose clusters moved to another host file or position without being rewritten, as
// after a rename on the card. Their bytes exist only in the old host file, so they are read into
// the cache and written to the new place by the final page flush. This must happen before the old
// file is set aside.
void FolderMemoryCard::CarryOverFilePages(const FolderMcdFileRefPtr& ref, const PreFlushClusters& before)
{
	const FolderMcdEntry& e = *ref->entry;
	if (e.length == 0 || before.empty())
		return;

	std::string host;
	std::string open_path;
	FileSystem::ManagedCFilePtr fp;
	int32_t position = 0;
	for (const uint32_t cluster : Chain(e.cluster))
	{
		const int32_t pos = position++;
		const uint64_t cluster_start = static_cast<uint64_t>(pos) * FolderMcd::CLUSTER_DATA_SIZE;
		if (cluster_start >= e.length)
			break;
		const auto old = before.find(cluster);
		if (old == before.end())
			continue;
		if (host.empty())
			host = FolderMcd::HostPath(m_folder, ref.get());
		// The cluster still has the same file and position, so its bytes are already where they
		// belong.
		if (old->second.host_path == host && old->second.position == pos)
			continue;

		for (uint32_t half = 0; half < 2; half++)
		{
			if (cluster_start + half * FolderMcd::PAGE_DATA_SIZE >= e.length)
				break;
			// Card page numbers count from the start of the card: with allocation offset 41,
			// cluster 10 has the pages (41 + 10) * 2 = 102 and 103.
			const uint64_t page = (static_cast<uint64_t>(AllocOffset()) + cluster) * 2 + half;
			// A page the console wrote holds its new bytes already.
			if (m_cache.contains(page))
				continue;
			// Consecutive clusters mostly come from the same old file, so it is reopened only when
			// the path changes.
			if (open_path != old->second.host_path)
			{
				open_path = old->second.host_path;
				fp = FileSystem::OpenOwnedFile(open_path, "rb");
			}
			if (!fp)
				continue;
			const int64_t from = static_cast<int64_t>(old->second.position) * FolderMcd::CLUSTER_DATA_SIZE +
								 static_cast<int64_t>(half) * FolderMcd::PAGE_DATA_SIZE;
			if (FileSystem::FSeek64(fp.get(), from, SEEK_SET) != 0)
				continue;
			Page data;
			// A page cut short by the end of the old file is filled up as erased.
			data.fill(0xFF);
			const size_t got = std::fread(data.data(), 1, data.size(), fp.get());
			std::clearerr(fp.get());
			if (got > 0)
				m_cache.emplace(page, data);
		}
	}
}

void FolderMemoryCard::FlushDirectoryEntries(uint32_t cluster, uint32_t count, const std::string& path,
	const FolderMcdFileRefPtr& parent, const PreFlushClusters& before, std::set<uint32_t>& visited, uint32_t depth)
{
	if (depth > FolderMcd::MAX_DIRECTORY_DEPTH)
	{
		ReportDamage("directories nested too deep");
		return;
	}
	if (!visited.insert(cluster).second)
	{
		ReportDamage("a directory is nested in itself");
		return;
	}

	uint32_t remaining = count;
	for (const uint32_t c : Chain(cluster))
	{
		if (remaining == 0)
			break;
		// The directory's new content is applied before its entries are read. Going from parent to
		// child matters too: a subdirectory's pages map to memory only once the entry leading to
		// it is in place.
		FlushCluster(static_cast<uint64_t>(AllocOffset()) + c);
		for (uint32_t i = 0; i < 2 && remaining > 0; i++, remaining--)
		{
			FolderMcdEntry* e = &DirStore(c).entries[i];
			if (!e->Exists())
				continue;
			if (e->IsDirectory())
			{
				if (e->IsDotEntry())
					continue;
				bool cleaned = false;
				const std::string sub = FolderMcdJoin(path, FolderMcd::CleanedName(*e, &cleaned));
				const std::string host = Path::Combine(m_folder, sub);
				// With simulated writes nothing is created, so the check and its warning are not
				// needed.
				const bool inside = !m_host_writes || FolderMcd::StaysInside(m_folder, host);
				if (!inside)
					Console::WarningFmt("FolderMcd: Not writing '{}': a link there leads out of the card.", host);
				if (m_host_writes && inside)
				{
					Error error;
					if (!FileSystem::DirectoryExists(host) && !FileSystem::CreateDirectoryPath(host, true, &error))
						NoteWriteFailure(fmt::format("Could not create '{}': {}", host, error.GetDescription()));
					else if (!FolderMcd::WriteDirectoryMeta(host, *e, cleaned, &error) || !FolderMcd::UpdateFolderIndex(host, *e, &error))
						NoteWriteFailure(error.GetDescription());
				}
				auto ref = std::make_shared<FolderMcdFileRef>(FolderMcdFileRef{parent, e});
				// Checked against the limit, because the entry's cluster number comes from data
				// the console wrote.
				if (e->cluster < AllocLimit())
					m_owners[e->cluster] = ClusterOwner{ref, -1};
				FlushDirectoryEntries(e->cluster, e->length, sub, ref, before, visited, depth + 1);
			}
			else if (e->IsFile())
			{
				auto ref = std::make_shared<FolderMcdFileRef>(FolderMcdFileRef{parent, e});
				// Renewed from the chain as it is now, so that the file pages flushed at the end
				// go to the right file and position.
				MapFileChain(ref);
				if (m_host_writes)
				{
					CarryOverFilePages(ref, before);
					// An empty file has no pages, so the page flush would not create it; it is
					// made here.
					if (e->length == 0)
					{
						const std::string host = FolderMcd::HostPath(m_folder, ref.get());
						if (!FileSystem::FileExists(host) && FolderMcd::StaysInside(m_folder, host))
						{
							Error error;
							FileSystem::CreateDirectoryPath(Path::GetDirectory(host), true);
							if (!FileSystem::OpenOwnedFile(host, "wb", &error))
								NoteWriteFailure(fmt::format("Could not create '{}': {}", host, error.GetDescription()));
						}
					}
					Error error;
					if (!FileAccesHelper::WriteIndex(m_folder, *e, parent.get(), &error))
						NoteWriteFailure(error.GetDescription());
				}
			}
		}
	}
}

// Games often rewrite a file with the same bytes. Such pages are taken out of the cache so that
// the host file is left untouched. Pages brought in by CarryOverFilePages have no earlier content
// on record and therefore stay.
void FolderMemoryCard::DropUnchangedFilePages(const FolderMcdEntry& entry)
{
	for (const uint32_t cluster : Chain(entry.cluster))
	{
		const uint64_t first_page = (static_cast<uint64_t>(AllocOffset()) + cluster) * 2;
		for (uint64_t page = first_page; page < first_page + 2; page++)
		{
			const auto cached = m_cache.find(page);
			const auto before = m_pre_write.find(page);
			if (cached != m_cache.end() && before != m_pre_write.end() && cached->second == before->second)
				m_cache.erase(cached);
		}
	}
}

void FolderMemoryCard::DeleteHostEntry(const std::string& path, const std::string& cleaned)
{
	const std::string folder = Path::Combine(m_folder, path);
	const std::string host = Path::Combine(folder, cleaned);
	// Open handles are closed before the rename, which Windows can refuse for an open file.
	m_files.CloseMatching(host);
	if (!m_host_writes || !FolderMcd::StaysInside(m_folder, folder))
		return;
	const std::string target = Path::Combine(folder, std::string(FolderMcd::DELETED_PREFIX) + cleaned);
	// An older deleted folder is replaced; a link there is set aside, never followed.
	Error error;
	const FolderMcd::HostKind kind = FolderMcd::KindAt(target);
	if (kind == FolderMcd::HostKind::Folder)
		FileSystem::RecursiveDeleteDirectory(target);
	else if (kind == FolderMcd::HostKind::Other && !FolderMcd::SetAside(target, &error))
	{
		NoteWriteFailure(error.GetDescription());
		return;
	}
	// Deleting on the card is a rename on the host, so the content remains under the prefixed
	// name. The index entry is removed only after the rename worked; until then the file keeps its
	// record.
	if (FolderMcd::KindAt(host) != FolderMcd::HostKind::Missing && !FileSystem::RenamePath(host, target, &error))
	{
		NoteWriteFailure(fmt::format("Could not rename '{}' aside: {}", host, error.GetDescription()));
		return;
	}
	if (!FolderMcd::RemoveFromIndex(folder, cleaned, &error))
		NoteWriteFailure(error.GetDescription());
}

void FolderMemoryCard::FlushRemovedEntries(const std::vector<SnapshotEntry>& snapshot, uint32_t cluster, uint32_t count,
	const std::string& path, std::set<uint32_t>& visited, uint32_t depth)
{
	if (depth > FolderMcd::MAX_DIRECTORY_DEPTH || !visited.insert(cluster).second)
		return;

	// The entries as they are after the directory flush, to be compared with the snapshot taken
	// before it.
	std::vector<FolderMcdEntry*> current;
	uint32_t remaining = count;
	for (const uint32_t c : Chain(cluster))
	{
		for (uint32_t i = 0; i < 2 && remaining > 0; i++, remaining--)
		{
			FolderMcdEntry* e = &DirStore(c).entries[i];
			if (e->Exists())
				current.push_back(e);
		}
		if (remaining == 0)
			break;
	}

	for (const SnapshotEntry& old : snapshot)
	{
		if (!old.entry.Exists() || old.entry.IsDotEntry())
			continue;
		const auto found = std::find_if(current.begin(), current.end(), [&old](const FolderMcdEntry* e) {
			// An entry is the same one when its name and its kind both match.
			return (e->mode & FOLDER_MCD_KIND_BITS) == (old.entry.mode & FOLDER_MCD_KIND_BITS) && FolderMcdSameName(*e, old.entry);
		});
		// A renamed entry also ends up here under its old name: its new host file has been
		// prepared by the directory flush, so the old one can be set aside. A removed directory is
		// moved as a whole, without going through its children.
		if (found == current.end())
		{
			DeleteHostEntry(path, FolderMcd::CleanedName(old.entry));
			continue;
		}

		const FolderMcdEntry& now = **found;
		if (now.IsFile())
		{
			// Equal times, length and first cluster mean the entry itself did not change, so only
			// pages whose bytes differ still need writing.
			if (now.created == old.entry.created && now.modified == old.entry.modified && now.length == old.entry.length &&
				now.cluster == old.entry.cluster && now.cluster != FolderMcd::NO_CLUSTER)
			{
				DropUnchangedFilePages(now);
			}
		}
		else if (now.IsDirectory())
		{
			FlushRemovedEntries(old.children, now.cluster, now.length, FolderMcdJoin(path, FolderMcd::CleanedName(now)), visited, depth + 1);
		}
	}
}

void FolderMemoryCard::Flush()
{
	// After a flush the host refused, the next one writes the bookkeeping files again.
	if (m_cache.empty() && !m_write_failed)
		return;
	// Reset at the start; ReportWriteFailures sets it again if this flush fails as well.
	m_write_failed = false;

	Console::WriteLn("FolderMcd: Writing data for slot %u to file system...", m_slot);
	Timer timer;

	// The directory tree and where the file clusters' bytes are, as the card shows them now.
	std::vector<SnapshotEntry> snapshot;
	PreFlushClusters before;
	// The snapshot is taken before any page is applied, while memory still shows the state that
	// the last flush left on the host.
	if (IsFormatted())
	{
		if (const FolderMcdEntry* root = RootDotEntry())
		{
			std::set<uint32_t> visited;
			SnapshotDirectory(SbU32(FolderMcd::SB_ROOT_CLUSTER), root->length, std::string(), snapshot, before, visited, 0);
		}
	}

	// The superblock file is written only when block 0 had cached pages.
	if (FlushBlock(0) && m_host_writes)
	{
		Error error;
		if (!FolderMcd::WriteBookkeepingFile(Path::Combine(m_folder, FolderMcd::SUPERBLOCK_FILE), m_superblock, sizeof(m_superblock), &error))
		{
			// The superblock's pages go back into the cache, for the next flush to write again.
			for (uint32_t i = 0; i < FolderMcd::BLOCK_PAGES; i++)
			{
				Page page;
				std::memcpy(page.data(), &m_superblock[i * FolderMcd::PAGE_DATA_SIZE], page.size());
				m_cache.emplace(i, page);
			}
			NoteWriteFailure(error.GetDescription());
		}
	}

	// Without a format there is no FAT to tell where the other pages belong; they stay cached for
	// a later flush.
	if (!IsFormatted())
	{
		ReportWriteFailures();
		return;
	}

	FlushBlock(SbU32(FolderMcd::SB_BACKUP_BLOCK1));
	FlushBlock(SbU32(FolderMcd::SB_BACKUP_BLOCK2));
	uint32_t backup_word;
	std::memcpy(&backup_word, m_backup2, sizeof(backup_word));
	// A first word that is not erased in the second backup block is taken as a save cut off
	// halfway. The flush stops before the FAT and directories are touched, and their pages stay in
	// the cache.
	if (backup_word != 0xFFFFFFFF)
	{
		Console::Warning("FolderMcd: Aborting flush of slot %u, emulation was interrupted during save process!", m_slot);
		ReportWriteFailures();
		return;
	}

	const uint32_t clusters_per_card = ClustersPerCard();
	const uint32_t ifc = SbU32(FolderMcd::SB_IFC_LIST);
	// The indirect FAT goes first, because it tells which clusters hold the FAT. The FAT follows
	// before the directories, whose chains run through it.
	if (ifc != 0 && ifc < clusters_per_card)
		FlushCluster(ifc);
	for (uint32_t k = 0; k < FolderMcd::INDIRECT_FAT_ENTRIES; k++)
	{
		const uint32_t fat_cluster = m_indirect_fat[k];
		// The upper bound also skips unused entries, which hold 0xFFFFFFFF.
		if (fat_cluster != 0 && fat_cluster < clusters_per_card)
			FlushCluster(fat_cluster);
	}

	const uint32_t root_cluster = SbU32(FolderMcd::SB_ROOT_CLUSTER);
	if (root_cluster < AllocLimit())
	{
		// Applied before the root's "." entry is read below, so that the new length is used.
		FlushCluster(static_cast<uint64_t>(AllocOffset()) + root_cluster);
		const FolderMcdEntry* root = RootDotEntry();
		if (root && root->Exists())
		{
			std::set<uint32_t> visited;
			FlushDirectoryEntries(root_cluster, root->length, std::string(), nullptr, before, visited, 0);
			// The second walk enters the same directories again, so the set has to start empty.
			visited.clear();
			// Runs after the directory flush, which still reads moved data from the old host files
			// that are renamed aside here.
			FlushRemovedEntries(snapshot, root_cluster, root->length, std::string(), visited, 0);
		}
	}

	// File data; what maps nowhere is dropped.
	std::vector<uint64_t> pages;
	// The page numbers are copied out first, because FlushPage erases from the cache that would
	// otherwise be iterated.
	pages.reserve(m_cache.size());
	for (const auto& [page, data] : m_cache)
		pages.push_back(page);
	for (const uint64_t page : pages)
		FlushPage(page);

	m_files.RetryMetadata(m_folder);
	m_files.FlushAll();
	m_files.ForgetLastMetadata();
	// Cleared only by a flush that got this far; one that stopped early keeps the old contents
	// along with its pages. A page still cached after a refused write then has nothing to compare
	// equal with, so the next flush cannot drop it as unchanged.
	m_pre_write.clear();
	ReportWriteFailures();
	Console::WriteLn("FolderMcd: Done! Took %.2f ms.", timer.GetTimeMilliseconds());
}

void FolderMemoryCard::NoteWriteFailure(std::string what)
{
	Console::ErrorFmt("FolderMcd: Slot {}: {}", m_slot, what);
	m_write_failures.push_back(std::move(what));
}

void FolderMemoryCard::ReportWriteFailures()
{
	// Failures of the open host files are collected separately and join the others here, so they
	// are logged and counted too.
	for (std::string& what : m_files.TakeWriteFailures())
		NoteWriteFailure(std::move(what));
	if (m_write_failures.empty())
		return;
	// Makes the next Flush run even if the cache is empty by then, since a failure may concern
	// only a metadata file.
	m_write_failed = true;

	// In the place of the "saved" note of the same card.
	VMHooks::AddKeyedOSDMessage(fmt::format("MemoryCardSave{}", m_slot),
		fmt::format(fmt::runtime(Host::TranslateToString("MemoryCard", "Memory Card '{}' could not be saved to storage: {}")),
			Path::GetFileName(m_folder), m_write_failures.front()),
		FOLDER_MCD_FAILURE_NOTE_SECONDS, FOLDER_MCD_ICON_WARNING);
	// The message showed only the first failure; each one was logged when it was noted.
	m_write_failures.clear();
}

void FolderMemoryCard::Close(bool flush)
{
	if (!m_enabled)
		return;
	// The flush needs cache, owners and files, so it comes before they are cleared. Superblock,
	// FAT and directories stay in memory until the next opening resets them.
	if (flush)
		Flush();
	m_cache.clear();
	m_pre_write.clear();
	m_files.CloseAll();
	m_owners.clear();
	m_enabled = false;
}

std::string FolderMcd::SlotPath(uint32_t slot)
{
	// An empty path for a slot out of range makes Open report an empty filename and leave the card
	// disabled.
	if (slot >= KorvuConfig::NUM_MEMORY_CARD_SLOTS)
		return std::string();
	const std::string& name = EmuConfig.Mcd[slot].Filename;
	return Path::IsAbsolute(name) ? name : EmuConfig.GetMemoryCardPath(slot);
}

bool FolderMemoryCard::RebuildIndex(bool enable_filtering, const std::string& filter)
{
	// An unchanged filter returns early, which spares the flush and the reading of the whole
	// folder.
	if (!m_enabled || (enable_filtering == m_filtering && filter == m_filter))
		return false;
	// Pending writes have to reach the host before Open clears everything and builds the card from
	// the folder again. Size 0 keeps the size in the superblock.
	Close(true);
	Open(FolderMcd::SlotPath(m_slot), EmuConfig.Mcd[m_slot], 0, enable_filtering, filter, false);
	return true;
}
