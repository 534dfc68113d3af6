#include "common/YAML.h"

#include "common/Error.h"

#include <fmt/format.h>

#include <string>

namespace
{
	std::string FormatYAMLError(std::string_view file_name, std::string_view kind, const YAML::Exception& e)
	{
		std::string location;
		if (!e.mark.is_null())
			location = fmt::format("{}:{}:{}: (offset {}) ", file_name, e.mark.line + 1, e.mark.column + 1, e.mark.pos);
		else if (!file_name.empty())
			location = fmt::format("{}: ", file_name);
		return fmt::format("{}ERROR: [{}] {}", location, kind, e.msg);
	}
} // namespace

std::optional<YAML::Node> ParseYAMLFromString(std::string_view yaml, std::string_view file_name, Error* error,
	bool resolve_references)
{
	// Aliases are always resolved by the library (see the header).
	static_cast<void>(resolve_references);

	try
	{
		return YAML::Load(std::string(yaml));
	}
	catch (const YAML::ParserException& e)
	{
		Error::SetStringMove(error, FormatYAMLError(file_name, "parse", e));
	}
	catch (const YAML::Exception& e)
	{
		Error::SetStringMove(error, FormatYAMLError(file_name, "basic", e));
	}
	catch (const std::exception& e)
	{
		Error::SetStringMove(error, fmt::format("{}: ERROR: [basic] {}", file_name, e.what()));
	}
	return std::nullopt;
}
