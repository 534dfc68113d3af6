/*
 * Tests the debug message path from both ends. The first test calls the callback directly with
 * hand-made messages and checks the log line and the error count for each severity. The second
 * brings up a real device with the validation layer, submits a frame and tears it all down,
 * expecting no error except the one it submits itself. Both rely on the error counter of the test
 * host, which is shared, so it is reset before each measurement and again at the end.
 */
#include "core/GS/Renderers/Vulkan/VKDebug.h"

#include "core/GS/Renderers/Vulkan/VKCommandBuffers.h"
#include "core/GS/Renderers/Vulkan/VKContext.h"
#include "tests/TestLogCapture.h"
#include "tests/core/GS/Renderers/Vulkan/VKLavapipeDevice.h"
#include "tests/support/TestDeviceHost.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

using Wait = VKCommandBuffers::CompletionWait;

namespace
{
	// The layer counts as installed if this manifest exists; otherwise the second test is skipped.
	constexpr const char* VALIDATION_LAYER_MANIFEST = "/usr/share/vulkan/explicit_layer.d/VkLayer_khronos_validation.json";

	// Builds the smallest message the tests need. Only the pointers are stored, so both strings
	// must outlive the returned struct; the callers pass literals.
	VkDebugUtilsMessengerCallbackDataEXT MessageData(const char* id_name, const char* message)
	{
		VkDebugUtilsMessengerCallbackDataEXT data = {};
		data.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT;
		data.pMessageIdName = id_name;
		data.pMessage = message;
		return data;
	}
} // namespace

TEST(VKDebugTest, CallbackLogsBySeverityAndCountsErrors)
{
	struct Case
	{
		VkDebugUtilsMessageSeverityFlagBitsEXT severity;
		const char* expected_line; // as captured by a log that records every level
		uint32_t errors;
	};
	const Case cases[] = {
		{VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, "VK: debug report: (VUID-x) broken\n", 1},
		{VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT, "VK: debug report: (VUID-x) broken\n", 0},
		{VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT, "VK: debug report: (VUID-x) broken\n", 0},
		{VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT, "VK: debug report: (VUID-x) broken\n", 0},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(static_cast<int>(c.severity));
		// Reset for each case, so that the expected 1 or 0 is that message's own count and not a
		// running total.
		TestDeviceHost::ResetDebugErrorCount();
		const VkDebugUtilsMessengerCallbackDataEXT data = MessageData("VUID-x", "broken");
		TestLogCapture log(Console::LogLevel::Verbose);
		// The last argument is the user pointer, here the host whose counter goes up on an error.
		// Vulkan expects VK_FALSE from the callback, as VK_TRUE asks for the call that raised the
		// message to be aborted.
		EXPECT_EQ(VKDebug::DebugMessengerCallback(c.severity, VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT, &data,
					  &TestDeviceHost::Get()),
			VK_FALSE);
		EXPECT_EQ(log.Text(), c.expected_line);
		EXPECT_EQ(TestDeviceHost::GetDebugErrorCount(), c.errors);
	}

	// The verbose level is dropped from an ordinary log.
	{
		TestDeviceHost::ResetDebugErrorCount();
		const VkDebugUtilsMessengerCallbackDataEXT data = MessageData("VUID-x", "broken");
		TestLogCapture log(Console::LogLevel::Info);
		// The host is null here, so a message that isn't an error must get through without one.
		VKDebug::DebugMessengerCallback(VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT,
			VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT, &data, nullptr);
		EXPECT_EQ(log.Text(), "");
	}

	// A message without an id name logs an empty name.
	{
		const VkDebugUtilsMessengerCallbackDataEXT data = MessageData(nullptr, "no id");
		TestLogCapture log;
		VKDebug::DebugMessengerCallback(VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT,
			VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT, &data, nullptr);
		EXPECT_EQ(log.Text(), "VK: debug report: () no id\n");
	}
	TestDeviceHost::ResetDebugErrorCount();
}

