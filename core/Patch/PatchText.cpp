// Pnach text: line preparation, the group parser and its line handlers, the group-list rules and
// the light reader that lists groups for the settings.
#include "core/Patch/Patch.h"

#include "common/Console.h"
#include "common/StringUtil.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>

namespace
{
	// Turns pnach text into patch groups and, in a lighter pass, into a list of named groups for
	// display. ForEachPreparedLine feeds cleaned lines to the readers. ParsePatchText keeps one
	// open group, passes a keyed line to the handler for its key, and gives the group to
	// AppendPatchGroup when the next header or the end of the text comes. The handlers validate
	// before they touch the group, so a bad line is reported and parsing goes on with the next.
	// One name table serves both parsing and printing.
	constexpr std::array<const char*, 15> s_patch_names = {
		"0", "1", "2", "3", // places
		"EE", "IOP", // CPUs
		"byte", "short", "word", "double", "extended", "beshort", "beword", "bedouble", "bytes", // types
	};
	// Names and enum values are converted by position, so the table's order must follow the enums:
	// data type 3 is entry 6 + 3 = 9, "double". A CPU name added to the table moves the start of
	// the types as well.
	constexpr size_t CPU_NAMES_START = 4;
	constexpr size_t TYPE_NAMES_START = 6;

	// Calls `fn` with each prepared, non-empty line: trimmed, with "//" comments cut off (the white
	// space before a comment stays).
	template <typename Fn>
	void ForEachPreparedLine(std::string_view text, Fn fn)
	{
		size_t pos = 0;
		// The bound includes the size itself so that a text ending in a line break works: "a\n"
		// has size 2, the first line ends at 1, and pos becomes 2, still a valid start for substr,
		// which gives one last empty line.
		while (pos <= text.size())
		{
			const size_t end = std::min(text.find('\n', pos), text.size());
			std::string_view line = StringUtil::StripWhitespace(text.substr(pos, end - pos));
			pos = end + 1;

			if (line.starts_with("//"))
				line = {};
			else if (line.size() > 1)
			{
				// The cut comes after trimming, so "[A] // x" is passed on as "[A] ". Its last
				// character is then a space, and the header tests do not accept it.
				if (const size_t comment = line.find("//"); comment != std::string_view::npos)
					line = line.substr(0, comment);
			}
			if (!line.empty())
				fn(line);
			if (end == text.size())
				break;
		}
	}

	// Key and value at the first "=", both trimmed; false without "=".
	bool SplitKeyValue(std::string_view line, std::string_view* key, std::string_view* value)
	{
		// Later "=" characters belong to the value: "description=a=b" gives "description" and
		// "a=b". An empty key or value still counts as a split.
		const size_t eq = line.find('=');
		if (eq == std::string_view::npos)
			return false;
		*key = StringUtil::StripWhitespace(line.substr(0, eq));
		*value = StringUtil::StripWhitespace(line.substr(eq + 1));
		return true;
	}

	// The fields between commas, empty ones included, none trimmed.
	std::vector<std::string_view> SplitFields(std::string_view value)
	{
		// A value with n commas gives n + 1 fields, so an empty value gives one empty field. The
		// views point into the caller's text and must not outlive it.
		std::vector<std::string_view> fields;
		size_t start = 0;
		for (;;)
		{
			const size_t comma = value.find(',', start);
			if (comma == std::string_view::npos)
			{
				fields.push_back(value.substr(start));
				return fields;
			}
			fields.push_back(value.substr(start, comma - start));
			start = comma + 1;
		}
	}

	bool IsHeaderLine(std::string_view line)
	{
		// Needs a name of at least one character: "[]" is no header to the light readers, while
		// ParsePatchText takes it as a header with an empty name.
		return line.size() > 2 && line.front() == '[' && line.back() == ']';
	}

	bool IsHexDigit(char c)
	{
		return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
	}

