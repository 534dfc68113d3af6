/*
 * Checks how the Vulkan loader opens a library, fills the global vk function pointers and clears
 * them again, and how its helpers name results, report errors and link pNext chains. The library
 * tests open real file names: absent paths, the C maths library and the installed loader. The
 * instance and device tests open no library; they put a fake lookup in the global pointer and
 * choose the name it refuses through s_missing_proc. Pointers and name outlive a test, so the
 * fixture unloads after each one and the tests reset the name themselves.
 */
#include "core/GS/Renderers/Vulkan/VKLoader.h"

#include "common/Error.h"
#include "tests/TestLogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
	// Every test leaves the loader unloaded with all pointers cleared.
	class VKLoaderTest : public ::testing::Test
	{
	protected:
		// Needed even where no library was opened: a fake lookup left in a global pointer would
		// still be there for the next test, and some tests expect null pointers.
		void TearDown() override { Vulkan::UnloadVulkanLibrary(); }
	};

	// Read by both fake lookups; null makes every name resolve. TearDown does not reset it, so a
	// test that sets it must.
	const char* s_missing_proc = nullptr;

	// Only its non-null address matters; the tests compare the pointers and do not call through
	// them.
	void DummyProc() {}

	// Stand-ins for the loader's lookups: every name resolves except s_missing_proc.
	PFN_vkVoidFunction VKAPI_CALL FakeGetInstanceProcAddr(VkInstance, const char* name)
	{
		// The null check comes first because strcmp must not be given a null pointer.
		return (s_missing_proc && std::strcmp(name, s_missing_proc) == 0) ? nullptr : &DummyProc;
	}

	PFN_vkVoidFunction VKAPI_CALL FakeGetDeviceProcAddr(VkDevice, const char* name)
	{
		return (s_missing_proc && std::strcmp(name, s_missing_proc) == 0) ? nullptr : &DummyProc;
	}

	// The two leading members that extensible Vulkan structures share, which is all that linking a
	// chain needs.
	struct ChainItem
	{
		VkStructureType sType;
		void* pNext;
	};
} // namespace

TEST_F(VKLoaderTest, ResultNamesCoverTableAndUnknownCodes)
{
	const struct
	{
		// A plain int, so that codes without a name can be listed too: -12 sits right after the
		// named -11, and 6 right after the named 5.
		int code;
		const char* name;
	} cases[] = {
		{0, "VK_SUCCESS"},
		{5, "VK_INCOMPLETE"},
		{1000001003, "VK_SUBOPTIMAL_KHR"},
		{-1, "VK_ERROR_OUT_OF_HOST_MEMORY"},
		{-4, "VK_ERROR_DEVICE_LOST"},
		{-11, "VK_ERROR_FORMAT_NOT_SUPPORTED"},
		{-1000001004, "VK_ERROR_OUT_OF_DATE_KHR"},
		{-1000012000, "VK_ERROR_INVALID_SHADER_NV"},
		{-12, "UNKNOWN_VK_RESULT"},
		{-1000069000, "UNKNOWN_VK_RESULT"}, // a newer extension's code
		{6, "UNKNOWN_VK_RESULT"},
	};
	for (const auto& c : cases)
		EXPECT_STREQ(Vulkan::ResultName(static_cast<VkResult>(c.code)), c.name) << c.code;
}

TEST_F(VKLoaderTest, ReportResultWritesOneErrorLineInTheFixedFormat)
{
	TestLogCapture log;
	Vulkan::ReportResult("CreateDevice", VK_ERROR_INITIALIZATION_FAILED, "vkCreateDevice failed: ");
	Vulkan::ReportResult("Create", static_cast<VkResult>(-77), "vkThing %d failed: ", 2);
	// The double space is expected: the message ends in ": " and the report puts another space
	// before the bracket. An unnamed code such as -77 still shows its number.
	EXPECT_EQ(log.Text(), "(CreateDevice) vkCreateDevice failed:  (-3: VK_ERROR_INITIALIZATION_FAILED)\n"
						  "(Create) vkThing 2 failed:  (-77: UNKNOWN_VK_RESULT)\n");
}

TEST_F(VKLoaderTest, MissingLibraryFailsWithTheLastAttemptsError)
{
	Error error;
	EXPECT_FALSE(Vulkan::LoadVulkanLibraryFrom(
		{"/nonexistent/gsr-first/libvulkan.so.1", "/nonexistent/gsr-second/libvulkan.so"}, &error));
	EXPECT_FALSE(Vulkan::IsVulkanLibraryLoaded());
	EXPECT_EQ(vkCreateInstance, nullptr);
	// rfind from position 0 tests for a prefix; the rest of the text is the system's own reason
	// and is not compared.
	EXPECT_EQ(error.GetDescription().rfind("Loading /nonexistent/gsr-second/libvulkan.so failed: ", 0), 0u)
		<< error.GetDescription();
}

