// GS performance counters and the statistics lines of the performance overlay.

#include "core/GS/GSPerformanceCounters.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "core/Config.h"
#include "core/GS/GS.h"
#include "core/GS/GSBackEnd.h"
#include "core/GS/GSUtil.h"
#include "core/VMHooks.h"

#include "fmt/format.h"

#include <cerrno>
#include <cmath>
#include <cstdio>

GSPerfMon g_perfmon;

void GSPerfMon::Reset()
{
	m_counters.fill(0.0);
	m_stats.fill(0.0);
	m_totals.fill(0.0);
	m_frame = 0;
	m_count = 0;
}

void GSPerfMon::EndFrame(bool idle_frame)
{
	m_frame++;
	if (!idle_frame)
		m_count++;
}

void GSPerfMon::Update()
{
	if (m_count > 0)
	{
		for (size_t i = 0; i < m_counters.size(); i++)
			m_stats[i] = m_counters[i] / m_count;
		m_count = 0;
	}
	m_counters.fill(0.0);
}

GSPerfMon GSPerfMon::Difference(const GSPerfMon& other) const
{
	GSPerfMon result;
	for (size_t i = 0; i < m_counters.size(); i++)
	{
		const double since = m_totals[i] - other.m_totals[i];
		result.m_counters[i] = (since >= 0.0) ? since : m_totals[i];
		result.m_totals[i] = result.m_counters[i];
	}
	return result;
}

void GSPerfMon::Dump(const std::string& filename, bool hardware) const
{
	std::string text;
	const uint32_t last = hardware ? BarriersROV : SyncPoint;
	for (uint32_t i = 0; i <= last; i++)
		text += fmt::format("{}: {}\n", GSUtil::GetPerfMonCounterName(i, hardware), static_cast<unsigned long long>(m_counters[i]));
	// A file of the draw dumps: one that is not written fails the run.
	if (!FileSystem::WriteBinaryFile(filename, text.data(), text.size()))
	{
		Error error;
		error.SetErrno(fmt::format("'{}': ", filename), errno);
		GSReportDrawDumpFailure(error);
	}
}

namespace
{
	const char* CurrentAPIName()
	{
		const GSBackEnd* back_end = GSGetBackEnd();
		return back_end ? back_end->GetRenderAPIName() : "None";
	}

	uint64_t Ceil(double value) { return static_cast<uint64_t>(std::ceil(value)); }
	uint64_t Trunc(double value) { return static_cast<uint64_t>(value); }

	// Megabytes of a byte count; a non-zero amount below 0.1 MB shows as 0.1.
	double Megabytes(uint64_t bytes)
	{
		const double mb = static_cast<double>(bytes) / 1048576.0;
		return (bytes != 0 && mb < 0.1) ? 0.1 : mb;
	}

	std::string FormatMegabytes(double mb)
	{
		return (mb < 10.0) ? fmt::format("{:.1f}", mb) : fmt::format("{:.0f}", std::trunc(mb));
	}
} // namespace

