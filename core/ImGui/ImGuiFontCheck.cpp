// The check of a font file before ImGui's loader sees it. The loader trusts the file: it reads the
// table directory, the character map, the metrics and the glyph locations at the offsets the file
// gives, without comparing them with the file's length, and stops the program on a file that is no
// font at all. This walks the same structures and refuses the file when any of them lies outside it.

#include "core/ImGui/ImGuiManager.h"

#include "common/Error.h"

#include <fmt/format.h>

#include <optional>

namespace
{
	// Packs four characters with the first in the highest byte, matching the big-endian U32 read
	// from the file: 'glyf' is 0x676C7966. It is constexpr so that it can serve as a case label,
	// and the casts through uint8_t stop a negative char from spreading its sign bits.
	constexpr uint32_t Tag(char a, char b, char c, char d)
	{
		return (static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16) |
			   (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8) | static_cast<uint32_t>(static_cast<uint8_t>(d));
	}

	// Turns a tag back into text for messages. The bytes come from the file, so one outside
	// printable ASCII is shown as '?'.
	std::string TagName(uint32_t tag)
	{
		std::string name;
		for (int shift = 24; shift >= 0; shift -= 8)
		{
			const char c = static_cast<char>((tag >> shift) & 0xff);
			name += (c >= 0x20 && c < 0x7f) ? c : '?';
		}
		return name;
	}

	// A byte range counted from the start of the file. The fields are 64 bits wide so that adding
	// two 32-bit values from the file cannot wrap.
	struct Table
	{
		uint64_t offset = 0;
		uint64_t length = 0;
	};

	// Big-endian reads over bytes it does not own; the span must outlive the reader.
	class FontReader
	{
	public:
		explicit FontReader(std::span<const uint8_t> data)
			: m_data(data)
		{
		}

		uint64_t Size() const { return m_data.size(); }
		// Subtracts instead of adding offset and length, which could overflow. In a 100-byte file,
		// 4 bytes at 96 fit, 4 at 97 do not (4 > 3), and an empty range at 100 does.
		bool Has(uint64_t offset, uint64_t length) const { return offset <= m_data.size() && length <= m_data.size() - offset; }

		// Callers check the range first.
		uint16_t U16(uint64_t offset) const { return static_cast<uint16_t>((m_data[offset] << 8) | m_data[offset + 1]); }
		uint32_t U32(uint64_t offset) const { return (static_cast<uint32_t>(U16(offset)) << 16) | U16(offset + 2); }

	private:
		std::span<const uint8_t> m_data;
	};

	// Returns false so that a check can set the reason and leave in one statement.
	bool Fail(Error* error, std::string reason)
	{
		Error::SetString(error, std::move(reason));
		return false;
	}

