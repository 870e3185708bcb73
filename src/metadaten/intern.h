#pragma once
// Internals of the metadata filter, shared by its sources and its tests; not part of the interface.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "metadaten/metadaten.h"

namespace metadaten {

// The largest payload a marker segment can hold; a longer one is left out when a file is written.
inline constexpr std::size_t NUTZLAST_GRENZE = 65533;

// ---- Signatures -----------------------------------------------------------------------------

inline constexpr std::string_view SIG_JFIF{"JFIF", 4};
inline constexpr std::string_view SIG_ADOBE{"Adobe", 5};
inline constexpr std::string_view SIG_EXIF{"Exif\0\0", 6};
inline constexpr std::string_view SIG_XMP{"http://ns.adobe.com/xap/1.0/\0", 29};
inline constexpr std::string_view SIG_XMP_ERWEITERT{"http://ns.adobe.com/xmp/extension/\0", 35};
inline constexpr std::string_view SIG_ICC{"ICC_PROFILE\0", 12};
inline constexpr std::string_view SIG_PHOTOSHOP{"Photoshop 3.0\0", 14};

// True when the payload begins with the signature (and so is at least as long).
[[nodiscard]] bool beginnt_mit(std::span<const std::uint8_t> daten, std::string_view signatur);
[[nodiscard]] bool ist_exif(const jpeg::Segment& s);
[[nodiscard]] bool ist_xmp(const jpeg::Segment& s);

// ---- Exif -----------------------------------------------------------------------------------

// A writable view on the TIFF block of an Exif payload (payload offset 6 to its end).
struct TiffSicht {
    std::uint8_t* daten;
    std::size_t laenge;
    bool le;
};

// Keep test: tag to keep (true) or remove (false).
using Behalten = bool (*)(std::uint16_t tag);
// Sub-IFD selector: the keep test for the IFD an entry points to, or nullptr when it is not
// filtered.
using Auswahl = Behalten (*)(std::uint16_t tag);

[[nodiscard]] bool EXIF_OHNE_KAMERA(std::uint16_t tag);
[[nodiscard]] bool EXIF_NUR_COPYRIGHT(std::uint16_t tag);

// Removes the mode's tags from an Exif payload copy in place; its length never changes.
// A payload shorter than 14 bytes or without a valid TIFF header is left as it is.
void exif_filtern(std::span<std::uint8_t> daten, Art art);
// The same on a bare TIFF block (the Exif payload after its signature, or Photoshop's Exif
// resource): IFD0 and its sub-IFDs by the mode, then the IFDs chained after IFD0 (the
// thumbnail's) lose location and, in the modes that remove it, camera identification.
void tiff_filtern(std::span<std::uint8_t> block, Art art);
// Filters the IFD at block offset `offset`: removed entries close up, their values and the IFDs
// they point to become zero bytes. Nothing outside the block is touched; depth above 4 does
// nothing.
void ifd_filtern(TiffSicht& sicht, std::size_t offset, Behalten behalten, Auswahl auswahl,
                 std::uint8_t tiefe);
// Erases the IFD at `offset` with its out-of-entry values and sub-IFDs (not its next IFD).
void ifd_loeschen(TiffSicht& sicht, std::size_t offset, std::uint8_t tiefe);

// ---- Photoshop and IPTC ----------------------------------------------------------------------

// The filtered APP13 payload (it begins with the Photoshop signature), or nothing to drop it.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> photoshop_filtern(
    std::span<const std::uint8_t> daten, Art art);
// The IPTC datasets the mode keeps, in order; bytes after the first malformed dataset are dropped.
[[nodiscard]] std::vector<std::uint8_t> iptc_filtern(std::span<const std::uint8_t> daten, Art art);

// ---- XMP --------------------------------------------------------------------------------------

// One compiled PCRE2 pattern (UTF, Unicode properties), shared read-only between threads.
class Muster {
public:
    [[nodiscard]] static std::optional<Muster> bauen(const std::string& text);

    struct Treffer {
        std::size_t anfang, ende;
        // Capture groups 1 and 2 as [anfang, ende); a group that did not take part is empty.
        std::size_t gruppe[2][2];
    };
    // Leftmost match in text[0, grenze) at or after `ab`; nothing when there is none (or when the
    // engine's limits stop the search, which a well-formed packet never reaches).
    [[nodiscard]] std::optional<Treffer> suchen(std::string_view text, std::size_t ab,
                                                std::size_t grenze) const;