// A debug device on the software driver: validation layer and messenger on, one empty frame
// submitted, then torn down. The layer must not report a single error along the way.
TEST(VKDebugTest, ValidatedBringUpFrameAndTearDownReportNoError)
{
	if (!std::filesystem::exists(VKTest::LAVAPIPE_ICD))
		GTEST_SKIP() << "The software Vulkan driver is not installed (" << VKTest::LAVAPIPE_ICD << " missing)";
	if (!std::filesystem::exists(VALIDATION_LAYER_MANIFEST))
		GTEST_SKIP() << "The Vulkan validation layer is not installed (" << VALIDATION_LAYER_MANIFEST << " missing)";

	// Optional, so that it can be ended by hand after the library is unloaded.
	std::optional<VKTest::ScopedLavapipeEnvironment> env;
	env.emplace();
	VKTest::PinDriverLibraries();
	// Kept mapped for the same reason as the driver: the leak checker can then name it.
	dlopen("libVkLayer_khronos_validation.so", RTLD_NOW | RTLD_NODELETE);

	Error error;
	if (!Vulkan::LoadVulkanLibrary(&error))
		GTEST_SKIP() << "The Vulkan loader library cannot be opened: " << error.GetDescription();

	TestDeviceHost::ResetDebugErrorCount();
	{
		// Declared before the context, so the capture is still there for messages raised during
		// teardown.
		TestLogCapture log(Console::LogLevel::Info);
		std::optional<VKContext> context;
		VKMemoryAllocator allocator;
		std::optional<VKCommandBuffers> frames;

		// The steps run in a lambda because a failed ASSERT returns from the enclosing function.
		// Here it leaves only the lambda, and the teardown below still runs on whatever was made.
		[&] {
			VKContext::OptionalExtensions oe = {};
			const VkInstance instance = VKContext::CreateVulkanInstance(WindowInfo(), &oe, true, true, TestDeviceHost::Get());
			ASSERT_NE(instance, VK_NULL_HANDLE);
			context.emplace();
			// Held from handing over the instance until the device exists.
			std::unique_lock lock(VKContext::GetInstanceMutex());
			context->SetInstance(instance, oe);
			// The functions that create a messenger are instance-level, so they must be loaded
			// before EnableDebugUtils.
			ASSERT_TRUE(Vulkan::LoadInstanceFunctions(instance));
			ASSERT_TRUE(context->EnableDebugUtils(TestDeviceHost::Get()));
			ASSERT_TRUE(context->HasDebugMessenger());
			// Asking again keeps the one messenger.
			ASSERT_TRUE(context->EnableDebugUtils(TestDeviceHost::Get()));

			const VKContext::GPUList gpus = VKContext::EnumerateGPUs(instance);
			ASSERT_FALSE(gpus.empty());
			context->SetPhysicalDevice(gpus[0].first);
			ASSERT_TRUE(context->CreateDevice(VK_NULL_HANDLE, true));
			lock.unlock();

			VKMemoryAllocator::CreateInfo ci;
			ci.instance = context->GetInstance();
			ci.physical_device = context->GetPhysicalDevice();
			ci.device = context->GetDevice();
			ASSERT_EQ(allocator.Create(ci), VK_SUCCESS);

			// The command buffers are built on the context and the allocator, so they have to go
			// before either of them.
			frames.emplace(*context, allocator);
			ASSERT_TRUE(frames->CreateGlobalDescriptorPool());
			ASSERT_TRUE(frames->CreateCommandBuffers());
			// Submits the frame with nothing recorded by the test, so any error reported comes
			// from the setup or the submission itself.
			frames->ExecuteCommandBuffer(Wait::Sleep);
			EXPECT_FALSE(frames->IsDeviceLost());
		}();

		// The messenger is really installed: a message submitted through the instance reaches the log.
		if (context && context->HasDebugMessenger() && !HasFatalFailure())
		{
			// Checked before the test submits an error of its own, so it covers the whole bring-up
			// and the frame.
			EXPECT_EQ(TestDeviceHost::GetDebugErrorCount(), 0u) << log.Text();
			const VkDebugUtilsMessengerCallbackDataEXT data = MessageData("probe", "submitted by the test");
			vkSubmitDebugUtilsMessageEXT(context->GetInstance(), VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT,
				VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT, &data);
			EXPECT_NE(log.Text().find("VK: debug report: (probe) submitted by the test\n"), std::string::npos);
			// An error reaches the host the messenger was made for.
			vkSubmitDebugUtilsMessageEXT(context->GetInstance(), VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT,
				VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT, &data);
			EXPECT_EQ(TestDeviceHost::GetDebugErrorCount(), 1u) << log.Text();
			// Takes the deliberate error out of the count, so that the last check sees only errors
			// from the teardown.
			TestDeviceHost::ResetDebugErrorCount();
		}

		if (context && context->GetDevice() != VK_NULL_HANDLE)
		{
			// Vulkan objects must not be destroyed while the GPU may still use them, so the device
			// is idle first. Then the command buffers go, then the allocator, and the device last,
			// with the context.
			vkDeviceWaitIdle(context->GetDevice());
			if (frames)
				frames->Destroy();
			frames.reset();
			allocator.Destroy();
		}
		frames.reset();
		if (context)
		{
			std::unique_lock lock(VKContext::GetInstanceMutex());
			context->Destroy();
			EXPECT_FALSE(context->HasDebugMessenger());
		}
		context.reset();

		// Read after the context is gone, so it includes what the layer reports as the device is
		// destroyed, such as objects left alive.
		EXPECT_EQ(TestDeviceHost::GetDebugErrorCount(), 0u) << log.Text();
	}
	Vulkan::UnloadVulkanLibrary();
	env.reset();
	TestDeviceHost::ResetDebugErrorCount();
}
