// Texture replacements: names and file-name forms, the scan of the replacements folder, the life
// cycle, lookup with the image cache, the loader thread with its job queue, and texture dumping.

#include "core/GS/Renderers/HW/GSTextureReplacements.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "core/EmuFolders.h"
#include "core/GS/GSLocalMemory.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/Host.h"
#include "core/VMHooks.h"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace
{
	struct LoaderJob
	{
		std::function<void()> job;
		// True for loads that a lookup is waiting on; precaching and dump jobs pass false and run
		// after those.
		bool priority = false;
	};

	using NameSet = std::unordered_set<TextureName, TextureNameHash>;

	// GS thread only.
	std::string s_current_serial;
	// Derived from s_current_serial by SetSerial. It stays true for an empty serial, so
	// GetGameFolder tests for that case separately.
	bool s_serial_usable = true;
	std::unordered_map<TextureName, std::string, TextureNameHash> s_replacement_files;
	// Names of s_replacement_files with CLUTHash set to 0, so HasReplacementForAnyPalette can
	// answer with one lookup instead of walking the map.
	NameSet s_replacement_names_without_clut;

	// Under s_dump_mutex.
	std::mutex s_dump_mutex;
	// A name goes in before its dump is attempted, so a texture used again in later draws is
	// turned away by one set lookup.
	NameSet s_dumped_names;
	bool s_dump_folder_warned = false; // a dump folder that could not be made was reported

	// Under s_cache_mutex.
	std::mutex s_cache_mutex;
	// Images are kept after their GPU textures are made, so a later lookup of the same name needs
	// no file access.
	std::unordered_map<TextureName, ReplacementImage, TextureNameHash> s_replacement_cache;
	std::unordered_map<TextureName, bool, TextureNameHash> s_pending_loads; // name -> cache only
	std::vector<std::pair<TextureName, bool>> s_loaded_list; // name, mipmap
	bool s_mipmap_warning_shown = false;

	// Under s_queue_mutex (lock order: s_cache_mutex before s_queue_mutex).
	std::mutex s_queue_mutex;
	std::condition_variable s_queue_cv;
	std::condition_variable s_idle_cv;
	std::deque<LoaderJob> s_job_queue;
	bool s_loader_running = false;
	// Set while a job runs outside the lock. The job has left the queue by then, so an empty queue
	// alone does not mean the loader is idle.
	bool s_loader_busy = false;

	// The loader thread; one still running at process exit (no Shutdown) is stopped and joined.
	struct LoaderThread
	{
		std::thread thread;

		bool joinable() const { return thread.joinable(); }
		std::thread::id get_id() const { return thread.get_id(); }
		void join() { thread.join(); }
		void detach() { thread.detach(); }
		// Assigning to a std::thread that is still joinable terminates the process.
		// StartLoaderThread therefore returns early when a thread exists, and StopLoaderThread
		// joins or detaches before it assigns.
		LoaderThread& operator=(std::thread&& t)
		{
			thread = std::move(t);
			return *this;
		}

		// s_loader_thread is defined after the mutexes, condition variables and containers above,
		// so it is destroyed before them and a job still running can use them until the join
		// returns. Keep it last among these statics. Jobs still queued are not run.
		~LoaderThread()
		{
			if (!thread.joinable())
				return;
			{
				std::unique_lock lock(s_queue_mutex);
				s_loader_running = false;
				s_queue_cv.notify_all();
			}
			thread.join();
		}
	};
	LoaderThread s_loader_thread;

	// Without a render device this yields default-constructed options, so callers need no null
	// check of their own.
	const KorvuConfig::GSOptions& Options()
	{
		static const KorvuConfig::GSOptions defaults{};
		return g_render_device ? g_render_device->GetOptions() : defaults;
	}

	// Mixes the eight bytes of `value` into a running hash, lowest byte first. Passing the result
	// of one call as `hash` of the next treats several fields as one stream, and shifting the
	// bytes out keeps the result independent of the machine's byte order.
	uint64_t Fnv1a64(uint64_t value, uint64_t hash)
	{
		for (int i = 0; i < 8; i++)
		{
			hash ^= (value >> (8 * i)) & 0xff;
			hash *= 0x100000001b3ull;
		}
		return hash;
	}

	// The mask limits the index to 0-63, the range of the six PSM bits kept in a texture name.
	bool HasPalette(uint32_t psm)
	{
		return GSLocalMemory::s_psmInfo[psm & 0x3f].paletteSize != 0;
	}

	// The serial with control characters shown as '?', for messages.
	std::string Printable(std::string_view s)
	{
		std::string out(s);
		for (char& c : out)
		{
			// The cast matters where char is signed: a byte such as 0xC3 would compare as negative
			// and be replaced, which would break UTF-8 text.
			if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
				c = '?';
		}
		return out;
	}

	// The game's folder below the textures folder; empty when there is no game or its serial cannot
	// name a folder there.
	std::string GetGameFolder()
	{
		if (s_current_serial.empty() || !s_serial_usable || EmuFolders::Textures.empty())
			return {};
		return Path::Combine(EmuFolders::Textures, s_current_serial);
	}

	void SetSerial(std::string serial)
	{
		s_current_serial = std::move(serial);
		s_serial_usable = GSTextureReplacements::IsUsableSerialFolderName(s_current_serial);
		if (!s_current_serial.empty() && !s_serial_usable)
		{
			Console::Warning("Texture replacements and dumps are off: serial '%s' is not a usable folder name.",
				Printable(s_current_serial).c_str());
		}
	}

	// Caller holds s_cache_mutex. Removing the pending entries also cancels loads: a job that
	// finds no entry for its name discards the image it read.
	void ClearReplacementsLocked()
	{
		s_replacement_cache.clear();
		s_pending_loads.clear();
		s_loaded_list.clear();
	}

	void ForgetReplacements()
	{
		s_replacement_files.clear();
		s_replacement_names_without_clut.clear();
		std::unique_lock lock(s_cache_mutex);
		ClearReplacementsLocked();
	}

	void ClearDumpedNames()
	{
		std::unique_lock lock(s_dump_mutex);
		s_dumped_names.clear();
		s_dump_folder_warned = false;
	}

	// Runs jobs in queue order until s_loader_running is cleared. The flag is tested before each
	// job, so a stop request leaves the rest of the queue unrun, and StopLoaderThread drops it.
	void LoaderThreadMain()
	{
		std::unique_lock lock(s_queue_mutex);
		while (s_loader_running)
		{
			if (!s_job_queue.empty())
			{
				LoaderJob job = std::move(s_job_queue.front());
				s_job_queue.pop_front();
				s_loader_busy = true;
				// Jobs run without the queue lock. A load job takes s_cache_mutex, and taking it
				// while s_queue_mutex is held would reverse the lock order and could deadlock with
				// a lookup that is queueing a load.
				lock.unlock();
				job.job();
				// Frees what the job captured, such as a dump's pixel buffer, before the lock is
				// retaken and before the loader can report itself idle.
				job.job = nullptr;
				lock.lock();
				s_loader_busy = false;
			}
			else
			{
				s_idle_cv.notify_all();
				// No predicate is needed: the loop tests the queue and the run flag again after
				// each wakeup, and both are changed under this lock, so a notification cannot slip
				// in between the test and the wait.
				s_queue_cv.wait(lock);
			}
		}
		s_idle_cv.notify_all();
	}

	void StartLoaderThread()
	{
		std::unique_lock lock(s_queue_mutex);
		if (s_loader_thread.joinable())
			return;
		// Set before the thread starts; otherwise its loop could see false and end at once. The
		// new thread blocks on s_queue_mutex until this function returns.
		s_loader_running = true;
		s_loader_thread = std::thread(LoaderThreadMain);
	}

	// Empties the queue and the load bookkeeping but keeps s_replacement_cache, so images already
	// loaded remain usable.
	void DropQueuedWork()
	{
		std::deque<LoaderJob> dropped;
		{
			// Both locks are held so that queued jobs and their pending entries vanish together.
			// An entry left without a job would make later requests for that name believe a load
			// is still on its way.
			std::unique_lock cache_lock(s_cache_mutex);
			std::unique_lock queue_lock(s_queue_mutex);
			dropped.swap(s_job_queue);
			s_loaded_list.clear();
			s_pending_loads.clear();
		}
		// The jobs (and the dump buffers they own) go here, outside the locks.
	}

	void StopLoaderThread()
	{
		{
			std::unique_lock lock(s_queue_mutex);
			if (!s_loader_thread.joinable())
				return;
			s_loader_running = false;
			s_queue_cv.notify_all();
		}
		// A thread cannot join itself, so a call from the loader thread detaches instead. In the
		// usual case the join waits for the running job to finish, and the queue lock has been
		// released by now because the loader needs it to leave its wait.
		if (s_loader_thread.get_id() != std::this_thread::get_id())
			s_loader_thread.join();
		else
			s_loader_thread.detach();
		s_loader_thread = std::thread();
		DropQueuedWork();
	}

	// Keeps all priority jobs at the front of the queue, in order of arrival within each group.
	// With P1, N1, N2 queued, a priority job P2 gives P1, P2, N1, N2, while an ordinary N3 goes to
	// the end.
	void QueueLoaderJob(std::function<void()> job, bool priority)
	{
		std::unique_lock lock(s_queue_mutex);
		auto pos = s_job_queue.end();
		if (priority)
		{
			pos = s_job_queue.begin();
			while (pos != s_job_queue.end() && pos->priority)
				++pos;
		}
		s_job_queue.insert(pos, LoaderJob{std::move(job), priority});
		s_queue_cv.notify_one();
	}

	// Caller holds s_cache_mutex.
	void QueueAsyncReplacementTextureLoad(const TextureName& name, const std::string& path, bool mipmap, bool cache_only)
	{
		auto it = s_pending_loads.find(name);
		if (it != s_pending_loads.end())
		{
			if (cache_only || !it->second)
			{
				it->second = it->second && cache_only;
				return;
			}
			s_pending_loads.erase(it);
		}
		s_pending_loads.emplace(name, cache_only);
		QueueLoaderJob(
			[name, path, mipmap]() {
				std::optional<ReplacementImage> image = GSTextureReplacements::LoadReplacementFile(path, !mipmap);
				std::unique_lock lock(s_cache_mutex);
				// The entry is looked up again because the lock was not held during the file read:
				// the request may have been dropped, or ProcessAsyncLoadedTextures may already
				// have served it through another job for the same name.
				auto pending = s_pending_loads.find(name);
				if (pending == s_pending_loads.end())
					return;
				// Reached when a name was queued twice, or when a synchronous lookup stored the
				// image first. The cached image stays and this copy is discarded.
				if (s_replacement_cache.find(name) != s_replacement_cache.end())
				{
					s_pending_loads.erase(pending);
					return;
				}
				if (image)
				{
					s_replacement_cache.emplace(name, std::move(*image));
					// On success the pending entry stays, because ProcessAsyncLoadedTextures reads
					// its flag to decide whether a texture must be made.
					s_loaded_list.emplace_back(name, mipmap);
				}
				else
				{
					// A failed load leaves no entry behind, so a later request can queue the file
					// again.
					s_pending_loads.erase(pending);
				}
			},
			!cache_only);
	}

	// The precaching body; caller holds s_cache_mutex.
	void PrecacheLocked()
	{
		const KorvuConfig::GSOptions& options = Options();
		const bool mipmap = options.TriFilter == 2 || options.hw_mipmap;
		for (const auto& [name, path] : s_replacement_files)
		{
			if (s_replacement_cache.find(name) == s_replacement_cache.end())
				QueueAsyncReplacementTextureLoad(name, path, mipmap, true);
		}
	}

	// Looks for a folder in `parent` whose name differs from `expected` only in letter case.
	bool FindCaseMismatch(const std::string& parent, std::string_view expected, std::string* found)
	{
		std::vector<FindFileEntry> entries;
		if (!FileSystem::FindFiles(parent, "*", FILESYSTEM_FIND_FOLDERS | FILESYSTEM_FIND_HIDDEN_FILES, &entries))
			return false;
		for (const FindFileEntry& e : entries)
		{
			const std::string_view name = Path::GetFileName(e.file_name);
			// An exact match is not a mismatch; comparing the sizes first skips the
			// case-insensitive comparison for names that cannot match.
			if (name.size() == expected.size() && name != expected && StringUtil::EqualNoCase(name, expected))
			{
				*found = e.file_name;
				return true;
			}
		}
		return false;
	}

	struct DumpJob
	{
		std::string path;
		uint32_t width, height, pitch;
		// Shared ownership because the job is stored in a std::function, which requires a copyable
		// callable; a unique_ptr captured there would not compile.
		std::shared_ptr<uint8_t> buffer;
		size_t offset;
	};
} // namespace

