/*
 * Checks how a Vulkan instance, GPU list and device are brought up, at two levels. The list rules
 * run against a few global entry points pointed at functions that read a small table, and
 * selection by name runs on a hand-made list, so neither needs a driver. The other tests use the
 * software driver through a fixture that sets the environment, loads the library, and undoes both
 * in reverse order. The loaded library and its entry points are shared by the whole process, so
 * tests that need another starting state unload the library first and load it again themselves.
 */
#include "core/GS/Renderers/Vulkan/VKContext.h"

#include "common/Error.h"
#include "core/GS/GS.h"
#include "tests/core/GS/Renderers/Vulkan/VKLavapipeDevice.h"
#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace
{
	// --- A driver made of stand-in functions, for the GPU list rules -----------------------------

	struct FakeGPU
	{
		const char* name;
		uint32_t api_version;
		bool push_descriptor;
		uint32_t max_image_2d;
		uint32_t max_fb_width;
	};

	// Rows 0, 2 and 4 are usable and share one name, to bring out the numbering. Row 1 fails on
	// its Vulkan version and row 3 on the missing push descriptor extension.
	const FakeGPU s_fake_gpus[] = {
		{"Fake GPU", VK_API_VERSION_1_1, true, 16384, 16384},
		{"Old GPU", VK_API_VERSION_1_0, true, 16384, 16384},
		{"Fake GPU", VK_API_VERSION_1_3, true, 8192, 4096},
		{"No Push GPU", VK_API_VERSION_1_3, false, 16384, 16384},
		{"Fake GPU", VK_API_VERSION_1_2, true, 1024, 2048},
	};
	constexpr uint32_t FAKE_GPU_COUNT = static_cast<uint32_t>(std::size(s_fake_gpus));

	// A handle is the row index plus one, because a handle of 0 would be VK_NULL_HANDLE. Handle 3
	// therefore means row 2. The handle is not range-checked, so it must come from the enumeration
	// below.
	const FakeGPU& FakeFromHandle(VkPhysicalDevice device)
	{
		return s_fake_gpus[reinterpret_cast<uintptr_t>(device) - 1];
	}

	VkResult VKAPI_CALL FakeEnumeratePhysicalDevices(VkInstance, uint32_t* count, VkPhysicalDevice* devices)
	{
		// Vulkan lists are read in two calls: a null array asks for the count, and the second call
		// fills the array.
		if (!devices)
		{
			*count = FAKE_GPU_COUNT;
			return VK_SUCCESS;
		}
		// Never writes more than the caller has room for. With room for 3 of the 5 GPUs it fills
		// three handles, sets the count to 3 and returns VK_INCOMPLETE.
		const uint32_t n = std::min(*count, FAKE_GPU_COUNT);
		for (uint32_t i = 0; i < n; i++)
			devices[i] = reinterpret_cast<VkPhysicalDevice>(uintptr_t{i + 1});
		*count = n;
		return n < FAKE_GPU_COUNT ? VK_INCOMPLETE : VK_SUCCESS;
	}

	void VKAPI_CALL FakeGetPhysicalDeviceProperties(VkPhysicalDevice device, VkPhysicalDeviceProperties* props)
	{
		const FakeGPU& gpu = FakeFromHandle(device);
		*props = {};
		props->apiVersion = gpu.api_version;
		// Copying one byte less than the array holds leaves the last zero of the cleared struct in
		// place, so the name is terminated at any length.
		std::strncpy(props->deviceName, gpu.name, sizeof(props->deviceName) - 1);
		props->limits.maxImageDimension2D = gpu.max_image_2d;
		props->limits.maxFramebufferWidth = gpu.max_fb_width;
	}

	VkResult VKAPI_CALL FakeEnumerateDeviceExtensionProperties(
		VkPhysicalDevice device, const char*, uint32_t* count, VkExtensionProperties* props)
	{
		const FakeGPU& gpu = FakeFromHandle(device);
		// The push descriptor extension is last in the names list below, so a count of 1 leaves
		// out exactly that one.
		const uint32_t available = gpu.push_descriptor ? 2 : 1;
		if (!props)
		{
			*count = available;
			return VK_SUCCESS;
		}
		const char* names[] = {"VK_KHR_maintenance1", VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME};
		const uint32_t n = std::min(*count, available);
		for (uint32_t i = 0; i < n; i++)
		{
			props[i] = {};
			std::strncpy(props[i].extensionName, names[i], sizeof(props[i].extensionName) - 1);
		}
		*count = n;
		return VK_SUCCESS;
	}

	// --- The software driver --------------------------------------------------------------------

	using VKTest::LAVAPIPE_ICD;
	using VKTest::PinDriverLibraries;
	using VKTest::ScopedLavapipeEnvironment;

	// Brings up the software driver for each test and skips where it isn't installed. Members are
	// optional so that TearDown can end them in a chosen order and cope with a SetUp that stopped
	// early.
	class VKContextLavapipeTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// TearDown runs after a skip as well, with both the environment and the context still
			// empty.
			if (!std::filesystem::exists(LAVAPIPE_ICD))
				GTEST_SKIP() << "The software Vulkan driver is not installed (" << LAVAPIPE_ICD << " missing)";
			// The Vulkan loader picks its drivers from environment variables, so these have to be
			// set before an instance is created.
			m_env.emplace();
			PinDriverLibraries();
			Error error;
			if (!Vulkan::LoadVulkanLibrary(&error))
				GTEST_SKIP() << "The Vulkan loader library cannot be opened: " << error.GetDescription();
		}

		void TearDown() override
		{
			if (m_context)
			{
				// Destroy goes through the loaded Vulkan functions, so it comes before the library
				// is unloaded. A test may have destroyed the context already, so a second Destroy
				// must do no harm.
				std::unique_lock lock(VKContext::GetInstanceMutex());
				m_context->Destroy();
			}
			m_context.reset();
			Vulkan::UnloadVulkanLibrary();
			m_env.reset();
		}

		// Instance, instance functions and GPU list; skips when the driver offers no usable GPU.
		bool BringUpInstance()
		{
			VKContext::OptionalExtensions oe = {};
			const VkInstance instance = VKContext::CreateVulkanInstance(WindowInfo(), &oe, false, false, GSDeviceHost::GetDefault());
			EXPECT_NE(instance, VK_NULL_HANDLE);
			// An ASSERT can't be used in a function that returns a value, so the failure is noted
			// by the EXPECT above and passed on as false.
			if (instance == VK_NULL_HANDLE)
				return false;
			// Once the context holds the instance, TearDown destroys it, even if a later step
			// fails.
			m_context.emplace();
			{
				std::unique_lock lock(VKContext::GetInstanceMutex());
				m_context->SetInstance(instance, oe);
			}
			// Listing the GPUs calls instance-level functions, so these must be loaded for this
			// instance first.
			EXPECT_TRUE(Vulkan::LoadInstanceFunctions(instance));
			m_gpus = VKContext::EnumerateGPUs(instance);
			return true;
		}

		std::optional<ScopedLavapipeEnvironment> m_env;
		std::optional<VKContext> m_context;
		VKContext::GPUList m_gpus;
	};

	// Tells whether the software GPU is in the list, whatever version text follows its name. rfind
	// with position 0 matches only at the start, so "llvmpipe (LLVM)" counts and "my llvmpipe"
	// doesn't.
	bool ListHasLavapipe(const VKContext::GPUList& gpus)
	{
		return std::any_of(gpus.begin(), gpus.end(), [](const auto& e) { return e.second.name.rfind("llvmpipe", 0) == 0; });
	}
} // namespace

