// CubebLibrary: libcubeb opened at run time, by the first cubeb audio stream or host audio device,
// with the functions they call resolved into a table. Most runs use the null audio output; linked
// into the program, libcubeb and its back ends' libraries (JACK, sndio, PulseAudio, ALSA, speexdsp)
// would be loaded and finalised by every run. cubeb's header still gives the types and constants.
#pragma once

#include "common/DynamicLibrary.h"

#include <cubeb/cubeb.h>

#include <mutex>
#include <string>

class Error;

// The functions of the table: X(name) stands for cubeb_<name>.
#define CUBEB_LIBRARY_FUNCTIONS(X) \
	X(init) \
	X(destroy) \
	X(set_log_callback) \
	X(get_min_latency) \
	X(enumerate_devices) \
	X(device_collection_destroy) \
	X(stream_init) \
	X(stream_destroy) \
	X(stream_start) \
	X(stream_stop)

struct CubebFunctions
{
#define CUBEB_LIBRARY_DECLARE_FUNCTION(name) decltype(&::cubeb_##name) name = nullptr;
	CUBEB_LIBRARY_FUNCTIONS(CUBEB_LIBRARY_DECLARE_FUNCTION)
#undef CUBEB_LIBRARY_DECLARE_FUNCTION
};

class CubebLibrary
{
public:
	// The library the headers belong to (the development package's link name points at it).
	static constexpr const char* FILENAME = "libcubeb.so.0";

	explicit CubebLibrary(std::string filename);
	~CubebLibrary();

	CubebLibrary(const CubebLibrary&) = delete;
	CubebLibrary& operator=(const CubebLibrary&) = delete;

	// The first call opens the library and resolves every function of the table; threads that call
	// meanwhile wait for it. Every call gives that first outcome: the table, or null with the reason
	// (the library's name and the loader's message, or the function it lacks) in the error.
	const CubebFunctions* Load(Error* error);

	// The process's libcubeb, loaded on first use and never unloaded.
	static const CubebFunctions* Get(Error* error);

private:
	void Open();

	std::string m_filename;
	std::once_flag m_once;
	DynamicLibrary m_library;
	CubebFunctions m_functions;
	std::string m_failure; // empty when the table is complete
};
