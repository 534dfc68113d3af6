// Speed of the foundation library's text helpers.
#include <benchmark/benchmark.h>

#include <string>

static void BM_StringCopy(benchmark::State& state)
{
	const std::string src(static_cast<size_t>(state.range(0)), 'x');
	for (auto _ : state)
	{
		// Construction and destruction are both timed; 64 and 4096 characters exceed the usual
		// small-string buffers, so each copy allocates.
		std::string copy(src);
		benchmark::DoNotOptimize(copy.data());
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_StringCopy)->Arg(64)->Arg(4096);