void GSgetStats(std::string& info)
{
	info.clear();
	const char* api_name = CurrentAPIName();
	const GSPerfMon& pm = g_perfmon;
	const GSRendererType type = GSGetRendererType();

	if (type == GSRendererType::Null)
	{
		info = fmt::format("{} Null", api_name);
	}
	else if (type == GSRendererType::SW)
	{
		double fillrate = pm.GetStat(GSPerfMon::Fillrate) * static_cast<double>(VMHooks::GetFrameRate());
		const char* prefix = "";
		if (fillrate >= 170000000.0)
		{
			fillrate /= 1073741824.0;
			prefix = "G";
		}
		else if (fillrate >= 35000000.0)
		{
			fillrate /= 1048576.0;
			prefix = "M";
		}
		else if (fillrate >= 1024.0)
		{
			fillrate /= 1024.0;
			prefix = "k";
		}
		info = fmt::format("{} SW | {} SYNP | {} PRIM | {} DRW | {:.2f} SWIZ | {:.2f} UNSWIZ | {:.2f} {}pps", api_name,
			Trunc(pm.GetStat(GSPerfMon::SyncPoint)), Trunc(pm.GetStat(GSPerfMon::Prim)),
			Trunc(pm.GetStat(GSPerfMon::Draw)), pm.GetStat(GSPerfMon::Swizzle) / 1024.0,
			pm.GetStat(GSPerfMon::Unswizzle) / 1024.0, fillrate, prefix);
	}
	else if (!GSGetOptions().HWROV)
	{
		info = fmt::format("{} HW | {} PRIM | {} DRW | {} DRWC | {} BAR | {} RP | {} RB | {} TC | {} TU", api_name,
			Trunc(pm.GetStat(GSPerfMon::Prim)), Trunc(pm.GetStat(GSPerfMon::Draw)),
			Ceil(pm.GetStat(GSPerfMon::DrawCalls)), Ceil(pm.GetStat(GSPerfMon::Barriers)),
			Ceil(pm.GetStat(GSPerfMon::RenderPasses)), Ceil(pm.GetStat(GSPerfMon::Readbacks)),
			Ceil(pm.GetStat(GSPerfMon::TextureCopies)), Ceil(pm.GetStat(GSPerfMon::TextureUploads)));
	}
	else
	{
		info = fmt::format("{} HW | {} PRIM | {} DRW | {}/{} DRWC | {}/{} BAR | {} RP | {} RB | {}/{} TC | {} TU",
			api_name, Trunc(pm.GetStat(GSPerfMon::Prim)), Trunc(pm.GetStat(GSPerfMon::Draw)),
			Ceil(pm.GetStat(GSPerfMon::DrawCalls)), Ceil(pm.GetStat(GSPerfMon::DrawCallsROV)),
			Ceil(pm.GetStat(GSPerfMon::Barriers)), Ceil(pm.GetStat(GSPerfMon::BarriersROV)),
			Ceil(pm.GetStat(GSPerfMon::RenderPasses)), Ceil(pm.GetStat(GSPerfMon::Readbacks)),
			Ceil(pm.GetStat(GSPerfMon::TextureCopies)), Ceil(pm.GetStat(GSPerfMon::TextureCopiesROV)),
			Ceil(pm.GetStat(GSPerfMon::TextureUploads)));
	}
}

void GSgetMemoryStats(std::string& info)
{
	// The figures come from the hardware renderer's texture cache: none while another renderer runs.
	const GSTextureCacheMemory memory = GSGetTextureCacheMemory();
	if (!memory.present)
	{
		info.clear();
		return;
	}

	const double tgt = Megabytes(memory.target_bytes);
	const double src = Megabytes(memory.source_bytes);
	const double hc = Megabytes(memory.hash_cache_bytes);
	const GSBackEnd* back_end = GSGetBackEnd();
	const double pl = Megabytes(back_end ? back_end->GetPoolMemoryUsage() : 0);
	if (GSGetOptions().texture_preloading == 2)
	{
		info = fmt::format("VRAM: {} MB | TGT: {} MB | SRC: {} MB | HC: {} MB | PL: {} MB",
			FormatMegabytes(tgt + src + hc + pl), FormatMegabytes(tgt), FormatMegabytes(src), FormatMegabytes(hc),
			FormatMegabytes(pl));
	}
	else
	{
		info = fmt::format("VRAM: {} MB | TGT: {} MB | SRC: {} MB | PL: {} MB", FormatMegabytes(tgt + src + pl),
			FormatMegabytes(tgt), FormatMegabytes(src), FormatMegabytes(pl));
	}
}

namespace
{
	constexpr GSPerfMon::counter_t RUNNER_ORDER[GSPerformanceCounters::CounterCount] = {
		GSPerfMon::Draw,
		GSPerfMon::DrawCalls,
		GSPerfMon::RenderPasses,
		GSPerfMon::Barriers,
		GSPerfMon::TextureCopies,
		GSPerfMon::TextureUploads,
		GSPerfMon::Readbacks,
		GSPerfMon::TextureCopiesROV,
		GSPerfMon::DrawCallsROV,
		GSPerfMon::BarriersROV,
	};
} // namespace

double GSPerformanceCounters::Get(Counter counter)
{
	return (counter < CounterCount) ? g_perfmon.GetTotal(RUNNER_ORDER[counter]) : 0.0;
}

void GSPerformanceCounters::Set(Counter counter, double value)
{
	if (counter < CounterCount)
		g_perfmon.Put(RUNNER_ORDER[counter], value - g_perfmon.GetTotal(RUNNER_ORDER[counter]));
}
