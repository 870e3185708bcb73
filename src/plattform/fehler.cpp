/*
 * Turns a Fehler into the text callers show: errno-carrying kinds use the system's description,
 * the module's own findings use fixed wording or their stored text.
 */
#include "plattform/fehler.h"

#include <cstring>

namespace plattform {

std::string fehlertext(const Fehler& fehler) {
    switch (fehler.art) {
        case Fehler::Art::system:
        case Fehler::Art::erweiterte_attribute:
        case Fehler::Art::acl:
            return fehlertext(fehler.nummer);
        case Fehler::Art::keine_gewoehnliche_datei:
            return "keine gewöhnliche Datei";
        case Fehler::Art::papierkorb:
            return fehler.text;
        case Fehler::Art::pfad_veraendert:
            return "Pfad führt nicht mehr zur Datei: " + fehler.text;
    }
    // Reached only when `art` holds a value outside the enumerators, since the switch has no
    // default; the errno text is the fallback.
    return fehlertext(fehler.nummer);
}

std::string fehlertext(int nummer) {
    return std::strerror(nummer);
}

} // namespace plattform
