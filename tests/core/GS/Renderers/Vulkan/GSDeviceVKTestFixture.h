// A GSDeviceVK on the software Vulkan driver for the device tests: the loader pointed at that driver
// alone (checked by the validation layer where it is installed and the test wants it), the settings,
// folders and host answers a device reads set for the test, and all of it restored afterwards. The
// pieces serve a device per test (GSDeviceVKFixture), one shared by a suite (GSDeviceVKSetup held by
// the suite) and a device on a window of the test's own (the scoped pieces on their own).
#pragma once

#include "core/Config.h"
#include "core/EmuFolders.h"
#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "tests/TestTempDir.h"
#include "tests/core/GS/Renderers/Vulkan/VKLavapipeDevice.h"
#include "tests/core/GS/Renderers/Vulkan/VKTestSupport.h"
#include "tests/support/TestDeviceHost.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace VKTest
{
	inline constexpr const char* VALIDATION_LAYER_MANIFEST =
		"/usr/share/vulkan/explicit_layer.d/VkLayer_khronos_validation.json";

	inline bool HasValidationLayer()
	{
		return std::filesystem::exists(VALIDATION_LAYER_MANIFEST);
	}

	// The repository root, which holds shaders/ as the resources folder does.
	inline std::string RepositoryRoot()
	{
		return std::filesystem::weakly_canonical(std::filesystem::path(GSR_TEST_SOURCE_DIR) / "../../../../..").string();
	}

	// Why a device cannot be brought up here, or empty when the software driver is installed.
	inline std::string SoftwareDriverMissingReason()
	{
		if (std::filesystem::exists(LAVAPIPE_ICD))
			return {};
		return std::string("The software Vulkan driver is not installed (") + LAVAPIPE_ICD + " missing)";
	}

	// What the device reported through the host, one "title: message" line each.
	inline std::string ReportedErrors()
	{
		std::string text;
		for (const auto& [title, message] : VKTestSupport::g_reported_errors)
			text += title + ": " + message + "\n";
		return text;
	}

	// The loader restricted to the software driver for the object's lifetime, with the driver's
	// libraries (and the validation layer's, when it is asked for and installed) kept mapped so that
	// the leak checker can name what they keep past an instance.
	class ScopedSoftwareDriver
	{
	public:
		explicit ScopedSoftwareDriver(bool want_validation)
			: m_validation(want_validation && HasValidationLayer())
		{
			PinDriverLibraries();
			if (m_validation)
				dlopen("libVkLayer_khronos_validation.so", RTLD_NOW | RTLD_NODELETE);
		}

		ScopedSoftwareDriver(const ScopedSoftwareDriver&) = delete;
		ScopedSoftwareDriver& operator=(const ScopedSoftwareDriver&) = delete;

		// Whether the validation layer checks the devices made meanwhile.
		bool Validation() const { return m_validation; }

	private:
		ScopedLavapipeEnvironment m_env;
		bool m_validation;
	};

	// What a device reads, set for the object's lifetime: the repository root as the resources folder,
	// the given cache folder, the window the host hands over (surfaceless unless given), no reported
	// errors and a fresh validation error count; and the GS options handed to the devices made
	// meanwhile (the defaults, with a debug device when the validation layer checks it), which a test
	// may change before it creates a device. The folders and window are put back afterwards.
	class ScopedGSDeviceSettings
	{
	public:
		ScopedGSDeviceSettings(const std::string& cache_folder, bool debug_device, const WindowInfo& window = WindowInfo())
			: m_old_resources(EmuFolders::Resources)
			, m_old_cache(EmuFolders::Cache)
			, m_old_window(VKTestSupport::g_window)
		{
			EmuFolders::Resources = RepositoryRoot();
			EmuFolders::Cache = cache_folder;
			m_options.UseDebugDevice = debug_device;
			VKTestSupport::g_window = window;
			VKTestSupport::g_reported_errors.clear();
			TestDeviceHost::ResetDebugErrorCount();
		}

		~ScopedGSDeviceSettings()
		{
			EmuFolders::Resources = m_old_resources;
			EmuFolders::Cache = m_old_cache;
			VKTestSupport::g_window = m_old_window;
			VKTestSupport::g_reported_errors.clear();
		}

		ScopedGSDeviceSettings(const ScopedGSDeviceSettings&) = delete;
		ScopedGSDeviceSettings& operator=(const ScopedGSDeviceSettings&) = delete;

		// The options a device is handed; they outlive the devices made while this object lives.
		KorvuConfig::GSOptions& Options() { return m_options; }

	private:
		KorvuConfig::GSOptions m_options;
		std::string m_old_resources;
		std::string m_old_cache;
		std::optional<WindowInfo> m_old_window;
	};

	// A new device on the given options (which must outlive it), made current and created; false
	// when Create failed (the device stays for the caller to inspect and destroy).
	inline bool CreateGSDevice(std::unique_ptr<GSDeviceVK>* device, const KorvuConfig::GSOptions& options,
		GSVSyncMode vsync = GSVSyncMode::Disabled)
	{
		*device = std::make_unique<GSDeviceVK>();
		(*device)->SetHost(TestDeviceHost::Get());
		(*device)->SetOptions(options);
		g_render_device = device->get();
		return (*device)->Create(vsync, false, nullptr);
	}

	// Destroys the device, if any, and leaves no current device.
	inline void DestroyGSDevice(std::unique_ptr<GSDeviceVK>* device)
	{
		if (!*device)
			return;
		(*device)->Destroy();
		device->reset();
		g_render_device = nullptr;
	}

	// The software driver, a temporary cache folder and the device settings together, for a device
	// per test or one per suite.
	class GSDeviceVKSetup
	{
	public:
		struct Options
		{
			const char* cache_folder = "gsr_vk_cache"; // prefix of the temporary cache folder
			bool validation = true; // a debug device checked by the validation layer, where installed
			// The cache folder the test runs share (GSR_TEST_VK_CACHE, set by the test build) instead
			// of a temporary one, for tests that do not look at the cache: its shaders are then
			// compiled once for all of them.
			bool shared_cache = false;
		};

		// Brings everything up; the reason to skip when the software driver is not installed.
		std::string Start(const Options& options)
		{
			std::string missing = SoftwareDriverMissingReason();
			if (!missing.empty())
				return missing;
			m_driver.emplace(options.validation);
			std::string cache_folder = options.shared_cache ? SharedCacheFolder() : std::string();
			if (cache_folder.empty())
			{
				m_cache_dir.emplace(options.cache_folder);
				cache_folder = m_cache_dir->Path().string();
			}
			m_settings.emplace(cache_folder, m_driver->Validation());
			return {};
		}

		// The shared cache folder, created when missing; empty when none is set or it cannot be made.
		static std::string SharedCacheFolder()
		{
			const char* folder = std::getenv("GSR_TEST_VK_CACHE");
			if (!folder || !*folder)
				return {};
			std::error_code ec;
			std::filesystem::create_directories(folder, ec);
			return ec ? std::string() : std::string(folder);
		}

		// Puts everything back (after the devices are gone); nothing when Start skipped.
		void Stop()
		{
			m_settings.reset();
			m_cache_dir.reset();
			m_driver.reset();
		}

		bool Validation() const { return m_driver && m_driver->Validation(); }

		// The options handed to the devices (after a successful Start).
		KorvuConfig::GSOptions& DeviceOptions() { return m_settings->Options(); }

	private:
		std::optional<ScopedSoftwareDriver> m_driver;
		std::optional<TestTempDir> m_cache_dir;
		std::optional<ScopedGSDeviceSettings> m_settings;
	};

	// Base of a suite whose tests share one surfaceless device made once for the suite on the
	// software driver (`Suite` is the test class, so each suite has its own). The suite's
	// SetUpTestSuite calls StartSharedDevice (a debug device checked by the validation layer, where
	// installed, unless told otherwise); its tests are skipped with the reason when the driver is not
	// installed and fail when the device cannot be created, or when the validation layer reported an
	// error during them (checked by TearDown, after the test's work was submitted and finished). A
	// suite's own SetUp calls this one first and returns when the test was skipped or failed; its own
	// TearDown calls this one last.
	template <typename Suite>
	class GSDeviceVKSuite : public ::testing::Test
	{
	protected:
		static void StartSharedDevice(const char* cache_folder, bool validation = true)
		{
			s_create_failed = false;
			s_skip_reason = s_setup.Start({.cache_folder = cache_folder, .validation = validation, .shared_cache = true});
			if (!s_skip_reason.empty())
				return;
			if (!CreateGSDevice(&s_device, s_setup.DeviceOptions()))
			{
				s_create_failed = true;
				DestroyGSDevice(&s_device);
			}
		}

		static void TearDownTestSuite()
		{
			DestroyGSDevice(&s_device);
			s_setup.Stop();
		}

		void SetUp() override
		{
			if (!s_skip_reason.empty())
				GTEST_SKIP() << s_skip_reason;
			if (s_create_failed)
				FAIL() << "GSDeviceVK::Create failed on the software driver:\n" << ReportedErrors();
			TestDeviceHost::ResetDebugErrorCount();
		}

		void TearDown() override
		{
			if (!s_device)
				return;
			s_device->ExecuteCommandBuffer(GSDeviceVK::CompletionWait::Sleep);
			if (s_setup.Validation())
			{
				EXPECT_EQ(TestDeviceHost::GetDebugErrorCount(), 0u) << "the validation layer reported errors (see the log)";
			}
		}

		// SetUp left the test to run.
		bool SuiteReady() const { return !IsSkipped() && !HasFatalFailure(); }

		static inline GSDeviceVKSetup s_setup;
		static inline std::unique_ptr<GSDeviceVK> s_device;
		static inline bool s_create_failed = false;
		static inline std::string s_skip_reason;
	};

	// Fixture: a surfaceless device per test on the software driver; skipped when the driver is not
	// installed. The device is created in SetUp or left to the test (CreateDevice, RequireDevice),
	// and destroyed in TearDown when the test left it.
	class GSDeviceVKFixture : public ::testing::Test
	{
	protected:
		struct Options
		{
			GSDeviceVKSetup::Options setup;
			bool create_in_setup = false; // a failed creation fails the test before its body
			bool expect_no_validation_errors = false; // checked after TearDown destroys the device
		};

		explicit GSDeviceVKFixture(const Options& options)
			: m_options(options)
		{
		}

		void SetUp() override
		{
			const std::string missing = m_setup.Start(m_options.setup);
			if (!missing.empty())
				GTEST_SKIP() << missing;
			if (m_options.create_in_setup)
				RequireDevice();
		}

		void TearDown() override
		{
			const bool had_device = static_cast<bool>(m_device);
			DestroyDevice();
			if (had_device && m_options.expect_no_validation_errors)
			{
				EXPECT_EQ(TestDeviceHost::GetDebugErrorCount(), 0u) << "the validation layer reported errors";
			}
			m_setup.Stop();
		}

		// A new device made current and created; false when Create failed (the device stays for
		// the test to inspect and destroy).
		bool CreateDevice() { return CreateGSDevice(&m_device, DeviceOptions()); }

		// The options the next device is created with.
		KorvuConfig::GSOptions& DeviceOptions() { return m_setup.DeviceOptions(); }

		// A created device, or a failed test listing what Create reported.
		void RequireDevice()
		{
			if (!CreateDevice())
				FAIL() << "Create failed:\n" << ReportedErrors();
		}

		void DestroyDevice() { DestroyGSDevice(&m_device); }

		const Options m_options;
		GSDeviceVKSetup m_setup;
		std::unique_ptr<GSDeviceVK> m_device;
	};
} // namespace VKTest
