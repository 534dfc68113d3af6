// GSBackEndFactory: the one place that knows every GS back end. It creates the GPU device and the
// renderer of a renderer type and holds them for the GS entry points, which sit below the back
// ends and reach them through the GSBackEnd interface (core/GS/GSBackEnd.h) installed here.
#pragma once

#include <memory>

#include "core/Config.h"

class GSDevice;
class GSRenderer;

namespace GSBackEndFactory
{
	// Installs the factory's back end into the GS entry points. Called at start-up by the VM
	// manager (and by test programs that open the GS); installing it again changes nothing.
	void Install();

	// The device of a renderer type: Vulkan for the Vulkan type, OpenGL for the OpenGL type; the
	// software and null renderers (and the automatic choice) take the device of the preferred type
	// (Vulkan where an adapter exists, else OpenGL where a display can be initialised, else the
	// headless device, which keeps its pictures in memory). The Vulkan or OpenGL type in a build
	// without its back end opens the headless device too. The device follows the GS thread's options
	// and reaches the program through the factory's device host (errors, on-screen messages, the
	// runner's window, the folders).
	std::unique_ptr<GSDevice> CreateDevice(GSRendererType renderer);

	// The renderer of a type: the software renderer (with the "extrathreads" workers) for the
	// software type, the null renderer for the null type, the hardware renderer for the Vulkan,
	// OpenGL and automatic types when g_render_device is the Vulkan or the OpenGL device. Any other
	// case (the headless device: no GPU device found, or its back end not built) runs the state
	// machine on the null renderer and warns.
	std::unique_ptr<GSRenderer> CreateRenderer(GSRendererType renderer, const KorvuConfig::GSOptions& options);
} // namespace GSBackEndFactory
