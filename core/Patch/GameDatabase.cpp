// The game database: loading "GameIndex.yaml" once and building its entries.
#include "core/Patch/GameDatabase.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "common/Timer.h"
#include "common/YAML.h"
#include "core/EmuFolders.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <mutex>

namespace
{
	constexpr const char* GAMEDB_FILE_NAME = "GameIndex.yaml";

	constexpr std::array<const char*, 4> s_round_mode_names = {"Nearest", "NegativeInfinity", "PositiveInfinity", "Chop"};
	// Indexed by the enum's value in both directions: SpeedHackName reads the slot and
	// ParseSpeedHackName casts the slot number back, so the order must match the enum. With fewer
	// names than MaxCount the last slots would be null pointers, which the name comparison cannot
	// take. The same holds for the GS fix names below.
	constexpr std::array<const char*, static_cast<size_t>(GameDatabase::SpeedHackId::MaxCount)> s_speed_hack_names = {
		"mvuFlag", "instantVU1", "mtvu", "eeCycleRate"};
	constexpr std::array<const char*, static_cast<size_t>(GameDatabase::GSHWFixId::Count)> s_gs_hw_fix_names = {
		"autoFlush", "cpuFramebufferConversion", "readTCOnClose", "disableDepthSupport", "preloadFrameData",
		"disablePartialInvalidation", "textureInsideRT", "limit24BitDepth", "alignSprite", "mergeSprite", "mipmap",
		"accurateAlphaTest", "forceEvenSpritePosition", "bilinearUpscale", "nativePaletteDraw", "estimateTextureRegion",
		"drawBuffering", "PCRTCOffsets", "PCRTCOverscan", "trilinearFiltering", "skipDrawStart", "skipDrawEnd",
		"halfPixelOffset", "roundSprite", "nativeScaling", "texturePreloading", "deinterlace", "cpuSpriteRenderBW",
		"cpuSpriteRenderLevel", "cpuCLUTRender", "gpuTargetCLUT", "gpuPaletteConversion", "minimumBlendingLevel",
		"maximumBlendingLevel", "recommendedBlendingLevel", "recommendedAccurateAlphaTest", "recommendedHWAA1",
		"getSkipCount", "beforeDraw", "moveHandler"};

	// Guards the load and the unload; between the two the database is only read.
	std::mutex s_load_mutex;
	bool s_loaded = false;
	// Keyed by lower-case serial. FindGame hands out pointers to the entries; adding others does
	// not move them, but Unload destroys them.
	std::unordered_map<std::string, GameDatabase::GameEntry> s_database;

	template <typename... T>
	void DBError(fmt::format_string<T...> format, T&&... args)
	{
		Console::ErrorFmt(format, std::forward<T>(args)...);
	}

	// A YAML integer scalar: decimal with an optional sign, or 0x, 0o or 0b with digits of that
	// base. The whole text must be the number. `allow_minus` false refuses a negative number (a
	// "+" is still allowed).
	std::optional<int64_t> ParseYAMLInteger(std::string_view text, bool allow_minus)
	{
		bool negative = false;
		if (!text.empty() && (text[0] == '+' || text[0] == '-'))
		{
			negative = (text[0] == '-');
			if (negative && !allow_minus)
				return std::nullopt;
			text.remove_prefix(1);
		}

		int base = 10;
		// The prefix counts only with a digit position after it: "0x1F" becomes "1F" in base 16,
		// which is 31. A bare "0x" stays decimal and fails below because the "x" is left over. A
		// plain leading zero does not mean octal, so "010" is 10.
		if (text.size() > 2 && text[0] == '0')
		{
			const char prefix = text[1];
			if (prefix == 'x' || prefix == 'X')
				base = 16;
			else if (prefix == 'o' || prefix == 'O')
				base = 8;
			else if (prefix == 'b' || prefix == 'B')
				base = 2;
			if (base != 10)
				text.remove_prefix(2);
		}
		// Refuses a sign with nothing after it, and a second sign as in "+-5" or "0x-5".
		if (text.empty() || text[0] == '+' || text[0] == '-')
			return std::nullopt;

		uint64_t magnitude = 0;
		const auto res = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
		if (res.ec != std::errc() || res.ptr != text.data() + text.size())
			return std::nullopt;
		// Keeps the cast and the negation below from overflowing. The limit is the same for both
		// signs, so the lowest int64_t value is refused too.
		if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
			return std::nullopt;
		const int64_t value = static_cast<int64_t>(magnitude);
		return negative ? -value : value;
	}

