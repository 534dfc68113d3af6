// GSDevice: the GPU device of the active renderer. Only what the runner calls exists so far; the
// device layer's issue replaces this file.
#pragma once

class GSDevice
{
public:
	void SetGPUTimingEnabled(bool enabled) { m_gpu_timing_enabled = enabled; }
	bool IsGPUTimingEnabled() const { return m_gpu_timing_enabled; }

private:
	bool m_gpu_timing_enabled = false;
};

// The active device; null while no renderer exists (always, until the device layer is built).
inline GSDevice* g_gs_device = nullptr;