TEST(VKContextGPUListTest, SkipsUnusableGPUsAndNumbersDuplicateNames)
{
	// These three entry points are set by hand, with no library or driver behind them.
	vkEnumeratePhysicalDevices = &FakeEnumeratePhysicalDevices;
	vkGetPhysicalDeviceProperties = &FakeGetPhysicalDeviceProperties;
	vkEnumerateDeviceExtensionProperties = &FakeEnumerateDeviceExtensionProperties;

	TestLogCapture log;
	const VKContext::GPUList gpus = VKContext::EnumerateGPUs(reinterpret_cast<VkInstance>(uintptr_t{0x10}));
	// Unloading comes before the first ASSERT, which may leave the test early, so it happens
	// whatever the checks find.
	Vulkan::UnloadVulkanLibrary();

	ASSERT_EQ(gpus.size(), 3u);
	EXPECT_EQ(gpus[0].second.name, "Fake GPU");
	EXPECT_EQ(gpus[1].second.name, "Fake GPU (2)");
	EXPECT_EQ(gpus[2].second.name, "Fake GPU (3)");
	// Handles 3 and 5 are rows 2 and 4: a skipped GPU must not shift the pairing of handles and
	// names.
	EXPECT_EQ(gpus[1].first, reinterpret_cast<VkPhysicalDevice>(uintptr_t{3}));
	EXPECT_EQ(gpus[2].first, reinterpret_cast<VkPhysicalDevice>(uintptr_t{5}));

	// The texture size is the smaller of the image and framebuffer limits.
	EXPECT_EQ(gpus[0].second.max_texture_size, 16384u);
	// Row 2 allows 8192 for images but 4096 for framebuffers, so the framebuffer limit wins. Row 4
	// has 1024 and 2048, so there the image limit wins.
	EXPECT_EQ(gpus[1].second.max_texture_size, 4096u);
	EXPECT_EQ(gpus[2].second.max_texture_size, 1024u);
	for (const auto& [device, info] : gpus)
	{
		EXPECT_EQ(info.max_upscale_multiplier, GSGetMaxUpscaleMultiplier(info.max_texture_size));
		EXPECT_TRUE(info.fullscreen_modes.empty());
	}

	EXPECT_TRUE(log.Contains("VK: Ignoring GPU 'Old GPU' because it only claims support for Vulkan 1.0.0\n"));
	EXPECT_TRUE(log.Contains(
		"VK: Ignoring GPU 'No Push GPU' because is is missing required extension VK_KHR_push_descriptor\n"));
}

