#include "budget.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "auftrag/politik.h"
#include "plattform/deskriptor.h"

namespace auftrag {

namespace {

std::uint64_t mal(std::uint64_t a, double f) {
    const long double p = static_cast<long double>(a) * f;
    return p >= 18446744073709551615.0L ? UINT64_MAX : static_cast<std::uint64_t>(p);
}

std::uint64_t plus(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Whether any of the job's outputs of a `kopf` source keeps the source's size.
bool volle_groesse(const Auftrag& auftrag, const std::vector<groesse::Groesse>& groessen,
                   const jpeg::Kopf& kopf) {
    const std::size_t anzahl = auftrag.ziel.art == ZielArt::ersetzen ? 1 : groessen.size();
    for (std::size_t k = 0; k < anzahl && k < groessen.size(); ++k)
        if (!groesse::zielmasse(groessen[k], {kopf.breite, kopf.hoehe})) return true;
    return false;
}

// The codec's and the search's own buffers beside the picture, whatever its size.
constexpr std::uint64_t GRUNDBEDARF = std::uint64_t{16} << 20;

// How long a worker waiting for memory sleeps before it looks at the system's figure again,
// when no photo of the job gave any back meanwhile.
constexpr auto NEU_LESEN = std::chrono::milliseconds(100);

} // namespace

double spitzenfaktor(const jpeg::Kopf& kopf, bool voll) {
    // Coefficient bytes (two per sample, chroma at its sampling) per decoded byte.
    const double felder =
        kopf.grau
            ? 2.0
            : 2.0 * (1.0 + 2.0 / std::max(1, kopf.abtastung.first * kopf.abtastung.second)) / 3.0;
    // The pixels and the encoder's coefficients side by side, with a quarter for the scaled
    // outputs, the search's trials and the output; a progressive decode holds its coefficients
    // and makes the pixels from them.
    if (voll) return 1.25 + felder;
    return std::max(1.0, kopf.progressiv ? felder : 0.0) + 0.4;
}

Bedarf speicherbedarf(const Auftrag& auftrag, const Eintrag& eintrag,
                      const std::vector<groesse::Groesse>& groessen, std::uint64_t hoechstens) {
    Bedarf aus;
    struct stat st {};
    if (::stat(eintrag.pfad.c_str(), &st) == 0 && st.st_size > 0)
        aus.vorher = static_cast<std::uint64_t>(st.st_size);
    const std::string* ersatz = auftrag.ersatz_fuer(eintrag.pfad);
    const char* pfad = (ersatz ? *ersatz : eintrag.pfad).c_str();
    // Never blocks on a FIFO or device: only a regular file is read, and only its headers. The
    // read leaves the access time alone: the pipeline gives it to the outputs. Where the system
    // refuses that, a source whose times the outputs take is not read; its need is unknown.
    constexpr int ART = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    plattform::Deskriptor fd(::open(pfad, ART | O_NOATIME));
    if (!fd && errno == EPERM) {
        if (!ersatz && auftrag.dateidatum == Dateidatum::original) {
            aus.bytes = UINT64_MAX;
            return aus;
        }
        fd = plattform::Deskriptor(::open(pfad, ART));
    }
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
        return aus;
    const auto groesse = static_cast<std::uint64_t>(st.st_size);
    aus.bytes = groesse;
    if (groesse > hoechstens) return aus;
    try {
        // The headers end at the first scan, mostly within the first few kilobytes; a file with
        // large metadata is read further until they are whole, at most the whole file.
        std::vector<std::uint8_t> kopf;
        for (std::uint64_t laenge = 1 << 16;; laenge *= 8) {
            const std::size_t soll = static_cast<std::size_t>(std::min(laenge, groesse));
            const std::size_t alt = kopf.size();
            kopf.resize(soll);
            std::size_t da = alt;
            while (da < soll) {
                const ssize_t n =
                    ::pread(fd.get(), kopf.data() + da, soll - da, static_cast<off_t>(da));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                da += static_cast<std::size_t>(n);
            }
            kopf.resize(da);
            const auto k = jpeg::kopf_lesen(kopf);
            if (k) {
                aus.kopf = Kopfbefund{*k, da, pruefsumme(kopf)};
                // A frame beyond the pixel bound is never decoded: the file is all it costs.
                if (static_cast<unsigned __int128>(k->breite) * k->hoehe >
                    politik::GROESSTE_PIXELZAHL)
                    return aus;
                const std::uint64_t dekodiert =
                    static_cast<std::uint64_t>(k->breite) * k->hoehe * (k->grau ? 1 : 3);
                aus.dekodiert = dekodiert;
                aus.bytes = plus(
                    plus(mal(dekodiert, spitzenfaktor(*k, volle_groesse(auftrag, groessen, *k))),
                         groesse),
                    GRUNDBEDARF);
                return aus;
            }
            // No JPEG at all, or one the codec refuses before its frame: nothing more to read.
            if (!std::holds_alternative<jpeg::Defekt>(k.error())) return aus;
            if (da < soll || soll == groesse) return aus;
        }
    } catch (const std::bad_alloc&) {
        return aus;
    }
}

std::uint64_t Speicherbudget::gekappt(std::uint64_t bedarf) const {
    return hart_ && bedarf == UINT64_MAX ? *hart_ : bedarf;
}

bool Speicherbudget::passt(std::uint64_t bedarf) const {
    if (hart_ && (belegt_ > *hart_ || bedarf > *hart_ - belegt_)) return false;
    if (im_flug_ == 0) return true;
    const auto frei = verfuegbar_ ? verfuegbar_() : std::nullopt;
    return !frei || (belegt_ <= *frei && bedarf <= *frei - belegt_);
}

bool Speicherbudget::belegen(std::uint64_t bedarf) {
    bedarf = gekappt(bedarf);
    if (hart_ && bedarf > *hart_) return false;
    std::unique_lock lock(sperre_);
    // Memory given back by other programs wakes nobody: the figure is read again now and then.
    while (!passt(bedarf)) frei_.wait_for(lock, NEU_LESEN);
    eintragen(bedarf);
    return true;
}

bool Speicherbudget::versuchen(std::uint64_t bedarf) {
    bedarf = gekappt(bedarf);
    std::lock_guard lock(sperre_);
    if (!passt(bedarf)) return false;
    eintragen(bedarf);
    return true;
}

void Speicherbudget::eintragen(std::uint64_t bedarf) {
    belegt_ += bedarf;
    ++im_flug_;
}

void Speicherbudget::freigeben(std::uint64_t bedarf) {
    bedarf = gekappt(bedarf);
    {
        std::lock_guard lock(sperre_);
        belegt_ -= bedarf;
        --im_flug_;
    }
    // Waiters need different amounts: each checks whether its own now fits.
    frei_.notify_all();
}

std::uint64_t Speicherbudget::belegt() const {
    std::lock_guard lock(sperre_);
    return belegt_;
}

} // namespace auftrag