	// The whole field as hexadecimal digits (no prefix, no sign) whose value fits T.
	template <typename T>
	std::optional<T> ParseWholeHex(std::string_view field)
	{
		// The digit test comes first because from_chars stops at a foreign character and reports
		// success for the part before it. Overflow is left to from_chars: "123456789" is refused
		// for 32 bits and accepted for 64.
		if (field.empty() || !std::all_of(field.begin(), field.end(), IsHexDigit))
			return std::nullopt;
		T value = 0;
		const auto res = std::from_chars(field.data(), field.data() + field.size(), value, 16);
		if (res.ec != std::errc() || res.ptr != field.data() + field.size())
			return std::nullopt;
		return value;
	}

	// The run of digits of the base at the start of the field (at least one, fitting 32 bits);
	// what follows the run is ignored.
	std::optional<uint32_t> ParseLeadingNumber(std::string_view field, int base)
	{
		size_t digits = 0;
		// The run must begin with the first character: "2 " gives 2 and " 2" gives nothing. In
		// base 16 "0x10" gives 0, since the run ends at the "x".
		while (digits < field.size() && (base == 16 ? IsHexDigit(field[digits]) : (field[digits] >= '0' && field[digits] <= '9')))
			digits++;
		if (digits == 0)
			return std::nullopt;
		uint32_t value = 0;
		const auto res = std::from_chars(field.data(), field.data() + digits, value, base);
		if (res.ec != std::errc() || res.ptr != field.data() + digits)
			return std::nullopt;
		return value;
	}

	template <typename... T>
	void PatchError(fmt::format_string<T...> format, T&&... args)
	{
		Console::WriteFmt(Console::LogLevel::Info, Console::Color_StrongRed, format, std::forward<T>(args)...);
	}

	template <typename... T>
	void PatchNote(fmt::format_string<T...> format, T&&... args)
	{
		Console::WriteFmt(Console::LogLevel::Info, Console::Color_Gray, format, std::forward<T>(args)...);
	}

	bool GroupHasContent(const Patch::PatchGroup& group)
	{
		// Overrides do not count as content, so one set ahead of the first header stays in
		// `current` and goes to the group which that header names.
		return !group.name.empty() || !group.patches.empty() || !group.dpatches.empty();
	}
} // namespace

// This and the two functions below give an empty string, not null, for a value outside their part
// of the table, so the result can go straight into a format call.
const char* Patch::GetPlaceName(PatchPlace place)
{
	const size_t index = static_cast<size_t>(place);
	return (index < CPU_NAMES_START) ? s_patch_names[index] : "";
}

const char* Patch::GetCpuName(PatchCpu cpu)
{
	const size_t index = CPU_NAMES_START + static_cast<size_t>(cpu);
	return (index < TYPE_NAMES_START) ? s_patch_names[index] : "";
}

const char* Patch::GetDataTypeName(PatchDataType type)
{
	const size_t index = TYPE_NAMES_START + static_cast<size_t>(type);
	return (index < s_patch_names.size()) ? s_patch_names[index] : "";
}

// A command owns its byte string, so a copy needs a buffer of its own. When `bytes` is set, `data`
// is its length, which is why it sizes both the allocation and the copy.
Patch::PatchCommand Patch::PatchCommand::Clone() const
{
	PatchCommand copy;
	copy.place = place;
	copy.cpu = cpu;
	copy.type = type;
	copy.address = address;
	copy.data = data;
	if (bytes)
	{
		copy.bytes = std::make_unique<uint8_t[]>(data);
		std::memcpy(copy.bytes.get(), bytes.get(), data);
	}
	return copy;
}

// The type is printed before the address, the reverse of the order ParsePatchCommand reads, so the
// result is not a line to parse again. For a byte string the last field is its length.
std::string Patch::PatchCommand::ToString() const
{
	return fmt::format("{},{},{},{:08x},{:x}", GetPlaceName(place), GetCpuName(cpu), GetDataTypeName(type), address, data);
}

// --- Group parser -------------------------------------------------------------------------------

