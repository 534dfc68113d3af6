// Linked into the test programs that make GPU devices themselves (not through the back-end factory):
// GSDeviceHost::GetDefault is wrapped at the link (GNU ld --wrap, TestHostLibraries.cmake), so a
// device handed no host reaches the program's host callbacks and folders through the test host, as
// the factory's devices do in the program.
#include "tests/support/TestDeviceHost.h"

extern "C" GSDeviceHost& __wrap__ZN12GSDeviceHost10GetDefaultEv()
{
	static TestDeviceHost::CallbackDeviceHost s_host;
	return s_host;
}
