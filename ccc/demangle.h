// The demangler entry points handed to the importers. Names in the newer C++ mangling ("_Z...") go
// to the system's demangler; names in the g++ 2.x mangling, and operator names, are demangled here.
#pragma once

#include "ccc/symbol_database.h"

namespace ccc {

// Option bits of both entry points.
enum DemanglerOptions : int {
	DEMANGLER_PARAMETERS = 1 << 0,
	DEMANGLER_RETURN_TYPE = 1 << 5,
};

// The demangled name allocated with malloc, or null when the name is not a mangled name (or nests
// too deep or would grow too long to be one).
char* demangle_name(const char* mangled, int options);
// "operator+" for "__pl" (also "op$pl", "__op<type>" conversions); null when it is none.
char* demangle_operator_name(const char* opname, int options);

DemanglerFunctions default_demangler_functions();

} // namespace ccc