uint32_t Patch::ParsePatchText(PatchList* list, std::string_view text)
{
	// The list may already hold groups from other texts, so the result is how much it grew. Groups
	// that AppendPatchGroup drops, skips or merges are not counted.
	const size_t size_before = list->size();
	PatchGroup current;

	ForEachPreparedLine(text, [&](std::string_view line) {
		if (line.front() == '[')
		{
			// A refused header does not close the open group: the commands after it are added to
			// the group before it.
			if (line.size() == 1 || line.back() != ']')
			{
				PatchError("Malformed patch line: {}", line);
				return;
			}
			if (GroupHasContent(current))
			{
				AppendPatchGroup(list, std::move(current));
				// The group was moved from, so its contents can't be relied on; a fresh one keeps
				// the last section's values out of the next.
				current = PatchGroup();
			}
			current.name = std::string(line.substr(1, line.size() - 2));
			if (current.name.empty())
				PatchError("Malformed patch name: {}", line);
			return;
		}

		std::string_view key, value;
		if (!SplitKeyValue(line, &key, &value))
			return;
		// Keys must match exactly, case included. Other keys pass without a message, among them
		// "author" and "description", which ReadPatchInfo takes from the same text.
		if (key == "patch")
			ParsePatchCommand(&current, key, value);
		else if (key == "gsaspectratio")
			ParseAspectRatioOverride(&current, key, value);
		else if (key == "gsinterlacemode")
			ParseInterlaceOverride(&current, key, value);
		else if (key == "dpatch")
			ParseDynamicPatch(&current, key, value);
	});

	// No header follows the last group, so it is handed over here.
	if (GroupHasContent(current))
		AppendPatchGroup(list, std::move(current));

	return static_cast<uint32_t>(list->size() - size_before);
}

void Patch::AppendPatchGroup(PatchList* list, PatchGroup group)
{
	// A group without commands is not added, whatever its name. ReadPatchInfo, in contrast, lists
	// any named group whose name is new.
	if (group.patches.empty() && group.dpatches.empty())
		return;

	const auto same_name = std::find_if(list->begin(), list->end(),
		[&group](const PatchGroup& existing) { return existing.name == group.name; });

	// Unnamed commands are joined instead of refused as duplicates: 2 new ones for an unnamed
	// group of 3 make it 5, and the list keeps its size.
	if (group.name.empty() && !group.patches.empty())
	{
		if (same_name != list->end())
		{
			PatchNote("Patch: Merging {} new patch commands into ungrouped list.", group.patches.size());
			for (PatchCommand& command : group.patches)
				same_name->patches.push_back(std::move(command));
			return;
		}
	}
	else if (same_name != list->end())
	{
		// The first group of a name wins, so the order in which texts are parsed into the list
		// decides which one is kept.
		PatchNote("Patch: Skipped loading patch '{}' since a patch with a duplicate name was already loaded.", group.name);
		return;
	}

	list->push_back(std::move(group));
}

// --- Line handlers ------------------------------------------------------------------------------

