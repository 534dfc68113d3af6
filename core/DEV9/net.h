#pragma once

// The network side of the bay: one Ethernet frame as SMAP, the host adapters and the internal
// servers pass it, and the entry points the DEV9 core and SMAP call.

#include <cstdint>

struct KorvuConfig;

struct NetFrame
{
	int32_t size = 0;
	uint8_t buffer[2044] = {};
};
static_assert(sizeof(NetFrame) == 2048);

bool InitNet();
void TermNet();
void ApplyNetSettings(const KorvuConfig& old_config);

// SMAP's transmit hook and adapter reset.
void NetSendFrame(NetFrame& frame);
void NetResetAdapter();