size_t TextureNameHash::operator()(const TextureName& name) const
{
	uint64_t h = 0xcbf29ce484222325ull;
	h = Fnv1a64(name.TEX0Hash, h);
	h = Fnv1a64(name.CLUTHash, h);
	// Two 32-bit fields share one 64-bit word. The cast has to come before the shift, as shifting
	// a 32-bit value by 32 is undefined.
	h = Fnv1a64((static_cast<uint64_t>(name.region_width) << 32) | name.region_height, h);
	h = Fnv1a64((static_cast<uint64_t>(name.bits) << 32) | name.miplevel, h);
	return static_cast<size_t>(h);
}

// ---- names ----

TextureName GSTextureReplacements::GetTextureName(const GSTextureCache::HashCacheKey& key, uint32_t miplevel)
{
	TextureName name;
	name.TEX0Hash = key.TEX0Hash;
	// Formats without a palette get 0 whatever the key holds, which matches file names that have
	// no CLUT field.
	name.CLUTHash = HasPalette(key.TEX0.PSM) ? key.CLUTHash : 0;
	name.region_width = key.region_width;
	name.region_height = key.region_height;
	// Worked example: PSM 0x13, TW 8, TH 7 and an all-zero TEXA give 0x13 | 0x200 | 0x1c00 =
	// 0x1e13, written as 00001e13 in a file name. ParseReplacementName and GetHashCacheKey rely on
	// the same layout.
	name.bits = static_cast<uint32_t>(key.TEX0.PSM) | (static_cast<uint32_t>(key.TEX0.TW) << 6) |
				(static_cast<uint32_t>(key.TEX0.TH) << 10) | (static_cast<uint32_t>(key.TEXA.TA0) << 15) |
				(static_cast<uint32_t>(key.TEXA.AEM) << 23) | (static_cast<uint32_t>(key.TEXA.TA1) << 24);
	name.miplevel = miplevel;
	return name;
}

