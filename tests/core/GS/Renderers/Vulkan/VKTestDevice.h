// A surfaceless device on the software Vulkan driver for the tests of the Vulkan objects: the
// loader is pointed at that driver alone, with a private runtime folder. Tests skip when the driver
// or the loader is not installed.
#pragma once

#include "tests/core/GS/Renderers/Vulkan/VKLavapipeDevice.h"

class VKTestDevice : public ::testing::Test
{
protected:
	void SetUp() override
	{
		if (!std::filesystem::exists(VKTest::LAVAPIPE_ICD))
			GTEST_SKIP() << "The software Vulkan driver is not installed (" << VKTest::LAVAPIPE_ICD << " missing)";
		m_env.emplace();
		VKTest::PinDriverLibraries();

		Error error;
		if (!Vulkan::LoadVulkanLibrary(&error))
			GTEST_SKIP() << "The Vulkan loader library cannot be opened: " << error.GetDescription();

		VKTest::BringUpContext(&m_context);
		if (IsSkipped() || HasFatalFailure())
			return;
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
		if (m_env)
			Vulkan::UnloadVulkanLibrary();
		m_env.reset();
	}

	std::optional<VKTest::ScopedLavapipeEnvironment> m_env;
	std::optional<VKContext> m_context;
	VkDevice m_device = VK_NULL_HANDLE;
};