	// A decimal integer at the start of the text: an optional "-" and at least one digit, fitting
	// 32 bits; what follows the digits is ignored.
	std::optional<int32_t> ParseLeadingDecimal(std::string_view text)
	{
		int32_t value = 0;
		// from_chars skips no blanks and takes no "+", so "12abc" gives 12 while "+5" and " 5"
		// give no value. "0x10" gives 0, because reading stops at the "x".
		const auto res = std::from_chars(text.data(), text.data() + text.size(), value, 10);
		if (res.ec != std::errc())
			return std::nullopt;
		return value;
	}

	// The hexadecimal digits at the start of the text (at least one, fitting 32 bits).
	std::optional<uint32_t> ParseLeadingHex(std::string_view text)
	{
		if (text.empty() || text[0] == '-' || text[0] == '+')
			return std::nullopt;
		uint32_t value = 0;
		const auto res = std::from_chars(text.data(), text.data() + text.size(), value, 16);
		if (res.ec != std::errc())
			return std::nullopt;
		return value;
	}

	// A map, list or null gives empty text instead of an exception, so callers can report the bad
	// item and go on with the next one.
	std::string ScalarText(const YAML::Node& node)
	{
		return node.IsScalar() ? node.Scalar() : std::string();
	}

	GameDatabase::DrawHandlerLookups s_draw_handler_lookups;

	// The hardware renderer's per-game draw handlers (skip-count, before-draw, move) are looked up
	// by name in their tables.
	int16_t LookupDrawHandler(GameDatabase::GSHWFixId fix, std::string_view name)
	{
		int16_t (*lookup)(std::string_view) = nullptr;
		if (fix == GameDatabase::GSHWFixId::GetSkipCount)
			lookup = s_draw_handler_lookups.skip_count;
		else if (fix == GameDatabase::GSHWFixId::BeforeDraw)
			lookup = s_draw_handler_lookups.before_draw;
		else if (fix == GameDatabase::GSHWFixId::MoveHandler)
			lookup = s_draw_handler_lookups.move;
		// Without a registered table the result is -1, the same as a refused name: ReadGSHWFixes
		// drops the fix for any negative index.
		return lookup ? lookup(name) : -1;
	}

	// Reads the entry's fields. Returns false (after an error naming the serial) when a value the
	// entry cannot do without is unreadable: an integer field that is not an integer, or a dynamic
	// patch item without its offset or value.
	class EntryReader
	{
	public:
		EntryReader(std::string_view serial, GameDatabase::GameEntry* entry)
			: m_serial(serial)
			, m_entry(entry)
		{
		}

		bool Read(const YAML::Node& node);

	private:
		// Besides returning no value, a failure sets m_failed, which makes Read drop the whole
		// entry. Use it only for fields where one bad number should cost the entry; the hack and
		// fix readers use ParseLeadingDecimal instead and lose just the item.
		std::optional<int64_t> Integer(const YAML::Node& node, std::string_view key, int64_t min, int64_t max, bool allow_minus = true)
		{
			const std::string text = ScalarText(node);
			const std::optional<int64_t> value = node.IsScalar() ? ParseYAMLInteger(text, allow_minus) : std::nullopt;
			if (!value.has_value() || value.value() < min || value.value() > max)
			{
				DBError("GameDB: Invalid integer '{}' for '{}' in serial '{}'. Dropping entry!", text, key, m_serial);
				m_failed = true;
				return std::nullopt;
			}
			return value;
		}

		void ReadRoundModes(const YAML::Node& node);
		void ReadClampModes(const YAML::Node& node);
		void ReadGameFixes(const YAML::Node& node);
		void ReadSpeedHacks(const YAML::Node& node);
		void ReadGSHWFixes(const YAML::Node& node);
		void ReadPatches(const YAML::Node& node);
		void ReadDynamicPatches(const YAML::Node& node);
		bool ReadDynamicPatchEntries(const YAML::Node& list, std::string_view what, std::vector<Patch::DynamicPatchEntry>* out);