// Tries each name form in turn. A form matches when all its fields are read and the character
// after the eight-digit bits field is a dot, so the extension is not checked here. Names of dumped
// mip levels, such as 1a-00001e13-mip1.png, match no form and return false. `name` is written just
// on success.
bool GSTextureReplacements::ParseReplacementName(std::string_view filename, TextureName* name)
{
	const std::string s(filename);
	const char* str = s.c_str();
	TextureName n;
	unsigned long long tex0 = 0, clut = 0, region = 0;
	unsigned int width = 0, height = 0, bits = 0;
	char end = 0;
	// Unpacks the region form that holds four signed 16-bit bounds, from the low end: min u, max
	// u, min v, max v. For example r20000000400000 has max u 0x40 and max v 0x20 with both
	// minimums 0, giving 64 x 32.
	const auto region_size = [&n](unsigned long long packed) {
		const int32_t min_u = static_cast<int16_t>(packed), max_u = static_cast<int16_t>(packed >> 16);
		const int32_t min_v = static_cast<int16_t>(packed >> 32), max_v = static_cast<int16_t>(packed >> 48);
		n.region_width = static_cast<uint32_t>(max_u - min_u);
		n.region_height = static_cast<uint32_t>(max_v - min_v);
	};
	// The width-by-height forms must be tried before the packed ones: in r0x32 the width is 0 and
	// the height 32, but %llx would accept 0x32 as one hexadecimal number. GetDumpFilename writes
	// such a name when one dimension is 0.
	if (std::sscanf(str, "%llx-%llx-r%ux%u-%08x%c", &tex0, &clut, &width, &height, &bits, &end) == 6 && end == '.')
	{
		// Fields are copied inside the matching branch because failed attempts leave values
		// behind: for 1a-00001e13.png, earlier tries have already read 0x1e13 into `clut`.
		n.CLUTHash = clut;
		n.region_width = width;
		n.region_height = height;
	}
	else if (std::sscanf(str, "%llx-r%ux%u-%08x%c", &tex0, &width, &height, &bits, &end) == 5 && end == '.')
	{
		n.region_width = width;
		n.region_height = height;
	}
	else if (std::sscanf(str, "%llx-%llx-r%llx-%08x%c", &tex0, &clut, &region, &bits, &end) == 5 && end == '.')
	{
		n.CLUTHash = clut;
		region_size(region);
	}
	else if (std::sscanf(str, "%llx-r%llx-%08x%c", &tex0, &region, &bits, &end) == 4 && end == '.')
	{
		region_size(region);
	}
	else if (std::sscanf(str, "%llx-%llx-%08x%c", &tex0, &clut, &bits, &end) == 4 && end == '.')
	{
		n.CLUTHash = clut;
	}
	else if (std::sscanf(str, "%llx-%08x%c", &tex0, &bits, &end) == 3 && end == '.')
	{
	}
	else
	{
		return false;
	}
	n.TEX0Hash = tex0;
	// GetTextureName leaves bit 14 zero, so a file name with that bit set could not match a lookup
	// unless it is cleared here.
	n.bits = bits & ~(1u << 14);
	n.miplevel = 0;
	*name = n;
	return true;
}

