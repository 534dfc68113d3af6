/*
 * Turns the privileged display registers into a video mode, a refresh rate and the display set-up
 * held in m_pcrtc. The two free functions decode SMODE1 and SMODE2, and the GSState methods feed
 * them, and m_pcrtc, with register values fetched through ReadPrivReg. UpdateVSyncDisplays runs
 * UpdateDisplays first, then the source check and offset calculations.
 */
#include "core/GS/GSVideoMode.h"

#include "core/GS/GSState.h"

#include "common/Console.h"

GSVideoMode GSGetVideoMode(uint64_t SMODE1, uint64_t SMODE2)
{
	switch (GSDisplayRegs::CMOD(SMODE1))
	{
		case 0:
			break;
		case 2:
			return GSVideoMode::NTSC;
		case 3:
			return GSVideoMode::PAL;
		default:
			// CMOD is two bits wide, so only the value 1 arrives here.
			return GSVideoMode::Unknown;
	}

	const uint32_t lc = GSDisplayRegs::LC(SMODE1);
	const bool interlaced = GSDisplayRegs::INT(SMODE2) != 0;
	if (lc == 22)
		return interlaced ? GSVideoMode::HDTV_1080I : GSVideoMode::HDTV_720P;
	if (lc == 32 && !interlaced)
		return GSVideoMode::SDTV_480P;
	// Takes in every remaining case with CMOD 0, including LC 32 with interlacing on.
	return GSVideoMode::VESA;
}

float GSGetTvRefreshRate(uint64_t SMODE1, uint64_t SMODE2)
{
	const uint32_t cmod = GSDisplayRegs::CMOD(SMODE1);
	if (cmod == 2)
		return 59.94f;
	if (cmod == 3)
		return 50.0f;
	if (cmod == 0)
	{
		const uint32_t lc = GSDisplayRegs::LC(SMODE1);
		// INT is not consulted, as 720p and 1080i share this rate.
		if (lc == 22)
			return 60.0f;
		if (lc == 32 && GSDisplayRegs::INT(SMODE2) == 0)
			return 59.94f;
	}

	// Reached for CMOD 1 and for the modes reported as VESA, and logged on each such call.
	Console::Error("GS: Unknown video mode. Please report: %s", GSR_ISSUES_URL);
	return 0.0f;
}

// --- GSState's video mode and display set-up --------------------------------------------------------

uint64_t GSState::ReadPrivReg(size_t offset) const
{
	// With no register block everything reads as 0, which decodes as VESA with both display
	// circuits disabled.
	return m_regs ? GSDisplayRegs::Read(*m_regs, offset) : 0;
}

int32_t GSState::GetVideoMode() const
{
	return static_cast<int32_t>(
		GSGetVideoMode(ReadPrivReg(GSDisplayRegs::SMODE1), ReadPrivReg(GSDisplayRegs::SMODE2)));
}

float GSState::GetTvRefreshRate() const
{
	return GSGetTvRefreshRate(ReadPrivReg(GSDisplayRegs::SMODE1), ReadPrivReg(GSDisplayRegs::SMODE2));
}

bool GSState::IsFieldFrameMode() const
{
	// Any nonzero CMOD qualifies, not just NTSC and PAL.
	return (ReadPrivReg(GSDisplayRegs::SYNCV) & 1) != 0 && GSDisplayRegs::CMOD(ReadPrivReg(GSDisplayRegs::SMODE1)) != 0;
}

bool GSState::IsDisplayedFrameBuffer(uint32_t fbp) const
{
	// A disabled circuit is ignored even if its base matches. FBP has nine bits, so an fbp above
	// 511 never matches.
	const uint64_t pmode = ReadPrivReg(GSDisplayRegs::PMODE);
	return (GSDisplayRegs::EN1(pmode) && GSDisplayRegs::FBP(ReadPrivReg(GSDisplayRegs::DISPFB1)) == fbp) ||
		   (GSDisplayRegs::EN2(pmode) && GSDisplayRegs::FBP(ReadPrivReg(GSDisplayRegs::DISPFB2)) == fbp);
}

void GSState::SetDisplayFlags(uint64_t PMODE, uint64_t SMODE2, bool field_offset)
{
	m_pcrtc.SetDisplayFlags(PMODE, SMODE2, field_offset);
}

void GSState::SetDisplayCircuit(int i, uint64_t DISPLAY, uint64_t DISPFB)
{
	m_pcrtc.SetDisplayCircuit(i, DISPLAY, DISPFB, GetOptions());
}

void GSState::UpdateDisplays()
{
	m_pcrtc.SetVideoMode(GetVideoMode());
	SetDisplayFlags(ReadPrivReg(GSDisplayRegs::PMODE), ReadPrivReg(GSDisplayRegs::SMODE2), IsFieldFrameMode());
	// Circuit indices start at 0 while the register names start at 1.
	SetDisplayCircuit(0, ReadPrivReg(GSDisplayRegs::DISPLAY1), ReadPrivReg(GSDisplayRegs::DISPFB1));
	SetDisplayCircuit(1, ReadPrivReg(GSDisplayRegs::DISPLAY2), ReadPrivReg(GSDisplayRegs::DISPFB2));
}

void GSState::UpdateVSyncDisplays()
{
	UpdateDisplays();
	const bool scanmask = m_scanmask_used != 0;
	m_pcrtc.CheckSameSource();
	m_pcrtc.CalculateDisplayOffset(scanmask, GetOptions());
	m_pcrtc.CalculateFramebufferOffset(scanmask, ReadPrivReg(GSDisplayRegs::DISPFB1),
		ReadPrivReg(GSDisplayRegs::DISPFB2), GetOptions());
}
