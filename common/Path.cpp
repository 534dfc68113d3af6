/*
 * Works on paths as text, mostly by scanning for separators and returning either a view into the
 * argument or a newly built string. Splitting into non-empty components and joining them with "/"
 * is the base of the clean-up, relative-path and URL functions, while AppendNormalized is the base
 * of those that glue text together. Returned views and components point into the caller's text and
 * live only as long as it does. CreateFileURL and RealPath also reach outside the text: both ask
 * for the working directory when the path is relative, and RealPath looks at links on disk.
 */
#include "common/Path.h"
#include "common/FileSystem.h"
#include "common/StringUtil.h"

#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <sys/stat.h>

namespace
{
	constexpr bool IsSeparator(char c)
	{
		return (c == '/' || c == '\\');
	}

	std::string_view::size_type FindLastSeparator(std::string_view path)
	{
		return path.find_last_of("/\\");
	}

	// One code point from the front of str; malformed input gives U+FFFD and consumes one byte.
	char32_t DecodeCodePoint(std::string_view str, size_t* pos)
	{
		// The lead byte gives the length of the sequence and its first payload bits; each
		// continuation byte adds six more. The bytes E2 82 AC start with length 3 and payload 2,
		// and end as 0x20AC. The caller must pass a *pos below str.size().
		const unsigned char lead = static_cast<unsigned char>(str[*pos]);
		size_t length;
		char32_t cp;
		if (lead < 0x80)
		{
			(*pos)++;
			return lead;
		}
		else if ((lead & 0xE0) == 0xC0)
		{
			length = 2;
			cp = lead & 0x1F;
		}
		else if ((lead & 0xF0) == 0xE0)
		{
			length = 3;
			cp = lead & 0x0F;
		}
		else if ((lead & 0xF8) == 0xF0)
		{
			length = 4;
			cp = lead & 0x07;
		}
		else
		{
			(*pos)++;
			return 0xFFFD;
		}

		// Compared with the bytes that are left, so a sequence cut off by the end of the text is
		// not read past it.
		if (str.size() - *pos < length)
		{
			(*pos)++;
			return 0xFFFD;
		}

		for (size_t i = 1; i < length; i++)
		{
			const unsigned char c = static_cast<unsigned char>(str[*pos + i]);
			// Only the lead byte is consumed, so the byte that broke the sequence is decoded
			// afresh: E2 followed by "A" gives U+FFFD and then "A".
			if ((c & 0xC0) != 0x80)
			{
				(*pos)++;
				return 0xFFFD;
			}
			cp = (cp << 6) | (c & 0x3F);
		}

		*pos += length;
		// The four-byte form has 21 payload bits and can reach 0x1FFFFF, beyond the last code
		// point. Such a value is replaced too, here with the whole sequence consumed.
		return (cp <= 0x10FFFF) ? cp : 0xFFFD;
	}

	bool IsUnsafeFileNameChar(char32_t cp, bool replace_separators)
	{
		if (cp < 32)
			return true;

		switch (cp)
		{
			case '"':
			case '*':
			case ':':
			case '<':
			case '>':
			case '?':
			case '|':
				return true;
			case '/':
			case '\\':
				return replace_separators;
			default:
				return false;
		}
	}

	int HexDigitValue(char c)
	{
		if (c >= '0' && c <= '9')
			return c - '0';
		if (c >= 'a' && c <= 'f')
			return c - 'a' + 10;
		if (c >= 'A' && c <= 'F')
			return c - 'A' + 10;
		return 0;
	}

	// The root is not a component, so it is put back here: an absolute path with no components
	// gives "/", a relative one gives an empty string.
	std::string JoinComponents(bool absolute, const std::vector<std::string_view>& components)
	{
		std::string ret;
		if (absolute)
			ret.push_back('/');
		ret.append(Path::JoinNativeComponents(components));
		return ret;
	}
} // namespace

bool Path::IsAbsolute(std::string_view path)
{
	return (!path.empty() && IsSeparator(path.front()));
}

