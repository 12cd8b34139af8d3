#!/bin/bash
# Screenshots for weighing the fingerprint check's result-region limits
# (result_display_limits.py): the fixture table's three themes at three scales, each
# showing five numbers, with its printed layout, once as the first number of the table
# (the previous pocket empty) and once after another number (in the previous pocket);
# the same themes with pockets of 36, 42, 56 and 64 px at scale 1 and other numbers,
# which the rules naming an offset were not shaped on ("s<side>" in the name); and a
# desktop of text, list and dialog windows. Run under a display:
#
#   xvfb-run -a -s "-screen 0 1920x1080x24" bench/autocal/result_display_shots.sh OUT
set -euo pipefail
out=${1:?OUT folder}
mkdir -p "$out"
table=$(cd "$(dirname "$0")/../.." && pwd)/tests/fixtures/table/table.tcl
i=0
shots() {  # theme, scale, pocket side, its tag in the names, then what each shot shows
  local theme=$1 scale=$2 side=$3 tag=$4
  shift 4
  for shown in "$@"; do
    i=$((i + 1))
    read -r first n <<< "$shown"
    # The number shown last, after the one in the previous pocket where there is one.
    if [ -z "$n" ]; then n=$first; name=${theme}_${tag}_${n}; else name=${theme}_${tag}_${n}_after_${first}; fi
    # Each shot a few pixels from the last, every table wholly on the screen.
    coproc W { wish "$table" -theme $theme -scale $scale -size $side -geometry +$((60 + i % 45 * 7))+$((40 + i % 45 * 5)); }
    layout=""
    while read -r line <&"${W[0]}"; do
      layout+="$line"$'\n'
      [ "$line" = ready ] && break
    done
    for number in $shown; do
      echo "show $number" >&"${W[1]}"
      read -r _ <&"${W[0]}"
    done
    sleep 0.3
    printf "%s" "$layout" > "$out/$name.layout"
    import -window root "$out/$name.png"
    echo quit >&"${W[1]}"
    wait "$W_PID" 2>/dev/null || true
  done
}
for theme in classic royal flat; do
  for scale in 1.0 1.25 1.5; do
    shots $theme $scale 48 $scale "7" "14" "0" "36" "22" "32 7" "7 14" "14 0" "0 36" "36 22"
  done
  for side in 36 64; do
    shots $theme 1.0 $side s$side "19" "3" "28 11" "5 33" "10 8" "26 1"
  done
  for side in 42 56; do
    shots $theme 1.0 $side s$side "4" "12" "25 9" "2 18" "31 16" "27 20"
  done
done
cat > "$out/desktop.tcl" <<'TCL'
wm geometry . 700x500+100+80
text .t -font {{DejaVu Sans} 11}
pack .t -fill both -expand 1
for {set i 0} {$i < 40} {incr i} { .t insert end "Linha $i do documento: relatório de vendas, total R\$ [expr {$i*137}],00\n" }
toplevel .b
wm geometry .b 420x300+600+300
listbox .b.l
pack .b.l -fill both -expand 1
foreach f {arquivo.txt foto.png planilha.ods notas.md kvaro.log config.json} { .b.l insert end $f }
button .b.ok -text OK
button .b.c -text Cancelar
pack .b.ok .b.c -side left
toplevel .c
wm geometry .c 360x240+1200+120
.c configure -background #2a5caa
label .c.l -text "Atualizações disponíveis" -background #2a5caa -foreground white -font {{DejaVu Sans} 18 bold}
pack .c.l -pady 20
label .c.m -text "3 pacotes\n12 MB" -font {{DejaVu Sans} 14}
pack .c.m
toplevel .n
wm geometry .n 900x640+700+420
text .n.t -font {{DejaVu Sans Mono} -13} -background white
pack .n.t -fill both -expand 1
for {set i 0} {$i < 60} {incr i} {.n.t insert end "linha $i: resultado [expr {$i * 7 % 37}] aposta R\$ [expr {$i * 5}],00\n"}
after 1000 {puts ready; flush stdout}
TCL
coproc D { wish "$out/desktop.tcl"; }
read -r _ <&"${D[0]}"
import -window root "$out/desktop.png"
kill "$D_PID"