void Patch::ParsePatchCommand(PatchGroup* group, std::string_view key, std::string_view value)
{
	// For "1,EE,00100000,word,FF" the fields are place 1, the CPU, address 0x100000, the type and
	// data 0xFF. Fields are not trimmed, so " EE" after a comma and a space is not recognized.
	const std::vector<std::string_view> fields = SplitFields(value);
	if (fields.size() != 5)
	{
		PatchError("(Patch) Error Parsing: {}={}: Expected 5 data parameters; only found {}", key, value, fields.size());
		return;
	}

	const std::string_view place = fields[0];
	if (place.size() != 1 || place[0] < '0' || place[0] > '3')
	{
		PatchError("(Patch) Error Parsing: {}={}: Invalid 'place' value '{}' (0: on boot only, 1: continuously, 2: on "
				   "boot and continuously, 3: on boot and when enabled in the GUI)",
			key, value, place);
		return;
	}

	const std::optional<uint32_t> address = ParseWholeHex<uint32_t>(fields[2]);
	if (!address.has_value())
	{
		PatchError("(Patch) Error Parsing: {}={}: Malformed address '{}', a hex number without prefix (e.g. 0123ABCD) is expected",
			key, value, fields[2]);
		return;
	}

	// Looked up by exact name; the position within the CPU part of the table becomes the enum
	// value. The type below works the same way from its own start.
	std::optional<PatchCpu> cpu;
	for (size_t i = 0; i < static_cast<size_t>(PatchCpu::Count); i++)
	{
		if (fields[1] == s_patch_names[CPU_NAMES_START + i])
			cpu = static_cast<PatchCpu>(i);
	}
	if (!cpu.has_value())
	{
		PatchError("(Patch) Error Parsing: {}={}: Unrecognized CPU Target: '{}'", key, value, fields[1]);
		return;
	}

	std::optional<PatchDataType> type;
	for (size_t i = 0; i < static_cast<size_t>(PatchDataType::Count); i++)
	{
		if (fields[3] == s_patch_names[TYPE_NAMES_START + i])
			type = static_cast<PatchDataType>(i);
	}
	if (!type.has_value())
	{
		PatchError("(Patch) Error Parsing: {}={}: Unrecognized Operand Size: '{}'", key, value, fields[3]);
		return;
	}

	PatchCommand command;
	// The check above left a single character from '0' to '3', so the subtraction gives 0 to 3.
	command.place = static_cast<PatchPlace>(place[0] - '0');
	command.cpu = cpu.value();
	command.type = type.value();
	command.address = address.value();

	if (command.type == PatchDataType::Bytes)
	{
		std::optional<std::vector<uint8_t>> bytes = StringUtil::DecodeHex(fields[4]);
		if (!bytes.has_value() || bytes->empty())
		{
			PatchError("(Patch) Error Parsing: {}={}: Malformed data '{}', a hex string without prefix (e.g. 0123ABCD) is expected",
				key, value, fields[4]);
			return;
		}
		// For this type `data` is the number of bytes and not a value, which Clone relies on. An
		// empty string was refused above, so the length is at least 1.
		command.data = bytes->size();
		command.bytes = std::make_unique<uint8_t[]>(bytes->size());
		std::memcpy(command.bytes.get(), bytes->data(), bytes->size());
	}
	else
	{
		// Read as 64 bits for every numeric type. A value wider than the operand is neither
		// refused nor narrowed here.
		const std::optional<uint64_t> data = ParseWholeHex<uint64_t>(fields[4]);
		if (!data.has_value())
		{
			PatchError("(Patch) Error Parsing: {}={}: Malformed data '{}', a hex number without prefix (e.g. 0123ABCD) is expected",
				key, value, fields[4]);
			return;
		}
		command.data = data.value();
	}

	group->patches.push_back(std::move(command));
}

void Patch::ParseAspectRatioOverride(PatchGroup* group, std::string_view key, std::string_view value)
{
	// N, the next character that is not white space, M; both unsigned decimal with leading white
	// space skipped. What follows M is ignored.
	size_t pos = 0;
	// Needed because from_chars does not skip white space. The cast matters: isspace must not be
	// given a negative char.
	auto skip_space = [&]() {
		while (pos < value.size() && std::isspace(static_cast<unsigned char>(value[pos])))
			pos++;
	};
	auto read_number = [&]() -> std::optional<uint32_t> {
		skip_space();
		uint32_t number = 0;
		const auto res = std::from_chars(value.data() + pos, value.data() + value.size(), number, 10);
		// A sign, a missing number and one beyond 32 bits all fail here, and `pos` then stays
		// where it was.
		if (res.ec != std::errc())
			return std::nullopt;
		pos = static_cast<size_t>(res.ptr - value.data());
		return number;
	};

	// The three reads share `pos`, so their order is the syntax. "16:9" gives 16, ':' and 9, a
	// ratio of about 1.78; "4 : 3" works too.
	const std::optional<uint32_t> numerator = read_number();
	skip_space();
	const char separator = (pos < value.size()) ? value[pos++] : '\0';
	const std::optional<uint32_t> denominator = numerator.has_value() ? read_number() : std::nullopt;

	if (numerator.has_value() && denominator.has_value() && separator == ':' && denominator.value() != 0)
	{
		const float ratio = static_cast<float>(numerator.value()) / static_cast<float>(denominator.value());
		// Refuses a numerator of 0, as in "0:1". After any refusal the group keeps the ratio it
		// had.
		if (ratio > 0.0f)
		{
			group->override_aspect_ratio = ratio;
			return;
		}
	}
	PatchError("Patch error: {} is an unknown aspect ratio.", value);
}

