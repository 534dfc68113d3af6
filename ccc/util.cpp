/*
 * Backs the library's error handling and its string and path helpers. Errors are built by
 * format_error and handed to report_error or report_warning, which share one file-wide callback
 * and print to stderr while it is null. Path merging picks a separator style and an absolute or
 * joined text, then leaves all clean-up to normalise_path, which works on the text alone.
 */
#include "ccc/util.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#define CCC_UNIT "ccc/util"

namespace ccc {

static CustomErrorCallback s_custom_error_callback = nullptr;

Error format_error(const char* source_file, s32 source_line, const char* format, ...)
{
	char message[4096];
	va_list args;
	va_start(args, format);
	const int written = vsnprintf(message, sizeof(message), format, args);
	va_end(args);
	if (written < 0)
		snprintf(message, sizeof(message), "%s", "Failed to generate error message.");

	Error error;
	error.message = message;
	// Only the pointer is stored, so the name must outlive the Error; string literals such as
	// CCC_UNIT do.
	error.source_file = source_file;
	error.source_line = source_line;
	return error;
}

void report_error(const Error& error)
{
	if (s_custom_error_callback) {
		s_custom_error_callback(error, ERROR_LEVEL_ERROR);
		return;
	}
	fprintf(stderr, "[%s:%d] error: %s\n", error.source_file, error.source_line, error.message.c_str());
}

void report_warning(const Error& warning)
{
	if (s_custom_error_callback) {
		s_custom_error_callback(warning, ERROR_LEVEL_WARNING);
		return;
	}
	fprintf(stderr, "[%s:%d] warning: %s\n", warning.source_file, warning.source_line, warning.message.c_str());
}

void set_custom_error_callback(CustomErrorCallback callback)
{
	s_custom_error_callback = callback;
}

void assertion_failed(const char* source_file, s32 source_line, const char* condition)
{
	// The text goes through "%s" because a condition such as `x % 2 == 0` would otherwise be read
	// as a format.
	report_error(format_error(source_file, source_line, "%s", condition));
	abort();
}

// The view points into bytes and lives only as long as they do. For {'a', 'b', 0}, offset 0 gives
// "ab", offset 2 a present but empty string, and offset 3 nullopt.
std::optional<std::string_view> get_string(std::span<const u8> bytes, u64 offset)
{
	if (offset >= bytes.size())
		return std::nullopt;
	for (u64 i = offset; i < bytes.size(); i++) {
		if (bytes[i] == 0)
			return std::string_view(reinterpret_cast<const char*>(bytes.data() + offset), i - offset);
	}
	return std::nullopt;
}

static bool is_separator(char c)
{
	return c == '/' || c == '\\';
}

// The first separator decides, so "a/b\c" counts as slash style, as does text without one.
static bool uses_backslashes(const std::string& text)
{
	for (char c : text) {
		if (is_separator(c))
			return c == '\\';
	}
	return false;
}

std::string merge_paths(const std::string& base, const std::string& path)
{
	const bool use_backslashes = !base.empty() ? uses_backslashes(base) : uses_backslashes(path);

	const bool is_absolute = !path.empty() &&
		(is_separator(path[0]) || (path.size() >= 3 && path[1] == ':' && is_separator(path[2])));
	if (is_absolute || base.empty())
		return normalise_path(path.c_str(), use_backslashes);

	// The added slash may double one in base or differ from its style; normalise_path evens out
	// both.
	std::string joined = base + "/" + path;
	return normalise_path(joined.c_str(), use_backslashes);
}

std::string normalise_path(const char* input, bool use_backslashes_as_path_separators)
{
	bool is_rooted = false;
	char drive_letter = 0;
	std::vector<std::string> parts;

	if (is_separator(input[0])) {
		is_rooted = true;
	} else if (((input[0] >= 'A' && input[0] <= 'Z') || (input[0] >= 'a' && input[0] <= 'z')) &&
			   input[1] == ':' && is_separator(input[2])) {
		is_rooted = true;
		drive_letter = static_cast<char>(input[0] >= 'a' ? input[0] - 'a' + 'A' : input[0]);
		input += 2;
	} else {
		parts.emplace_back();
	}

	// A rooted input starts at a separator here, so a part exists before parts.back() is first
	// used.
	for (const char* p = input; *p != '\0'; p++) {
		if (is_separator(*p)) {
			while (is_separator(p[1]))
				p++;
			parts.emplace_back();
		} else {
			parts.back() += *p;
		}
	}

	// "a/b/../c" drops "b" with the ".." and gives "a/c"; a ".." with nothing before it to cancel
	// stays, as in "../x".
	for (size_t i = 0; i < parts.size();) {
		if (parts[i] == ".") {
			parts.erase(parts.begin() + i);
		} else if (parts[i] == ".." && i > 0 && parts[i - 1] != "..") {
			parts.erase(parts.begin() + (i - 1), parts.begin() + (i + 1));
			i--;
		} else {
			i++;
		}
	}

	const char separator = use_backslashes_as_path_separators ? '\\' : '/';
	std::string output;
	if (is_rooted) {
		if (drive_letter != 0) {
			output += drive_letter;
			output += ':';
		}
		output += separator;
	}
	for (size_t i = 0; i < parts.size(); i++) {
		output += parts[i];
		if (i != parts.size() - 1)
			output += separator;
	}
	return output;
}

} // namespace ccc

#undef CCC_UNIT