// Writes the forms that ParseReplacementName reads, so a base-level dump can be moved to the
// replacements folder without renaming it. The palette field follows the format, not the hash
// value: a palette format whose CLUTHash is 0 still gets "-0".
std::string GSTextureReplacements::GetDumpFilename(const TextureName& name, uint32_t level)
{
	const bool region = name.region_width != 0 || name.region_height != 0;
	const bool palette = HasPalette(name.PSM());
	std::string s = fmt::format("{:x}", name.TEX0Hash);
	if (palette)
		s += fmt::format("-{:x}", name.CLUTHash);
	if (region)
		s += fmt::format("-r{}x{}", name.region_width, name.region_height);
	s += fmt::format("-{:08x}", name.bits);
	if (level > 0)
		s += fmt::format("-mip{}", level);
	s += ".png";
	return s;
}

GSTextureCache::HashCacheKey GSTextureReplacements::GetHashCacheKey(const TextureName& name)
{
	GSTextureCache::HashCacheKey key;
	const uint32_t psm = name.PSM();
	const GSLocalMemory::PSMInfo& info = GSLocalMemory::s_psmInfo[psm];
	key.TEX0Hash = name.TEX0Hash;
	key.CLUTHash = info.paletteSize != 0 ? name.CLUTHash : 0;
	key.TEX0.PSM = psm;
	key.TEX0.TW = name.TW();
	key.TEX0.TH = name.TH();
	// TEXA is restored just for formats without a palette whose formatClass is nonzero; for the
	// others the key keeps its default TEXA.
	if (info.paletteSize == 0 && info.formatClass != 0)
	{
		key.TEXA.TA0 = (name.bits >> 15) & 0xff;
		key.TEXA.AEM = (name.bits >> 23) & 1;
		key.TEXA.TA1 = (name.bits >> 24) & 0xff;
	}
	key.region_width = name.region_width;
	key.region_height = name.region_height;
	return key;
}