    struct Code;
    struct CodeLoeschen {
        void operator()(Code* code) const;
    };

private:
    explicit Muster(std::unique_ptr<Code, CodeLoeschen> code) : code_(std::move(code)) {}
    std::unique_ptr<Code, CodeLoeschen> code_;
};

// The attribute pattern and the element pattern of one group of properties.
struct Musterpaar {
    Muster attribut;
    Muster element;
};

inline constexpr std::string_view ORT_QUELLE =
    "exif:GPS[A-Za-z]*|photoshop:(?:City|State|Country)|Iptc4xmpCore:(?:Location|CountryCode)|"
    "Iptc4xmpExt:(?:LocationShown|LocationCreated)|xmp:?Location";
inline constexpr std::string_view KAMERA_QUELLE =
    "aux:[A-Za-z]+|exifEX:(?:BodySerialNumber|LensMake|LensModel|LensSerialNumber|"
    "LensSpecification|CameraOwnerName)|tiff:(?:Make|Model)|exif:(?:MakerNote|Make|Model)";

// Builds the pattern pair of an alternation of property names (inserted unescaped).
[[nodiscard]] Musterpaar felder_regex(std::string_view alternation);
// The process-wide pairs for location and camera properties, built once on first use.
[[nodiscard]] const Musterpaar& ORT();
[[nodiscard]] const Musterpaar& KAMERA();
// The text without every property that the pair matches, as attribute or as element.
[[nodiscard]] std::string felder_entfernen(std::string_view text, const Musterpaar& paar);

inline constexpr std::string_view XMP_NAMENSRAEUME =
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:xmpRights=\"http://ns.adobe.com/xap/1.0/rights/\" "
    "xmlns:Iptc4xmpCore=\"http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/\" "
    "xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\" "
    "xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" "
    "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
    "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"";

// The packet the program writes, around the namespace declarations and the fields.
inline constexpr std::string_view XMP_PAKET_VOR =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"QUORVanta\">"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" ";
inline constexpr std::string_view XMP_PAKET_NACH =
    "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
// XMP_PAKET filled with XMP_NAMENSRAEUME and the fields.
[[nodiscard]] std::string XMP_PAKET(std::string_view felder);

inline constexpr std::string_view XMP_NUR_COPYRIGHT[] = {"dc:creator",
                                                         "dc:rights",
                                                         "xmpRights:Marked",
                                                         "xmpRights:WebStatement",
                                                         "xmpRights:UsageTerms",
                                                         "Iptc4xmpCore:CreatorContactInfo",
                                                         "photoshop:Credit",
                                                         "photoshop:Source",
                                                         "photoshop:AuthorsPosition",
                                                         "tiff:Orientation",
                                                         "exif:DateTimeOriginal",
                                                         "xmp:CreateDate",
                                                         "photoshop:DateCreated"};

// A new packet holding only the creator, rights and date properties of `text`.
[[nodiscard]] std::string felder_behalten(std::string_view text);
// Adds the job's creator and rights statements to the first XMP packet of the list, or inserts a
// new packet after the first Exif segment (or at the front).
void ergaenzen(std::vector<jpeg::Segment>& liste, const Einstellung& einstellung,
               std::int32_t jahr);
// Escapes &, <, > and " for XML content.
[[nodiscard]] std::string xml_esc(std::string_view text);

// The text of an XMP packet's bytes as UTF-8. UTF-16 and UTF-32 are recognised as the XMP
// toolkit does, by a byte-order mark or by the zero bytes around the first character; they are
// decoded (invalid units become U+FFFD), a leading byte-order mark is dropped and an XML
// declaration's encoding says UTF-8. Anything else goes through `text::mit_ersatz`.
[[nodiscard]] std::string xmp_text(std::span<const std::uint8_t> bytes);
// The packet text the mode leaves of an XMP packet's bytes (decoded by `xmp_text`).
[[nodiscard]] std::string xmp_filtern(std::span<const std::uint8_t> bytes, Art art);
// A filtered packet text in at most `grenze` bytes: the text itself when it fits, else the first
// form that fits of: the text without its padding, the text rebuilt from its creator, rights and
// date properties, an empty packet; nothing when not even that fits. Every form is made from the
// filtered text, so none brings back what the mode removed.
[[nodiscard]] std::optional<std::string> xmp_einpassen(std::string text, std::size_t grenze);
// An APP1 payload: the XMP signature followed by the text's bytes.
[[nodiscard]] std::vector<std::uint8_t> xmp_nutzlast(std::string_view text);

} // namespace metadaten
