// The host program's hooks for gs_hw_tests: the hardware renderer draws on the Vulkan device in
// these tests, so the Vulkan tests' host is used as it stands.
#include "tests/core/GS/Renderers/Vulkan/VKTestHost.cpp"
