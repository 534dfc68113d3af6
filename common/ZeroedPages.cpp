#include "common/ZeroedPages.h"

#include "common/HostSys.h"
#include "common/linux/HostMemory.h"

#include <cstring>

ZeroedPagesBase::~ZeroedPagesBase()
{
	Release();
}

bool ZeroedPagesBase::AllocateBytes(size_t bytes)
{
	Release();
	constexpr size_t page = HostSys::HOST_PAGE_SIZE;
	if (bytes == 0 || bytes > static_cast<size_t>(-1) - (page - 1))
		return false;
	const size_t rounded = (bytes + page - 1) & ~(page - 1);
	void* const data = HostMemory::AllocateZeroedPages(rounded);
	if (!data)
		return false;
	m_data = data;
	m_bytes = rounded;
	return true;
}

void ZeroedPagesBase::Release()
{
	if (m_data)
		HostMemory::ReleaseAddressSpace(m_data, m_bytes);
	m_data = nullptr;
	m_bytes = 0;
}

void ZeroedPagesBase::Clear()
{
	if (m_data && !HostMemory::DiscardPages(m_data, m_bytes))
		std::memset(m_data, 0, m_bytes);
}

bool ZeroedPagesBase::PreferHugePages()
{
	return m_data && HostMemory::AdviseHugePages(m_data, m_bytes);
}
