#!/usr/bin/env bash
# Kills in-place jobs at random moments and checks that no photo is ever lost.
#
# Each run copies real photos into a fresh folder, starts an in-place job (`ersetzen`) on them and
# sends SIGKILL after a random delay between 0 and the time a whole job takes. Afterwards every
# source must exist as its original (in its folder, or in the Trash for `papierkorb`) or as its
# complete replacement (a JPEG that djpeg decodes and that carries the program's comment for that
# source), and the folder may hold nothing else but hidden ".quorvanta-*.tmp" files. The runs
# cycle through `loeschen` and `papierkorb`, each with and without a rename text.
#
# Usage: tests/abbruch/abbruch_test.sh [runs] [program] [photo folder]
#   runs     default 200
#   program  default build-pipeline/src/main/quorvanta-kern beside this checkout
#   photos   default tests/daten/fotos
# Needs djpeg (libjpeg-turbo-progs) and sha256sum. Exit status 0 when no file was lost.
set -uo pipefail

hier="$(cd "$(dirname "$0")" && pwd)"
wurzel="$(cd "$hier/../.." && pwd)"
laeufe="${1:-200}"
programm="${2:-$wurzel/build-pipeline/src/main/quorvanta-kern}"
fotos="${3:-$wurzel/tests/daten/fotos}"

command -v djpeg >/dev/null || { echo "djpeg fehlt (libjpeg-turbo-progs)" >&2; exit 2; }
[ -x "$programm" ] || { echo "Programm fehlt: $programm" >&2; exit 2; }
version="$("$programm" version)"

arbeit="$(mktemp -d /tmp/qk-abbruch-XXXXXX)"
trap 'rm -rf "$arbeit"' EXIT
mkdir -p "$arbeit/vorlage"
cp "$fotos"/*.jpg "$arbeit/vorlage/"
( cd "$arbeit/vorlage" && sha256sum -- *.jpg ) > "$arbeit/summen"

job() { # art rename-text
    local text=""
    [ -n "$2" ] && text=",\"umbenennen\":\"nach\",\"umbenennen_text\":\"$2\""
    printf '{"quellen":["%s"],"ziel":{"art":"ersetzen","originale":"%s"},"gleichzeitig":4%s}\n' \
        "$arbeit/lauf/p" "$1" "$text"
}

vorbereiten() {
    rm -rf "$arbeit/lauf"
    mkdir -p "$arbeit/lauf/xdg"
    cp -p -r "$arbeit/vorlage" "$arbeit/lauf/p"
}

# The time one uninterrupted job takes, in seconds (the shorter of two).
dauer=""
for versuch in 1 2; do
    vorbereiten
    job papierkorb "" > "$arbeit/job.json"
    start=$(date +%s.%N)
    XDG_DATA_HOME="$arbeit/lauf/xdg" "$programm" auftrag "$arbeit/job.json" > /dev/null
    d=$(echo "$(date +%s.%N) - $start" | bc)
    if [ -z "$dauer" ] || [ "$(echo "$d < $dauer" | bc)" = 1 ]; then dauer=$d; fi
done
echo "ein ganzer Lauf: ${dauer} s"

gestorben=0
verloren=0
beschaedigt=0
uebrig=0
temp_gesamt=0
for ((lauf = 1; lauf <= laeufe; lauf++)); do
    case $((lauf % 4)) in
        0) art=loeschen; text="" ;;
        1) art=papierkorb; text="" ;;
        2) art=loeschen; text="_neu" ;;
        3) art=papierkorb; text="_neu" ;;
    esac
    vorbereiten
    job "$art" "$text" > "$arbeit/job.json"
    warten=$(awk -v s="$RANDOM$lauf" -v d="$dauer" 'BEGIN { srand(s); printf "%.4f", rand() * d }')
    XDG_DATA_HOME="$arbeit/lauf/xdg" "$programm" auftrag "$arbeit/job.json" > /dev/null 2>&1 &
    pid=$!
    sleep "$warten"
    if kill -KILL "$pid" 2>/dev/null; then gestorben=$((gestorben + 1)); fi
    wait "$pid" 2>/dev/null

    p="$arbeit/lauf/p"
    korb="$arbeit/lauf/xdg/Trash/files"
    # Every visible file is an untouched original or a complete output.
    while IFS= read -r -d '' datei; do
        name="$(basename "$datei")"
        summe="$(sha256sum < "$datei" | cut -d' ' -f1)"
        if grep -q "^$summe  " "$arbeit/summen"; then continue; fi
        if ! djpeg "$datei" > /dev/null 2>&1 || ! grep -aqF "QUORVanta $version quelle=" "$datei"; then
            echo "lauf $lauf ($art $text): unvollständig: $name"
            beschaedigt=$((beschaedigt + 1))
        fi
    done < <(find "$p" -maxdepth 1 -type f ! -name '.*' -print0)
    # Hidden files: only temporary files of the program.
    while IFS= read -r -d '' datei; do
        name="$(basename "$datei")"
        case "$name" in
            .quorvanta-*.tmp) temp_gesamt=$((temp_gesamt + 1)) ;;
            *) echo "lauf $lauf: fremde Datei $name"; uebrig=$((uebrig + 1)) ;;
        esac
    done < <(find "$p" -mindepth 1 -maxdepth 1 -name '.*' -print0)
    # Every source survives.
    while read -r summe name; do
        stamm="${name%.*}"
        neu="$stamm$text.jpg"
        if [ -f "$p/$name" ] && [ "$(sha256sum < "$p/$name" | cut -d' ' -f1)" = "$summe" ]; then continue; fi
        if [ -f "$korb/$name" ] && [ "$(sha256sum < "$korb/$name" | cut -d' ' -f1)" = "$summe" ]; then continue; fi
        if [ -f "$p/$neu" ] && grep -aq "quelle=$name bytes=" "$p/$neu" && djpeg "$p/$neu" > /dev/null 2>&1; then
            continue
        fi
        echo "lauf $lauf ($art $text): verloren: $name (wartete $warten s)"
        verloren=$((verloren + 1))
    done < "$arbeit/summen"
    # Nothing visible beyond the sources and their outputs.
    anzahl=$(find "$p" -maxdepth 1 -type f ! -name '.*' | wc -l)
    quellen=$(wc -l < "$arbeit/summen")
    if [ -n "$text" ] && [ "$anzahl" -gt $((2 * quellen)) ] || [ -z "$text" ] && [ "$anzahl" -gt "$quellen" ]; then
        echo "lauf $lauf: $anzahl sichtbare Dateien"
        uebrig=$((uebrig + 1))
    fi
done

echo "Läufe: $laeufe, getötet: $gestorben, Dateien je Lauf: $(wc -l < "$arbeit/summen"), verloren: $verloren," \
    "unvollständig: $beschaedigt, fremde Dateien: $uebrig, liegengebliebene Temporärdateien: $temp_gesamt"
[ "$verloren" -eq 0 ] && [ "$beschaedigt" -eq 0 ] && [ "$uebrig" -eq 0 ]
