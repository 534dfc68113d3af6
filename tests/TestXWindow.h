// Reading a window's pixels back over X in tests that drive real windows on a private X server.
// Include it after every other header: Xlib's macros collide with ordinary names.
#pragma once

#include <cstdint>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace TestXWindow
{
	struct CloseDisplay
	{
		void operator()(Display* display) const { XCloseDisplay(display); }
	};

	// For XSetErrorHandler: a window that goes away while it is read is not a failure of the test.
	inline int IgnoreError(Display*, XErrorEvent*)
	{
		return 0;
	}

	// The window's pixels as 0xRRGGBB, rows packed (their width in `width`); empty when they cannot
	// be read.
	inline std::vector<uint32_t> Read(Display* display, Window window, int* width = nullptr)
	{
		XWindowAttributes attributes = {};
		if (!XGetWindowAttributes(display, window, &attributes) || attributes.width <= 0 || attributes.height <= 0)
			return {};
		XImage* const image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
		if (!image)
			return {};
		std::vector<uint32_t> pixels;
		pixels.reserve(static_cast<size_t>(attributes.width) * static_cast<size_t>(attributes.height));
		for (int y = 0; y < attributes.height; y++)
			for (int x = 0; x < attributes.width; x++)
				pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y) & 0xFFFFFFu));
		XDestroyImage(image);
		if (width)
			*width = attributes.width;
		return pixels;
	}
} // namespace TestXWindow