TEST_F(VKLoaderTest, LibraryWithoutVulkanNamesEveryMissingModuleFunction)
{
	// The C maths library opens everywhere and exports none of the module functions.
	TestLogCapture log(Console::LogLevel::Error);
	Error error;
	EXPECT_FALSE(Vulkan::LoadVulkanLibraryFrom({"libm.so.6"}, &error));
	EXPECT_FALSE(Vulkan::IsVulkanLibraryLoaded());
	EXPECT_TRUE(error.IsValid());

	const std::string text = log.Text();
	for (const char* name : {"vkCreateInstance", "vkGetInstanceProcAddr", "vkEnumerateInstanceExtensionProperties",
			 "vkEnumerateInstanceLayerProperties", "vkEnumerateInstanceVersion", "vkDestroyInstance"})
	{
		// The newline ends the match right after the name, so a longer name that merely starts the
		// same cannot satisfy it.
		EXPECT_NE(text.find(std::string("Vulkan: Failed to load required module function ") + name + "\n"),
			std::string::npos)
			<< name;
	}
}

TEST_F(VKLoaderTest, SecondFileNameIsTriedWhenTheFirstIsMissing)
{
	Error error;
	if (!Vulkan::LoadVulkanLibraryFrom({"libvulkan.so.1"}, &error))
		GTEST_SKIP() << "The Vulkan loader library is not installed: " << error.GetDescription();
	// The first load only finds out whether the library is installed; unloading makes the next one
	// start from nothing.
	Vulkan::UnloadVulkanLibrary();

	ASSERT_TRUE(Vulkan::LoadVulkanLibraryFrom({"/nonexistent/gsr/libvulkan.so.1", "libvulkan.so.1"}, &error));
	EXPECT_TRUE(Vulkan::IsVulkanLibraryLoaded());
	EXPECT_NE(vkCreateInstance, nullptr);
	EXPECT_NE(vkDestroyInstance, nullptr);

	Vulkan::UnloadVulkanLibrary();
	EXPECT_FALSE(Vulkan::IsVulkanLibraryLoaded());
	EXPECT_EQ(vkCreateInstance, nullptr);
	EXPECT_EQ(vkGetInstanceProcAddr, nullptr);
}

TEST_F(VKLoaderTest, MissingRequiredInstanceFunctionFailsAndIsNamed)
{
	vkGetInstanceProcAddr = &FakeGetInstanceProcAddr;
	// The fake lookup ignores the handle, so an arbitrary non-null value will do.
	const VkInstance fake_instance = reinterpret_cast<VkInstance>(uintptr_t{0x1000});

	s_missing_proc = "vkGetPhysicalDeviceProperties2";
	testing::internal::CaptureStderr();
	EXPECT_FALSE(Vulkan::LoadInstanceFunctions(fake_instance));
	std::string err = testing::internal::GetCapturedStderr();
	// Comparing the whole output also shows that no other function was reported missing.
	EXPECT_EQ(err, "Vulkan: Failed to load required instance function vkGetPhysicalDeviceProperties2\n");
	// The fetching went on past the missing one.
	EXPECT_NE(vkGetPhysicalDeviceCalibrateableTimeDomainsEXT, nullptr);

	// An optional one may be missing silently.
	s_missing_proc = "vkDestroySurfaceKHR";
	testing::internal::CaptureStderr();
	EXPECT_TRUE(Vulkan::LoadInstanceFunctions(fake_instance));
	err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(err, "");
	// This name was available to the first load, so null here shows that a later load does not
	// keep an earlier pointer.
	EXPECT_EQ(vkDestroySurfaceKHR, nullptr);
	EXPECT_NE(vkCreateDevice, nullptr);
	s_missing_proc = nullptr;
}

TEST_F(VKLoaderTest, DeviceFunctionsLoadWithoutPushDescriptorsButNotWithoutCoreOnes)
{
	vkGetDeviceProcAddr = &FakeGetDeviceProcAddr;
	const VkDevice fake_device = reinterpret_cast<VkDevice>(uintptr_t{0x2000});

	s_missing_proc = "vkCmdPushDescriptorSetKHR";
	testing::internal::CaptureStderr();
	EXPECT_TRUE(Vulkan::LoadDeviceFunctions(fake_device));
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	EXPECT_EQ(vkCmdPushDescriptorSetKHR, nullptr);

	s_missing_proc = "vkCmdDrawIndexed";
	testing::internal::CaptureStderr();
	EXPECT_FALSE(Vulkan::LoadDeviceFunctions(fake_device));
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
		"Vulkan: Failed to load required device function vkCmdDrawIndexed\n");
	s_missing_proc = nullptr;

	// No library is open here, yet unloading must still clear the lookup set by hand and the
	// pointers fetched through it.
	Vulkan::UnloadVulkanLibrary();
	EXPECT_EQ(vkGetDeviceProcAddr, nullptr);
	EXPECT_EQ(vkCmdDraw, nullptr);
}

TEST_F(VKLoaderTest, AppendToChainAddsAtTheEndOnlyOnce)
{
	ChainItem head = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, nullptr};
	ChainItem a = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, nullptr};
	ChainItem b = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, nullptr};

	Vulkan::AppendToChain(&head, &a);
	Vulkan::AppendToChain(&head, &b);
	Vulkan::AppendToChain(&head, &a); // already linked: no loop
	Vulkan::AppendToChain(&head, &b);

	// After the first two calls the chain is head, a, b. Appending a again blindly would set
	// b.pNext to a, and a walk along the chain would never end.
	EXPECT_EQ(head.pNext, &a);
	EXPECT_EQ(a.pNext, &b);
	EXPECT_EQ(b.pNext, nullptr);
}
