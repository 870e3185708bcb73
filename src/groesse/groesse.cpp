#include "groesse/groesse.h"
