// PCRE2 behind `Muster`: compiled once, searched from many threads; match data per search.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "intern.h"

namespace metadaten {

namespace {

struct CodeFrei {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct KontextFrei {
    void operator()(pcre2_match_context* k) const { pcre2_match_context_free(k); }
};
struct TrefferFrei {
    void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};

// No pattern of the filter needs more than a few steps per character of a 64 KB packet; the limits
// only guarantee that no search can run away, whatever a hostile packet holds.
constexpr std::uint32_t SCHRITT_GRENZE = 10'000'000;
constexpr std::uint32_t TIEFEN_GRENZE = 1'000'000;

} // namespace

struct Muster::Code {
    std::unique_ptr<pcre2_code, CodeFrei> code;
    std::unique_ptr<pcre2_match_context, KontextFrei> kontext;
    bool jit = false;
};

void Muster::CodeLoeschen::operator()(Code* code) const {
    delete code;
}

std::optional<Muster> Muster::bauen(const std::string& text) {
    int fehler = 0;
    PCRE2_SIZE stelle = 0;
    std::unique_ptr<pcre2_code, CodeFrei> code(
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), PCRE2_UTF | PCRE2_UCP,
                      &fehler, &stelle, nullptr));
    if (!code) return std::nullopt;
    std::unique_ptr<pcre2_match_context, KontextFrei> kontext(pcre2_match_context_create(nullptr));
    if (!kontext) return std::nullopt;
    pcre2_set_match_limit(kontext.get(), SCHRITT_GRENZE);
    pcre2_set_depth_limit(kontext.get(), TIEFEN_GRENZE);
    const bool jit = pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE) == 0;
    std::unique_ptr<Code, CodeLoeschen> c(new Code{std::move(code), std::move(kontext), jit});
    return Muster(std::move(c));
}

std::optional<Muster::Treffer> Muster::suchen(std::string_view text, std::size_t ab,
                                              std::size_t grenze) const {
    if (grenze > text.size()) grenze = text.size();
    if (ab > grenze) return std::nullopt;
    std::unique_ptr<pcre2_match_data, TrefferFrei> daten(
        pcre2_match_data_create_from_pattern(code_->code.get(), nullptr));
    if (!daten) return std::nullopt;
    // The texts are valid UTF-8 (decoded with replacement characters before they get here), and
    // every cut the callers make lies before an ASCII character.
    const auto subjekt = reinterpret_cast<PCRE2_SPTR>(text.data());
    int rc = pcre2_match(code_->code.get(), subjekt, grenze, ab, PCRE2_NO_UTF_CHECK, daten.get(),
                         code_->kontext.get());
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
        // The machine-code matcher's small stack ran out: the interpreter keeps its frames on the
        // heap.
        rc = pcre2_match(code_->code.get(), subjekt, grenze, ab, PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT,
                         daten.get(), code_->kontext.get());
    }
    if (rc <= 0) return std::nullopt;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(daten.get());
    Treffer t{ov[0], ov[1], {{0, 0}, {0, 0}}};
    for (int g = 1; g <= 2 && g < rc; ++g) {
        if (ov[2 * g] != PCRE2_UNSET) {
            t.gruppe[g - 1][0] = ov[2 * g];
            t.gruppe[g - 1][1] = ov[2 * g + 1];
        }
    }
    return t;
}

} // namespace metadaten