TEST(VKContextGPUListTest, SelectsByNameAndFallsBackToTheFirst)
{
	// Only the names are filled in, as selection is tested on them alone.
	VKContext::GPUList gpus(3);
	gpus[0].second.name = "First GPU";
	gpus[1].second.name = "Second GPU";
	gpus[2].second.name = "Second GPU (2)";

	// "Second GPU" and "Second GPU (2)" must each find their own entry, which a prefix match could
	// get wrong, and "second gpu" shows that case matters.
	const struct
	{
		const char* requested;
		size_t expected;
		const char* logged;
	} cases[] = {
		{"", 0, "No GPU requested, using first (First GPU)\n"},
		{"(Default)", 0, "Default GPU requested, using first (First GPU)\n"},
		{"Second GPU (2)", 2, "GPU 2: Second GPU (2)\n"},
		{"Second GPU", 1, "GPU 1: Second GPU\n"},
		{"Missing GPU", 0, "Requested GPU 'Missing GPU' not found, using first (First GPU)\n"},
		{"second gpu", 0, "Requested GPU 'second gpu' not found, using first (First GPU)\n"},
	};
	for (const auto& c : cases)
	{
		// A new capture for each case keeps a line logged by an earlier case from satisfying this
		// one.
		TestLogCapture log(Console::LogLevel::Verbose);
		EXPECT_EQ(VKContext::SelectGPU(gpus, c.requested), c.expected) << c.requested;
		EXPECT_TRUE(log.Contains(c.logged)) << c.requested << "\n" << log.Text();
	}

	// The fallback warning shows at the warning level, the per-GPU lines only when verbose.
	TestLogCapture warnings(Console::LogLevel::Warning);
	VKContext::SelectGPU(gpus, "Missing GPU");
	// Comparing the whole text, rather than searching in it, also proves that nothing else was
	// logged at this level.
	EXPECT_EQ(warnings.Text(), "Requested GPU 'Missing GPU' not found, using first (First GPU)\n");
}

