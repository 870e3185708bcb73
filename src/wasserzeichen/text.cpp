// The text layer: one line in the built-in font, laid out with the font's advances and its
// 'kern' pairs, each glyph rasterised by FreeType's anti-aliasing rasteriser into its own pixel
// box and merged into the layer by maximum coverage.
#include "intern.h"

#include "text/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace wasserzeichen::intern {
namespace {

struct BibliothekFrei {
    void operator()(FT_Library bibliothek) const { FT_Done_FreeType(bibliothek); }
};
struct GesichtFrei {
    void operator()(FT_Face gesicht) const { FT_Done_Face(gesicht); }
};

// The parsed font of one call. The face is declared after the library so it is released first.
struct Schrift {
    std::unique_ptr<FT_LibraryRec_, BibliothekFrei> bibliothek;
    std::unique_ptr<FT_FaceRec_, GesichtFrei> gesicht;
    std::vector<FT_CharMap> unicode_tabellen; // in the order of the font's cmap table
    float oberlaenge = 0;                     // hhea ascender, font units
    float unterlaenge = 0;                    // hhea descender, font units (negative)
};

std::optional<Schrift> schrift_oeffnen() {
    Schrift schrift;
    FT_Library bibliothek = nullptr;
    if (FT_Init_FreeType(&bibliothek) != 0) return std::nullopt;
    schrift.bibliothek.reset(bibliothek);
    const auto daten = schrift_daten();
    FT_Face gesicht = nullptr;
    if (FT_New_Memory_Face(bibliothek, daten.data(), static_cast<FT_Long>(daten.size()), 0,
                           &gesicht) != 0)
        return std::nullopt;
    schrift.gesicht.reset(gesicht);
    // The horizontal header, not FreeType's face metrics, which may come from the OS/2 table.
    const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(gesicht, FT_SFNT_HHEA));
    if (hhea == nullptr || hhea->Ascender - hhea->Descender <= 0) return std::nullopt;
    schrift.oberlaenge = static_cast<float>(hhea->Ascender);
    schrift.unterlaenge = static_cast<float>(hhea->Descender);
    for (FT_Int i = 0; i < gesicht->num_charmaps; ++i)
        if (gesicht->charmaps[i]->encoding == FT_ENCODING_UNICODE)
            schrift.unicode_tabellen.push_back(gesicht->charmaps[i]);
    return schrift;
}

// The first Unicode subtable that maps the character decides; glyph 0 (the missing-character box)
// when none does. The 16-bit subtable cannot map characters beyond the BMP, so those fall through
// to the 32-bit one.
FT_UInt glyphe(const Schrift& schrift, char32_t zeichen) {
    FT_Face gesicht = schrift.gesicht.get();
    for (FT_CharMap tabelle : schrift.unicode_tabellen) {
        if (FT_Set_Charmap(gesicht, tabelle) != 0)
            continue; // variation-sequence subtables map nothing
        if (const FT_UInt id = FT_Get_Char_Index(gesicht, zeichen); id != 0) return id;
    }
    return 0;
}

struct Platziert {
    FT_UInt glyphe;
    float x; // glyph origin, layer pixels from the left
    float y; // baseline, layer pixels from the top
};

// Receives the rasteriser's coverage spans for one glyph box and merges them into the layer.
struct Zeichenflaeche {
    Ebene* ebene;
    std::int64_t links;     // layer column of the box's first cell
    std::int64_t oben;      // layer row of the box's first cell
    std::int64_t box_hoehe; // rows of the box; the rasteriser counts rows from the bottom
    std::int64_t kachel_x;  // first box column of the tile being rendered
};