	// The subtables of the character map the loader can pick (Unicode platform, or the Microsoft
	// platform's Unicode encodings), each with the arrays its format reads inside it.
	bool CheckCharacterMap(const FontReader& r, const Table& cmap, Error* error)
	{
		if (cmap.length < 4)
			return Fail(error, "its 'cmap' table is too short");
		const uint32_t count = r.U16(cmap.offset + 2);
		// A 4-byte header is followed by 8 bytes per encoding, so 3 encodings need 28 bytes.
		if (4 + uint64_t{8} * count > cmap.length)
			return Fail(error, fmt::format("the 'cmap' table lists {} encodings but has room for fewer", count));

		bool found = false;
		for (uint32_t i = 0; i < count; i++)
		{
			const uint64_t record = cmap.offset + 4 + uint64_t{8} * i;
			const uint16_t platform = r.U16(record);
			const uint16_t encoding = r.U16(record + 2);
			// Records of other platforms are skipped unread, so damage in one of those does not
			// refuse the font.
			if (!(platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10))))
				continue;
			found = true;
			const uint64_t sub = uint64_t{r.U32(record + 4)};
			// Measured against the 'cmap' table, not the file, as subtable offsets count from the
			// table's start.
			const auto inside = [&](uint64_t begin, uint64_t length) { return begin <= cmap.length && length <= cmap.length - begin; };
			if (!inside(sub, 4))
				return Fail(error, fmt::format("character map {} lies outside the 'cmap' table", i));
			const uint16_t format = r.U16(cmap.offset + sub);
			uint64_t length = 0;
			// These formats have a 16-byte header with a 32-bit length at 4 and a group count at
			// 12, then 12 bytes per group: 2 groups need 40 bytes.
			if (format == 12 || format == 13)
			{
				if (!inside(sub, 16))
					return Fail(error, fmt::format("character map {} lies outside the 'cmap' table", i));
				length = r.U32(cmap.offset + sub + 4);
				const uint64_t groups = r.U32(cmap.offset + sub + 12);
				if (16 + groups * 12 > length)
					return Fail(error, fmt::format("character map {} holds fewer groups than it lists", i));
			}
			else
			{
				length = r.U16(cmap.offset + sub + 2);
			}
			// From here on, bytes base to base + length are known to lie in the file; the format
			// checks below only have to compare with length.
			if (!inside(sub, length))
				return Fail(error, fmt::format("character map {} runs past the end of the 'cmap' table", i));
			const uint64_t base = cmap.offset + sub;
			// A 6-byte header and one byte for each of 256 characters.
			if (format == 0 && length < 262)
				return Fail(error, fmt::format("character map {} is too short for its format", i));
			// The length test comes first because the entry count is read at byte 8. With 5
			// entries the subtable needs 10 + 10 = 20 bytes.
			if (format == 6 && (length < 10 || 10 + uint64_t{2} * r.U16(base + 8) > length))
				return Fail(error, fmt::format("character map {} is too short for its format", i));
			if (format == 4)
			{
				if (length < 14)
					return Fail(error, fmt::format("character map {} is too short for its format", i));
				// The field holds twice the number of segments. Four 2-byte arrays of that many
				// entries, a 14-byte header and 2 bytes of padding give 16 + 8 per segment, so 40
				// bytes for 3.
				const uint64_t seg_count = r.U16(base + 6) / 2;
				if (seg_count == 0 || 16 + seg_count * 8 > length)
					return Fail(error, fmt::format("character map {} lists more segments than it holds", i));
				// Segments that map through the glyph array: every character they cover must find its
				// entry inside the subtable.
				const uint64_t ends = base + 14, starts = ends + seg_count * 2 + 2, range_offsets = starts + seg_count * 4;
				for (uint64_t s = 0; s < seg_count; s++)
				{
					const uint16_t end = r.U16(ends + s * 2), start = r.U16(starts + s * 2);
					const uint16_t range_offset = r.U16(range_offsets + s * 2);
					// Offset 0 means the glyph is computed from the character without the glyph
					// array, so there is nothing to look up.
					if (range_offset == 0 || start > end)
						continue;
					// The offset counts from the position of its own array entry. For characters
					// 65 to 90 the last glyph entry lies 2 x 25 = 50 bytes after the first, and it
					// takes 2 bytes itself.
					const uint64_t last = range_offsets + s * 2 + range_offset + uint64_t{2} * (end - start);
					if (last + 2 > base + length)
						return Fail(error, fmt::format("segment {} of character map {} points past the subtable", s, i));
				}
			}
		}
		if (!found)
			return Fail(error, "it has no Unicode character map");
		return true;
	}
} // namespace

