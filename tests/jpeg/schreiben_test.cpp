// jpeg::schreiben and jpeg::dekodieren, and all three operations on many threads at once.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hilfen.h"
#include "jpeg/jpeg.h"

namespace {

using pruefung::Bytes;

// Encodes with the given quality, 2 x 2 sampling, a single scan and no extra segments, so the
// tests that use it vary only quality, pixels and size; the result is empty whenever
// jpeg::schreiben refuses.
std::optional<Bytes> kodieren(float qualitaet, const Bytes& pixel, std::size_t b, std::size_t h,
                              bool grau = false) {
    return jpeg::schreiben(bild::Ansicht(pixel, b, h, bild::kanaele(grau)),
                           {qualitaet, {2, 2}, false}, {});
}

// Mean absolute difference per byte, walking the length of a; b must be at least as long. An empty
// a divides zero by zero.
double mittlere_abweichung(const Bytes& a, const Bytes& b) {
    double summe = 0;
    for (std::size_t i = 0; i < a.size(); ++i) summe += std::abs(int(a[i]) - int(b[i]));
    return summe / static_cast<double>(a.size());
}

// The quality has its fraction dropped and is then held to 1..100, so each case must give byte for
// byte the file of an integer quality. For example, 40.99 gives the file of 40 and not of 41,
// 100.5 gives that of 100, and NaN, 0.9 and every negative value give that of 1.
TEST(JpegSchreiben, QualitaetWirdAbgeschnittenUndBegrenzt) {
    const Bytes pixel = pruefung::bild(40, 24, false);
    const auto eins = kodieren(1, pixel, 40, 24);
    const auto hundert = kodieren(100, pixel, 40, 24);
    const auto vierzig = kodieren(40, pixel, 40, 24);
    const auto fuenfundachtzig = kodieren(85, pixel, 40, 24);
    ASSERT_TRUE(eins && hundert && vierzig && fuenfundachtzig);
    // These inequalities make sure the quality really changes the output; without them the
    // equality checks below could pass even if quality were ignored.
    ASSERT_NE(*eins, *hundert);
    ASSERT_NE(*vierzig, *fuenfundachtzig);

    // The expected file is held by reference. The four optionals above outlive the loop, so the
    // references stay valid.
    struct Fall {
        float q;
        const Bytes& gleich_wie;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Fall> faelle = {
        {nan, *eins},
        {0.0f, *eins},
        {0.9f, *eins},
        {-3.0f, *eins},
        {-5.0f, *eins},
        {-1e30f, *eins},
        {-std::numeric_limits<float>::infinity(), *eins},
        {100.5f, *hundert},
        {250.0f, *hundert},
        {1000.0f, *hundert},
        {1e30f, *hundert},
        {std::numeric_limits<float>::infinity(), *hundert},
        {40.99f, *vierzig},
        {85.9f, *fuenfundachtzig},
    };
    for (const Fall& f : faelle) {
        const auto datei = kodieren(f.q, pixel, 40, 24);
        ASSERT_TRUE(datei.has_value()) << f.q;
        EXPECT_EQ(*datei, f.gleich_wie) << f.q;
    }
}

// The luma component's sampling factors follow the setting. A zero in either factor gives 1 x 1,
// as in the last two cases, and both chroma components always stay at 1 x 1.
TEST(JpegSchreiben, AbtastungSetztDieLumaFaktoren) {
    struct Fall {
        jpeg::Abtastung abtastung;
        int h, v;
    };
    const std::vector<Fall> faelle = {
        {{2, 2}, 2, 2}, {{2, 1}, 2, 1}, {{1, 1}, 1, 1}, {{0, 0}, 1, 1}, {{1, 0}, 1, 1}};
    const Bytes pixel = pruefung::bild(32, 32, false);
    for (const Fall& f : faelle) {
        const auto datei = jpeg::schreiben(bild::Ansicht(pixel, 32, 32, bild::Kanaele::rgb),
                                           {80, f.abtastung, false}, {});
        ASSERT_TRUE(datei.has_value());
        const auto liste = pruefung::marken(*datei);
        // The first sequential frame header, baseline (C0) or extended (C1); the test fails if
        // neither is present.
        const auto rahmen = std::find_if(liste.begin(), liste.end(), [](const auto& m) {
            return m.code == 0xC0 || m.code == 0xC1;
        });
        ASSERT_NE(rahmen, liste.end());
        // Each component takes 3 bytes from offset 6, so the sampling bytes of the three
        // components sit at 7, 10 and 13. For {2, 1}, byte 7 must be (2 << 4) | 1 = 0x21.
        const Bytes& sof = rahmen->daten; // P, Y, X, Nf, then Ci Hi|Vi Tqi per component
        // An RGB picture must give three components; otherwise the fixed offsets below would read
        // the wrong fields.
        ASSERT_EQ(sof[5], 3);
        EXPECT_EQ(sof[7], (f.h << 4) | f.v);
        EXPECT_EQ(sof[10], 0x11);
        EXPECT_EQ(sof[13], 0x11);
    }

    // Gray images have one 1 x 1 component whatever the setting.
    const Bytes grau = pruefung::bild(32, 32, true);
    // The same gray picture with 2 x 2 and with 1 x 1 must give identical bytes, proving the
    // setting has no effect on one-component images.
    const auto a =
        jpeg::schreiben(bild::Ansicht(grau, 32, 32, bild::Kanaele::grau), {80, {2, 2}, false}, {});
    const auto b =
        jpeg::schreiben(bild::Ansicht(grau, 32, 32, bild::Kanaele::grau), {80, {1, 1}, false}, {});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    const auto g = jpeg::lesen(*a);
    ASSERT_TRUE(g.has_value());
    EXPECT_TRUE(g->bild.grau());

    // Factors the codec refuses fail as a whole.
    EXPECT_FALSE(
        jpeg::schreiben(bild::Ansicht(pixel, 32, 32, bild::Kanaele::rgb), {80, {5, 1}, false}, {})
            .has_value());
    // A 4 x 4 luma factor with 1 x 1 chroma is refused as well; the call gives no file at all
    // rather than one with other factors.
    EXPECT_FALSE(
        jpeg::schreiben(bild::Ansicht(pixel, 32, 32, bild::Kanaele::rgb), {80, {4, 4}, false}, {})
            .has_value());
}

// Caller segments go in the order given, directly behind the codec's JFIF APP0 and before its
// first quantisation table. A segment too long for the 16-bit length field is dropped without
// failing the whole encode.
TEST(JpegSchreiben, SegmenteStehenByteGenauHinterDemJfifSegment) {
    const Bytes pixel = pruefung::bild(16, 16, false);
    const jpeg::Kodierung k{80, {2, 2}, false};

    // Without segments: start of image, the codec's JFIF APP0, then the codec's own tables.
    const auto leer = jpeg::schreiben(bild::Ansicht(pixel, 16, 16, bild::Kanaele::rgb), k, {});
    ASSERT_TRUE(leer.has_value());
    const auto marken_leer = pruefung::marken(*leer);
    // At least SOI, APP0 and DQT must be present before their positions are read, plus one more
    // marker.
    ASSERT_GE(marken_leer.size(), 4u);
    EXPECT_EQ(marken_leer[0].code, 0xD8);
    EXPECT_EQ(marken_leer[1].code, 0xE0);
    EXPECT_EQ(Bytes(marken_leer[1].daten.begin(), marken_leer[1].daten.begin() + 5),
              (Bytes{'J', 'F', 'I', 'F', 0}));
    EXPECT_EQ(marken_leer[2].code, 0xDB);
    EXPECT_EQ(pruefung::anzahl(marken_leer, 0xEE), 0u); // no Adobe segment

    // 65533 data bytes plus the 2 length bytes give 65535, the largest value a 16-bit length
    // holds. At 65534 the length would need 65536, so that APP2 is the segment expected to be left
    // out. The empty APP13 is kept, with a length of 2.
    const Bytes gross_ok(65533, 'a');
    const Bytes zu_gross(65534, 'b');
    const std::vector<jpeg::Segment> segmente = {
        {jpeg::app(1), {'E', 'x', 'i', 'f', 0, 0, 'M', 'M'}},
        {jpeg::app(1), {'h', 't', 't', 'p'}},
        {jpeg::COM, gross_ok},
        {jpeg::app(2), zu_gross},
        {jpeg::app(13), {}},
        {jpeg::COM, {'Q', 'U', 'O', 'R', 'V'}},
    };
    const auto datei =
        jpeg::schreiben(bild::Ansicht(pixel, 16, 16, bild::Kanaele::rgb), k, segmente);
    ASSERT_TRUE(datei.has_value());

    // Exactly these bytes follow the JFIF APP0: each kept segment with marker and length.
    Bytes erwartet;
    // Builds the expected bytes the way the encoder must: 0xFF, the marker code, a big-endian
    // length that counts its own two bytes, then the data. For example, "http" becomes FF E1 00 06
    // followed by h t t p.
    for (const jpeg::Segment& s : segmente) {
        if (s.daten.size() >= 65534) continue;
        const std::size_t laenge = s.daten.size() + 2;
        erwartet.insert(erwartet.end(), {0xFF, s.kennung, static_cast<std::uint8_t>(laenge >> 8),
                                         static_cast<std::uint8_t>(laenge)});
        erwartet.insert(erwartet.end(), s.daten.begin(), s.daten.end());
    }
    // The offset where the first DQT marker starts in the file without segments, which is where
    // its JFIF APP0 ends; the file with segments must share those first bytes exactly.
    const std::size_t jfif_ende = marken_leer[2].anfang; // same codec header either way
    ASSERT_GE(datei->size(), jfif_ende + erwartet.size());
    EXPECT_TRUE(std::equal(leer->begin(), leer->begin() + static_cast<std::ptrdiff_t>(jfif_ende),
                           datei->begin()));
    EXPECT_TRUE(std::equal(erwartet.begin(), erwartet.end(),
                           datei->begin() + static_cast<std::ptrdiff_t>(jfif_ende)));
    // Right after the last kept segment the codec's own DQT marker must follow, so nothing was
    // inserted between them.
    EXPECT_EQ((*datei)[jfif_ende + erwartet.size()], 0xFF);
    EXPECT_EQ((*datei)[jfif_ende + erwartet.size() + 1], 0xDB);

    // And the reader gives the written list back, without the one that was left out.
    const auto g = jpeg::lesen(*datei);
    ASSERT_TRUE(g.has_value());
    // Index 3 is the 65534-byte APP2. Every other segment, including the empty APP13, must come
    // back in its written order.
    std::vector<jpeg::Segment> zurueck = segmente;
    zurueck.erase(zurueck.begin() + 3);
    EXPECT_EQ(g->segmente, zurueck);
}

// Progressive output has one SOF2 frame and more than one scan. Sequential output has one SOF0 or
// SOF1 frame and exactly one scan, whose first header byte, the component count, is 3.
TEST(JpegSchreiben, EinScanOderProgressiv) {
    const Bytes pixel = pruefung::bild(64, 48, false);
    for (const bool progressiv : {false, true}) {
        const auto datei = jpeg::schreiben(bild::Ansicht(pixel, 64, 48, bild::Kanaele::rgb),
                                           {80, {2, 2}, progressiv}, {});
        ASSERT_TRUE(datei.has_value());
        const auto liste = pruefung::marken(*datei);
        EXPECT_EQ(pruefung::anzahl(liste, 0xC2), progressiv ? 1u : 0u);
        EXPECT_EQ(pruefung::anzahl(liste, 0xC0) + pruefung::anzahl(liste, 0xC1),
                  progressiv ? 0u : 1u);
        if (progressiv) {
            EXPECT_GT(pruefung::anzahl(liste, 0xDA), 1u);
        } else {
            ASSERT_EQ(pruefung::anzahl(liste, 0xDA), 1u);
            const auto scan = std::find_if(liste.begin(), liste.end(),
                                           [](const auto& m) { return m.code == 0xDA; });
            EXPECT_EQ(scan->daten[0], 3); // all three components in the one scan
        }
        const auto g = jpeg::lesen(*datei);
        ASSERT_TRUE(g.has_value());
        EXPECT_EQ(g->kopf.progressiv, progressiv);
    }
}

// Encoding and decoding in one step must give exactly the pixels of decoding the encoded bytes:
// the quality search scores those pixels. Crops of a real photo (with the patch size of the
// search, odd sizes that leave partial MCUs, and tiny ones), every sampling, gray, qualities
// from 1 to 100, progressive (which takes the full way), and buffers reused across calls.
TEST(JpegSchreiben, KodierenDekodierenGleichDemUmweg) {
    // The crop copies rows of the decoded photo, which must be 3-byte RGB. Gray is made as (R + 2G
    // + B) / 4 in integers; for example, 10, 20, 30 gives 80 / 4 = 20.
    const auto foto = jpeg::lesen(pruefung::datei("fotos/pillow-iptc-nokia.jpg"));
    ASSERT_TRUE(foto.has_value());
    const auto ausschnitt = [&](std::size_t x0, std::size_t y0, std::size_t b, std::size_t h,
                                bool grau) {
        Bytes aus;
        for (std::size_t y = y0; y < y0 + h; ++y) {
            for (std::size_t x = x0; x < x0 + b; ++x) {
                // Start of pixel (x, y): row y times the photo width plus x, times 3 bytes.
                const std::uint8_t* p = &foto->bild.bytes()[(y * foto->bild.breite() + x) * 3];
                if (grau) {
                    aus.push_back(static_cast<std::uint8_t>((p[0] + 2 * p[1] + p[2]) / 4));
                } else {
                    aus.insert(aus.end(), p, p + 3);
                }
            }
        }
        return aus;
    };
    struct Groesse {
        std::size_t b, h;
    };
    // The first size is the search's patch size. 17 x 33 and 9 x 8 leave partial MCUs under every
    // sampling, and 1 x 1 and 120 x 7 are the tiny cases.
    const Groesse groessen[] = {{256, 256}, {17, 33}, {1, 1}, {9, 8}, {120, 7}};
    const jpeg::Abtastung abtastungen[] = {{2, 2}, {2, 1}, {1, 2}, {1, 1}};
    jpeg::Puffer puffer;
    // A reference to the buffer's encoded bytes, so after each kodieren_dekodieren call it shows
    // the bytes that call left in puffer.
    const Bytes& arbeit = puffer.kodiert;
    constexpr std::array<std::uint8_t, 2> kSos = {0xFF, 0xDA};
    for (const auto [b, h] : groessen) {
        // Every crop starts at (3, 5), so the photo must be at least b + 3 wide and h + 5 high.
        ASSERT_LE(b + 3, foto->bild.breite());
        ASSERT_LE(h + 5, foto->bild.hoehe());
        for (const bool grau : {false, true}) {
            const Bytes pixel = ausschnitt(3, 5, b, h, grau);
            for (const auto& abtastung : abtastungen) {
                for (const float q : {1.0f, 40.0f, 77.0f, 95.0f, 100.0f}) {
                    for (const bool progressiv : {false, true}) {
                        SCOPED_TRACE(std::to_string(b) + "x" + std::to_string(h) +
                                     (grau ? " gray" : "") + " q" + std::to_string(q) +
                                     " sampling " + std::to_string(abtastung.first) +
                                     std::to_string(abtastung.second) +
                                     (progressiv ? " progressive" : ""));
                        const jpeg::Kodierung k{q, abtastung, progressiv};
                        const bild::Ansicht ansicht(pixel, b, h, bild::kanaele(grau));
                        const auto direkt = jpeg::kodieren_dekodieren(puffer, ansicht, k);
                        ASSERT_TRUE(direkt);
                        const auto umweg_bytes = jpeg::schreiben(ansicht, k, {});
                        ASSERT_TRUE(umweg_bytes);
                        const auto umweg = jpeg::dekodieren(*umweg_bytes, bild::kanaele(grau));
                        ASSERT_TRUE(umweg);
                        // Both sides go through pruefung::bytes so the direct result and the
                        // decoded file compare as the same type; any single differing byte fails
                        // the case.
                        ASSERT_EQ(pruefung::bytes(direkt->bytes), pruefung::bytes(umweg->bytes()));
                        // In the sequential case the buffer must end two bytes after the SOS
                        // segment, with no entropy-coded data in between. The segment length
                        // counts its own two bytes; for example, SOS at 600 with length 12 gives a
                        // size of 600 + 2 + 12 + 2 = 616.
                        if (!progressiv) {
                            // The shortcut was taken: EOI right behind the scan header.
                            const auto sos =
                                std::search(arbeit.begin(), arbeit.end(), kSos.begin(), kSos.end());
                            ASSERT_NE(sos, arbeit.end());
                            const auto pos = static_cast<std::size_t>(sos - arbeit.begin());
                            // Both length bytes at pos + 2 and pos + 3 must lie inside the buffer
                            // before they are read.
                            ASSERT_LT(pos + 3, arbeit.size());
                            const std::size_t laenge = arbeit[pos + 2] * 256u + arbeit[pos + 3];
                            EXPECT_EQ(pos + 2 + laenge + 2, arbeit.size());
                        }
                    }
                }
            }
        }
    }
    // Failures stay failures.
    EXPECT_FALSE(jpeg::kodieren_dekodieren(
        puffer, bild::Ansicht(Bytes(5), 2, 2, bild::Kanaele::rgb), {80, {2, 2}, false}));
}

// The search runs thousands of trials per photo: with one buffer kept, a trial at a size the
// buffer has seen takes no new memory for the decoded pixels.
TEST(JpegSchreiben, KodierenDekodierenNutztDenPufferWieder) {
    // Reuse is judged by address: the first result's pixel pointer must come back unchanged from
    // later calls at the same size but other qualities.
    const Bytes pixel = pruefung::bild(64, 48, false);
    const bild::Ansicht ansicht(pixel, 64, 48, bild::Kanaele::rgb);
    jpeg::Puffer puffer;
    const auto erste = jpeg::kodieren_dekodieren(puffer, ansicht, {80, {2, 2}, false});
    ASSERT_TRUE(erste);
    // Saved before the next calls. An equal pointer later shows the pixel storage is kept with
    // puffer across calls instead of being allocated anew.
    const std::uint8_t* speicher = erste->bytes.data();
    for (const float q : {40.0f, 95.0f}) {
        const auto weitere = jpeg::kodieren_dekodieren(puffer, ansicht, {q, {2, 2}, false});
        ASSERT_TRUE(weitere);
        EXPECT_EQ(weitere->bytes.data(), speicher);
        // The result must still have the picture's size, so reuse does not come from a stale or
        // resized buffer.
        EXPECT_EQ(weitere->masse(), ansicht.masse());
    }
}

// A picture must have a nonzero width and height and exactly width times height times channels
// bytes. Each edge may be at most 65500.
TEST(JpegSchreiben, UngueltigeGroessenUndPuffer) {
    const Bytes pixel = pruefung::bild(16, 16, false);
    const jpeg::Kodierung k{80, {2, 2}, false};
    EXPECT_FALSE(
        jpeg::schreiben(bild::Ansicht(pixel, 0, 16, bild::Kanaele::rgb), k, {}).has_value());
    EXPECT_FALSE(
        jpeg::schreiben(bild::Ansicht(pixel, 16, 0, bild::Kanaele::rgb), k, {}).has_value());
    EXPECT_FALSE(jpeg::schreiben(bild::Ansicht({}, 0, 0, bild::Kanaele::rgb), k, {}).has_value());
    // One row short, one row too many.
    EXPECT_FALSE(
        jpeg::schreiben(
            bild::Ansicht(std::span(pixel).first(16 * 15 * 3), 16, 16, bild::Kanaele::rgb), k, {})
            .has_value());
    const Bytes mehr = pruefung::bild(16, 17, false);
    EXPECT_FALSE(
        jpeg::schreiben(bild::Ansicht(mehr, 16, 16, bild::Kanaele::rgb), k, {}).has_value());
    // Beyond the codec's limit, and beyond 32 bits (which must not wrap into a valid width).
    const Bytes breit(65501 * 3, 0);
    EXPECT_FALSE(
        jpeg::schreiben(bild::Ansicht(breit, 65501, 1, bild::Kanaele::rgb), k, {}).has_value());
    // Only where size_t holds 2^32 + 8. Cut to 32 bits, that width would become 8, which matches
    // the 8 gray bytes of klein, so any wrapping conversion would turn it into a valid 8 x 1
    // picture.
    if constexpr (sizeof(std::size_t) > 4) {
        const Bytes klein(8, 0);
        EXPECT_FALSE(
            jpeg::schreiben(
                bild::Ansicht(klein, (std::size_t{1} << 32) + 8, 1, bild::Kanaele::grau), k, {})
                .has_value());
    }
    // The largest allowed edge works.
    const Bytes zeile(65500, 7);
    EXPECT_TRUE(
        jpeg::schreiben(bild::Ansicht(zeile, 65500, 1, bild::Kanaele::grau), k, {}).has_value());
}

// Giving the pixels up while the codec takes them changes no output byte; the large cases give
// pages back in several steps, also across a last partial step.
TEST(JpegSchreiben, VerbrauchendGleichUndLeer) {
    // schreiben_verbrauchend must give the same bytes as schreiben: a small colour case, a large
    // progressive colour case and a large gray case.
    struct Fall {
        std::size_t b, h;
        bool grau, progressiv;
    };
    for (const Fall f : {Fall{64, 48, false, false}, Fall{1536, 1030, false, true},
                         Fall{2600, 2100, true, false}}) {
        SCOPED_TRACE(f.b);
        const jpeg::Kodierung k{85, {2, 2}, f.progressiv};
        const Bytes pixel = pruefung::bild(f.b, f.h, f.grau);
        const auto erwartet =
            jpeg::schreiben(bild::Ansicht(pixel, f.b, f.h, bild::kanaele(f.grau)), k, {});
        ASSERT_TRUE(erwartet.has_value());
        // A copy is moved in so that pixel stays intact for the comparison, and the moved-from
        // copy can be checked afterwards.
        Bytes kopie = pixel;
        const auto verbraucht = jpeg::schreiben_verbrauchend(
            *bild::Bild::aus(std::move(kopie), {f.b, f.h}, bild::kanaele(f.grau)), k, {});
        ASSERT_TRUE(verbraucht.has_value());
        EXPECT_TRUE(*verbraucht == *erwartet);
        // The moved-in pixels were taken by the image, so the vector left behind is empty.
        EXPECT_TRUE(kopie.empty());
    }
    // Pixels that do not fill the picture never become an image to encode, and are taken all
    // the same.
    Bytes kurz = pruefung::bild(16, 15, false);
    // 16 x 15 colour pixels are one row short of 16 x 16, so Bild::aus gives nothing, yet the
    // vector is still emptied.
    EXPECT_FALSE(bild::Bild::aus(std::move(kurz), {16, 16}, bild::Kanaele::rgb).has_value());
    EXPECT_TRUE(kurz.empty());
}

// Quality 95 at 1 x 1 sampling must decode to within a mean of 3 per byte of the source, for
// colour and for gray.
TEST(JpegDekodieren, RundreiseUndFarbraeume) {
    const Bytes farbe = pruefung::bild(72, 56, false);
    const Bytes grau = pruefung::bild(72, 56, true);
    const auto farb_datei =
        jpeg::schreiben(bild::Ansicht(farbe, 72, 56, bild::Kanaele::rgb), {95, {1, 1}, false}, {});
    const auto grau_datei =
        jpeg::schreiben(bild::Ansicht(grau, 72, 56, bild::Kanaele::grau), {95, {1, 1}, false}, {});
    ASSERT_TRUE(farb_datei && grau_datei);

    const auto farb_pixel = pruefung::bytes(jpeg::dekodieren(*farb_datei, bild::Kanaele::rgb));
    const auto grau_pixel = pruefung::bytes(jpeg::dekodieren(*grau_datei, bild::Kanaele::grau));
    ASSERT_TRUE(farb_pixel && grau_pixel);
    ASSERT_EQ(farb_pixel->size(), farbe.size());
    ASSERT_EQ(grau_pixel->size(), grau.size());
    EXPECT_LT(mittlere_abweichung(*farb_pixel, farbe), 3.0);
    EXPECT_LT(mittlere_abweichung(*grau_pixel, grau), 3.0);

    // dekodieren gives what lesen gives.
    const auto g = jpeg::lesen(*farb_datei);
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(pruefung::bytes(g->bild.bytes()), *farb_pixel);

    // A gray file read as colour: three equal bytes per pixel.
    const auto grau_als_farbe = pruefung::bytes(jpeg::dekodieren(*grau_datei, bild::Kanaele::rgb));
    // A gray file asked for as RGB has three times the gray size, each pixel's gray byte repeated
    // three times.
    ASSERT_TRUE(grau_als_farbe.has_value());
    ASSERT_EQ(grau_als_farbe->size(), grau.size() * 3);
    for (std::size_t i = 0; i < grau.size(); ++i) {
        EXPECT_EQ((*grau_als_farbe)[3 * i], (*grau_pixel)[i]);
        EXPECT_EQ((*grau_als_farbe)[3 * i + 1], (*grau_pixel)[i]);
        EXPECT_EQ((*grau_als_farbe)[3 * i + 2], (*grau_pixel)[i]);
    }
    // A colour file read as gray: the luma plane, close to the luma of the source.
    const auto farbe_als_grau = pruefung::bytes(jpeg::dekodieren(*farb_datei, bild::Kanaele::grau));
    ASSERT_TRUE(farbe_als_grau.has_value());
    ASSERT_EQ(farbe_als_grau->size(), 72u * 56u);
    // Reference luma with the well-known 0.299, 0.587 and 0.114 weights, rounded to the nearest
    // byte.
    Bytes luma(72 * 56);
    for (std::size_t i = 0; i < luma.size(); ++i) {
        luma[i] = static_cast<std::uint8_t>(std::lround(
            0.299 * farbe[3 * i] + 0.587 * farbe[3 * i + 1] + 0.114 * farbe[3 * i + 2]));
    }
    EXPECT_LT(mittlere_abweichung(*farbe_als_grau, luma), 3.0);
}

// Each listed damaged or unsupported file must fail, and so must empty input, plain text and a
// lone SOI marker.
TEST(JpegDekodieren, Fehlschlaege) {
    for (const char* name :
         {"nur-tabellen.jpg", "cmyk.jpg", "dqt-kennung-5.jpg", "zwei-komponenten.jpg",
          "app0-laenge-ueber-ende.jpg", "progressiv-501-scans.jpg"}) {
        EXPECT_FALSE(pruefung::bytes(jpeg::dekodieren(pruefung::datei(std::string("jpeg/") + name),
                                                      bild::Kanaele::rgb))
                         .has_value())
            << name;
    }
    EXPECT_FALSE(pruefung::bytes(jpeg::dekodieren({}, bild::Kanaele::rgb)).has_value());
    EXPECT_FALSE(pruefung::bytes(jpeg::dekodieren({}, bild::Kanaele::grau)).has_value());
    const Bytes text{'k', 'e', 'i', 'n', ' ', 'j', 'p', 'e', 'g'};
    EXPECT_FALSE(pruefung::bytes(jpeg::dekodieren(text, bild::Kanaele::rgb)).has_value());
    EXPECT_FALSE(
        pruefung::bytes(jpeg::dekodieren(Bytes{0xFF, 0xD8}, bild::Kanaele::rgb)).has_value());
    // A CMYK file fails here but a truncated one still decodes.
    const auto abgeschnitten = pruefung::bytes(
        jpeg::dekodieren(pruefung::datei("fotos/vips-truncated.jpg"), bild::Kanaele::rgb));
    ASSERT_TRUE(abgeschnitten.has_value());
    // A truncated photo still gives the full picture: 290 x 442 pixels times 3 bytes = 384540.
    EXPECT_EQ(abgeschnitten->size(), 290u * 442u * 3u);
}

// Every operation, many threads at once: each result equals the one computed alone.
TEST(JpegNebenlaeufig, VieleThreadsGleichzeitig) {
    // Reference results are computed on one thread first. Then 8 threads run 6 rounds each of
    // lesen, schreiben, dekodieren and a failing lesen, and every mismatch counts against that
    // thread.
    const Bytes quelle = pruefung::datei("fotos/pillow-iptc-nokia.jpg");
    const Bytes pixel = pruefung::bild(96, 80, false);
    const jpeg::Kodierung k{70, {2, 1}, true};
    const std::vector<jpeg::Segment> segmente = {{jpeg::COM, {'x'}}};
    const auto gelesen = jpeg::lesen(quelle);
    const auto geschrieben =
        jpeg::schreiben(bild::Ansicht(pixel, 96, 80, bild::Kanaele::rgb), k, segmente);
    ASSERT_TRUE(gelesen && geschrieben);
    const auto dekodiert = pruefung::bytes(jpeg::dekodieren(*geschrieben, bild::Kanaele::rgb));
    ASSERT_TRUE(dekodiert.has_value());
    const Bytes kaputt = pruefung::datei("jpeg/dqt-kennung-5.jpg");

    std::vector<int> fehler(8, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < fehler.size(); ++t) {
        // t is captured by value and each thread writes only fehler[t]. All other captured data is
        // only read, so the threads share no written state.
        threads.emplace_back([&, t] {
            for (int runde = 0; runde < 6; ++runde) {
                const auto g = jpeg::lesen(quelle);
                if (!g || g->bild != gelesen->bild || g->segmente != gelesen->segmente) ++fehler[t];
                const auto s =
                    jpeg::schreiben(bild::Ansicht(pixel, 96, 80, bild::Kanaele::rgb), k, segmente);
                if (!s || *s != *geschrieben) ++fehler[t];
                const auto d = pruefung::bytes(jpeg::dekodieren(*geschrieben, bild::Kanaele::rgb));
                if (!d || *d != *dekodiert) ++fehler[t];
                const auto f = jpeg::lesen(kaputt);
                // The damaged file must fail with exactly this Defekt error. f.error() is reached
                // only when f holds no value, since a value already counts as a failure.
                if (f || f.error() != jpeg::LeseFehler{jpeg::Defekt{"JPEG nicht lesbar"}})
                    ++fehler[t];
            }
        });
    }
    // All threads are joined before fehler is read, so every count is complete.
    for (auto& th : threads) th.join();
    for (std::size_t t = 0; t < fehler.size(); ++t) EXPECT_EQ(fehler[t], 0) << "thread " << t;
}

} // namespace
