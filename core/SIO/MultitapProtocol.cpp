// The multitap protocol's least form.

#include "core/SIO/MultitapProtocol.h"

#include "core/Config.h"
#include "core/SIO/Sio2.h"

bool MultitapProtocol::IsEnabled(uint32_t port)
{
	return (port == 0) ? EmuConfig.Pad.MultitapPort1 : EmuConfig.Pad.MultitapPort2;
}

uint32_t MultitapProtocol::GetCurrentSlot(uint32_t)
{
	return 0;
}

void MultitapProtocol::SendToMultitap(uint32_t, Sio2& sio2)
{
	// The device byte's answer, then one for each byte that follows it.
	sio2.PushOut(0xFF);
	while (sio2.InRemaining() > 0)
	{
		sio2.PopIn();
		sio2.PushOut(0xFF);
	}
}