		// A view, not a copy: the serial's text must outlive the reader. ParseEntry keeps the
		// reader only for the length of its own call.
		std::string_view m_serial;
		GameDatabase::GameEntry* m_entry;
		bool m_failed = false;
	};

	void EntryReader::ReadRoundModes(const YAML::Node& node)
	{
		// The order matters: the shared VU key comes before the two single-unit keys, so those
		// override it wherever they stand in the YAML. With vuRoundMode 3 and vu0RoundMode 0, both
		// units first get 3, then VU0 gets 0 and VU1 keeps 3. The messages and the switch below
		// use the same index, so all three must change together.
		static constexpr const char* keys[] = {"eeRoundMode", "eeDivRoundMode", "vuRoundMode", "vu0RoundMode", "vu1RoundMode"};
		static constexpr const char* messages[] = {
			"GameDB: Invalid EE round mode '{}', specified for serial: '{}'.",
			"GameDB: Invalid EE division round mode '{}', specified for serial: '{}'.",
			"GameDB: Invalid VU round mode '{}', specified for serial: '{}'.",
			"GameDB: Invalid VU0 round mode '{}', specified for serial: '{}'.",
			"GameDB: Invalid VU1 round mode '{}', specified for serial: '{}'.",
		};
		for (size_t i = 0; i < std::size(keys); i++)
		{
			const YAML::Node value_node = node[keys[i]];
			if (!value_node.IsDefined())
				continue;
			const std::optional<int64_t> value = Integer(value_node, keys[i], std::numeric_limits<int32_t>::min(),
				std::numeric_limits<int32_t>::max());
			if (!value.has_value())
				return;
			// Two grades of error: text that is no 32-bit integer has already failed the entry
			// above, while a readable number outside 0 to 3, such as 4, only loses this one
			// setting.
			if (value.value() < 0 || value.value() > 3)
			{
				// The message is picked at run time, so its placeholders are not checked by the
				// compiler. Each message must take the value first and the serial second.
				DBError(fmt::runtime(messages[i]), value.value(), m_serial);
				continue;
			}
			const GameDatabase::RoundMode mode = static_cast<GameDatabase::RoundMode>(value.value());
			switch (i)
			{
				case 0: m_entry->ee_round_mode = mode; break;
				case 1: m_entry->ee_div_round_mode = mode; break;
				case 2: m_entry->vu0_round_mode = mode; m_entry->vu1_round_mode = mode; break;
				case 3: m_entry->vu0_round_mode = mode; break;
				case 4: m_entry->vu1_round_mode = mode; break;
			}
		}
	}

	void EntryReader::ReadClampModes(const YAML::Node& node)
	{
		// As with the round modes, the shared VU key comes first so that the vu0 and vu1 keys can
		// override it. The index selects the case in the switch below.
		static constexpr const char* keys[] = {"eeClampMode", "vuClampMode", "vu0ClampMode", "vu1ClampMode"};
		for (size_t i = 0; i < std::size(keys); i++)
		{
			const YAML::Node value_node = node[keys[i]];
			if (!value_node.IsDefined())
				continue;
			const std::optional<int64_t> value = Integer(value_node, keys[i], std::numeric_limits<int32_t>::min(),
				std::numeric_limits<int32_t>::max());
			if (!value.has_value())
				return;
			// The cast loses nothing, since Integer has limited the value to 32 bits. No narrower
			// range is checked here, so whoever uses the mode must expect any int32_t.
			const int32_t mode = static_cast<int32_t>(value.value());
			switch (i)
			{
				case 0: m_entry->ee_clamp_mode = mode; break;
				case 1: m_entry->vu0_clamp_mode = mode; m_entry->vu1_clamp_mode = mode; break;
				case 2: m_entry->vu0_clamp_mode = mode; break;
				case 3: m_entry->vu1_clamp_mode = mode; break;
			}
		}
	}

