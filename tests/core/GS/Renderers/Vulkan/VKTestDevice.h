// A surfaceless device on the software Vulkan driver for the tests of the Vulkan objects: the
// loader is pointed at that driver alone, with a private runtime folder. Tests skip when the driver
// or the loader is not installed.
#pragma once

#include "core/GS/Renderers/Vulkan/VKContext.h"

#include "common/Error.h"
#include "tests/TestTempDir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

class VKTestDevice : public ::testing::Test
{
protected:
	static constexpr const char* LAVAPIPE_ICD = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

	void SetUp() override
	{
		if (!std::filesystem::exists(LAVAPIPE_ICD))
			GTEST_SKIP() << "The software Vulkan driver is not installed (" << LAVAPIPE_ICD << " missing)";

		m_runtime_dir.emplace("gsr_vk_runtime");
		Save("XDG_RUNTIME_DIR", &m_old_runtime_dir);
		Save("VK_ICD_FILENAMES", &m_old_icd);
		setenv("XDG_RUNTIME_DIR", m_runtime_dir->Path().c_str(), 1);
		setenv("VK_ICD_FILENAMES", LAVAPIPE_ICD, 1);
		m_env_set = true;

		// The loader and the driver keep a few bytes per instance past its destruction; keeping both
		// mapped lets the leak checker name them.
		static const bool pinned = [] {
			dlopen("libvulkan.so.1", RTLD_NOW | RTLD_NODELETE);
			dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
			return true;
		}();
		(void)pinned;

		Error error;
		if (!Vulkan::LoadVulkanLibrary(&error))
			GTEST_SKIP() << "The Vulkan loader library cannot be opened: " << error.GetDescription();

		VKContext::OptionalExtensions oe = {};
		const VkInstance instance = VKContext::CreateVulkanInstance(WindowInfo(), &oe, false, false);
		ASSERT_NE(instance, VK_NULL_HANDLE);
		m_context.emplace();
		std::unique_lock lock(VKContext::GetInstanceMutex());
		m_context->SetInstance(instance, oe);
		ASSERT_TRUE(Vulkan::LoadInstanceFunctions(instance));
		const VKContext::GPUList gpus = VKContext::EnumerateGPUs(instance);
		if (gpus.empty())
			GTEST_SKIP() << "The software Vulkan driver lists no usable GPU";
		m_context->SetPhysicalDevice(gpus[0].first);
		ASSERT_TRUE(m_context->CreateDevice(VK_NULL_HANDLE, false));
		m_device = m_context->GetDevice();
	}

	void TearDown() override
	{
		if (m_context)
		{
			std::unique_lock lock(VKContext::GetInstanceMutex());
			m_context->Destroy();
		}
		m_context.reset();
		Vulkan::UnloadVulkanLibrary();
		if (m_env_set)
		{
			Restore("XDG_RUNTIME_DIR", m_old_runtime_dir);
			Restore("VK_ICD_FILENAMES", m_old_icd);
		}
		m_runtime_dir.reset();
	}

	static void Save(const char* name, std::optional<std::string>* out)
	{
		if (const char* v = std::getenv(name))
			*out = v;
	}
	static void Restore(const char* name, const std::optional<std::string>& value)
	{
		if (value)
			setenv(name, value->c_str(), 1);
		else
			unsetenv(name);
	}

	std::optional<TestTempDir> m_runtime_dir;
	std::optional<std::string> m_old_runtime_dir;
	std::optional<std::string> m_old_icd;
	bool m_env_set = false;
	std::optional<VKContext> m_context;
	VkDevice m_device = VK_NULL_HANDLE;
};