void spannen_eintragen(int y, int anzahl, const FT_Span* spannen, void* nutzer) {
    auto& flaeche = *static_cast<Zeichenflaeche*>(nutzer);
    Ebene& ebene = *flaeche.ebene;
    const std::int64_t zeile = flaeche.oben + (flaeche.box_hoehe - 1 - y);
    if (zeile < 0 || zeile >= static_cast<std::int64_t>(ebene.hoehe)) return;
    auto* reihe = ebene.pixel.data() + static_cast<std::size_t>(zeile) * ebene.breite;
    for (int i = 0; i < anzahl; ++i) {
        const float deckung = static_cast<float>(spannen[i].coverage) / 255.0f;
        const std::int64_t anfang = flaeche.links + flaeche.kachel_x + spannen[i].x;
        const std::int64_t von = std::max<std::int64_t>(anfang, 0);
        const std::int64_t bis = std::min<std::int64_t>(anfang + spannen[i].len,
                                                        static_cast<std::int64_t>(ebene.breite));
        for (std::int64_t x = von; x < bis; ++x) {
            float& alpha = reihe[x][3];
            alpha = std::max(alpha, deckung); // overlapping glyphs never add up
        }
    }
}

// FreeType's spans address columns with a 16-bit number, so wide boxes go in tiles. Tiles far
// below that limit keep the tiled path in reach of ordinary font sizes (and of the tests).
constexpr std::int64_t kachel_breite = 1024;

void glyphe_zeichnen(const Schrift& schrift, const Platziert& glyph, float k, Ebene& ebene,
                     std::vector<FT_Vector>& punkte) {
    FT_Face gesicht = schrift.gesicht.get();
    if (FT_Load_Glyph(gesicht, glyph.glyphe, FT_LOAD_NO_SCALE) != 0) return;
    const FT_GlyphSlot platz = gesicht->glyph;
    if (platz->format != FT_GLYPH_FORMAT_OUTLINE) return;
    const FT_Outline& umriss = platz->outline;
    if (umriss.n_points <= 0 || umriss.n_contours <= 0) return; // the space, for one
    FT_BBox box;
    FT_Outline_Get_CBox(&umriss, &box);
    if (box.xMin >= box.xMax || box.yMin >= box.yMax) return;

    const float tx = std::trunc(glyph.x);
    const float ty = std::trunc(glyph.y);
    const float fx = glyph.x - tx;
    const float fy = glyph.y - ty;
    const float links_f = std::floor(fx + static_cast<float>(box.xMin) * k) + tx;
    const float oben_f = std::floor(fy - static_cast<float>(box.yMax) * k) + ty;
    const float rechts_f = std::ceil(fx + static_cast<float>(box.xMax) * k) + tx;
    const float unten_f = std::ceil(fy - static_cast<float>(box.yMin) * k) + ty;
    const auto links = static_cast<std::int64_t>(links_f);
    const auto oben = static_cast<std::int64_t>(oben_f);
    const std::int64_t breite = static_cast<std::int64_t>(rechts_f) - links;
    const std::int64_t hoehe = static_cast<std::int64_t>(unten_f) - oben;
    if (breite <= 0 || hoehe <= 0) return;
    // Boxes wholly outside the layer contribute nothing.
    if (links >= static_cast<std::int64_t>(ebene.breite) ||
        oben >= static_cast<std::int64_t>(ebene.hoehe) || links + breite <= 0 || oben + hoehe <= 0)
        return;

    // Each point goes into the box's grid (y down), then into the rasteriser's 26.6 fixed point
    // with y up.
    const float versatz_x = glyph.x - links_f;
    const float versatz_y = glyph.y - oben_f;
    const double gitter_hoehe = static_cast<double>(hoehe);
    punkte.resize(static_cast<std::size_t>(umriss.n_points));
    for (std::size_t i = 0; i < punkte.size(); ++i) {
        const float gx = static_cast<float>(umriss.points[i].x) * k + versatz_x;
        const float gy = versatz_y - static_cast<float>(umriss.points[i].y) * k;
        punkte[i].x = static_cast<FT_Pos>(std::llround(static_cast<double>(gx) * 64.0));
        punkte[i].y =
            static_cast<FT_Pos>(std::llround((gitter_hoehe - static_cast<double>(gy)) * 64.0));
    }
    FT_Outline verschoben = umriss;
    verschoben.points = punkte.data();

    Zeichenflaeche flaeche{&ebene, links, oben, hoehe, 0};
    for (std::int64_t kachel = 0; kachel < breite; kachel += kachel_breite) {
        if (kachel > 0) FT_Outline_Translate(&verschoben, -kachel_breite * 64, 0);
        flaeche.kachel_x = kachel;
        FT_Raster_Params parameter{};
        parameter.source = &verschoben;
        parameter.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
        parameter.gray_spans = spannen_eintragen;
        parameter.user = &flaeche;
        parameter.clip_box = {0, 0, static_cast<FT_Pos>(std::min(kachel_breite, breite - kachel)),
                              static_cast<FT_Pos>(hoehe)};
        // A glyph the rasteriser refuses simply stays undrawn.
        (void)FT_Outline_Render(schrift.bibliothek.get(), &verschoben, &parameter);
    }
}

} // namespace