	void EntryReader::ReadGameFixes(const YAML::Node& node)
	{
		for (const YAML::Node& item : node)
		{
			// Throws for a map or list item. ParseEntry catches that and drops the whole entry,
			// unlike an unknown name, which costs only the item.
			std::string name = item.as<std::string>();
			std::optional<GamefixId> found;
			const bool has_suffix = (name.size() > 3 && name.ends_with("Hack"));
			if (has_suffix)
			{
				// The database spells each fix with a "Hack" ending that the option names are
				// compared without: "AbcHack" is looked up as "Abc". A name lacking the ending is
				// never looked up, and the error below prints a name that had it in its shortened
				// form.
				name.resize(name.size() - 4);
				for (uint32_t id = 0; id < GamefixId_COUNT; id++)
				{
					if (name == KorvuConfig::GamefixOptions::GetGameFixName(static_cast<GamefixId>(id)))
					{
						found = static_cast<GamefixId>(id);
						break;
					}
				}
			}
			// A fix that is already listed falls through to the error as well, so game_fixes holds
			// each id at most once, in the order of first appearance.
			if (found.has_value() &&
				std::find(m_entry->game_fixes.begin(), m_entry->game_fixes.end(), found.value()) == m_entry->game_fixes.end())
			{
				m_entry->game_fixes.push_back(found.value());
				continue;
			}
			DBError("GameDB: Invalid gamefix: '{}', specified for serial: '{}'. Dropping!", name, m_serial);
		}
	}

	void EntryReader::ReadSpeedHacks(const YAML::Node& node)
	{
		for (auto it = node.begin(); it != node.end(); ++it)
		{
			const std::string key = ScalarText(it->first);
			const std::string value_text = ScalarText(it->second);
			const std::optional<GameDatabase::SpeedHackId> id = GameDatabase::ParseSpeedHackName(key);
			const std::optional<int32_t> value = ParseLeadingDecimal(value_text);
			// The first setting of a hack wins; a repeat is reported and dropped like an unknown
			// name or an unreadable value. None of these sets m_failed, so the entry survives.
			const bool listed = id.has_value() &&
								std::any_of(m_entry->speed_hacks.begin(), m_entry->speed_hacks.end(),
									[&id](const auto& hack) { return hack.first == id.value(); });
			if (!id.has_value() || !value.has_value() || listed)
			{
				DBError("GameDB: Invalid speedhack: '{}={}', specified for serial: '{}'. Dropping!", key, value_text, m_serial);
				continue;
			}
			m_entry->speed_hacks.emplace_back(id.value(), value.value());
		}
	}

	void EntryReader::ReadGSHWFixes(const YAML::Node& node)
	{
		for (auto it = node.begin(); it != node.end(); ++it)
		{
			const std::string key = ScalarText(it->first);
			const std::optional<GameDatabase::GSHWFixId> id = GameDatabase::ParseGSHWFixName(key);
			if (!id.has_value())
			{
				DBError("GameDB: Invalid GS HW Fix: '{}' specified for serial '{}'. Dropping!", key, m_serial);
				continue;
			}

			const std::string value_text = ScalarText(it->second);
			if (id == GameDatabase::GSHWFixId::GetSkipCount || id == GameDatabase::GSHWFixId::BeforeDraw ||
				id == GameDatabase::GSHWFixId::MoveHandler)
			{
				// For these three fixes the YAML value is a handler's name, resolved here to an
				// index. The entry stores only that index, so it stays tied to the tables
				// registered at load time.
				const int16_t index = LookupDrawHandler(id.value(), value_text);
				if (index < 0)
				{
					DBError("GameDB: Invalid GS HW Fix Value for '{}' in '{}': '{}'", key, m_serial, value_text);
					continue;
				}
				m_entry->gs_hw_fixes.emplace_back(id.value(), index);
				continue;
			}

			std::optional<int32_t> value;
			// A key written without a value means "on": a bare "autoFlush:" is stored as 1. This
			// has to be tested before parsing, because the text of a null node is empty and would
			// be refused.
			if (!it->second.IsDefined() || it->second.IsNull())
				value = 1;
			else
				value = ParseLeadingDecimal(value_text);
			if (!value.has_value())
			{
				DBError("GameDB: Invalid GS HW Fix: '{}' specified for serial '{}'. Dropping!", key, m_serial);
				continue;
			}
			m_entry->gs_hw_fixes.emplace_back(id.value(), value.value());
		}
	}