void Path::AppendNormalized(std::string& dest, std::string_view path)
{
	// path must not be a view into dest, because reserve can move the storage of dest while path
	// is still being read.
	dest.reserve(dest.size() + path.size());
	for (const char c : path)
	{
		if (IsSeparator(c))
		{
			if (dest.empty() || dest.back() != '/')
				dest.push_back('/');
		}
		else
		{
			dest.push_back(c);
		}
	}
}

std::string Path::ToNativePath(std::string_view path)
{
	std::string ret;
	AppendNormalized(ret, path);
	while (ret.size() > 1 && ret.back() == '/')
		ret.pop_back();
	return ret;
}

std::string Path::Combine(std::string_view base, std::string_view name)
{
	std::string ret;
	AppendNormalized(ret, base);
	// All trailing separators of base go, even a lone root, before exactly one is put back;
	// otherwise "/" and "x" would give "//x".
	while (!ret.empty() && ret.back() == '/')
		ret.pop_back();
	ret.push_back('/');
	AppendNormalized(ret, name);
	while (ret.size() > 1 && ret.back() == '/')
		ret.pop_back();
	return ret;
}

std::vector<std::string_view> Path::SplitComponents(std::string_view path)
{
	std::vector<std::string_view> parts;
	size_t start = 0;
	// The index runs one past the last character, so the end of the path closes the last component
	// as a separator would. In "/a//b" the empty pieces have i equal to start and are dropped,
	// leaving "a" and "b".
	for (size_t i = 0; i <= path.size(); i++)
	{
		if (i == path.size() || IsSeparator(path[i]))
		{
			if (i > start)
				parts.push_back(path.substr(start, i - start));
			start = i + 1;
		}
	}
	return parts;
}

std::vector<std::string_view> Path::SplitNativePath(std::string_view path)
{
	return SplitComponents(path);
}

std::string Path::JoinNativeComponents(const std::vector<std::string_view>& components)
{
	std::string ret;
	for (size_t i = 0; i < components.size(); i++)
	{
		if (i > 0)
			ret.push_back('/');
		ret.append(components[i]);
	}
	return ret;
}

std::string Path::Canonicalize(std::string_view path)
{
	const bool absolute = IsAbsolute(path);
	const std::vector<std::string_view> components = SplitComponents(path);

	// Used as a stack: a name is pushed and a later ".." pops it. "a/./b/../c" gives "a/c" and
	// "../a/../.." gives "../..". A relative path that cancels out, such as "a/..", gives an empty
	// string.
	std::vector<std::string_view> kept;
	kept.reserve(components.size());
	for (const std::string_view component : components)
	{
		if (component == ".")
		{
			if (components.size() == 1)
				kept.push_back(component);
		}
		else if (component == "..")
		{
			// Leading ".." of a relative path are kept (each one is a further level up); the root has no parent.
			if (!kept.empty() && kept.back() != "..")
				kept.pop_back();
			else if (!absolute)
				kept.push_back(component);
		}
		else
		{
			kept.push_back(component);
		}
	}

	return JoinComponents(absolute, kept);
}

// Drops the components both paths share, then adds one ".." for each one left in base: "/a/b/c"
// against "/a/d" gives "../b/c". Whole components are compared byte by byte, so "/ab" does not
// count as lying under "/a", and "." and ".." are treated as plain names. Equal paths give an
// empty string.
std::string Path::MakeRelative(std::string_view path, std::string_view base)
{
	const std::vector<std::string_view> path_components = SplitComponents(path);
	if (!IsAbsolute(path) || !IsAbsolute(base))
		return JoinComponents(IsAbsolute(path), path_components);

	const std::vector<std::string_view> base_components = SplitComponents(base);
	size_t common = 0;
	while (common < path_components.size() && common < base_components.size() &&
		   path_components[common] == base_components[common])
	{
		common++;
	}

	std::vector<std::string_view> result;
	for (size_t i = common; i < base_components.size(); i++)
		result.emplace_back("..");
	for (size_t i = common; i < path_components.size(); i++)
		result.push_back(path_components[i]);

	return JoinNativeComponents(result);
}