void Patch::ParseInterlaceOverride(PatchGroup* group, std::string_view key, std::string_view value)
{
	int32_t mode = 0;
	const auto res = std::from_chars(value.data(), value.data() + value.size(), mode, 10);
	// from_chars reads the leading number and ignores the rest, so "3x" gives 3 while "10" is out
	// of range. The limit of 9 also makes the narrowing below lossless.
	if (res.ec != std::errc() || mode < 0 || mode > 9)
	{
		PatchError("Patch error: {} is an unknown interlace mode.", value);
		return;
	}
	group->override_interlace_mode = static_cast<uint8_t>(mode);
}

void Patch::ParseDynamicPatch(PatchGroup* group, std::string_view key, std::string_view value)
{
	// The layout is version, pattern count, replacement count, then pairs of offset and value, the
	// patterns first. "0,2,1,0,AA,4,BB,4,CC" has two patterns and one replacement.
	const std::vector<std::string_view> fields = SplitFields(value);
	if (fields.size() < 3)
	{
		PatchError("(dPatch) Error Parsing: {}={}: Expected at least 3 data parameters; only found {}", key, value, fields.size());
		return;
	}

	const std::optional<uint32_t> version = ParseLeadingNumber(fields[0], 10);
	if (!version.has_value())
	{
		PatchError("(dPatch) Error Parsing: {}={}: Malformed version/type '{}', a decimal number(e.g. 0,1,2) is expected",
			key, value, fields[0]);
		return;
	}
	if (version.value() != 0)
	{
		PatchError("(dPatch) Error Parsing: {}={}: Unsupported version/type '{}', only 0 is currently supported", key, value, fields[0]);
		return;
	}

	const std::optional<uint32_t> patterns = ParseLeadingNumber(fields[1], 10);
	if (!patterns.has_value())
	{
		PatchError("(dPatch) Error Parsing: {}={}: Malformed number of patterns '{}', a decimal number is expected", key, value, fields[1]);
		return;
	}
	const std::optional<uint32_t> replacements = ParseLeadingNumber(fields[2], 10);
	if (!replacements.has_value())
	{
		PatchError("(dPatch) Error Parsing: {}={}: Malformed number of replacements '{}', a decimal number is expected", key, value, fields[2]);
		return;
	}

	// In 64 bits, so that no pair of counts wraps around to the number of fields present.
	const uint64_t pattern_count = patterns.value();
	const uint64_t replacement_count = replacements.value();
	// The example above has 3 + 2 * (2 + 1) = 9 fields. This equality is also what keeps the
	// indexes in read_entries within `fields`, so it must come before them.
	if (fields.size() != 3 + 2 * (pattern_count + replacement_count))
	{
		PatchError("(dPatch) Error Parsing: {}={}: Expected 2 fields for each {} patterns and {} replacements; found {}", key, value,
			pattern_count, replacement_count, fields.size() - 2);
		return;
	}

	auto read_entries = [&](size_t first_field, uint64_t count, std::vector<DynamicPatchEntry>* out) {
		for (uint64_t i = 0; i < count; i++)
		{
			const std::string_view offset_field = fields[first_field + 2 * i];
			const std::string_view value_field = fields[first_field + 2 * i + 1];
			const std::optional<uint32_t> offset = ParseLeadingNumber(offset_field, 16);
			if (!offset.has_value())
			{
				PatchError("(dPatch) Error Parsing: {}={}: Malformed offset '{}', a hex number without prefix (e.g. 0123ABCD) is expected",
					key, value, offset_field);
				return false;
			}
			const std::optional<uint32_t> word = ParseLeadingNumber(value_field, 16);
			if (!word.has_value())
			{
				PatchError("(dPatch) Error Parsing: {}={}: Malformed value '{}', a hex number without prefix (e.g. 0123ABCD) is expected",
					key, value, value_field);
				return false;
			}
			out->push_back({offset.value(), word.value()});
		}
		return true;
	};

	DynamicPatch dpatch;
	// The replacements start after the pattern pairs, at field 3 + 2 * 2 = 7 in the example. The
	// first bad entry ends the reading, and the half-filled local record is dropped without
	// reaching the group.
	if (!read_entries(3, pattern_count, &dpatch.pattern) ||
		!read_entries(3 + 2 * pattern_count, replacement_count, &dpatch.replacement))
		return;

	group->dpatches.push_back(std::move(dpatch));
}