	void EntryReader::ReadPatches(const YAML::Node& node)
	{
		for (auto it = node.begin(); it != node.end(); ++it)
		{
			const std::string key = ScalarText(it->first);
			// 0 is the slot of the "default" patch, which FindPatch falls back to when no other
			// CRC matches.
			uint32_t crc = 0;
			if (!StringUtil::EqualNoCase(key, "default"))
			{
				const std::optional<uint32_t> parsed = ParseLeadingHex(key);
				if (!parsed.has_value())
				{
					DBError("GameDB: Invalid CRC '{}' found for serial: '{}'. Skipping!", key, m_serial);
					continue;
				}
				crc = parsed.value();
			}
			// Compared as numbers, so "ABCD1234" and "abcd1234" are the same key. The first one
			// read is kept.
			if (m_entry->patches.contains(crc))
			{
				DBError("GameDB: Duplicate CRC '{}' found for serial: '{}'. Skipping, CRCs are case-insensitive!", key, m_serial);
				continue;
			}
			const YAML::Node content = it->second.IsMap() ? it->second["content"] : YAML::Node();
			m_entry->patches.emplace(crc, content.IsDefined() ? content.as<std::string>() : std::string());
		}
	}

	bool EntryReader::ReadDynamicPatchEntries(const YAML::Node& list, std::string_view what, std::vector<Patch::DynamicPatchEntry>* out)
	{
		// A missing list is no error: a pattern may come without a replacement, which then stays
		// empty.
		if (!list.IsDefined() || list.IsNull())
			return true;
		for (const YAML::Node& item : list)
		{
			const YAML::Node offset = item.IsMap() ? item["offset"] : YAML::Node();
			const YAML::Node value = item.IsMap() ? item["value"] : YAML::Node();
			if (!offset.IsDefined() || !value.IsDefined())
			{
				DBError("GameDB: A dynamic patch {} item lacks its offset or value for serial '{}'. Dropping entry!", what, m_serial);
				m_failed = true;
				return false;
			}
			// Both must lie in 0 to 0xFFFFFFFF so that the casts below lose nothing, and even "-0"
			// is refused. The value is read only after a good offset, so a bad item is reported
			// once.
			const std::optional<int64_t> o = Integer(offset, "offset", 0, std::numeric_limits<uint32_t>::max(), false);
			const std::optional<int64_t> v = o.has_value() ? Integer(value, "value", 0, std::numeric_limits<uint32_t>::max(), false) : std::nullopt;
			if (!o.has_value() || !v.has_value())
				return false;
			out->push_back({static_cast<uint32_t>(o.value()), static_cast<uint32_t>(v.value())});
		}
		return true;
	}

	void EntryReader::ReadDynamicPatches(const YAML::Node& node)
	{
		for (const YAML::Node& element : node)
		{
			Patch::DynamicPatch dpatch;
			const YAML::Node pattern = element.IsMap() ? element["pattern"] : YAML::Node();
			if (pattern.IsDefined() && pattern.size() > 0)
			{
				// On failure m_failed is already set, so returning is enough: the half-built patch
				// is discarded here and Read then rejects the entry.
				if (!ReadDynamicPatchEntries(pattern, "pattern", &dpatch.pattern) ||
					!ReadDynamicPatchEntries(element["replacement"], "replacement", &dpatch.replacement))
					return;
			}
			m_entry->dynamic_patches.push_back(std::move(dpatch));
		}
	}