std::optional<Ebene> text_ebene(std::string_view text, bool weiss, float pixelgroesse,
                                Rahmen rahmen) {
    const std::u32string alle = text::codepunkte(text);
    const std::u32string_view zeile = text::trimmen(alle);
    if (zeile.empty()) return std::nullopt; // decided before the font is touched

    std::optional<Schrift> schrift = schrift_oeffnen();
    if (!schrift) return std::nullopt;
    FT_Face gesicht = schrift->gesicht.get();

    const float s = std::max(pixelgroesse, 6.0f);
    const float k = s / (schrift->oberlaenge - schrift->unterlaenge);
    const float grundlinie = schrift->oberlaenge * k;

    std::vector<Platziert> glyphen;
    glyphen.reserve(zeile.size());
    float caret = 0.0f;
    for (const char32_t c : zeile) {
        const FT_UInt id = glyphe(*schrift, c);
        if (!glyphen.empty()) {
            FT_Vector paar{0, 0};
            if (FT_Get_Kerning(gesicht, glyphen.back().glyphe, id, FT_KERNING_UNSCALED, &paar) == 0)
                caret = caret + k * static_cast<float>(paar.x);
        }
        glyphen.push_back({id, caret, grundlinie});
        FT_Fixed vorschub = 0;
        if (FT_Get_Advance(gesicht, id, FT_LOAD_NO_SCALE, &vorschub) != 0) vorschub = 0;
        caret = caret + k * static_cast<float>(vorschub);
    }

    // Both sizes round up and get two extra pixels.
    const std::size_t breite = aufrunden(caret);
    const std::size_t hoehe = aufrunden(schrift->oberlaenge * k - schrift->unterlaenge * k);
    constexpr std::size_t groesste = std::numeric_limits<std::size_t>::max() - 2;
    if (breite > groesste || hoehe > groesste) return std::nullopt;
    Ebene ebene;
    ebene.breite = breite + 2;
    ebene.hoehe = hoehe + 2;
    if (ebene.breite >= rahmen.breite || ebene.hoehe >= rahmen.hoehe) return std::nullopt;
    if (ebene.breite > ebene.pixel.max_size() / ebene.hoehe) return std::nullopt;
    const float farbe = weiss ? 255.0f : 0.0f;
    try {
        ebene.pixel.assign(ebene.breite * ebene.hoehe, {farbe, farbe, farbe, 0.0f});
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }

    std::vector<FT_Vector> punkte;
    for (const Platziert& glyph : glyphen) glyphe_zeichnen(*schrift, glyph, k, ebene, punkte);
    return ebene;
}

} // namespace wasserzeichen::intern

namespace wasserzeichen {

std::optional<Ebene> text_ebene(std::string_view text, bool weiss, float pixelgroesse) {
    return intern::text_ebene(text, weiss, pixelgroesse, intern::Rahmen{});
}

} // namespace wasserzeichen
