#include "VifTestSupport.h"

using namespace VifTest;
