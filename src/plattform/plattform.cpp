#include "plattform/plattform.h"
