#include <cstdio>
#include "auftrag/auftrag.h"

int main() { return 0; }