// The dot is looked for in the file name only, so "/a.b/c" has no extension. A leading dot counts
// as well: ".profile" gives "profile".
std::string_view Path::GetExtension(std::string_view path)
{
	const std::string_view filename = GetFileName(path);
	const std::string_view::size_type pos = filename.rfind('.');
	if (pos == std::string_view::npos)
		return {};
	return filename.substr(pos + 1);
}

std::string Path::ReplaceExtension(std::string_view path, std::string_view new_extension)
{
	const std::string_view filename = GetFileName(path);
	const std::string_view::size_type pos = filename.rfind('.');
	if (pos == std::string_view::npos)
		return std::string(path);

	// The file name is the tail of path, so the difference in length is where it starts. The dot
	// itself is kept, and new_extension is therefore passed without one: "/d/a.tar.gz" with "zip"
	// gives "/d/a.tar.zip".
	const size_t filename_start = path.size() - filename.size();
	std::string ret(path.substr(0, filename_start + pos + 1));
	ret.append(new_extension);
	return ret;
}

std::string_view Path::GetDirectory(std::string_view path)
{
	const std::string_view::size_type pos = FindLastSeparator(path);
	if (pos == std::string_view::npos)
		return {};

	// A file in the root: its directory is the root itself.
	if (pos == 0)
		return path.substr(0, 1);

	return path.substr(0, pos);
}

std::string_view Path::GetFileName(std::string_view path)
{
	const std::string_view::size_type pos = FindLastSeparator(path);
	if (pos == std::string_view::npos)
		return path;
	return path.substr(pos + 1);
}

std::string_view Path::GetFileTitle(std::string_view path)
{
	const std::string_view filename = GetFileName(path);
	const std::string_view::size_type pos = filename.rfind('.');
	if (pos == std::string_view::npos)
		return filename;
	return filename.substr(0, pos);
}

std::string Path::ReplaceFileName(std::string_view path, std::string_view new_filename)
{
	const std::string_view::size_type pos = FindLastSeparator(path);
	if (pos == std::string_view::npos)
		return std::string(new_filename);

	std::string ret(path.substr(0, pos + 1));
	ret.append(new_filename);
	return ret;
}

std::string Path::InsertDirectory(std::string_view path, std::string_view new_directory)
{
	std::string ret;
	if (new_directory.empty())
	{
		AppendNormalized(ret, path);
		return ret;
	}

	const std::string_view::size_type pos = FindLastSeparator(path);
	std::string_view filename = path;
	if (pos != std::string_view::npos)
	{
		// The separator stays on the directory part, so a leading one in new_directory merges with
		// it. "/a/b.txt" with "c/d" gives "/a/c/d/b.txt".
		AppendNormalized(ret, path.substr(0, pos + 1));
		filename = path.substr(pos + 1);
	}

	AppendNormalized(ret, new_directory);
	if (!filename.empty())
	{
		if (ret.empty() || ret.back() != '/')
			ret.push_back('/');
		ret.append(filename);
	}

	return ret;
}

std::string Path::MakeSafeFileName(std::string_view str, bool replace_separators)
{
	std::string ret;
	ret.reserve(str.size());

	size_t pos = 0;
	while (pos < str.size())
	{
		const char32_t cp = DecodeCodePoint(str, &pos);
		StringUtil::EncodeAndAppendUTF8(ret, IsUnsafeFileNameChar(cp, replace_separators) ? U'_' : cp);
	}

	// A trailing full stop is dropped by some file systems, and "." or ".." would name a directory.
	if (!ret.empty() && ret.back() == '.')
		ret.back() = '_';

	return ret;
}

// A null str is ignored. The new name is built completely before it is assigned, so reading from
// the same string it replaces does no harm.
void Path::MakeSafeFileNameInPlace(std::string* str, bool replace_separators)
{
	if (str)
		*str = MakeSafeFileName(*str, replace_separators);
}

void Path::MakeSafeFileNameInPlace(std::string& str, bool replace_separators)
{
	str = MakeSafeFileName(str, replace_separators);
}

