// Linked into the test programs whose GS opens a GPU device: the device reads the shader files
// staged beside the program.
#include "tests/TestResources.h"

namespace
{
	const bool s_resources_staged = TestResources::UseStagedFolder();
} // namespace
