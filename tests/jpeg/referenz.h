#pragma once
// The unpatched codec's encodes, made by the child process jpeg_referenz (its path is
// QK_JPEG_REFERENZ, which the tests that include this define). It writes, per quality, the
// file's size on a line of its own and then the file.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "hilfen.h"
#include "prozess.h"

namespace pruefung {

// The command line for a raw picture file and a row of qualities.
inline std::vector<std::string> referenz_aufruf(const std::string& datei, std::size_t breite,
                                                std::size_t hoehe, bool grau,
                                                jpeg::Abtastung abtastung, bool progressiv,
                                                const std::vector<int>& qualitaeten) {
    std::vector<std::string> aufruf = {QK_JPEG_REFERENZ,
                                       datei,
                                       std::to_string(breite),
                                       std::to_string(hoehe),
                                       grau ? "1" : "0",
                                       std::to_string(abtastung.first),
                                       std::to_string(abtastung.second),
                                       progressiv ? "1" : "0"};
    for (const int q : qualitaeten) aufruf.push_back(std::to_string(q));
    return aufruf;
}

// The files of a finished run, in order. A record that does not parse, or bytes left after the
// last one, fail the calling test.
inline std::vector<Bytes> referenz_dateien(const testhilfe::Lauf& lauf) {
    std::vector<Bytes> dateien;
    std::size_t pos = 0;
    while (pos < lauf.aus.size()) {
        const std::size_t zeile = lauf.aus.find('\n', pos);
        if (zeile == std::string::npos) break;
        const std::size_t groesse = std::stoul(lauf.aus.substr(pos, zeile - pos));
        if (zeile + 1 + groesse > lauf.aus.size()) break;
        const auto anfang = lauf.aus.begin() + static_cast<std::ptrdiff_t>(zeile + 1);
        dateien.emplace_back(anfang, anfang + static_cast<std::ptrdiff_t>(groesse));
        pos = zeile + 1 + groesse;
    }
    EXPECT_EQ(pos, lauf.aus.size()) << "the reference output does not end after a whole file";
    return dateien;
}

} // namespace pruefung
