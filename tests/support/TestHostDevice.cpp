// Linked into the test programs that make GPU devices themselves (not through the back-end factory):
// those devices reach the program's host callbacks and folders through the default device host, as
// the factory's devices do in the program.
#include "tests/support/TestDeviceHost.h"

namespace
{
	const bool s_device_host_installed = TestDeviceHost::InstallAsDefault();
} // namespace