	// Fills the entry section by section. A number refused by Integer, or an incomplete dynamic
	// patch item, sets m_failed, and every later section is then skipped. A section of the wrong
	// shape, such as a list under "roundModes", is passed over without an error. The node is
	// const, so looking up a missing key gives an undefined node and adds nothing to the tree.
	bool EntryReader::Read(const YAML::Node& node)
	{
		auto read_string = [&node](const char* key, std::string* out) {
			// The test is needed because converting an undefined node throws, which would drop
			// each entry that leaves out an optional name.
			if (const YAML::Node value = node[key]; value.IsDefined())
				*out = value.as<std::string>();
		};
		read_string("name", &m_entry->name);
		read_string("name-sort", &m_entry->name_sort);
		read_string("name-en", &m_entry->name_en);
		read_string("region", &m_entry->region);

		if (const YAML::Node compat = node["compat"]; compat.IsDefined())
		{
			if (const auto value = Integer(compat, "compat", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()))
				m_entry->compat = static_cast<int32_t>(value.value());
		}
		if (const YAML::Node modes = node["roundModes"]; !m_failed && modes.IsDefined() && modes.IsMap())
			ReadRoundModes(modes);
		if (const YAML::Node modes = node["clampModes"]; !m_failed && modes.IsDefined() && modes.IsMap())
			ReadClampModes(modes);
		if (const YAML::Node fixes = node["gameFixes"]; !m_failed && fixes.IsDefined() && fixes.IsSequence())
			ReadGameFixes(fixes);
		if (const YAML::Node hacks = node["speedHacks"]; !m_failed && hacks.IsDefined() && hacks.IsMap())
			ReadSpeedHacks(hacks);
		if (const YAML::Node fixes = node["gsHWFixes"]; !m_failed && fixes.IsDefined() && fixes.IsMap())
			ReadGSHWFixes(fixes);
		if (const YAML::Node filters = node["memcardFilters"]; !m_failed && filters.IsDefined() && filters.IsSequence())
		{
			for (const YAML::Node& filter : filters)
				m_entry->memcard_filters.push_back(filter.as<std::string>());
		}
		if (const YAML::Node patches = node["patches"]; !m_failed && patches.IsDefined() && patches.IsMap())
			ReadPatches(patches);
		if (const YAML::Node dpatches = node["dynaPatches"]; !m_failed && dpatches.IsDefined() && dpatches.IsSequence())
			ReadDynamicPatches(dpatches);
		return !m_failed;
	}

	// Runs with s_load_mutex held by EnsureLoaded, and fills s_database through ParseEntry, which
	// takes no lock of its own. A missing or unparsable file is reported and leaves the database
	// empty; nothing is returned to the caller.
	void LoadDatabase()
	{
		Timer timer;
		Console::WriteLn("GameDB: Has not been initialized yet, initializing...");

		const std::string path = Path::Combine(EmuFolders::Resources, GAMEDB_FILE_NAME);
		if (const std::optional<std::string> text = FileSystem::ReadFileToString(path); !text.has_value())
		{
			Console::Error("GameDB: Unable to open GameDB file, file does not exist.");
		}
		else
		{
			Error error;
			const std::optional<YAML::Node> root = ParseYAMLFromString(text.value(), GAMEDB_FILE_NAME, &error, true);
			if (!root.has_value())
			{
				DBError("GameDB: Failed to parse game database file {}:", path);
				DBError("{}", error.GetDescription());
			}
			else if (root->IsMap())
			{
				for (auto it = root->begin(); it != root->end(); ++it)
				{
					// Lower case is the form FindGame searches for, so serials that differ only in
					// case meet here as duplicates.
					const std::string serial = StringUtil::ToLowerCopy(ScalarText(it->first));
					// Sees only entries that were stored. If the first entry of a serial was
					// dropped for an error, a later one with the same serial still gets its turn.
					if (s_database.contains(serial))
					{
						DBError("GameDB: Duplicate serial '{}' found in GameDB. Skipping, Serials are case-insensitive!", serial);
						continue;
					}
					if (it->second.IsMap())
						GameDatabase::ParseEntry(serial, it->second);
				}
			}
		}

		Console::WriteLn("GameDB: %zu games on record (loaded in %.2fms)", s_database.size(), timer.GetTimeMilliseconds());
	}
} // namespace

const char* GameDatabase::RoundModeName(RoundMode mode)
{
	const size_t index = static_cast<size_t>(mode);
	// A value outside the table, for example one cast from an unchecked integer, gives an empty
	// string, never null. The other two name functions do the same.
	return (index < s_round_mode_names.size()) ? s_round_mode_names[index] : "";
}

const char* GameDatabase::SpeedHackName(SpeedHackId id)
{
	const size_t index = static_cast<size_t>(id);
	return (index < s_speed_hack_names.size()) ? s_speed_hack_names[index] : "";
}

