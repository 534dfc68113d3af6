/*
 * Compiles the one explicit instantiation of the library template for cubeb's table.
 */
#include "common/Cubeb/CubebLibrary.h"

template class LazyLibrary<CubebFunctions>;
