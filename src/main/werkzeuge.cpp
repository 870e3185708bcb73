// The tool commands `probe` and `vergleich`.
#include "main/befehle.h"

namespace befehle {

int probe(int argc, char** argv) {
    (void)argv;
    if (argc < 3) {
        aufruf();
        return 2;
    }
    return halt("probe", "noch nicht verfügbar");
}

int vergleich(int argc, char** argv) {
    (void)argv;
    if (argc < 4) {
        aufruf();
        return 2;
    }
    return halt("vergleich", "noch nicht verfügbar");
}

} // namespace befehle
