/*
 * Defines the one shared film state that FMVActive reads, initially inactive.
 */
#include "core/FmvDetector.h"

FmvDetector fmvDetector;
