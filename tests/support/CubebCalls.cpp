// The process's libcubeb table as a test program's link sees it (gsr_wrap_cubeb_calls in
// CubebCalls.cmake): the loaded table, with its stream starts and stops counted (CubebCalls.h).

#include "tests/support/CubebCalls.h"

#include "common/Cubeb/CubebLibrary.h"

#include <atomic>

namespace
{
	std::atomic<uint32_t> s_stream_starts{0};
	std::atomic<uint32_t> s_stream_stops{0};
	std::atomic<const CubebFunctions*> s_library{nullptr};

	int CountedStreamStart(cubeb_stream* stream)
	{
		s_stream_starts.fetch_add(1);
		return s_library.load()->stream_start(stream);
	}

	int CountedStreamStop(cubeb_stream* stream)
	{
		s_stream_stops.fetch_add(1);
		return s_library.load()->stream_stop(stream);
	}

	CubebFunctions CountingCopy(const CubebFunctions* library)
	{
		s_library.store(library);
		CubebFunctions copy = *library;
		copy.stream_start = &CountedStreamStart;
		copy.stream_stop = &CountedStreamStop;
		return copy;
	}
} // namespace

uint32_t TestCubeb::StreamStarts()
{
	return s_stream_starts.load();
}

uint32_t TestCubeb::StreamStops()
{
	return s_stream_stops.load();
}

// LazyLibrary<CubebFunctions>::Get(Error*), that is CubebLibrary::Get. Its first outcome holds for
// the process, so the copy is made once, from the first table it gives.
extern "C" const CubebFunctions* __real__ZN11LazyLibraryI14CubebFunctionsE3GetEP5Error(Error* error);
extern "C" const CubebFunctions* __wrap__ZN11LazyLibraryI14CubebFunctionsE3GetEP5Error(Error* error)
{
	const CubebFunctions* library = __real__ZN11LazyLibraryI14CubebFunctionsE3GetEP5Error(error);
	if (!library)
		return nullptr;
	static const CubebFunctions s_counting = CountingCopy(library);
	return &s_counting;
}