TEST_F(VKContextLavapipeTest, ListsTheSoftwareGPU)
{
	// Through a temporary instance, with the library loaded for the call only.
	Vulkan::UnloadVulkanLibrary();
	// SetUp loaded the library, so it was unloaded above. The check below then shows that the call
	// leaves nothing loaded behind.
	const std::vector<GSAdapterInfo> adapters = VKContext::GetAdapterInfo();
	EXPECT_FALSE(Vulkan::IsVulkanLibraryLoaded());
	ASSERT_FALSE(adapters.empty());
	EXPECT_EQ(adapters[0].name.rfind("llvmpipe", 0), 0u) << adapters[0].name;
	EXPECT_GT(adapters[0].max_texture_size, 0u);
	EXPECT_EQ(adapters[0].max_upscale_multiplier, GSGetMaxUpscaleMultiplier(adapters[0].max_texture_size));

	// Through the live context's instance while one exists.
	Error error;
	// The fixture's library is gone by now, so it is loaded again before the instance is made.
	ASSERT_TRUE(Vulkan::LoadVulkanLibrary(&error)) << error.GetDescription();
	ASSERT_TRUE(BringUpInstance());
	const VKContext::GPUList live = VKContext::EnumerateAdapters();
	EXPECT_TRUE(Vulkan::IsVulkanLibraryLoaded());
	ASSERT_EQ(live.size(), adapters.size());
	EXPECT_EQ(live[0].second.name, adapters[0].name);
	// Equal handles show that both lists came from the same instance. The first probe's handles
	// belonged to a temporary instance, so only its names and count are compared.
	EXPECT_EQ(live[0].first, m_gpus[0].first);
}

TEST_F(VKContextLavapipeTest, CreatesAndDestroysASurfacelessDevice)
{
	ASSERT_TRUE(BringUpInstance());
	if (!ListHasLavapipe(m_gpus))
		GTEST_SKIP() << "The software Vulkan driver lists no usable GPU";

	const std::string name = m_gpus[0].second.name;
	TestLogCapture log(Console::LogLevel::Verbose);
	const size_t index = VKContext::SelectGPU(m_gpus, name);
	ASSERT_EQ(index, 0u);
	// The physical device must be chosen before CreateDevice, which builds the device on it.
	m_context->SetPhysicalDevice(m_gpus[index].first);

	{
		std::unique_lock lock(VKContext::GetInstanceMutex());
		// A null surface means there is nothing to present to, hence the null present queue
		// expected below.
		ASSERT_TRUE(m_context->CreateDevice(VK_NULL_HANDLE, false));
	}
	EXPECT_NE(m_context->GetDevice(), VK_NULL_HANDLE);
	EXPECT_NE(m_context->GetGraphicsQueue(), VK_NULL_HANDLE);
	EXPECT_EQ(m_context->GetPresentQueue(), VK_NULL_HANDLE);
	// One creation function and one command function stand for the device-level entry points,
	// which must be loaded once the device exists.
	EXPECT_NE(vkCreateBuffer, nullptr);
	EXPECT_NE(vkCmdDraw, nullptr);

	// Surfaceless: no swap chain, no swap-chain maintenance, no full-screen exclusive mode.
	const VKContext::OptionalExtensions& oe = m_context->GetOptionalExtensions();
	EXPECT_FALSE(oe.vk_swapchain_maintenance1);
	EXPECT_FALSE(oe.vk_swapchain_maintenance1_is_khr);
	EXPECT_FALSE(oe.vk_ext_full_screen_exclusive);

	const std::string text = log.Text();
	EXPECT_NE(text.find("VK: Enabling extension: VK_KHR_push_descriptor\n"), std::string::npos);
	EXPECT_EQ(text.find("VK: Enabling extension: VK_KHR_swapchain\n"), std::string::npos);
	EXPECT_NE(text.find("VK_EXT_full_screen_exclusive is NOT supported\n"), std::string::npos);
	EXPECT_NE(text.find("VK_EXT_swapchain_maintenance1 is NOT supported\n"), std::string::npos);
	// Only the start of the line is checked, as the rest depends on what the driver supports.
	EXPECT_NE(text.find("GPU pipeline statistics is "), std::string::npos);

	// The device's features are only those asked for, as the GPU reports them.
	const VkPhysicalDeviceFeatures& f = m_context->GetEnabledFeatures();
	// Vulkan requires every implementation to support robustBufferAccess, so false here means it
	// wasn't asked for, not that it is lacking.
	EXPECT_FALSE(f.robustBufferAccess);
	EXPECT_FALSE(f.multiViewport);

	// A second list of extensions starts where the device's left off: nothing is listed twice.
	std::vector<const char*> extensions;
	ASSERT_TRUE(m_context->SelectDeviceExtensions(&extensions, false));
	// Compares each pair once, by text rather than by pointer, since equal names may be stored at
	// different addresses.
	for (size_t i = 0; i < extensions.size(); i++)
		for (size_t j = i + 1; j < extensions.size(); j++)
			EXPECT_STRNE(extensions[i], extensions[j]);

	{
		// Destroyed here rather than left to TearDown, so that the cleared handles can be checked.
		std::unique_lock lock(VKContext::GetInstanceMutex());
		m_context->Destroy();
	}
	EXPECT_EQ(m_context->GetDevice(), VK_NULL_HANDLE);
	EXPECT_EQ(m_context->GetInstance(), VK_NULL_HANDLE);
}

