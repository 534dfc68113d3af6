// The network's host adapter as a test program's link sees it (gsr_wrap_net_host_adapter in
// NetHostAdapter.cmake): the adapter the test handed over (NetTestSeams.h), once, or the program's
// own choice by "EthApi" when it handed over none.

#include "tests/support/NetTestSeams.h"

#include <mutex>
#include <utility>

namespace
{
	std::mutex s_next_adapter_mutex;
	std::unique_ptr<NetAdapter> s_next_adapter; // guarded by s_next_adapter_mutex
} // namespace

void TestNet::SetNextAdapter(std::unique_ptr<NetAdapter> adapter)
{
	std::unique_lock lock(s_next_adapter_mutex);
	s_next_adapter = std::move(adapter);
}

// GetNetAdapter()
extern "C" std::unique_ptr<NetAdapter> __real__Z13GetNetAdapterv();
extern "C" std::unique_ptr<NetAdapter> __wrap__Z13GetNetAdapterv()
{
	{
		std::unique_lock lock(s_next_adapter_mutex);
		if (s_next_adapter)
			return std::move(s_next_adapter);
	}
	return __real__Z13GetNetAdapterv();
}
