// GSFunctionMap: turns a selector key into the function that draws it, remembering every key it was
// asked for with usage counters. GSCodeGeneratorFunctionMap fills a missing key from its code
// source CG and keeps the code of every key it made until the code is reset.
//
// CG supplies functions through `static VALUE CreateFunction(KEY key)`, which returns null when it
// has no room left for new code; the caller then resets the code and asks again.
#pragma once

#include "common/HostSys.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

template <typename KEY, typename VALUE>
class GSFunctionMap
{
public:
	struct Entry
	{
		uint64_t frame = ~0ull; // last frame counted
		uint64_t frames = 0; // frames in which the key drew
		uint64_t prims = 0;
		uint64_t ticks = 0;
		uint64_t actual = 0; // pixels drawn
		uint64_t total = 0; // pixels covered
		VALUE f = nullptr;
	};

	virtual VALUE CreateFunction(KEY key) = 0;
	virtual ~GSFunctionMap() = default;

	// The function of a key, made on first use; may be null when none could be made (the entry
	// keeps the null until the entries are emptied).
	VALUE operator[](KEY key)
	{
		m_active = nullptr;
		if (auto it = m_entries.find(key); it != m_entries.end())
		{
			m_active = it->second.get();
			return m_active->f;
		}

		auto entry = std::make_unique<Entry>();
		entry->f = CreateFunction(key);
		Entry* const added = entry.get();
		m_entries.emplace(key, std::move(entry));
		m_active = added;
		return added->f;
	}

	// The entry of the latest lookup; null before one.
	Entry* GetActiveEntry() const { return m_active; }

	// The usage table on standard output: keys that drew, busiest first.
	void PrintStatistics() const
	{
		std::printf("GS stats\n");
		std::printf("       key       | frames | prims |       runtime       |          pixels\n");
		std::printf("                 |        |  #/f  |   pct   ms/f  ns/px |    #/f   #/prim overdraw\n");

		uint64_t ticks_sum = 0;
		std::vector<std::pair<KEY, const Entry*>> rows;
		for (const auto& [key, entry] : m_entries)
		{
			ticks_sum += entry->ticks;
			if (entry->frames != 0 && entry->actual != 0)
				rows.emplace_back(key, entry.get());
		}
		std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second->ticks > b.second->ticks; });

		const double tick_frequency = static_cast<double>(HostSys::GetTickFrequency());
		for (const auto& [key, e] : rows)
		{
			const uint64_t prims = e->prims ? e->prims : 1;
			const double ms_per_frame = static_cast<double>(e->ticks / e->frames) * 1000.0 / tick_frequency;
			const double ns_per_pixel = static_cast<double>(e->ticks) * 1e9 / tick_frequency / static_cast<double>(e->actual);
			const double overdraw = e->total ? 100.0 * static_cast<double>(e->total - e->actual) / static_cast<double>(e->total) : 0.0;
			std::printf("%016llx | %6llu | %5llu | %5.2f%% %5.1f %6.1f | %8llu %6llu %5.2f%%\n",
				static_cast<unsigned long long>(key), static_cast<unsigned long long>(e->frames),
				static_cast<unsigned long long>(e->prims / e->frames),
				ticks_sum ? 100.0 * static_cast<double>(e->ticks) / static_cast<double>(ticks_sum) : 0.0, ms_per_frame,
				ns_per_pixel, static_cast<unsigned long long>(e->actual / e->frames),
				static_cast<unsigned long long>(e->actual / prims), overdraw);
		}
	}

protected:
	std::unordered_map<KEY, std::unique_ptr<Entry>> m_entries;
	Entry* m_active = nullptr;
};

template <typename CG, typename KEY, typename VALUE>
class GSCodeGeneratorFunctionMap : public GSFunctionMap<KEY, VALUE>
{
public:
	// Largest size of one generated function.
	static constexpr size_t MAX_FUNCTION_SIZE = 8192;

	explicit GSCodeGeneratorFunctionMap(std::string name) : m_name(std::move(name)) {}

	VALUE CreateFunction(KEY key) override
	{
		if (auto it = m_generated.find(key); it != m_generated.end())
			return it->second;

		const VALUE f = CG::CreateFunction(key);
		if (!f)
			return nullptr;
		m_generated.emplace(key, f);
		return f;
	}

	// Forgets every function handed out so far. The entries go too, so that no lookup can return a
	// function whose code is gone; the next lookup of each key makes its function anew.
	void ResetGeneratedCode()
	{
		m_generated.clear();
		this->m_entries.clear();
		this->m_active = nullptr;
	}

	const std::string& GetName() const { return m_name; }

	// The code-area generation the generated functions belong to. When the area was reset since
	// (by another owner of it), every function is forgotten.
	void SetGeneration(uint64_t generation) { m_generation = generation; }
	void DropIfStale(uint64_t generation)
	{
		if (generation == m_generation)
			return;
		ResetGeneratedCode();
		m_generation = generation;
	}

private:
	std::string m_name;
	uint64_t m_generation = 0;
	std::unordered_map<KEY, VALUE> m_generated;
};
