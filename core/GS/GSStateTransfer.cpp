// Image transfers of the GS state: host-to-local staging, FIFO read-back, local-to-local moves and
// the flush of queued draws that a transfer overlaps.
//
// Not written yet: the image-transfer work fills these in. Until then host data is received and
// dropped, nothing is read back, and no transfer flushes the queued draws.

#include "core/GS/GSState.h"

void GSState::Write(const uint8_t* mem, int len)
{
	// The transfer set up by the TRXDIR write neither stages nor writes anything yet.
}

void GSState::FlushWrite()
{
	// Nothing is ever staged yet.
}

void GSState::InitReadFIFO(uint8_t* mem, int len)
{
}

void GSState::Read(uint8_t* mem, int len)
{
}

void GSState::ReadFIFO(uint8_t* mem, int qwc)
{
	Read(mem, qwc * 16);
}

void GSState::CheckWriteOverlap(bool is_write, bool is_read)
{
}

void GSState::Move()
{
}
