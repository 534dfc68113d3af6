// A surfaceless device on the software Vulkan driver for the tests of the Vulkan objects: the
// loader is pointed at that driver alone, with a private runtime folder. Tests skip when the driver
// or the loader is not installed.
#pragma once

#include "tests/core/GS/Renderers/Vulkan/VKLavapipeDevice.h"

class VKTestDevice : public ::testing::Test
{
protected:
	// The device is the test's own, or the suite's when it hands its shared context over (and
	// releases it in its TearDownTestSuite).
	explicit VKTestDevice(VKTest::LavapipeSharedContext* shared = nullptr)
		: m_shared(shared ? shared : &m_own)
		, m_env(m_shared->env)
		, m_context(m_shared->context)
	{
	}

	void SetUp() override
	{
		if (!std::filesystem::exists(VKTest::LAVAPIPE_ICD))
			GTEST_SKIP() << "The software Vulkan driver is not installed (" << VKTest::LAVAPIPE_ICD << " missing)";
		// A shared device left behind by a test whose bring-up failed is made again.
		if (m_context && m_context->GetDevice() == VK_NULL_HANDLE)
			m_shared->Release();
		if (!m_context)
		{
			m_env.emplace();
			VKTest::PinDriverLibraries();

			Error error;
			if (!Vulkan::LoadVulkanLibrary(&error))
				GTEST_SKIP() << "The Vulkan loader library cannot be opened: " << error.GetDescription();

			VKTest::BringUpContext(&m_context);
			if (IsSkipped() || HasFatalFailure())
				return;
		}
		m_device = m_context->GetDevice();
	}

	void TearDown() override
	{
		if (m_shared == &m_own)
			m_own.Release();
	}

	VKTest::LavapipeSharedContext m_own;
	VKTest::LavapipeSharedContext* m_shared;
	std::optional<VKTest::ScopedLavapipeEnvironment>& m_env;
	std::optional<VKContext>& m_context;
	VkDevice m_device = VK_NULL_HANDLE;
};