// Works from the outside in and stops at the first failure: header, table directory, table ranges,
// then the contents. Each step reads only what an earlier one has shown to be in range, so the
// order matters.
bool ImGuiManager::CheckFontData(std::span<const uint8_t> data, Error* error)
{
	const FontReader r(data);
	if (!r.Has(0, 12))
		return Fail(error, fmt::format("{} bytes are too short for a font", r.Size()));

	// A collection: the first font, which is the one the loader takes.
	uint64_t start = 0;
	if (r.U32(0) == Tag('t', 't', 'c', 'f'))
	{
		// The first font's offset sits at byte 12 of the collection header, hence 16 bytes.
		if (!r.Has(0, 16) || r.U32(8) == 0)
			return Fail(error, "the font collection lists no font");
		start = r.U32(12);
		if (!r.Has(start, 12))
			return Fail(error, "the first font of the collection lies outside the file");
	}
	const uint32_t version = r.U32(start);
	if (version != 0x00010000 && version != Tag('t', 'r', 'u', 'e') && version != Tag('O', 'T', 'T', 'O'))
		return Fail(error, fmt::format("it is not a TrueType or OpenType font (it starts with {:08X})", r.U32(0)));

	const uint32_t table_count = r.U16(start + 4);
	// Each directory entry takes 16 bytes; 10 tables in a font at offset 0 need the file to reach
	// byte 172.
	if (!r.Has(start + 12, uint64_t{16} * table_count))
		return Fail(error, fmt::format("its table directory of {} tables runs past the end of the file", table_count));

	std::optional<Table> cmap, head, hhea, hmtx, maxp, loca, glyf, cff;
	for (uint32_t i = 0; i < table_count; i++)
	{
		const uint64_t record = start + 12 + uint64_t{16} * i;
		const uint32_t tag = r.U32(record);
		// Table offsets count from the start of the file even inside a collection, so `start` is
		// not added.
		const Table table{r.U32(record + 8), r.U32(record + 12)};
		// Applies to every listed table, including those the switch below ignores.
		if (!r.Has(table.offset, table.length))
		{
			return Fail(error, fmt::format("its '{}' table (bytes {} to {}) lies outside the {}-byte file", TagName(tag),
								   table.offset, table.offset + table.length, r.Size()));
		}
		switch (tag)
		{
			case Tag('c', 'm', 'a', 'p'): cmap = table; break;
			case Tag('h', 'e', 'a', 'd'): head = table; break;
			case Tag('h', 'h', 'e', 'a'): hhea = table; break;
			case Tag('h', 'm', 't', 'x'): hmtx = table; break;
			case Tag('m', 'a', 'x', 'p'): maxp = table; break;
			case Tag('l', 'o', 'c', 'a'): loca = table; break;
			case Tag('g', 'l', 'y', 'f'): glyf = table; break;
			case Tag('C', 'F', 'F', ' '): cff = table; break;
			default: break;
		}
	}

	// The lengths cover the fields read later: 'hhea' up to byte 36, 'maxp' up to byte 6, and the
	// location format at byte 50 of 'head'. 'hmtx' has 0 because its real need depends on the
	// glyph count and is worked out below.
	const struct
	{
		const std::optional<Table>& table;
		const char* name;
		uint64_t min_length;
	} required[] = {{cmap, "cmap", 4}, {head, "head", 54}, {hhea, "hhea", 36}, {hmtx, "hmtx", 0}, {maxp, "maxp", 6}};
	for (const auto& req : required)
	{
		if (!req.table.has_value())
			return Fail(error, fmt::format("it has no '{}' table", req.name));
		if (req.table->length < req.min_length)
			return Fail(error, fmt::format("its '{}' table is too short", req.name));
	}
	if (!glyf.has_value() && !cff.has_value())
		return Fail(error, "it has neither a 'glyf' nor a 'CFF ' table");

	if (!CheckCharacterMap(r, *cmap, error))
		return false;

	const uint64_t glyph_count = r.U16(maxp->offset + 4);
	const uint64_t metric_count = r.U16(hhea->offset + 34);
	if (metric_count == 0)
		return Fail(error, "its 'hhea' table lists no horizontal metrics");
	// The first glyphs have 4 bytes each (advance and bearing), the rest a 2-byte bearing: 10
	// glyphs with 4 metrics need 16 + 12 = 28 bytes.
	const uint64_t metrics_length = metric_count * 4 + (glyph_count > metric_count ? (glyph_count - metric_count) * 2 : 0);
	if (metrics_length > hmtx->length)
		return Fail(error, fmt::format("its 'hmtx' table holds {} bytes, not the {} its glyphs need", hmtx->length, metrics_length));

	// A font with just a 'CFF ' table has no glyph locations to check.
	if (glyf.has_value())
	{
		if (!loca.has_value())
			return Fail(error, "it has no 'loca' table");
		const uint16_t loca_format = r.U16(head->offset + 50);
		if (loca_format > 1)
			return Fail(error, fmt::format("its 'head' table gives the unknown glyph location format {}", loca_format));
		const uint64_t entry = loca_format ? 4 : 2;
		// One entry more than there are glyphs, the last marking the end of the final glyph: 100
		// glyphs need 202 or 404 bytes.
		if ((glyph_count + 1) * entry > loca->length)
			return Fail(error, fmt::format("its 'loca' table is too short for {} glyphs", glyph_count));
		uint64_t previous = 0;
		// Entry g ends glyph g - 1, which is why the messages name that one. The short format
		// stores half the offset, so 50 means byte 100.
		for (uint64_t g = 0; g <= glyph_count; g++)
		{
			const uint64_t at = loca->offset + g * entry;
			const uint64_t location = loca_format ? r.U32(at) : uint64_t{r.U16(at)} * 2;
			if (location > glyf->length || location < previous)
				return Fail(error, fmt::format("glyph {} lies outside the 'glyf' table", g > 0 ? g - 1 : 0));
			// Equal locations mean a glyph with no outline, such as a space, and pass. Otherwise
			// the 10-byte header must fit: 100 followed by 106 is refused.
			if (g > 0 && location != previous && location - previous < 10)
				return Fail(error, fmt::format("glyph {} is too short for a glyph header", g - 1));
			previous = location;
		}
	}
	return true;
}
