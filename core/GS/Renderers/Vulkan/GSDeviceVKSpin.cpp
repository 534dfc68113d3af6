// GSDeviceVK: the read-back spin's resources, the flush of a read-back that arms it, and the end of
// a frame that is not presented.

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"

#include "core/GSOptions.h"

bool GSDeviceVK::InitSpinResources()
{
	return m_command_buffers && m_command_buffers->CreateReadbackSpin();
}

void GSDeviceVK::DestroySpinResources()
{
	if (m_command_buffers)
		m_command_buffers->DestroyReadbackSpin();
}

void GSDeviceVK::ExecuteCommandBufferForReadback()
{
	EndRenderPass();
	ExecuteCommandBuffer(m_options->HWSpinCPUForReadbacks ? CompletionWait::Spin : CompletionWait::Sleep);

	VKReadbackSpin& spin = GetReadbackSpin();
	if (!spin.IsSupported() || !m_options->HWSpinGPUForReadbacks)
		return;

	spin.Arm();
	if (!spin.HasCalibratedTimestamps() && spin.TakeCalibrationWarning())
	{
		GetHost().AddKeyedOSDMessage("GSDeviceVK_NoCalibratedTimestamps",
			GetHost().TranslateString("GS",
				"Spin GPU During Readbacks is enabled, but calibrated timestamps are unavailable.  This might be really slow."),
			10.0f);
	}
}

void GSDeviceVK::SubmitFrameWithoutPresent()
{
	if (IsDeviceLost())
		return;

	EndRenderPass();

	// A frame without GPU work (every frame of the null renderer) is not submitted: an empty
	// submission still wakes the driver's threads and signals a fence, at each frame.
	if (!m_command_buffers->HasFrameWork())
	{
		m_command_buffers->EndFrameWithoutSubmission();
		return;
	}

	m_command_buffers->SetSpinWork(GetRenderPassesSinceSubmit());
	ResetRenderPassesSinceSubmit();
	const uint32_t frame = GetCurrentFrameIndex();
	m_command_buffers->SubmitCommandBuffer(true);
	ActivateCommandBuffer((frame + 1) % VKCommandBuffers::NUM_COMMAND_BUFFERS);

	// The new command buffer starts without any state bound.
	InvalidateCachedState();
	BindVertexStreamBuffer();
}
