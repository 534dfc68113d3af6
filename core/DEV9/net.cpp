// The host adapters are not built yet: the network stays off ("EthEnable" is turned off when it is
// asked for).

#include "core/DEV9/net.h"

#include "core/DEV9/DEV9.h"

#include "common/Console.h"
#include "core/Config.h"

bool InitNet()
{
	if (EmuConfig.DEV9.EthEnable)
	{
		Console::Warning("DEV9: Network is not available in this build, EthEnable stays off");
		EmuConfig.DEV9.EthEnable = false;
	}
	return false;
}

void TermNet()
{
	// No adapter was started.
}

void ApplyNetSettings(const KorvuConfig& old_config)
{
	InitNet();
}

void NetSendFrame(NetFrame& frame)
{
	// No adapter: frames sent go nowhere.
}

void NetResetAdapter()
{
	// No adapter to reset.
}