// The serial becomes a single path component. A separator would make it name a deeper folder, and
// "." or ".." would name the textures folder itself or its parent.
bool GSTextureReplacements::IsUsableSerialFolderName(std::string_view serial)
{
	if (serial.empty())
		return true; // no game: nothing is read or written anyway
	if (serial == "." || serial == "..")
		return false;
	for (const char c : serial)
	{
		if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
			return false;
	}
	return true;
}

// ---- life cycle ----

void GSTextureReplacements::Initialize()
{
	// The serial has to be set before the map is loaded, because GetGameFolder builds the scanned
	// path from it.
	SetSerial(VMHooks::GetDiscSerial());
	const KorvuConfig::GSOptions& options = Options();
	if (options.LoadTextureReplacements || options.DumpReplaceableTextures)
		StartLoaderThread();
	ReloadReplacementMap();
}

void GSTextureReplacements::GameChanged()
{
	std::string serial = VMHooks::GetDiscSerial();
	if (serial == s_current_serial)
		return;
	SetSerial(std::move(serial));
	ReloadReplacementMap();
	// The record of dumped names belongs to the previous game's folder. Without this, a texture
	// that both games use would not be dumped for the new one.
	ClearDumpedNames();
}

void GSTextureReplacements::ReloadReplacementMap()
{
	{
		std::unique_lock lock(s_queue_mutex);
		// Lets queued work, such as dumps not yet written, leave the queue before the map is
		// rebuilt. The lock is released for each sleep because the loader needs it to take a job,
		// and without a thread nothing would drain the queue, so the wait is skipped. Callers must
		// not hold s_cache_mutex, which load jobs need.
		while (s_loader_thread.joinable() && !s_job_queue.empty())
		{
			lock.unlock();
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
			lock.lock();
		}
	}
	ForgetReplacements();

	const KorvuConfig::GSOptions& options = Options();
	const std::string game_folder = GetGameFolder();
	if (game_folder.empty() || !options.LoadTextureReplacements)
		return;
	const std::string replacement_folder = Path::Combine(game_folder, "replacements");

	std::string found;
	const bool mismatch = FindCaseMismatch(EmuFolders::Textures, s_current_serial, &found);
	// Chosen before the second check: the game folder is examined first, and if its case is wrong
	// the `||` below skips the check of "replacements", so `found` and `expected` describe the
	// same level.
	std::string expected = mismatch ? game_folder : replacement_folder;
	if (mismatch || FindCaseMismatch(game_folder, "replacements", &found))
	{
		VMHooks::AddKeyedOSDMessage("TextureReplacementDirCaseMismatch",
			fmt::format(fmt::runtime(Host::TranslateToStringView("TextureReplacement",
							"Texture replacement directory {} will not work on case sensitive filesystems.\nRename it "
							"to {} to remove this warning.")),
				found, expected),
			10.0f);
	}

	std::vector<FindFileEntry> files;
	if (!FileSystem::FindFiles(replacement_folder, "*",
			FILESYSTEM_FIND_FILES | FILESYSTEM_FIND_RECURSIVE | FILESYSTEM_FIND_HIDDEN_FILES | FILESYSTEM_FIND_SORT_BY_NAME,
			&files))
	{
		return;
	}
	for (const FindFileEntry& e : files)
	{
		const std::string_view filename = Path::GetFileName(e.file_name);
		if (!GetReplacementLoader(filename))
			continue;
		TextureName name;
		if (!ParseReplacementName(filename, &name))
			continue;
		// emplace keeps the first entry. When several files parse to the same name, for instance a
		// PNG and a DDS or copies in two subfolders, the one that comes first in the listing
		// sorted by name is used.
		s_replacement_files.emplace(name, e.file_name);
		TextureName without_clut = name;
		without_clut.CLUTHash = 0;
		s_replacement_names_without_clut.insert(without_clut);
	}

	if (!s_replacement_files.empty())
	{
		if (options.PrecacheTextureReplacements)
			PrecacheAllReplacements();
		if (options.paltex && options.texture_preloading != 2)
		{
			Console::Warning("Replacement textures were found, and GPU palette conversion is enabled without full preloading.");
			Console::Warning("Palette textures will be disabled. Please enable full preloading or disable GPU palette conversion.");
		}
	}
}

