// The USB front's host side: the OHCI controller's life with the VM, the IOP's register accesses
// and clock step, and the save-state entry that holds the controller and the ports.
#pragma once

#include <cstdint>

class OHCIGuest;
class StateWrapper;
struct OHCIState;

namespace USB
{
	// The IOP as the controller's guest: its RAM and its USB interrupt event.
	OHCIGuest& IopGuest();
	// The guest the controllers Open creates work on from now on (null: none, and Open fails); the
	// VM manager installs the IOP's at the CPU thread's start-up.
	void SetControllerGuest(OHCIGuest* guest);

	// Creates the controller (base 0x1F801600, two root ports) on the installed guest, clears the
	// USB clock and creates the configured devices. False when the controller cannot be made.
	bool Open();
	// Destroys the devices, then the controller.
	void Close();
	// Clears the USB clock and hard-resets the controller; the devices stay and see the root-hub
	// reset.
	void Reset();

	// The IOP's 16- and 32-bit accesses to its USB page; nothing happens (reads 0) while closed.
	uint32_t ReadOHCIRegister(uint32_t address);
	void WriteOHCIRegister(uint32_t address, uint32_t value);
	// The frame timer step, given the IOP cycles since the counter's last USB mark. With no device
	// on either port the clock stands still.
	void Update(uint32_t cycles);

	// The save-state section: "USB", the controller ("USBOHCI"), then the ports and the packet. A
	// controller section that cannot be loaded resets the controller and the load goes on.
	[[nodiscard]] bool DoState(StateWrapper& sw);

	// The open controller, null while closed.
	OHCIState* GetController();
} // namespace USB
