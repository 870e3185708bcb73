#pragma once
// Running a job: the sources expanded into entries, the worker pool, the events.
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "auftrag/auftrag.h"
#include "auftrag/ereignisse.h"

namespace auftrag {

// One source file of a job.
struct Eintrag {
    std::string pfad;    // as listed, or the listed folder joined with the path below it
    std::string relativ; // names the outputs: the file name, or folder name + path below
    std::string basis;   // where an output folder next to the sources is made; may be empty

    // Where the walk found a file: the length of the listed folder's part of `pfad`, and the
    // folder that held the file. The folders below the listed one are the walk's, not the
    // user's: work on the file opens them again without following a link and must find that
    // same folder. None for a listed file.
    struct Fundort {
        std::size_t listenteil = 0;
        std::uint64_t geraet = 0;
        std::uint64_t inode = 0;
    };
    std::optional<Fundort> fundort = {};

    // Entries are equal when they name the same file the same way.
    bool operator==(const Eintrag& o) const {
        return pfad == o.pfad && relativ == o.relativ && basis == o.basis;
    }
};

// The totals of a job.
struct Summen {
    std::uint64_t kleiner = 0;
    std::uint64_t unveraendert = 0; // "vorhanden" results count here too
    std::uint64_t fehler = 0;
    std::uint64_t vorher = 0; // bytes of "kleiner" and "unveraendert" results only
    std::uint64_t nachher = 0;

    bool operator==(const Summen&) const = default;
};

// The job's sources as entries: listed files as they are, listed folders walked depth first in
// byte order of names, without following links into folders, filtered to JPEG and HEIC names.
// Missing paths and walk errors are skipped silently.
[[nodiscard]] std::vector<Eintrag> eintraege(const Auftrag& auftrag);

// The sizes a job makes: its `groessen`, or the default size when that list is empty.
[[nodiscard]] std::vector<groesse::Groesse> groessenliste(const Auftrag& auftrag);

// Worker count: `gleichzeitig` when above 0, else half the processors (0 = unknown), 1..4.
[[nodiscard]] std::uint64_t poolgroesse(std::uint64_t gleichzeitig, unsigned prozessoren);

// Adds one numbered result to the totals by its status.
void zaehlen(Summen& summen, const Ergebnis& e);

// Runs a read job: start event, every entry on the pool, one "datei" event per result, end
// event. The pool starts the entries with the largest decoded size first, each only once its
// memory need (read from its headers) is admitted by the job's memory budget; under a cgroup's
// hard limit an entry whose need can never fit gets "fehler" ("Speicher reicht nicht") and the
// job goes on. Entries of one file run one after another, so the outputs do not depend on the
// worker count. A watermark logo is decoded once per job. After a stop signal
// (`plattform::abbruch_signal`) no entry is started and the end event carries the totals so far.
// Fails only when the pool cannot be built (more threads than the kernel allows, or starting
// them failed); the text is the pool's error.
[[nodiscard]] std::expected<Summen, std::string> ausfuehren(const Auftrag& auftrag);

} // namespace auftrag