void GSTextureReplacements::UpdateConfig(const KorvuConfig::GSOptions& old_config)
{
	const KorvuConfig::GSOptions& options = Options();
	const bool load = options.LoadTextureReplacements, old_load = old_config.LoadTextureReplacements;
	const bool dump = options.DumpReplaceableTextures, old_dump = old_config.DumpReplaceableTextures;
	const bool precache = options.PrecacheTextureReplacements, old_precache = old_config.PrecacheTextureReplacements;

	bool running;
	{
		std::unique_lock lock(s_queue_mutex);
		running = s_loader_thread.joinable();
	}
	if (running && !load && !dump)
		StopLoaderThread();
	else if (!running && (load || dump))
		StartLoaderThread();

	if ((old_dump && !dump) || (old_load && !load))
		DropQueuedWork();

	if (!old_load && load)
		ReloadReplacementMap();
	else if (old_load && !load)
		ForgetReplacements();

	if (old_dump && !dump)
		ClearDumpedNames();

	// When loading and precaching are switched on together, ReloadReplacementMap has already
	// precached. This second pass skips names that are cached or pending, so it queues just those
	// whose load has failed by then.
	if (load && !old_precache && precache)
		PrecacheAllReplacements();
}

void GSTextureReplacements::Shutdown()
{
	// The thread is stopped first so that no job can store an image in the cache after it is
	// cleared below.
	StopLoaderThread();
	s_current_serial.clear();
	s_serial_usable = true;
	ForgetReplacements();
	ClearDumpedNames();
}

bool GSTextureReplacements::HasReplacementTextures()
{
	return !s_replacement_files.empty();
}

bool GSTextureReplacements::HasReplacementForAnyPalette(const GSTextureCache::HashCacheKey& key)
{
	TextureName name = GetTextureName(key, 0);
	name.CLUTHash = 0;
	return s_replacement_names_without_clut.find(name) != s_replacement_names_without_clut.end();
}

uint32_t GSTextureReplacements::GetLoadedTextureCount()
{
	std::unique_lock lock(s_cache_mutex);
	return static_cast<uint32_t>(s_replacement_cache.size());
}

// Counts names accepted for dumping since the set was last cleared, including those whose file was
// already on disk.
uint32_t GSTextureReplacements::GetDumpedTextureCount()
{
	std::unique_lock lock(s_dump_mutex);
	return static_cast<uint32_t>(s_dumped_names.size());
}

// ---- lookup and loading ----

GSTexture* GSTextureReplacements::FindReplacementTexture(
	const GSTextureCache::HashCacheKey& key, bool mipmap, bool* pending, std::array<uint8_t, 2>* alpha_minmax)
{
	const TextureName name = GetTextureName(key, 0);
	*pending = false;
	auto file = s_replacement_files.find(name);
	if (file == s_replacement_files.end())
		return nullptr;

	{
		std::unique_lock lock(s_cache_mutex);
		auto it = s_replacement_cache.find(name);
		if (it != s_replacement_cache.end())
		{
			*alpha_minmax = {it->second.alpha_min, it->second.alpha_max};
			return CreateReplacementGPUTexture(it->second, mipmap).release();
		}
		if (Options().LoadTextureReplacementsAsync)
		{
			QueueAsyncReplacementTextureLoad(name, file->second, mipmap, false);
			*pending = true;
			return nullptr;
		}
	}

	// The file is read with no lock held, so the loader thread can go on storing images meanwhile.
	std::optional<ReplacementImage> image = LoadReplacementFile(file->second, !mipmap);
	if (!image)
		return nullptr;
	std::unique_lock lock(s_cache_mutex);
	// If the loader stored the same name during the read, emplace leaves that entry in place and
	// the texture is made from it.
	auto it = s_replacement_cache.emplace(name, std::move(*image)).first;
	*alpha_minmax = {it->second.alpha_min, it->second.alpha_max};
	return CreateReplacementGPUTexture(it->second, mipmap).release();
}

