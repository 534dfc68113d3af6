// The body of gsrunner's CPU thread: boots the VM on the dump, runs it until it stops, shuts it
// down, prints the run's statistics and tells the main thread that it has finished.
#pragma once

#include <atomic>

struct VMBootParameters;

// exit_status becomes 0 after a run that booted and shut down without a reported failure (RunFailure),
// 1 otherwise.
void CPUThreadMain(VMBootParameters* boot_params, std::atomic<int>* exit_status);
