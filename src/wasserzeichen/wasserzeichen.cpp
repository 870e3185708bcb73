#include "wasserzeichen/wasserzeichen.h"