void GSTextureReplacements::ProcessAsyncLoadedTextures(GSTextureCache* cache)
{
	std::unique_lock lock(s_cache_mutex);
	for (const auto& [name, mipmap] : s_loaded_list)
	{
		auto pending = s_pending_loads.find(name);
		// A missing entry means the texture is wanted: a second job for the same name erases it
		// when it finds the image cached. Cache-only loads end here without a GPU texture, and a
		// later lookup makes one from the cached image.
		if (pending != s_pending_loads.end())
		{
			const bool cache_only = pending->second;
			s_pending_loads.erase(pending);
			if (cache_only)
				continue;
		}
		auto it = s_replacement_cache.find(name);
		if (it == s_replacement_cache.end())
			continue;
		GSTexturePtr texture = CreateReplacementGPUTexture(it->second, mipmap);
		if (!texture)
			continue;
		if (cache)
		{
			cache->InjectHashCacheTexture(
				GetHashCacheKey(name), texture.release(), {it->second.alpha_min, it->second.alpha_max});
		}
	}
	s_loaded_list.clear();
}

void GSTextureReplacements::PrecacheAllReplacements()
{
	std::unique_lock lock(s_cache_mutex);
	PrecacheLocked();
}

// Touches none of the shared state above, so the loader thread and the GS thread can both call it
// without a lock. An unrecognised file name gives nullopt without a message, while a failed read
// is logged.
std::optional<ReplacementImage> GSTextureReplacements::LoadReplacementFile(const std::string& path, bool only_base_level)
{
	const ReplacementLoader loader = GetReplacementLoader(Path::GetFileName(path));
	if (!loader)
		return std::nullopt;
	ReplacementImage image;
	if (!loader(path, &image, only_base_level))
	{
		Console::Warning("Failed to load replacement texture %s", path.c_str());
		return std::nullopt;
	}
	// Measured once per load and stored with the image, replacing whatever range the loader set,
	// so lookups can report it without scanning the pixels.
	const std::array<uint8_t, 2> range = MeasureAlphaRange(image);
	image.alpha_min = range[0];
	image.alpha_max = range[1];
	return image;
}

GSTexturePtr GSTextureReplacements::CreateReplacementGPUTexture(const ReplacementImage& image, bool mipmap)
{
	if (!g_render_device)
		return {};
	if (mipmap && GSTexture::IsCompressedFormat(image.format) && image.mips.empty())
	{
		bool show = false;
		{
			// One warning per process, whichever thread asks first.
			static std::mutex s_warning_mutex;
			// This path can run with s_cache_mutex held by FindReplacementTexture or
			// ProcessAsyncLoadedTextures. Locking that non-recursive mutex again would deadlock,
			// hence a separate one.
			std::unique_lock lock(s_warning_mutex);
			show = !s_mipmap_warning_shown;
			s_mipmap_warning_shown = true;
		}
		if (show)
		{
			Console::Warning("Disabling autogenerated mipmaps on one or more compressed replacement textures.");
			VMHooks::AddKeyedOSDMessage("DisablingReplacementAutoGeneratedMipmap",
				std::string(Host::TranslateToStringView("GS",
					"Disabling autogenerated mipmaps on one or more compressed replacement textures. Please generate "
					"mipmaps when compressing your textures.")),
				10.0f, 0xF06A);
		}
	}
	// The level count comes from the image, not from `mipmap`: an image with three entries in
	// `mips` gives a texture with four levels, where mips[0] is level 1.
	GSTexturePtr texture = g_render_device->CreateTexture(static_cast<int>(image.width), static_cast<int>(image.height),
		static_cast<int>(image.mips.size() + 1), image.format, false);
	if (!texture)
		return {};
	texture->Update(GSRect{0, 0, static_cast<int>(image.width), static_cast<int>(image.height)}, image.data.data(),
		static_cast<int>(image.pitch), 0);
	for (size_t i = 0; i < image.mips.size(); i++)
	{
		const ReplacementMipLevel& level = image.mips[i];
		texture->Update(GSRect{0, 0, static_cast<int>(level.width), static_cast<int>(level.height)}, level.data.data(),
			static_cast<int>(level.pitch), static_cast<int>(i + 1));
	}
	return texture;
}

void GSTextureReplacements::WaitForLoaderIdle()
{
	std::unique_lock lock(s_queue_mutex);
	// Returns at once when there is no thread. The test of s_loader_running releases waiters when
	// the loader is told to stop, because jobs may then remain in the queue for good.
	s_idle_cv.wait(lock, [] { return !s_loader_thread.joinable() || !s_loader_running || (s_job_queue.empty() && !s_loader_busy); });
}

// ---- dumping ----

