// A small seeded mutation fuzzer for the readers of outside data. Each run starts from a few valid
// inputs built by the test, mutates them with a fixed seed (so a failure repeats), and hands every
// mutant to the reader under test; the sanitizers of the test tree catch what goes wrong. A run is
// bounded by a number of mutants and a time, whichever ends first, so it fits a CI run.
//
// GSR_FUZZ_SECONDS and GSR_FUZZ_SEED in the environment run a target longer or with another seed.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <span>
#include <vector>

class TestFuzz
{
public:
	using Bytes = std::vector<std::uint8_t>;

	explicit TestFuzz(std::uint64_t seed = 1)
		: m_rng(EnvOr("GSR_FUZZ_SEED", seed))
	{
	}

	/// Mutates a copy of one of the seeds: a few changes of the kinds that find faults in readers
	/// (flipped bits, boundary values in 8/16/32-bit fields, bytes inserted, removed or repeated,
	/// a tail cut off, a piece of another seed spliced in).
	Bytes Mutate(std::span<const Bytes> seeds)
	{
		Bytes data = seeds.empty() ? Bytes{} : seeds[Below(seeds.size())];
		const unsigned count = 1 + static_cast<unsigned>(Below(4));
		for (unsigned i = 0; i < count; i++)
			MutateOnce(data, seeds);
		return data;
	}

	/// Runs `test` on each seed, then on mutants until `iterations` have run or `seconds` have
	/// passed. Returns the number of mutants run.
	std::size_t Run(std::span<const Bytes> seeds, std::size_t iterations, double seconds,
		const std::function<void(std::span<const std::uint8_t>)>& test)
	{
		const double limit = static_cast<double>(EnvOr("GSR_FUZZ_SECONDS", 0));
		if (limit > 0)
		{
			seconds = limit;
			iterations = SIZE_MAX;
		}
		for (const Bytes& seed : seeds)
			test(seed);
		const auto start = std::chrono::steady_clock::now();
		std::size_t done = 0;
		while (done < iterations &&
			   std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds)
		{
			const Bytes data = Mutate(seeds);
			test(data);
			done++;
		}
		return done;
	}

	std::size_t Below(std::size_t n) { return n ? static_cast<std::size_t>(m_rng() % n) : 0; }
	std::mt19937_64& Rng() { return m_rng; }

private:
	static std::uint64_t EnvOr(const char* name, std::uint64_t fallback)
	{
		const char* value = std::getenv(name);
		return (value && *value) ? std::strtoull(value, nullptr, 0) : fallback;
	}

	void MutateOnce(Bytes& data, std::span<const Bytes> seeds)
	{
		static constexpr std::uint32_t kBoundaries[] = {0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF,
			0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x7FFFF800, 0x10000, 0x800, 0x200};
		switch (Below(data.empty() ? 1 : 8))
		{
			case 0: // insert bytes
			{
				const std::size_t at = Below(data.size() + 1);
				const std::size_t n = 1 + Below(16);
				Bytes extra(n);
				for (auto& b : extra)
					b = static_cast<std::uint8_t>(m_rng());
				data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), extra.begin(), extra.end());
				break;
			}
			case 1: // flip a bit
				data[Below(data.size())] ^= static_cast<std::uint8_t>(1u << Below(8));
				break;
			case 2: // random byte
				data[Below(data.size())] = static_cast<std::uint8_t>(m_rng());
				break;
			case 3: // boundary value in a 1, 2 or 4 byte little-endian field
			{
				const std::size_t width = std::size_t{1} << Below(3);
				if (data.size() < width)
					break;
				const std::size_t at = Below(data.size() - width + 1);
				const std::uint32_t v = kBoundaries[Below(std::size(kBoundaries))];
				for (std::size_t i = 0; i < width; i++)
					data[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
				break;
			}
			case 4: // remove a run
			{
				const std::size_t at = Below(data.size());
				const std::size_t n = std::min(data.size() - at, 1 + Below(32));
				data.erase(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + n));
				break;
			}
			case 5: // cut the tail
				data.resize(Below(data.size()));
				break;
			case 6: // repeat a run in place
			{
				const std::size_t at = Below(data.size());
				const std::size_t n = std::min(data.size() - at, 1 + Below(64));
				Bytes run(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + n));
				data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), run.begin(), run.end());
				break;
			}
			default: // splice in a piece of a seed
			{
				if (seeds.empty())
					break;
				const Bytes& other = seeds[Below(seeds.size())];
				if (other.empty())
					break;
				const std::size_t from = Below(other.size());
				const std::size_t n = std::min(other.size() - from, 1 + Below(64));
				const std::size_t at = Below(data.size());
				const std::size_t end = std::min(data.size(), at + n);
				std::copy(other.begin() + static_cast<std::ptrdiff_t>(from),
					other.begin() + static_cast<std::ptrdiff_t>(from + (end - at)), data.begin() + static_cast<std::ptrdiff_t>(at));
				break;
			}
		}
	}

	std::mt19937_64 m_rng;
};
