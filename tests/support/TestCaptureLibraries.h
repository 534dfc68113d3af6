// The encoder libraries the video capture loads: base name and major version of the release the
// build's headers come from, in loading order, and their file names. Tests keep them resident for
// the leak checker or hide them from a child process.
#pragma once

#include "common/DynamicLibrary.h"

#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libavutil/version.h>
#include <libswresample/version.h>
#include <libswscale/version.h>

#include <array>
#include <string>

namespace TestCaptureLibraries
{
	struct Library
	{
		const char* name;
		int major;
	};

	inline constexpr std::array<Library, 5> LIBRARIES = {{
		{"avutil", LIBAVUTIL_VERSION_MAJOR},
		{"avcodec", LIBAVCODEC_VERSION_MAJOR},
		{"avformat", LIBAVFORMAT_VERSION_MAJOR},
		{"swscale", LIBSWSCALE_VERSION_MAJOR},
		{"swresample", LIBSWRESAMPLE_VERSION_MAJOR},
	}};

	inline std::string FileName(const Library& lib)
	{
		return DynamicLibrary::GetVersionedFilename(lib.name, lib.major);
	}
} // namespace TestCaptureLibraries