void GSTextureReplacements::DumpTexture(const GSTextureCache::HashCacheKey& key, const GIFRegTEX0& TEX0,
	const GIFRegTEXA& TEXA, GSTextureCache::SourceRegion region, const GSLocalMemory& mem, uint32_t level)
{
	const TextureName name = GetTextureName(key, level);
	{
		std::unique_lock lock(s_dump_mutex);
		if (s_dumped_names.find(name) != s_dumped_names.end() ||
			s_replacement_files.find(name) != s_replacement_files.end())
		{
			return;
		}
		// Checked and inserted under one lock, so a name passes this point once until the set is
		// cleared.
		s_dumped_names.insert(name);
	}

	const std::string game_folder = GetGameFolder();
	if (game_folder.empty())
		return;
	const std::string dump_folder = Path::Combine(game_folder, "dumps");
	if (!FileSystem::DirectoryExists(dump_folder))
	{
		Error error;
		std::string failed;
		// The game folder comes first because the other two lie inside it. The loop stops at the
		// first failure so that `failed` and `error` belong together.
		for (const std::string& folder : {game_folder, dump_folder, Path::Combine(game_folder, "replacements")})
		{
			if (!FileSystem::EnsureDirectoryExists(folder, false, &error))
			{
				failed = folder;
				break;
			}
		}
		if (!failed.empty())
		{
			// Said once until the game or the dump setting changes; later textures still try.
			bool warn = false;
			{
				std::unique_lock lock(s_dump_mutex);
				warn = !s_dump_folder_warned;
				s_dump_folder_warned = true;
			}
			if (warn)
			{
				Console::Warning("Textures are not dumped: the folder '%s' cannot be created: %s", failed.c_str(),
					error.GetDescription().c_str());
			}
			return;
		}
	}
	const std::string filename = GetDumpFilename(name, level);
	std::string path = Path::Combine(dump_folder, filename);
	// Files from earlier sessions are kept, not overwritten.
	if (FileSystem::FileExists(path))
		return;

	const uint32_t name_width = name.region_width ? name.region_width : (1u << name.TW());
	const uint32_t name_height = name.region_height ? name.region_height : (1u << name.TH());
	const std::string_view title = std::string_view(filename).substr(0, filename.size() - 4);
	Console::VerboseWriteLn("Dumping %ux%u texture '%.*s'.", name_width, name_height, static_cast<int>(title.size()),
		title.data());

	const GSSize size = region.GetSize(1 << TEX0.TW, 1 << TEX0.TH);
	if (size.width <= 0 || size.height <= 0)
		return;
	const GSRect rect = region.GetRect(size.width, size.height);
	const GSLocalMemory::PSMInfo& info = GSLocalMemory::s_psmInfo[TEX0.PSM];
	const int bw = info.blockSize[0], bh = info.blockSize[1];
	// Rounds down to a multiple of `a` for negative values too, where plain division would round
	// toward zero: with a = 16, -5 becomes -16. Negating before and after rounds up, so 37 becomes
	// 48.
	const auto down = [](int v, int a) { return v >= 0 ? (v / a) * a : -(((-v) + a - 1) / a) * a; };
	const GSRect aligned{down(rect.left, bw), down(rect.top, bh), -down(-rect.right, bw), -down(-rect.bottom, bh)};
	const uint32_t pitch = static_cast<uint32_t>(aligned.right - aligned.left) * 4;
	// Rounded up to a multiple of 32, for example 100 to 128, because aligned_alloc may require a
	// size that is a multiple of the alignment.
	const size_t bytes = (static_cast<size_t>(pitch) * static_cast<size_t>(aligned.bottom - aligned.top) + 31) & ~size_t{31};
	std::shared_ptr<uint8_t> buffer(static_cast<uint8_t*>(std::aligned_alloc(32, bytes)), [](uint8_t* p) { std::free(p); });
	if (!buffer)
		return;
	const GSOffset off = GSLocalMemory::GetOffset(TEX0.TBP0, TEX0.TBW, TEX0.PSM);
	// Texture memory is read here on the calling thread, since the game may overwrite it before
	// the job runs. The loader thread receives just the finished pixels.
	info.readTexture(mem, off, aligned, buffer.get(), static_cast<int>(pitch), TEXA);

	// The PNG has the size of the region, while the pitch stays that of the block-aligned buffer.
	// The offset skips the extra rows and columns: with rect.left 5 and aligned.left 0, the first
	// pixel lies 20 bytes into its row.
	DumpJob job{std::move(path), static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height), pitch,
		std::move(buffer),
		static_cast<size_t>(rect.top - aligned.top) * pitch + static_cast<size_t>(rect.left - aligned.left) * 4};
	QueueLoaderJob(
		[job = std::move(job)]() {
			if (!WriteRGBA8Png(job.path, job.width, job.height, job.buffer.get() + job.offset, job.pitch))
				Console::WriteLnFmt(Console::Color_StrongRed, "Failed to dump texture to '{}'.", job.path);
		},
		false);
}
