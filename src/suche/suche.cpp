#include "suche/suche.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>
#include <numeric>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>

namespace suche {

namespace {

// The one parallel loop of the search: i = 0..n-1 on the current arena, one index per task so
// that idle workers of a job take over single patches. The bodies only write their own slot, so
// if the scheduler itself fails, running them all again on this thread gives the same result.
template <class Rumpf>
void parallel(std::size_t n, const Rumpf& rumpf) {
    if (n <= 1) {
        for (std::size_t i = 0; i < n; ++i) rumpf(i);
        return;
    }
    try {
        tbb::parallel_for(
            tbb::blocked_range<std::size_t>(0, n, 1),
            [&](const tbb::blocked_range<std::size_t>& r) {
                for (std::size_t i = r.begin(); i != r.end(); ++i) rumpf(i);
            },
            tbb::simple_partitioner());
    } catch (...) {
        for (std::size_t i = 0; i < n; ++i) rumpf(i);
    }
}

// A side of the grid: the image side down to a multiple of 16, kept within 16..256.
std::size_t kachelseite(std::size_t seite) {
    return std::clamp<std::size_t>(seite / 16 * 16, 16, 256);
}

// Mean absolute step to the right and downwards over every second pixel of every second row,
// first channel only; whole-number sums keep it exact.
double textur(const bild::Ansicht& ansicht, const Flaeche& f) {
    const std::size_t k = bild::anzahl(ansicht.kanaele);
    std::uint64_t summe = 0;
    std::uint64_t proben = 0;
    for (std::size_t sy = f.y; sy + 1 < f.y + f.hoehe; sy += 2) {
        const std::uint8_t* oben = ansicht.zeile(sy);
        const std::uint8_t* unten = ansicht.zeile(sy + 1);
        for (std::size_t sx = f.x; sx + 1 < f.x + f.breite; sx += 2) {
            const int mitte = oben[sx * k];
            summe += static_cast<std::uint64_t>(std::abs(oben[(sx + 1) * k] - mitte) +
                                                std::abs(unten[sx * k] - mitte));
            ++proben;
        }
    }
    return static_cast<double>(summe) / static_cast<double>(std::max<std::uint64_t>(proben, 1));
}

// A patch copied out of the image once per search: the encoder takes packed rows, and every
// trial encodes the same bytes and scores against the same reference side.
struct Ausschnitt {
    bild::Bild bild;
    bool gueltig = false; // false when the patch does not lie inside the image
    // The scorer's side of the original, made once; without it (too small to score, or no
    // memory for it) each trial scores the pixels themselves, with the same result.
    std::optional<ssimulacra2::Referenz> referenz;
};

// Whether a patch lies inside its image (so that copying it reads no byte past the pixels).
bool liegt_drin(const bild::Ansicht& ansicht, const Flaeche& f) {
    return f.x <= ansicht.breite && f.breite <= ansicht.breite - f.x && f.y <= ansicht.hoehe &&
           f.hoehe <= ansicht.hoehe - f.y && ansicht.vollstaendig();
}

Ausschnitt ausschneiden(const bild::Ansicht& ansicht, const Flaeche& f,
                        const std::optional<ssimulacra2::Referenzblock>& block, std::size_t nr) {
    // Patches come from flaechen_waehlen and lie inside the image; one that does not is never
    // read past the pixels, it just fails.
    const std::size_t k = bild::anzahl(ansicht.kanaele);
    Ausschnitt a;
    if (!liegt_drin(ansicht, f)) return a;
    const std::size_t breite = f.breite * k;
    std::vector<std::uint8_t> pixel(breite * f.hoehe);
    for (std::size_t r = 0; r < f.hoehe; ++r) {
        const std::uint8_t* von = ansicht.zeile(f.y + r) + f.x * k;
        std::copy(von, von + breite, pixel.data() + r * breite);
    }
    // The buffer holds exactly the patch's pixels.
    a.bild = std::move(*bild::Bild::aus(std::move(pixel), {f.breite, f.hoehe}, ansicht.kanaele));
    a.gueltig = true;
    if (f.breite >= 8 && f.hoehe >= 8) {
        auto r = block ? block->vorbereiten(nr, a.bild.ansicht())
                       : ssimulacra2::Referenz::vorbereiten(a.bild.ansicht());
        if (r) a.referenz = std::move(*r);
    }
    return a;
}

// The scorer's references of all patches in one block of memory (see ssimulacra2::Referenzblock);
// nothing when there is no memory for it, and each patch then has its own.
std::optional<ssimulacra2::Referenzblock> referenzblock(const bild::Ansicht& ansicht,
                                                        std::span<const Flaeche> flaechen) {
    std::vector<bild::Masse> masse;
    masse.reserve(flaechen.size());
    for (const Flaeche& f : flaechen) {
        // A patch outside the image is never prepared: no room for it.
        masse.push_back(liegt_drin(ansicht, f) ? bild::Masse{f.breite, f.hoehe} : bild::Masse{});
    }
    return ssimulacra2::Referenzblock::anlegen(masse);
}

std::vector<Ausschnitt> ausschneiden(const bild::Ansicht& ansicht,
                                     std::span<const Flaeche> flaechen) {
    std::vector<Ausschnitt> ausschnitte(flaechen.size());
    std::optional<ssimulacra2::Referenzblock> block;
    try {
        block = referenzblock(ansicht, flaechen);
    } catch (const std::bad_alloc&) {
        // without a block each patch's reference has memory of its own
    }
    parallel(flaechen.size(), [&](std::size_t i) {
        try {
            ausschnitte[i] = ausschneiden(ansicht, flaechen[i], block, i);
        } catch (...) {
            ausschnitte[i] = Ausschnitt{}; // out of memory: the patch scores 0
        }
    });
    return ausschnitte;
}

// The codec's buffers and the scorer's for the trials of one thread. Each worker thread keeps
// its own, so that after the first trials no patch allocates.
struct Probepuffer {
    jpeg::Puffer codec;
    ssimulacra2::Bewerter bewerter;
};

// The score of one patch at one quality; every failure on the way counts 0.
double ausschnitt_bewerten(Probepuffer& puffer, const Ausschnitt& a, jpeg::Abtastung abtastung,
                           float qualitaet) {
    // Only the decoded pixels are scored, so the trial's scan is never coded: the decoder takes
    // the encoder's coefficients, with the same pixels as decoding the encoded bytes.
    const jpeg::Kodierung kodierung{qualitaet, abtastung, false};
    const bild::Ansicht original = a.bild.ansicht();
    const auto verzerrt = jpeg::kodieren_dekodieren(puffer.codec, original, kodierung);
    if (!verzerrt || verzerrt->masse() != original.masse()) return 0.0;
    if (original.breite < 8 || original.hoehe < 8) return 100.0;
    // The scorer reads the 8-bit rows itself, with the very values als_rgb would give them.
    const auto wert = a.referenz ? puffer.bewerter.bewerten(*a.referenz, *verzerrt)
                                 : puffer.bewerter.bewerten(original, *verzerrt);
    return wert ? *wert : 0.0;
}

double ausschnitt_bewerten(const Ausschnitt& a, jpeg::Abtastung abtastung, float qualitaet) {
    if (!a.gueltig) return 0.0;
    // Buffers larger than a tile needs (a whole image that is narrow but long) are not kept for
    // the rest of the thread's life.
    constexpr std::size_t kBehalten = 256 * 256 * 3;
    thread_local Probepuffer puffer;
    const double wert = ausschnitt_bewerten(puffer, a, abtastung, qualitaet);
    if (puffer.codec.dekodiert.kapazitaet() > kBehalten) puffer = Probepuffer{};
    return wert;
}

// The trial's Probe from all its patch scores, summed in patch order.
Probe zusammenfassen(std::span<const double> werte, float qualitaet) {
    Probe probe;
    probe.qualitaet = qualitaet;
    probe.minimum = std::numeric_limits<double>::infinity();
    double summe = 0.0;
    for (const double w : werte) {
        if (w < probe.minimum) probe.minimum = w; // NaN never compares lower, so it is passed over
        summe += w;
    }
    probe.mittel = summe / static_cast<double>(std::max<std::size_t>(werte.size(), 1));
    return probe;
}

Probe pruefen(std::span<const Ausschnitt> ausschnitte, jpeg::Abtastung abtastung, float qualitaet) {
    std::vector<double> werte(ausschnitte.size(), 0.0);
    parallel(ausschnitte.size(), [&](std::size_t i) {
        werte[i] = ausschnitt_bewerten(ausschnitte[i], abtastung, qualitaet);
    });
    return zusammenfassen(werte, qualitaet);
}

// The trial's decision alone: once the scores so far rule a pass out, the patches not yet started
// are skipped; otherwise every patch is scored and the full Probe decides.
bool besteht(std::span<const Ausschnitt> ausschnitte, jpeg::Abtastung abtastung, float qualitaet,
             const Suchziel& ziel) {
    const std::size_t n = ausschnitte.size();
    std::vector<double> werte(n, 0.0);
    std::vector<bool> gemeldet(n, false);
    Zwischenstand stand(ziel, n);
    std::mutex schloss;
    std::atomic<bool> durchgefallen{false};
    parallel(n, [&](std::size_t i) {
        if (durchgefallen.load(std::memory_order_relaxed)) return;
        const double w = ausschnitt_bewerten(ausschnitte[i], abtastung, qualitaet);
        werte[i] = w;
        const std::lock_guard<std::mutex> halten(schloss);
        // A patch is reported once, even when a failed scheduler has the loop run again.
        if (gemeldet[i]) return;
        gemeldet[i] = true;
        if (!stand.melden(w)) durchgefallen.store(true, std::memory_order_relaxed);
    });
    if (!stand.kann_bestehen()) return false;
    return besteht(zusammenfassen(werte, qualitaet), ziel);
}

// The binary search over a trial's decision at each quality.
template <class Entscheidung>
std::uint8_t binaer_suchen(std::uint8_t von, std::uint8_t bis, const Entscheidung& bei) {
    if (!bei(static_cast<float>(bis)) || von >= bis) return bis;
    std::uint8_t beste = bis;
    unsigned a = von;
    unsigned b = bis;
    while (a < b) {
        const unsigned mitte = (a + b) / 2;
        if (bei(static_cast<float>(mitte))) {
            beste = static_cast<std::uint8_t>(mitte);
            b = mitte;
        } else {
            a = mitte + 1;
        }
    }
    return beste;
}

} // namespace

std::vector<Flaeche> flaechen_waehlen(bild::Ansicht ansicht, std::size_t anzahl) {
    if (ansicht.breite < 64 || ansicht.hoehe < 64)
        return {Flaeche{0, 0, ansicht.breite, ansicht.hoehe}};

    const std::size_t kb = kachelseite(ansicht.breite);
    const std::size_t kh = kachelseite(ansicht.hoehe);
    const std::size_t spalten = ansicht.breite / kb;
    const std::size_t zeilen = ansicht.hoehe / kh;
    const std::size_t n = spalten * zeilen;
    std::vector<Flaeche> kacheln;
    kacheln.reserve(n);
    for (std::size_t z = 0; z < zeilen; ++z)
        for (std::size_t s = 0; s < spalten; ++s) kacheln.push_back({s * kb, z * kh, kb, kh});
    if (n <= anzahl) return kacheln;

    std::vector<double> wert(n);
    parallel(n, [&](std::size_t i) { wert[i] = textur(ansicht, kacheln[i]); });

    std::vector<std::size_t> sortiert(n);
    std::iota(sortiert.begin(), sortiert.end(), std::size_t{0});
    std::stable_sort(sortiert.begin(), sortiert.end(),
                     [&](std::size_t a, std::size_t b) { return wert[a] > wert[b]; });

    // Tiles are told apart by their index: two tiles of the grid share x and y only if equal.
    std::vector<bool> gewaehlt(n, false);
    std::vector<Flaeche> ergebnis;
    const auto nehmen = [&](std::size_t i) {
        if (gewaehlt[i]) return;
        gewaehlt[i] = true;
        ergebnis.push_back(kacheln[i]);
    };

    const std::size_t k = anzahl / 3;
    if (anzahl >= 3) {
        for (std::size_t j = 0; j < k; ++j) nehmen(sortiert[j]);
        std::size_t angeboten = 0;
        for (auto it = sortiert.rbegin(); it != sortiert.rend() && angeboten < k; ++it) {
            if (!(wert[*it] > 0.6)) continue;
            nehmen(*it);
            ++angeboten;
        }
    }

    const std::size_t rest = std::max<std::size_t>(anzahl - std::min(anzahl, ergebnis.size()), 1);
    const double schritt = std::max(static_cast<double>(n) / static_cast<double>(rest), 1.0);
    for (double stelle = schritt / 2;; stelle += schritt) {
        const auto i = static_cast<std::size_t>(stelle);
        if (i >= n || ergebnis.size() >= anzahl) break;
        nehmen(i);
    }
    return ergebnis;
}

Probe pruefen(bild::Ansicht ansicht, std::span<const Flaeche> flaechen, jpeg::Abtastung abtastung,
              float qualitaet) {
    return pruefen(ausschneiden(ansicht, flaechen), abtastung, qualitaet);
}

bool besteht(const Probe& probe, const Suchziel& ziel) {
    // NaN fails both comparisons, so a trial with a NaN score never passes.
    return probe.minimum >= ziel.minimum && probe.mittel >= ziel.mittel;
}

Zwischenstand::Zwischenstand(const Suchziel& ziel, std::size_t anzahl)
    : ziel_(ziel), anzahl_(anzahl) {}

bool Zwischenstand::melden(double wert) {
    // A score beyond the trial's patches is none of them and tells nothing.
    if (durchgefallen_ || gemeldet_ == anzahl_) return !durchgefallen_;
    ++gemeldet_;
    // The trial's minimum is at most this score; a NaN score makes its mean NaN.
    if (std::isnan(wert) || wert < ziel_.minimum) {
        durchgefallen_ = true;
        return false;
    }
    summe_ += wert;
    betraege_ += std::fabs(wert);
    // The mean bound. The trial's sum of its n scores in patch order, this sum in report order
    // and the products here each differ from the exact values by less than n * 2^-52 of the
    // magnitudes involved; kSpielraum is far above that for any n below kBisPatches, so a mean
    // that the full sum could still round up to the target is never ruled out. Infinite scores
    // make the room infinite or the bound NaN, and then nothing is ruled out here.
    constexpr double kSpielraum = 1e-9;
    constexpr std::size_t kBisPatches = 1'000'000;
    if (anzahl_ >= kBisPatches) return true;
    const double n = static_cast<double>(anzahl_);
    const double offen = static_cast<double>(anzahl_ - gemeldet_) * kHoechstwert;
    const double raum = kSpielraum * (betraege_ + offen + std::fabs(ziel_.mittel) * n);
    if (summe_ + offen + raum < ziel_.mittel * n) durchgefallen_ = true;
    return !durchgefallen_;
}

Suchergebnis suchen_mit(const Suchziel& ziel, std::uint8_t von, std::uint8_t bis,
                        const std::function<Probe(float)>& versuch) {
    Suchergebnis ergebnis;
    ergebnis.qualitaet = binaer_suchen(von, bis, [&](float q) {
        ergebnis.proben.push_back(versuch(q));
        return besteht(ergebnis.proben.back(), ziel);
    });
    return ergebnis;
}

Suchergebnis suchen(bild::Ansicht ansicht, std::span<const Flaeche> flaechen, const Suchziel& ziel,
                    std::uint8_t von, std::uint8_t bis, jpeg::Abtastung abtastung) {
    const std::vector<Ausschnitt> ausschnitte = ausschneiden(ansicht, flaechen);
    return suchen_mit(ziel, von, bis, [&](float q) { return pruefen(ausschnitte, abtastung, q); });
}

std::uint8_t qualitaet_waehlen(bild::Ansicht ansicht, std::span<const Flaeche> flaechen,
                               const Suchziel& ziel, std::uint8_t von, std::uint8_t bis,
                               jpeg::Abtastung abtastung) {
    const std::vector<Ausschnitt> ausschnitte = ausschneiden(ansicht, flaechen);
    return binaer_suchen(von, bis,
                         [&](float q) { return besteht(ausschnitte, abtastung, q, ziel); });
}

bool besteht(bild::Ansicht ansicht, std::span<const Flaeche> flaechen, jpeg::Abtastung abtastung,
             float qualitaet, const Suchziel& ziel) {
    return besteht(ausschneiden(ansicht, flaechen), abtastung, qualitaet, ziel);
}

bool ganz_bewertbar(std::size_t breite, std::size_t hoehe) {
    return breite == 0 || hoehe <= kGanzHoechstens / breite;
}

std::optional<double> ganz_bewerten(bild::Ansicht quelle, std::span<const std::uint8_t> kodiert) {
    if (!ganz_bewertbar(quelle.breite, quelle.hoehe))
        return std::numeric_limits<double>::quiet_NaN();
    const auto dekodiert = jpeg::dekodieren(kodiert, quelle.kanaele);
    if (!dekodiert || dekodiert->masse() != quelle.masse() || !quelle.genau()) return std::nullopt;
    if (quelle.breite < 8 || quelle.hoehe < 8) return 100.0;
    // Both images are read as 8-bit rows: two float copies of a whole photo would cost a third
    // of the time in page faults alone.
    ssimulacra2::Bewerter bewerter;
    const auto wert = bewerter.bewerten(quelle, dekodiert->ansicht());
    return wert ? *wert : 0.0;
}

std::expected<ssimulacra2::Farbbild, Umwandlungsfehler> als_rgb(bild::Ansicht ansicht) {
    constexpr std::size_t grenze = std::numeric_limits<std::uint32_t>::max();
    if (ansicht.breite > grenze || ansicht.hoehe > grenze || !ansicht.genau())
        return std::unexpected(Umwandlungsfehler::GroessePasstNicht);

    float tabelle[256];
    for (int v = 0; v < 256; ++v) tabelle[v] = static_cast<float>(v) / 255.0f;

    ssimulacra2::Farbbild farbbild;
    farbbild.breite = static_cast<std::uint32_t>(ansicht.breite);
    farbbild.hoehe = static_cast<std::uint32_t>(ansicht.hoehe);
    try {
        farbbild.werte.resize(ansicht.breite * ansicht.hoehe * 3);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Umwandlungsfehler::KeinSpeicher);
    }
    float* aus = farbbild.werte.data();
    if (ansicht.grau()) {
        for (const std::uint8_t v : ansicht.bytes) {
            const float w = tabelle[v];
            *aus++ = w;
            *aus++ = w;
            *aus++ = w;
        }
    } else {
        for (const std::uint8_t v : ansicht.bytes) *aus++ = tabelle[v];
    }
    return farbbild;
}

} // namespace suche
