#include "core/DebugTools/DebugInterface.h"

DebugInterface::~DebugInterface() = default;

BiosThread::~BiosThread() = default;