TEST_F(VKContextLavapipeTest, UnknownAdapterNameFallsBackToTheSoftwareGPU)
{
	ASSERT_TRUE(BringUpInstance());
	if (!ListHasLavapipe(m_gpus))
		GTEST_SKIP() << "The software Vulkan driver lists no usable GPU";

	TestLogCapture log(Console::LogLevel::Warning);
	const size_t index = VKContext::SelectGPU(m_gpus, "No Such GPU");
	EXPECT_EQ(index, 0u);
	EXPECT_TRUE(log.Contains("Requested GPU 'No Such GPU' not found, using first (" + m_gpus[0].second.name + ")\n"));

	m_context->SetPhysicalDevice(m_gpus[index].first);
	// The lock lasts to the end of the test body and is released before TearDown takes the same
	// mutex.
	std::unique_lock lock(VKContext::GetInstanceMutex());
	EXPECT_TRUE(m_context->CreateDevice(VK_NULL_HANDLE, false));
}

// A probe asked to keep its instance for the device that follows keeps it (not the process-wide
// library), and hands it over only for an instance made the same way: surfaceless, without debug
// utils or layers. The handed-over instance is the probe's own, with the same GPU handles.
TEST_F(VKContextLavapipeTest, KeptProbeInstanceIsHandedOnlyToAnInstanceMadeTheSameWay)
{
	Vulkan::UnloadVulkanLibrary();
	const VKContext::GPUList probed = VKContext::EnumerateAdapters(true);
	ASSERT_TRUE(ListHasLavapipe(probed));
	EXPECT_FALSE(Vulkan::IsVulkanLibraryLoaded());

	Error error;
	ASSERT_TRUE(Vulkan::LoadVulkanLibrary(&error)) << error.GetDescription();
	VKContext::OptionalExtensions fresh = {};
	// A reference instance, made the way the probe should have made its own. Only the extension
	// flags it reports are needed, so it is destroyed at once.
	const VkInstance fresh_instance = VKContext::CreateVulkanInstance(WindowInfo(), &fresh, false, false, GSDeviceHost::GetDefault());
	ASSERT_NE(fresh_instance, VK_NULL_HANDLE);
	vkDestroyInstance(fresh_instance, nullptr);

	std::unique_lock lock(VKContext::GetInstanceMutex());
	WindowInfo x11;
	x11.type = WindowInfo::Type::X11;
	VKContext::OptionalExtensions oe = {};
	// Set on purpose, so that a refused call that writes to the struct would show.
	oe.vk_ext_memory_budget = true;
	// Each refusal changes one condition: first the window type, then the debug flag.
	EXPECT_EQ(VKContext::TakeKeptInstance(x11, false, &oe), VK_NULL_HANDLE);
	EXPECT_EQ(VKContext::TakeKeptInstance(WindowInfo(), true, &oe), VK_NULL_HANDLE);
	EXPECT_TRUE(oe.vk_ext_memory_budget) << "untouched when nothing is handed over";

	// Still kept after the refusals: handed to the instance made the same way.
	const VkInstance taken = VKContext::TakeKeptInstance(WindowInfo(), false, &oe);
	ASSERT_NE(taken, VK_NULL_HANDLE);
	// Comparing the bytes covers every flag in the struct. It also shows that the marker set above
	// was overwritten with what the probe found.
	EXPECT_EQ(std::memcmp(&oe, &fresh, sizeof(oe)), 0) << "the optional extensions the probe's creation reported";
	EXPECT_EQ(VKContext::TakeKeptInstance(WindowInfo(), false, &oe), VK_NULL_HANDLE) << "handed over once";

	// Releasing the probe now drops only its load of the library: the taken instance goes on.
	VKContext::ReleaseKeptInstance();
	// The taken instance now belongs to the test. Giving it to the context lets TearDown destroy
	// it.
	m_context.emplace();
	m_context->SetInstance(taken, oe);
	lock.unlock();
	ASSERT_TRUE(Vulkan::LoadInstanceFunctions(taken));
	const VKContext::GPUList gpus = VKContext::EnumerateGPUs(taken);
	ASSERT_EQ(gpus.size(), probed.size());
	// GPU handles belong to one instance, so an equal handle shows that this is the probe's
	// instance and not a new one.
	EXPECT_EQ(gpus[0].first, probed[0].first);
	EXPECT_EQ(gpus[0].second.name, probed[0].second.name);
}

