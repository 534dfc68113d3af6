// CubebLibrary: libcubeb opened at run time, by the first cubeb audio stream or host audio device,
// with the functions they call resolved into a table. Most runs use the null audio output; linked
// into the program, libcubeb and its back ends' libraries (JACK, sndio, PulseAudio, ALSA, speexdsp)
// would be loaded and finalised by every run. cubeb's header still gives the types and constants.
#pragma once

#include "common/LazyLibrary.h"

#include <cubeb/cubeb.h>

// The functions of the table (see LAZY_LIBRARY_FUNCTIONS).
#define CUBEB_LIBRARY_FUNCTIONS(X) \
	X(cubeb_, init) \
	X(cubeb_, destroy) \
	X(cubeb_, set_log_callback) \
	X(cubeb_, get_min_latency) \
	X(cubeb_, enumerate_devices) \
	X(cubeb_, device_collection_destroy) \
	X(cubeb_, stream_init) \
	X(cubeb_, stream_destroy) \
	X(cubeb_, stream_start) \
	X(cubeb_, stream_stop)

// CubebLibrary::Get() gives the process's libcubeb; the tests load other files through an instance.
// Compiled once, in CubebLibrary.cpp.
LAZY_LIBRARY_DECLARE(CubebLibrary, CubebFunctions, "libcubeb.so.0", CUBEB_LIBRARY_FUNCTIONS)
