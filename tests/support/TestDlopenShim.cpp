// Preloaded (LD_PRELOAD) into a test's child process (TestHiddenLibraries.h): dlopen of a file
// named in GSR_TEST_DLOPEN_MAP ("name=other;name2=other2") opens the other file instead, so that
// the child sees a system library as missing (a name that no file has) or as another library. The
// map is read at each call; without it every dlopen goes through unchanged.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace
{
	// The file the map gives for `filename`, or empty when it names none.
	std::string MappedName(const char* filename)
	{
		const char* map = std::getenv("GSR_TEST_DLOPEN_MAP");
		if (!filename || !map)
			return {};
		std::string_view rest(map);
		while (!rest.empty())
		{
			const size_t end = rest.find(';');
			const std::string_view entry = rest.substr(0, end);
			rest = (end == std::string_view::npos) ? std::string_view() : rest.substr(end + 1);
			const size_t equals = entry.find('=');
			if (equals != std::string_view::npos && entry.substr(0, equals) == filename)
				return std::string(entry.substr(equals + 1));
		}
		return {};
	}
} // namespace

extern "C" void* dlopen(const char* filename, int flags)
{
	using DlopenFunction = void* (*)(const char*, int);
	static const DlopenFunction real = reinterpret_cast<DlopenFunction>(dlsym(RTLD_NEXT, "dlopen"));
	const std::string mapped = MappedName(filename);
	return real(mapped.empty() ? filename : mapped.c_str(), flags);
}
