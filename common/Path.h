// Path: work on UTF-8 path strings only (joining, splitting, extensions, safe file names, file URLs).
// The native separator is "/"; "\" is accepted as a separator on input as well.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Path
{
	// True for a path that starts at the root ("/" or "\").
	bool IsAbsolute(std::string_view path);

	// Appends the path to dest with every run of separators turned into one "/" (also across the join).
	void AppendNormalized(std::string& dest, std::string_view path);

	// Separators normalised, trailing separators removed (the root "/" is kept).
	std::string ToNativePath(std::string_view path);

	// base + "/" + name, separators normalised, no trailing separator (an empty base gives "/" + name).
	std::string Combine(std::string_view base, std::string_view name);

	// The non-empty pieces between separators; the root does not count as a component.
	std::vector<std::string_view> SplitComponents(std::string_view path);
	std::vector<std::string_view> SplitNativePath(std::string_view path);

	// Components joined with "/".
	std::string JoinNativeComponents(const std::vector<std::string_view>& components);

	// Lexical clean-up of "." and ".." (no disk access). An absolute path stays absolute.
	std::string Canonicalize(std::string_view path);

	// The path relative to base when both are absolute; otherwise the path itself.
	std::string MakeRelative(std::string_view path, std::string_view base);

	// Extension of the file name (after its last "."); empty when the file name has no ".".
	std::string_view GetExtension(std::string_view path);
	// The path with the file name's extension replaced; a file name without "." is returned unchanged.
	std::string ReplaceExtension(std::string_view path, std::string_view new_extension);

	// Everything before the last separator ("/" for a file in the root); empty when there is no separator.
	std::string_view GetDirectory(std::string_view path);
	// Everything after the last separator; the whole path when there is none.
	std::string_view GetFileName(std::string_view path);
	// The file name up to its last "."; the whole file name when it has no ".".
	std::string_view GetFileTitle(std::string_view path);
	// The path up to and including its last separator, then new_filename.
	std::string ReplaceFileName(std::string_view path, std::string_view new_filename);
	// The directory is inserted between the path's directory part and its file name.
	std::string InsertDirectory(std::string_view path, std::string_view new_directory);

	// Characters that are not allowed in file names become "_" (separators only when asked).
	std::string MakeSafeFileName(std::string_view str, bool replace_separators = true);
	void MakeSafeFileNameInPlace(std::string* str, bool replace_separators = true);
	void MakeSafeFileNameInPlace(std::string& str, bool replace_separators = true);

	// Which characters URLEncode keeps as they are, and how it writes the others.
	enum class URLEncoding
	{
		// Letters, digits and "-_.!~*'()"; the rest as "%" and two lower-case hexadecimal digits.
		Text,
		// Only the unreserved letters, digits and "-._~"; the rest as "%" and two upper-case digits: a
		// name that stays one segment of a URL's path.
		PathSegment,
	};
	std::string URLEncode(std::string_view str, URLEncoding encoding = URLEncoding::Text);
	std::string URLDecode(std::string_view str);

	// "file:///" followed by the URL-encoded components of the path; empty for an empty path.
	std::string CreateFileURL(std::string_view path);

	// The path made absolute with every symbolic link in its existing part resolved. A link that
	// cannot be resolved (its target missing, or a loop of links) is kept as it stands and ends the
	// resolution; unresolved_link, when given, then becomes true (false otherwise).
	std::string RealPath(std::string_view path, bool* unresolved_link = nullptr);
} // namespace Path
