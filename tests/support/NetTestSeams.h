// The network's host adapter as the tests reach it, in a program linked with
// gsr_wrap_net_host_adapter (NetHostAdapter.cmake): the next InitNet starts on an adapter the test
// hands over instead of the one "EthApi" selects.
#pragma once

#include "core/DEV9/net.h"

#include <memory>
#include <utility>

namespace TestNet
{
	// The adapter the next InitNet takes, once; null takes back one not yet taken.
	void SetNextAdapter(std::unique_ptr<NetAdapter> adapter);

	// Starts the network through InitNet on `adapter`. False when the network is already running
	// (the adapter is dropped).
	inline bool InitNetOn(std::unique_ptr<NetAdapter> adapter)
	{
		SetNextAdapter(std::move(adapter));
		const bool started = InitNet();
		SetNextAdapter(nullptr);
		return started;
	}
} // namespace TestNet
