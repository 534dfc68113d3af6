// gsrunner: plays GS dumps (and the live GS stream) through the emulated GS.

#include "runner/RunnerMain.h"

#if defined(__SANITIZE_ADDRESS__)
// The system libraries behind the window keep a few allocations until exit by design.
extern "C" const char* __lsan_default_suppressions()
{
	return "leak:libdbus-1.so\n"
		   "leak:libX11.so\n"
		   "leak:libSDL2-2.0.so\n";
}
#endif

int main(int argc, char* argv[])
{
	return RunnerMain(argc, argv);
}
