// Film-playback detection shared by the IPU, which marks a film as started on a steady run of
// VDEC commands and records the cycle of the last one, and the counters and renderers, which read
// it once per frame.
#pragma once

#include <atomic>
#include <cstdint>

struct FmvDetector
{
	bool started = false; // set by the IPU when a film begins
	// Set with started, cleared by the counters when the film ends; the GS thread reads it (through
	// FMVActive) while the EE thread writes it.
	std::atomic<bool> active{false};
	uint64_t lastPictureCycle = 0; // EE cycle of the IPU's last VDEC

	FmvDetector() = default;
	FmvDetector(const FmvDetector& other) { *this = other; }
	FmvDetector& operator=(const FmvDetector& other)
	{
		started = other.started;
		active.store(other.active.load(std::memory_order_relaxed), std::memory_order_relaxed);
		lastPictureCycle = other.lastPictureCycle;
		return *this;
	}
};

extern FmvDetector fmvDetector;

// Whether a film is playing, from any thread.
inline bool FMVActive()
{
	return fmvDetector.active.load(std::memory_order_relaxed);
}