// Nothing is kept by a probe that was not asked to, that went through the live context's instance
// or that found no GPU; a kept instance goes on release, and a later kept probe replaces it.
TEST_F(VKContextLavapipeTest, ProbeKeepsOneInstanceOnlyWhenAskedAndUntilReleased)
{
	Vulkan::UnloadVulkanLibrary();
	// Takes the instance mutex for the one call only, so it isn't held during the probes in
	// between.
	const auto release = [] {
		std::unique_lock lock(VKContext::GetInstanceMutex());
		VKContext::ReleaseKeptInstance();
	};

	EXPECT_TRUE(ListHasLavapipe(VKContext::EnumerateAdapters()));
	EXPECT_FALSE(VKTest::TakeKeptProbeInstance());

	// Of two kept probes one instance is kept, handed over once.
	EXPECT_TRUE(ListHasLavapipe(VKContext::EnumerateAdapters(true)));
	// This second probe replaces the first one's instance, so the two takes below give one success
	// and then nothing.
	EXPECT_TRUE(ListHasLavapipe(VKContext::EnumerateAdapters(true)));
	EXPECT_TRUE(VKTest::TakeKeptProbeInstance());
	EXPECT_FALSE(VKTest::TakeKeptProbeInstance());

	EXPECT_TRUE(ListHasLavapipe(VKContext::EnumerateAdapters(true)));
	release();
	EXPECT_FALSE(VKTest::TakeKeptProbeInstance());
	// Releasing with nothing kept must do no harm.
	release();
	EXPECT_FALSE(Vulkan::IsVulkanLibraryLoaded());

	{
		TestTempDir no_driver("gsr_vk_no_icd");
		// The directory holds no such file, so the loader finds no driver and the probe comes back
		// empty.
		const std::string missing = (no_driver.Path() / "missing_icd.json").string();
		setenv("VK_ICD_FILENAMES", missing.c_str(), 1);
		TestLogCapture log;
		EXPECT_TRUE(VKContext::EnumerateAdapters(true).empty());
		EXPECT_FALSE(VKTest::TakeKeptProbeInstance());
		// Put back by hand for the probes that follow. The checks above are EXPECTs, so a failed
		// one doesn't keep the test from getting here.
		setenv("VK_ICD_FILENAMES", LAVAPIPE_ICD, 1);
	}

	Error error;
	ASSERT_TRUE(Vulkan::LoadVulkanLibrary(&error)) << error.GetDescription();
	ASSERT_TRUE(BringUpInstance());
	// The list comes through the live context's instance here, so a probe asked to keep one has
	// none of its own to keep.
	EXPECT_TRUE(ListHasLavapipe(VKContext::EnumerateAdapters(true)));
	EXPECT_FALSE(VKTest::TakeKeptProbeInstance());
}