std::string Path::URLEncode(std::string_view str, URLEncoding encoding)
{
	const bool segment = (encoding == URLEncoding::PathSegment);
	const char* const hex = segment ? "0123456789ABCDEF" : "0123456789abcdef";
	const std::string_view kept = segment ? std::string_view("-._~") : std::string_view("-_.!~*'()");

	std::string ret;
	ret.reserve(str.size());
	for (const char ch : str)
	{
		// The shifts below index the digit table, and a plain char may be negative for bytes from
		// 0x80 up. Encoding goes byte by byte: U+00E9, stored as C3 A9, becomes "%c3%a9" as Text
		// and "%C3%A9" as PathSegment.
		const unsigned char c = static_cast<unsigned char>(ch);
		if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
			kept.find(ch) != std::string_view::npos)
		{
			ret.push_back(ch);
		}
		else
		{
			ret.push_back('%');
			ret.push_back(hex[c >> 4]);
			ret.push_back(hex[c & 0xF]);
		}
	}
	return ret;
}

std::string Path::URLDecode(std::string_view str)
{
	std::string ret;
	ret.reserve(str.size());
	for (size_t i = 0; i < str.size(); i++)
	{
		const char c = str[i];
		if (c == '%')
		{
			// An escape needs the "%" and two more characters. A shorter one ends the decoding:
			// "ab%4" gives "ab".
			if (str.size() - i < 3)
				break;

			ret.push_back(static_cast<char>((HexDigitValue(str[i + 1]) << 4) | HexDigitValue(str[i + 2])));
			i += 2;
		}
		else
		{
			ret.push_back(c);
		}
	}
	return ret;
}

std::string Path::CreateFileURL(std::string_view path)
{
	if (path.empty())
		return {};

	// Declared outside the block because path, and later the components, are views into it.
	std::string absolute;
	if (!IsAbsolute(path))
	{
		absolute = Combine(FileSystem::GetWorkingDirectory(), path);
		path = absolute;
	}

	std::string ret("file://");
	const std::vector<std::string_view> components = SplitComponents(path);
	if (components.empty())
		ret.push_back('/');

	for (const std::string_view component : components)
	{
		ret.push_back('/');
		ret.append(URLEncode(component));
	}

	return ret;
}

std::string Path::RealPath(std::string_view path, bool* unresolved_link)
{
	if (unresolved_link)
		*unresolved_link = false;

	std::string combined;
	if (!IsAbsolute(path))
	{
		combined = Combine(FileSystem::GetWorkingDirectory(), path);
		path = combined;
	}

	// Built without a trailing separator, so the root is the empty string until the end.
	std::string ret;
	// True while all of ret exists on disk with its links resolved. Once false, the remaining
	// components are handled as text only, and ".." just removes the last one.
	bool test = true;
	for (const std::string_view component : SplitComponents(path))
	{
		if (component == ".")
			continue;

		if (component == "..")
		{
			// While testing, everything so far is resolved, so this is the real parent.
			const std::string::size_type pos = ret.rfind('/');
			// At the root ret is empty and holds no separator, so ".." leaves it there.
			ret.erase((pos == std::string::npos) ? 0 : pos);
			continue;
		}

		ret.push_back('/');
		ret.append(component);
		if (!test)
			continue;

		struct stat st;
		if (lstat(ret.c_str(), &st) != 0)
		{
			// Nothing further exists on disk, so nothing further can be a link.
			test = false;
			continue;
		}

		if (S_ISLNK(st.st_mode))
		{
			// With a null buffer realpath returns memory from malloc, which must go back through
			// free. It follows the whole chain of links, so ret is free of links again afterwards.
			std::unique_ptr<char, decltype(&std::free)> resolved(realpath(ret.c_str(), nullptr), &std::free);
			if (!resolved)
			{
				if (unresolved_link)
					*unresolved_link = true;
				test = false;
				continue;
			}

			ret = resolved.get();
			// A link to the root would leave "/" here, and the next component would then start
			// with "//".
			if (ret == "/")
				ret.clear();
		}
	}

	if (ret.empty())
		ret.push_back('/');

	return ret;
}
