#include "suche/suche.h"
