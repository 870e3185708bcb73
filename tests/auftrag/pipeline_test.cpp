// The per-file pipeline end to end on temporary folders.
#include <gtest/gtest.h>

#include "prozess.h"
