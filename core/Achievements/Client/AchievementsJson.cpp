/*
 * Reads the service's JSON answers into a tree of values and picks typed members out of it. The
 * nested parser walks the text once by recursive descent, moving one shared position forward, and
 * stops at the first error. Numbers stay as text in the tree, so range and integer checks happen
 * only when a getter asks for a type. The answer reader at the end builds on both: it parses a
 * body, then takes the success flag and error text from the root object.
 */
#include "core/Achievements/Client/AchievementsJson.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

class AchievementsJsonValue::Parser
{
public:
	explicit Parser(std::string_view text)
		: m_text(text)
	{
	}

	// Accepts exactly one value with optional white space around it. `error` is written only on
	// failure, with the offset where parsing stopped: empty text gives "value expected at offset
	// 0".
	bool ParseDocument(AchievementsJsonValue* out, std::string* error)
	{
		SkipSpace();
		if (!ParseValue(out, 0))
		{
			*error = fmt::format("{} at offset {}", m_error, m_pos);
			return false;
		}
		SkipSpace();
		if (m_pos != m_text.size())
		{
			*error = fmt::format("text after the value at offset {}", m_pos);
			return false;
		}
		return true;
	}

private:
	// Returns false so that callers can fail in one statement. Only the pointer is kept, so `why`
	// must outlive the parser; string literals do.
	bool Fail(const char* why)
	{
		m_error = why;
		return false;
	}

	bool AtEnd() const { return m_pos >= m_text.size(); }
	// The NUL at the end matches no token, so callers can compare without testing for the end
	// first.
	char Peek() const { return AtEnd() ? '\0' : m_text[m_pos]; }

