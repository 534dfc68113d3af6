// The PS1 graphics interface.

#include "core/IOP/Pgif.h"

void PGIF::Reset()
{
}
