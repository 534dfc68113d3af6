// gsrunner: plays GS dumps (and the live GS stream) through the emulated GS.

#include "runner/RunnerMain.h"

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>

// The system libraries behind the window keep a few allocations until exit by design.
extern "C" const char* __lsan_default_suppressions()
{
	return "leak:libdbus-1.so\n"
		   "leak:libX11.so\n"
		   "leak:libSDL2-2.0.so\n";
}

namespace
{
	// The Vulkan loader and the software driver keep a few allocations per instance after it is
	// destroyed, reachable from their own data only. Keeping both mapped until exit (the loader
	// would unload them) lets the leak checker see that they are still referenced.
	const bool s_vulkan_libraries_pinned = [] {
		dlopen("libvulkan.so.1", RTLD_NOW | RTLD_NODELETE);
		dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
		return true;
	}();
} // namespace
#endif

int main(int argc, char* argv[])
{
	return RunnerMain(argc, argv);
}