	void SkipSpace()
	{
		while (!AtEnd() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\n' || m_text[m_pos] == '\r'))
			m_pos++;
	}

	bool Literal(std::string_view word)
	{
		if (m_text.substr(m_pos, word.size()) != word)
			return Fail("unknown word");
		m_pos += word.size();
		return true;
	}

	bool ParseValue(AchievementsJsonValue* out, unsigned depth)
	{
		// Counts containers as well as scalars, over the whole document, which bounds the size of
		// the tree. Member names are not counted.
		if (++m_values > MAX_VALUES)
			return Fail("too many values");
		switch (Peek())
		{
			case '{':
				return ParseObject(out, depth + 1);
			case '[':
				return ParseArray(out, depth + 1);
			case '"':
				out->m_type = Type::String;
				return ParseString(&out->m_text);
			case 't':
				out->m_type = Type::Bool;
				out->m_bool = true;
				return Literal("true");
			case 'f':
				out->m_type = Type::Bool;
				out->m_bool = false;
				return Literal("false");
			case 'n':
				out->m_type = Type::Null;
				return Literal("null");
			// Anything that starts no other value lands here, the end of the text included, and
			// ParseNumber then reports "value expected".
			default:
				out->m_type = Type::Number;
				return ParseNumber(&out->m_text);
		}
	}

	bool ParseObject(AchievementsJsonValue* out, unsigned depth)
	{
		// Each nested container adds one level, and ParseValue and this method call each other, so
		// the limit also bounds the stack used.
		if (depth > MAX_DEPTH)
			return Fail("nested too deeply");
		out->m_type = Type::Object;
		m_pos++; // {
		SkipSpace();
		if (Peek() == '}')
		{
			m_pos++;
			return true;
		}
		for (;;)
		{
			SkipSpace();
			if (Peek() != '"')
				return Fail("member name expected");
			std::string name;
			if (!ParseString(&name))
				return false;
			SkipSpace();
			if (Peek() != ':')
				return Fail("':' expected");
			m_pos++;
			SkipSpace();
			// Name and value are added together, so m_names[i] always belongs to m_items[i]; Find
			// depends on this. A repeated name is stored again.
			out->m_names.push_back(std::move(name));
			out->m_items.emplace_back();
			if (!ParseValue(&out->m_items.back(), depth))
				return false;
			SkipSpace();
			const char c = Peek();
			if (c != ',' && c != '}')
				return Fail("',' or '}' expected");
			m_pos++;
			if (c == '}')
				return true;
		}
	}

	bool ParseArray(AchievementsJsonValue* out, unsigned depth)
	{
		if (depth > MAX_DEPTH)
			return Fail("nested too deeply");
		out->m_type = Type::Array;
		m_pos++; // [
		SkipSpace();
		if (Peek() == ']')
		{
			m_pos++;
			return true;
		}
		for (;;)
		{
			// After a comma another value must follow: "[1,]" fails here with "value expected",
			// because only the check before the loop accepts an empty array.
			SkipSpace();
			out->m_items.emplace_back();
			if (!ParseValue(&out->m_items.back(), depth))
				return false;
			SkipSpace();
			const char c = Peek();
			if (c != ',' && c != ']')
				return Fail("',' or ']' expected");
			m_pos++;
			if (c == ']')
				return true;
		}
	}

	bool ParseNumber(std::string* out)
	{
		const size_t start = m_pos;
		if (Peek() == '-')
			m_pos++;
		const auto digits = [this]() {
			const size_t from = m_pos;
			while (!AtEnd() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9')
				m_pos++;
			return m_pos > from;
		};
		if (!digits())
			return Fail("value expected");
		if (Peek() == '.')
		{
			m_pos++;
			if (!digits())
				return Fail("digits expected");
		}
		if (Peek() == 'e' || Peek() == 'E')
		{
			m_pos++;
			if (Peek() == '+' || Peek() == '-')
				m_pos++;
			if (!digits())
				return Fail("digits expected");
		}
		// The text is kept as written, so no precision is lost before a getter picks the type.
		out->assign(m_text.substr(start, m_pos - start));
		return true;
	}

	bool Hex4(uint32_t* value)
	{
		// m_pos never passes the end of the text, so the subtraction cannot wrap.
		if (m_text.size() - m_pos < 4)
			return Fail("short \\u escape");
		uint32_t v = 0;
		for (int i = 0; i < 4; i++)
		{
			const char c = m_text[m_pos++];
			v <<= 4;
			if (c >= '0' && c <= '9')
				v |= static_cast<uint32_t>(c - '0');
			else if (c >= 'a' && c <= 'f')
				v |= static_cast<uint32_t>(c - 'a' + 10);
			else if (c >= 'A' && c <= 'F')
				v |= static_cast<uint32_t>(c - 'A' + 10);
			else
				return Fail("bad \\u escape");
		}
		*value = v;
		return true;
	}

	// Writes one code point as one to four bytes, the lead byte holding the top bits and each
	// later byte six more. U+20AC takes three: 0xE2, 0x82, 0xAC.
	static void AppendUtf8(std::string* out, uint32_t cp)
	{
		if (cp < 0x80)
		{
			out->push_back(static_cast<char>(cp));
		}
		else if (cp < 0x800)
		{
			out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
			out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
		}
		else if (cp < 0x10000)
		{
			out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
			out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
			out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
		}
		else
		{
			out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
			out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
			out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
			out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
		}
	}

	bool ParseString(std::string* out)
	{
		m_pos++; // "
		out->clear();
		for (;;)
		{
			if (AtEnd())
				return Fail("unterminated string");
			const char c = m_text[m_pos++];
			if (c == '"')
				return true;
			// Bytes outside escapes are copied as they are; neither control characters nor invalid
			// UTF-8 are refused.
			if (c != '\\')
			{
				out->push_back(c);
				continue;
			}
			if (AtEnd())
				return Fail("unterminated string");
			const char e = m_text[m_pos++];
			switch (e)
			{
				case '"': out->push_back('"'); break;
				case '\\': out->push_back('\\'); break;
				case '/': out->push_back('/'); break;
				case 'b': out->push_back('\b'); break;
				case 'f': out->push_back('\f'); break;
				case 'n': out->push_back('\n'); break;
				case 'r': out->push_back('\r'); break;
				case 't': out->push_back('\t'); break;
				case 'u':
				{
					uint32_t cp;
					if (!Hex4(&cp))
						return false;
					// A high surrogate followed by a low one is one character; a lone one is U+FFFD.
					if (cp >= 0xD800 && cp <= 0xDBFF && m_text.substr(m_pos, 2) == "\\u")
					{
						const size_t saved = m_pos;
						m_pos += 2;
						uint32_t low;
						if (!Hex4(&low))
							return false;
						// The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. If
						// the second escape is no low surrogate, the position goes back so that
						// the next round reads it as its own character.
						if (low >= 0xDC00 && low <= 0xDFFF)
							cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
						else
							m_pos = saved;
					}
					if (cp >= 0xD800 && cp <= 0xDFFF)
						cp = 0xFFFD;
					AppendUtf8(out, cp);
					break;
				}
				default:
					return Fail("bad escape");
			}
		}
	}

	std::string_view m_text;
	size_t m_pos = 0;
	size_t m_values = 0;
	const char* m_error = "";
};

// `out` is cleared first because the parser appends to it, and again on failure so that no
// half-built tree is left. Texts are copied into the tree, so `text` need not outlive the call.
bool AchievementsJsonValue::Parse(std::string_view text, AchievementsJsonValue* out, std::string* error)
{
	*out = AchievementsJsonValue();
	Parser parser(text);
	if (parser.ParseDocument(out, error))
		return true;
	*out = AchievementsJsonValue();
	return false;
}

const AchievementsJsonValue* AchievementsJsonValue::Find(std::string_view name) const
{
	if (m_type != Type::Object)
		return nullptr;
	// Linear search in document order: with a repeated name the first one wins. The pointer refers
	// into this value and lasts only while its items are unchanged.
	for (size_t i = 0; i < m_names.size(); i++)
	{
		if (m_names[i] == name)
			return &m_items[i];
	}
	return nullptr;
}

bool AchievementsJsonValue::GetString(std::string_view name, std::string* value) const
{
	const AchievementsJsonValue* member = Find(name);
	// A null member succeeds with an empty string, since the parser never gives a null any text. A
	// missing member or another type leaves `value` as it was.
	if (!member || (member->m_type != Type::String && member->m_type != Type::Null))
		return false;
	*value = member->m_text;
	return true;
}

namespace
{
	// An integer number's text, read whole into `value`.
	template <typename T>
	bool ReadInteger(const std::string& text, T* value)
	{
		// Fractions and exponents are refused even when the number is whole, such as 1.0 or 1e3.
		if (text.find_first_of(".eE") != std::string::npos)
			return false;
		T v{};
		const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
		// Out-of-range numbers fail here instead of wrapping: 4294967296 does not fit a uint32_t,
		// and an unsigned type does not accept "-1". `value` is then untouched.
		if (ec != std::errc() || end != text.data() + text.size())
			return false;
		*value = v;
		return true;
	}
} // namespace

bool AchievementsJsonValue::AsUnsigned(uint32_t* value) const
{
	return m_type == Type::Number && ReadInteger(m_text, value);
}

bool AchievementsJsonValue::AsInt(int32_t* value) const
{
	return m_type == Type::Number && ReadInteger(m_text, value);
}

bool AchievementsJsonValue::GetUnsigned(std::string_view name, uint32_t* value) const
{
	const AchievementsJsonValue* member = Find(name);
	return member && member->AsUnsigned(value);
}

bool AchievementsJsonValue::GetInt(std::string_view name, int32_t* value) const
{
	const AchievementsJsonValue* member = Find(name);
	return member && member->AsInt(value);
}

bool AchievementsJsonValue::GetBool(std::string_view name, bool* value) const
{
	const AchievementsJsonValue* member = Find(name);
	if (!member)
		return false;
	if (member->m_type == Type::Bool)
	{
		*value = member->m_bool;
		return true;
	}
	// A number counts as true when its text has a digit other than 0: "1" and "0.5" are true, "0"
	// and "-0.0" false.
	if (member->m_type == Type::Number)
	{
		*value = member->m_text.find_first_not_of("-0.eE+") != std::string::npos;
		return true;
	}
	return false;
}

// The return value says only whether the body was a JSON object; whether the service accepted the
// request is in `succeeded`. The parser's reason in `why` is dropped.
bool AchievementsServiceAnswer::Read(std::string_view body)
{
	std::string why;
	if (!AchievementsJsonValue::Parse(body, &root, &why) || !root.IsObject())
	{
		root = AchievementsJsonValue();
		succeeded = false;
		error.clear();
		return false;
	}
	succeeded = true;
	// GetBool leaves its target alone when the member is missing or unusable, so an answer without
	// "Success" counts as a success.
	root.GetBool("Success", &succeeded);
	error.clear();
	root.GetString("Error", &error);
	// The text is shown as a C string: it ends at a NUL.
	error.erase(std::find(error.begin(), error.end(), '\0'), error.end());
	return true;
}