std::optional<GameDatabase::SpeedHackId> GameDatabase::ParseSpeedHackName(std::string_view name)
{
	for (size_t i = 0; i < s_speed_hack_names.size(); i++)
	{
		if (name == s_speed_hack_names[i])
			return static_cast<SpeedHackId>(i);
	}
	return std::nullopt;
}

const char* GameDatabase::GSHWFixName(GSHWFixId id)
{
	const size_t index = static_cast<size_t>(id);
	return (index < s_gs_hw_fix_names.size()) ? s_gs_hw_fix_names[index] : "";
}

std::optional<GameDatabase::GSHWFixId> GameDatabase::ParseGSHWFixName(std::string_view name)
{
	for (size_t i = 0; i < s_gs_hw_fix_names.size(); i++)
	{
		if (name == s_gs_hw_fix_names[i])
			return static_cast<GSHWFixId>(i);
	}
	return std::nullopt;
}

const std::string* GameDatabase::GameEntry::FindPatch(uint32_t crc) const
{
	// 0 is the key of the default patch, not a real CRC, so asking for it finds nothing. Any other
	// CRC gets its own patch if there is one, then the default. The pointer leads into this entry
	// and lives no longer than it does.
	if (crc == 0)
		return nullptr;
	if (const auto it = patches.find(crc); it != patches.end())
		return &it->second;
	if (const auto it = patches.find(0); it != patches.end())
		return &it->second;
	return nullptr;
}

std::string GameDatabase::GameEntry::MemcardFiltersAsString() const
{
	std::string joined;
	for (const std::string& filter : memcard_filters)
	{
		// The separator goes in front of every filter once there is text: "A" and "B" give "A/B",
		// a single filter stands alone, and no filters give an empty string.
		if (!joined.empty())
			joined += '/';
		joined += filter;
	}
	return joined;
}

// Builds the entry in a local object and stores it only when it is complete, so a failure at any
// point leaves the database as it was. The serial is stored as given and must already be lower
// case for FindGame to find it. If it is already present, emplace keeps the old entry.
void GameDatabase::ParseEntry(std::string_view serial, const YAML::Node& node)
{
	GameEntry entry;
	try
	{
		EntryReader reader(serial, &entry);
		if (!reader.Read(node))
			return;
	}
	catch (const YAML::Exception& e)
	{
		// A value of the wrong kind (a map where text was expected, ...): the entry is dropped.
		DBError("GameDB: Entry for serial '{}' dropped: ERROR: [visit] {}", serial, e.msg);
		return;
	}
	s_database.emplace(std::string(serial), std::move(entry));
}

// Must run before the first load: handler names are turned into indices while entries are parsed,
// and tables set later do not reach entries already built.
void GameDatabase::SetDrawHandlerLookups(const DrawHandlerLookups& lookups)
{
	s_draw_handler_lookups = lookups;
}

void GameDatabase::EnsureLoaded()
{
	// Threads that arrive during the load wait here and then find it done, so the file is read
	// once.
	std::unique_lock lock(s_load_mutex);
	if (!s_loaded)
	{
		LoadDatabase();
		// Set even when the load failed, so a missing file is not tried again on every lookup;
		// only Unload allows another attempt.
		s_loaded = true;
	}
}

const GameDatabase::GameEntry* GameDatabase::FindGame(std::string_view serial)
{
	EnsureLoaded();
	// Searches after EnsureLoaded has released the lock, which relies on nothing changing the map
	// between load and unload. The serial may be in any case. The result is null for an unknown
	// game and otherwise stays valid until Unload.
	const auto it = s_database.find(StringUtil::ToLowerCopy(serial));
	return (it != s_database.end()) ? &it->second : nullptr;
}

size_t GameDatabase::GetEntryCount()
{
	EnsureLoaded();
	return s_database.size();
}

// Pointers from FindGame, and those FindPatch returned from such entries, dangle after this, so
// callers must be finished with them, and no lookup may be running. The next lookup loads the file
// again.
void GameDatabase::Unload()
{
	std::unique_lock lock(s_load_mutex);
	s_database.clear();
	s_loaded = false;
}