// --- Light readers ------------------------------------------------------------------------------

bool Patch::HasUnlabelledPatchLine(std::string_view text)
{
	bool result = false;
	bool done = false;
	// The line visitor can't end the loop, so `done` turns the remaining calls into no-ops. Only
	// the key is looked at; the command itself may be malformed.
	ForEachPreparedLine(text, [&](std::string_view line) {
		if (done)
			return;
		if (IsHeaderLine(line))
		{
			done = true;
			return;
		}
		std::string_view key, value;
		if (SplitKeyValue(line, &key, &value) && key == "patch")
		{
			result = true;
			done = true;
		}
	});
	return result;
}

void Patch::ReadPatchInfo(PatchInfoList* list, uint32_t* unlabelled_count, std::string_view text)
{
	PatchInfo current;
	std::optional<PatchPlace> last_place;
	bool mixed_places = false;

	// Also finds names that were in the list before this call, so a group is listed once across
	// several texts.
	auto has_name = [list](const std::string& name) {
		return std::any_of(list->begin(), list->end(), [&name](const PatchInfo& info) { return info.name == name; });
	};

	ForEachPreparedLine(text, [&](std::string_view line) {
		if (IsHeaderLine(line))
		{
			if (!current.name.empty())
			{
				if (!has_name(current.name))
					list->push_back(std::move(current));
				else
					PatchNote("Patch: Skipped reading patch '{}' since a patch with a duplicate name was already loaded.", current.name);
			}
			// Also discards what was read ahead of the first header, as a section without a name
			// is not listed.
			current = PatchInfo();
			current.name = std::string(line.substr(1, line.size() - 2));
			last_place.reset();
			mixed_places = false;
			return;
		}

		std::string_view key, value;
		if (!SplitKeyValue(line, &key, &value))
			return;

		if (key == "author")
			current.author = std::string(value);
		else if (key == "description")
			current.description = std::string(value);
		else if (key == "comment")
		{
			// A comment only stands in for a missing description; a description that comes later
			// replaces it.
			if (current.description.empty())
				current.description = std::string(value);
		}
		else if (key == "patch")
		{
			// The counter is added to, not reset, so a caller can sum several texts; it may be
			// null.
			if (current.name.empty() && unlabelled_count)
				(*unlabelled_count)++;
			if (!mixed_places)
			{
				const size_t comma = value.find(',');
				const std::string_view place_text =
					StringUtil::StripWhitespace((comma == std::string_view::npos) ? std::string_view() : value.substr(0, comma));
				if (place_text.size() == 1 && place_text[0] >= '0' && place_text[0] <= '3')
				{
					const PatchPlace place = static_cast<PatchPlace>(place_text[0] - '0');
					// A group shows a place only while its patch lines agree: 1, 1 gives 1, but 1,
					// 0 gives none, and `mixed_places` keeps a later line from setting it again.
					if (!last_place.has_value() || last_place.value() == place)
					{
						current.place = place;
						last_place = place;
						return;
					}
				}
				current.place.reset();
				mixed_places = true;
			}
		}
		else if (key == "dpatch")
		{
			// The first field of a dpatch is its version, not a place, so a group with one has no
			// single place to show.
			current.place.reset();
			mixed_places = true;
		}
	});

	if (!current.name.empty() && !has_name(current.name))
		list->push_back(std::move(current));
}
