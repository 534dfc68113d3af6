// Names of the live ring's shared objects.

#include "core/LiveRing.h"

#include <algorithm>

std::string LiveRingNames::Make(std::string_view base, std::string_view suffix)
{
	std::string name(base);
	if (!suffix.empty())
	{
		name += '_';
		name += suffix;
	}
	return name;
}

bool LiveRingNames::IsValidSuffix(std::string_view suffix)
{
	return std::all_of(suffix.begin(), suffix.end(), [](char ch) {
		return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
	});
}
