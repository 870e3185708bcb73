#include "metadaten/metadaten.h"
