#!/usr/bin/env bash
# End-to-end test in a real host: Ardour 7 loads a VST 2.4 plug-in library, renders a test signal
# through it, saves the session with a changed parameter and restores it on reload.
#
#   ardour_e2e.sh --plugin LIB.so --vsthost VSTHOST --param INDEX=VALUE[,INDEX=VALUE...] --work DIR
#                 [--preload LIBRARIES]
#   ardour_e2e.sh --plugin LIB.so --vsthost VSTHOST --gui PROBE KNOB INDEX --work DIR [--preload ...]
#   ardour_e2e.sh --plugin LIB.so --vsthost VSTHOST --gui-state PROBE --work DIR [--preload ...]
#
# Steps: scan the library with Ardour's VST scanner, create a headless session with a stereo
# track whose recorded take is replaced by a sox test signal, export it dry, insert the plug-in,
# export again and compare with vsthost's render of the dry export; then set the parameters, save,
# reload, and check that Ardour shows the values, that the session holds the state chunk, and
# that the reloaded session renders like vsthost at those values and like vsthost restoring
# Ardour's chunk. Ardour compensates the plug-in's latency when it exports; vsthost's renders are
# aligned the same way. Comparisons skip the first half second (Ardour's instance starts
# from a different internal state) and allow float rounding.
#
# With --gui the state is changed in the plug-in's own editor instead: Ardour's window runs on a
# private Xvfb with the session's plug-in window open (the window state Ardour restores on load),
# the editor's picture is kept (ardour-editor.png, ardour-editor-after.png in DIR), xdotool clicks
# the A/B button and drags the knob KNOB (the places come from PROBE, e2e-editor-probe, which reads
# them from the editor's tree) up, Ardour saves the session with Ctrl+S and quits. Then the saved
# session must show parameter INDEX raised, hold it in the state chunk, and render like vsthost
# restoring that chunk. Needs Xvfb and xdotool as well (./run ardour installs them).
#
# With --gui-state the editor changes state that no host parameter carries: xdotool chooses the
# third channel group, drags its Drive knob and a band of the key filter. Each change must show the
# session modified in Ardour's title ("*" in front of the name); Ctrl+S saves in between, and
# Ardour quits after saving. The session is then loaded again headless and saved once more, so the
# chunk in the file is what the reloaded instance holds: both changes must be in it (PROBE reads
# the chunk's internal parameters).
#
# A library built with the sanitizers leaves their runtime to the program that loads it: --preload
# names the runtime (clang's shared AddressSanitizer runtime, which holds UndefinedBehaviorSanitizer
# and the fuzzer's coverage hooks too) and anything it needs beside it, and every Ardour program
# (scanner, ardour7-lua, ardour7-export, Ardour's window) starts with them preloaded. So the
# library is checked by the sanitizers inside a real host: a report from it fails the test at once.
# Ardour's own code is not instrumented; leak checking is off for it.
#
# Exit 0: passed; 77: skipped (Ardour or sox not installed);
# anything else: failed. With CI=true, a missing Ardour or sox is a failure, not a skip.
set -uo pipefail

SKIP=77
TOLERANCE=1e-6     # float rounding
SKIP_SECONDS=0.5
RATE=48000
BLOCK=1024         # the dummy backend's period; vsthost renders with the same block size
ARDOUR_LIBS=/usr/lib/ardour7
LUA=$(cd "$(dirname "$0")" && pwd)/session.lua

plugin= vsthost= param= work= preload= gui=() gui_state=
while [ $# -gt 0 ]; do
  case "$1" in
    --plugin) plugin=$2; shift 2 ;;
    --vsthost) vsthost=$2; shift 2 ;;
    --param) param=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --preload) preload=$2; shift 2 ;;
    --gui) gui=("$2" "$3" "$4"); shift 4 ;;
    --gui-state) gui_state=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
if [ ${#gui[@]} -gt 0 ]; then
  [[ "${gui[2]}" =~ ^[0-9]+$ ]] || { echo "--gui needs PROBE KNOB INDEX" >&2; exit 2; }
  param=${gui[2]}=0.5 # unused: the editor sets the value
fi
[ -n "$gui_state" ] && param=0=0 # unused: the editor changes no host parameter
[[ -n "$plugin" && -n "$vsthost" && -n "$work" && "$param" =~ ^[0-9]+=[0-9.]+(,[0-9]+=[0-9.]+)*$ ]] || {
  echo "usage: $0 --plugin LIB.so --vsthost VSTHOST --param INDEX=VALUE[,...] --work DIR" >&2; exit 2; }
IFS=, read -r -a settings <<<"$param"
indices=() pairs=() host_params=()
for s in "${settings[@]}"; do
  indices+=("${s%%=*}") pairs+=("${s%%=*}" "${s#*=}") host_params+=(--param "$s")
done

fail() { echo "FAILED: $*" >&2; exit 1; }
skip() {
  if [ "${CI:-}" = true ]; then fail "$* (required on CI)"; fi
  echo "SKIPPED: $*"; exit $SKIP
}

gui_tools=()
[ ${#gui[@]} -gt 0 ] || [ -n "$gui_state" ] && gui_tools=(ardour Xvfb xdotool)
for tool in ardour7-lua ardour7-export sox soxi "${gui_tools[@]}"; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (./run ardour installs Ardour and sox)"
done
[ -x "$ARDOUR_LIBS/ardour-vst-scanner" ] || skip "$ARDOUR_LIBS/ardour-vst-scanner is missing"

[ -f "$plugin" ] || fail "no plug-in library at $plugin"
[ -x "$vsthost" ] || fail "no vsthost at $vsthost"

rm -rf "$work" && mkdir -p "$work" || fail "cannot make $work"
work=$(cd "$work" && pwd)
# Ardour keeps its configuration and plug-in cache under these: keep them out of the user's.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
mkdir -p "$HOME"
session=$work/session name=e2e

# Ardour lists a VST plug-in only once its scanner has run on it in a folder of its Linux VST
# path, which LXVST_PATH sets (as a user would for ~/.lxvst), and skips a library whose
# modification time falls in the second of the scan. So the test's own folder is the path, and
# the scanned copy's time is a minute back. Nothing is written outside the work folder.
lxvst=$work/lxvst
export LXVST_PATH=$lxvst
mkdir -p "$lxvst" || fail "cannot make $lxvst"
lib=$lxvst/$(basename "$plugin")
cp "$plugin" "$lib" && touch -d '-1 minute' "$lib" || fail "cannot copy $plugin"
gui_pids=() export_pid=
cleanup() {
  local p
  for p in "${gui_pids[@]}" $export_pid; do kill "$p" 2>/dev/null; done
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# cpu_total: the processor seconds (user and system) of the programs this script has run and
# waited for. `times` runs in this shell: in a subshell it would count only the subshell's children.
cpu_now() {
  times >"$work/times"
  cpu_total=$(awk 'NR == 2 { split($1, u, "m"); split($2, s, "m"); printf "%.1f", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$work/times")
}
cpu_since() { awk -v a="$1" -v b="$cpu_total" 'BEGIN { printf "%.1f", b - a }'; } # cpu_total at the start
# Marks a phase in the log with the seconds and processor seconds since the start.
phase() { cpu_now; echo "== [${SECONDS} s, ${cpu_total} processor s] $*"; }

# Ardour's programs are started by copies of its wrapper scripts (which set its paths) that differ
# in two things. Each start of an Ardour program reads every MIDI instrument name file of Ardour's
# data folder (patchfiles: some 450 files, 23 MB of XML) in a thread of its own, which took four
# fifths of a session step's processor time with the sanitizers' runtime in it and still ran
# beside the exports. The sessions here have audio tracks only and name no instrument, so the
# copies give Ardour a data folder of its own that links everything of Ardour's but those files.
# And the sanitizers' runtime, where one is to be preloaded (MQD_ARDOUR_PRELOAD, see below), goes
# into Ardour's program alone, not into the wrapper's shell and the commands it runs first.
ardour_data=$work/ardour-data ardour_bin=$work/ardour-bin
mkdir -p "$ardour_data" "$ardour_bin" || fail "cannot make $ardour_data"
for tool in ardour7-lua ardour7-export "${gui_tools[@]:0:1}"; do
  wrapper=$(readlink -f "$(command -v "$tool")")
  installed=$(sed -n 's/^export ARDOUR_DATA_PATH=//p' "$wrapper" | head -n1)
  [ -d "$installed" ] || fail "$wrapper sets no ARDOUR_DATA_PATH to a folder"
  for entry in "$installed"/*; do
    [ "${entry##*/}" = patchfiles ] || [ -e "$ardour_data/${entry##*/}" ] || ln -s "$entry" "$ardour_data/" ||
      fail "cannot link $entry"
  done
  sed -e "s|^export ARDOUR_DATA_PATH=.*|export ARDOUR_DATA_PATH=$ardour_data|" \
      -e 's|^exec |exec ${MQD_ARDOUR_PRELOAD:+env "LD_PRELOAD=$MQD_ARDOUR_PRELOAD"} |' "$wrapper" >"$ardour_bin/$tool" &&
    chmod +x "$ardour_bin/$tool" || fail "cannot copy $wrapper"
  [ "$(grep -c -e "^export ARDOUR_DATA_PATH=$ardour_data\$" -e '^exec ${MQD_ARDOUR_PRELOAD:+' "$ardour_bin/$tool")" = 2 ] ||
    fail "$wrapper is not the wrapper script this test knows (one ARDOUR_DATA_PATH, one exec)"
done

# How an Ardour program is started: with the sanitizers' runtime preloaded for a sanitized library
# (ardour_env for the scanner, which is started directly; wrapper_env for the wrappers). A report
# ends the program (halt_on_error) and fails the test (sanitizer_check); leaks are not looked for,
# as Ardour's own allocations are not ours to check. The steps before the plug-in is in the session
# run with it too: without the runtime's allocator, ardour7-export was seen to abort on a corrupted
# heap (glibc's "double free or corruption") in 4 of 35 exports and to hang in 9.
ardour_env=() wrapper_env=()
if [ -n "$preload" ]; then
  for l in $preload; do [ -f "$l" ] || fail "no library to preload at $l"; done
  sanitizer_options=("ASAN_OPTIONS=halt_on_error=1:detect_leaks=0:malloc_context_size=8:quarantine_size_mb=16"
    "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
  ardour_env=(env "LD_PRELOAD=$preload" "${sanitizer_options[@]}")
  wrapper_env=(env "MQD_ARDOUR_PRELOAD=$preload" "${sanitizer_options[@]}")
fi

# Fails the test, showing the report, when the sanitizers reported an error in an Ardour program's
# log: an export that ends with one must not be taken for one of Ardour's own hangs and retried.
sanitizer_check() { # log what
  grep -qE '^==[0-9]+==ERROR: |^SUMMARY: (Address|UndefinedBehavior)Sanitizer|: runtime error: ' "$1" || return 0
  grep -E -A 40 '==ERROR: |: runtime error: ' "$1" | head -n 60
  fail "the sanitizers reported an error in $2"
}

phase "scanning $plugin"
LD_LIBRARY_PATH=$ARDOUR_LIBS timeout 300 "${ardour_env[@]}" "$ARDOUR_LIBS/ardour-vst-scanner" -f "$lib" \
  >"$work/scan.log" 2>&1 || { sanitizer_check "$work/scan.log" "Ardour's VST scanner"; cat "$work/scan.log"; fail "the VST scanner rejected the plug-in"; }
sanitizer_check "$work/scan.log" "Ardour's VST scanner"
effect=$(sed -n 's/.*<VST2Info [^>]*name="\([^"]*\)".*/\1/p' "$HOME"/.cache/ardour7/vst/*.v2i 2>/dev/null | head -n1)
[ -n "$effect" ] || { cat "$work/scan.log"; fail "the scanner wrote no plug-in entry"; }
echo "Ardour lists it as \"$effect\""
grep -ho '<VST2Info [^>]*>' "$HOME"/.cache/ardour7/vst/*.v2i | head -n1 # what Ardour recorded of it

# One session step in ardour7-lua; it must finish with step=ok. Like the scanner's above, its
# `timeout` only catches a hang of Ardour's: a generous bound, not a measure of speed.
step() {
  local log=$work/lua-$1.log
  local cpu began=${EPOCHREALTIME/./}
  cpu_now
  cpu=$cpu_total
  timeout 600 "${wrapper_env[@]}" "$ardour_bin/ardour7-lua" "$LUA" "$1" "$session" "$name" "${@:2}" </dev/null >"$log" 2>&1
  cpu_now
  echo "ardour7-lua $1: $(((${EPOCHREALTIME/./} - began) / 1000)) ms, $(cpu_since "$cpu") processor s"
  sanitizer_check "$log" "Ardour session step '$1'"
  grep -q '^step=ok$' "$log" || { cat "$log"; fail "Ardour session step '$1' failed"; }
}

# vsthost (sanitized in a sanitizer build) unloads the library before it exits, so the leak checker
# would report the blocks the library's statics refer to; the instance's own leaks are checked in
# process by tests/vst. Other reports still end it.
host() { ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}halt_on_error=1:detect_leaks=0 "$vsthost" "$@"; }

run_host() { # in out vsthost-options...
  local in=$1 out=$2; shift 2
  host "$lib" --render "$in" "$out" --rate $RATE --block $BLOCK "$@" >"$work/vsthost.log" 2>&1 ||
    { cat "$work/vsthost.log"; fail "vsthost could not render $out"; }
}

# vsthost's render of IN, aligned as Ardour aligns its export: a plug-in reporting a latency of
# N frames renders IN followed by N frames of silence, and its first N frames are dropped.
render() { # in out vsthost-options...
  local in=$1 out=$2 latency; shift 2
  run_host "$in" "$out" "$@"
  latency=$(sed -n 's/^latency\.resume=//p' "$work/vsthost.log" | tail -n1)
  [[ "$latency" =~ ^[0-9]+$ ]] || { cat "$work/vsthost.log"; fail "vsthost reported no latency"; }
  if [ "$latency" -gt 0 ]; then
    echo "latency of $latency frames"
    sox -V1 "$in" "$work/padded.wav" pad 0 "${latency}s"
    run_host "$work/padded.wav" "$work/delayed.wav" "$@"
    sox -V1 "$work/delayed.wav" "$out" trim "${latency}s"
  fi
}

# Largest absolute sample difference of two files after the first half second ("frames" when
# their lengths differ).
peak_difference() {
  local a=$1 b=$2 na nb
  na=$(soxi -V1 -s "$a") nb=$(soxi -V1 -s "$b")
  [ -n "$na" ] && [ "$na" = "$nb" ] || { echo frames; return; }
  sox -V1 -m -v 1 "$a" -v -1 "$b" -n trim $SKIP_SECONDS stats 2>&1 |
    awk '/^Pk lev dB/ { print ($4 == "-inf") ? 0 : 10 ^ ($4 / 20) }'
}

within_tolerance() { awk -v d="$1" -v t=$TOLERANCE 'BEGIN { exit !(d != "" && d != "frames" && d <= t) }'; }

expect_same() { # a b what
  local d
  d=$(peak_difference "$1" "$2")
  echo "$3: largest difference $d"
  within_tolerance "$d" || fail "$3 differ (largest difference: ${d:-none}, allowed $TOLERANCE)"
}

expect_different() { # a b what
  local d
  d=$(peak_difference "$1" "$2")
  echo "$3: largest difference $d"
  awk -v d="$d" 'BEGIN { exit !(d == "frames" || d > 1e-3) }' || fail "$3 should differ but do not"
}

# Runs ardour7-export on the session, writing OUT with its messages in LOG; returns its status, or
# 124 when it hung and was ended.
# ardour7-export now and then hangs at the start of an export (see docs/ardour-tests.md): its main
# thread, holding the engine's process lock, waits for the butler thread, which waits for that lock.
# Seen from outside, both threads sleep in a futex wait and neither wakes again (their counts of
# voluntary context switches stay the same), while the log and OUT stay as they are. In exports
# that run, the two were never seen waiting together for longer than one look (every 0.1 s) in
# some 150 exports, three or four at once on a loaded machine: the butler works or sleeps in poll()
# while the main thread waits for it; each of the ten hangs among them was this deadlock. So from the moment the log names the file being written until it says
# "Done" (loading the session before and closing it after may take long on a busy machine), an
# export whose two threads have been so for EXPORT_DEADLOCK seconds is ended at once and counts as
# hung. An export that writes neither its log (a progress line a second once the samples flow) nor
# OUT for EXPORT_STALL seconds is ended too, whatever its threads do (both are tried again);
# EXPORT_TIMEOUT bounds the whole run, only to catch a hang neither shows (over ten times the 50 s
# the slowest export took on two cores kept busy by four other processes). The longest silence and the longest shared wait of each export are reported, to keep
# the margins measured: silences of up to 9 s were seen on a busy machine and 26 s with six of these
# tests at once on two busy cores, when each Ardour program still read the instrument name files.
EXPORT_DEADLOCK=5
EXPORT_STALL=30
EXPORT_TIMEOUT=600

# Sets `waits` to the voluntary context switch counts of Ardour's main thread (PID) and its butler
# thread (BUTLER, a /proc task folder) when both sleep in a futex wait, to nothing otherwise.
futex_waits() { # pid butler
  local task wchan key value
  waits=
  for task in "/proc/$1/task/$1" "$2"; do
    wchan=
    read -r wchan 2>/dev/null <"$task/wchan" # the file has no line end: read fails but sets wchan
    [[ $wchan == *futex* ]] || { waits=; return; }
    while read -r key value; do
      [ "$key" = voluntary_ctxt_switches: ] && waits+="$value "
    done 2>/dev/null <"$task/status"
  done
}

run_export() { # out log
  local out=$1 log=$2 pid status now began last state= phase=loading longest=0 quiet ended= hung= cpu
  local butler= task comm waits= stuck= stuck_since=0 stuck_for=0 longest_stuck=0
  cpu_now
  cpu=$cpu_total
  "${wrapper_env[@]}" "$ardour_bin/ardour7-export" -b float -o "$out" "$session" "$name" </dev/null >"$log" 2>&1 &
  pid=$! export_pid=$!
  began=${EPOCHREALTIME/./} last=$began
  while kill -0 "$pid" 2>/dev/null; do
    sleep 0.1
    now=${EPOCHREALTIME/./}
    case $phase in
      loading) grep -q '^\* Writing ' "$log" && phase=exporting last=$now ;;
      exporting)
        if grep -q '^\* Done\.' "$log"; then
          phase=closing
        elif [ "$(stat -c %s "$log" "$out" 2>/dev/null)" != "$state" ]; then
          state=$(stat -c %s "$log" "$out" 2>/dev/null) last=$now
        fi ;;
    esac
    quiet=$(((now - last) / 1000))
    if [ $phase = exporting ]; then
      [ "$quiet" -gt "$longest" ] && longest=$quiet
      if [ -z "$butler" ]; then
        for task in "/proc/$pid/task/"*; do
          read -r comm 2>/dev/null <"$task/comm" && [ "$comm" = butler ] && butler=$task && break
        done
      fi
      # The same waits as at the last look, unchanged since stuck_since.
      [ -n "$butler" ] && futex_waits "$pid" "$butler"
      if [ -z "$waits" ] || [ "$quiet" -eq 0 ]; then
        stuck=
      elif [ "$waits" != "$stuck" ]; then
        stuck=$waits stuck_since=$now
      fi
      stuck_for=0
      [ -z "$stuck" ] || stuck_for=$(((now - stuck_since) / 1000))
      [ "$stuck_for" -gt "$longest_stuck" ] && longest_stuck=$stuck_for
    fi
    [ -n "$ended" ] && continue
    if [ $phase = exporting ] && [ "$stuck_for" -ge $((EXPORT_DEADLOCK * 1000)) ]; then
      echo "ardour7-export's main and butler threads waited for each other for $EXPORT_DEADLOCK s: hung, ended"
      kill -KILL "$pid" 2>/dev/null
      ended=1 hung=1
    elif [ $phase = exporting ] && [ "$quiet" -ge $((EXPORT_STALL * 1000)) ]; then
      echo "ardour7-export wrote nothing for $EXPORT_STALL s: hung, ended"
      kill -KILL "$pid" 2>/dev/null
      ended=1 hung=1
    elif [ $(((now - began) / 1000000)) -ge $EXPORT_TIMEOUT ]; then
      echo "ardour7-export took more than $EXPORT_TIMEOUT s: ended"
      kill -KILL "$pid" 2>/dev/null
      ended=1
    fi
  done
  wait "$pid"
  status=$? export_pid=
  cpu_now
  echo "ardour7-export: $(((${EPOCHREALTIME/./} - began) / 1000)) ms, $(cpu_since "$cpu") processor s;" \
    "longest silence while exporting $longest ms, longest wait of its main and butler threads $longest_stuck ms"
  [ -n "$hung" ] && return 124
  return $status
}

# Renders the session range to OUT until it matches REFERENCE (the test signal cut to the
# export's length when REFERENCE is "signal"). ardour7-export now and then hangs (run_export ends
# it), crashes or, on a loaded machine, renders the take shifted by a few frames; so an export is
# tried three times, and a hung one (which on a busy machine may hang twice in a row) does not use
# up an attempt, up to six runs in all. A plug-in that renders wrong fails every attempt.
export_matching() { # out reference what
  local out=$1 wanted=$2 what=$3 attempt=0 runs=0 log=$work/export.log reference d status
  while [ $attempt -lt 3 ] && [ $runs -lt 6 ]; do
    rm -f "$out"
    runs=$((runs + 1)) attempt=$((attempt + 1))
    run_export "$out" "$log"
    status=$?
    [ $status -eq 124 ] && attempt=$((attempt - 1))
    sanitizer_check "$log" "ardour7-export"
    if [ $status -ne 0 ] || [ ! -s "$out" ]; then
      echo "ardour7-export run $runs failed or hung:"
      tr '\r' '\n' <"$log" | tail -n 3
      continue
    fi
    reference=$wanted
    if [ "$reference" = signal ]; then
      reference=$work/signal-cut.wav
      sox -V1 "$work/signal.wav" "$reference" trim 0 "$(soxi -V1 -s "$out")s" ||
        fail "sox could not cut the signal"
    fi
    d=$(peak_difference "$out" "$reference")
    echo "$what: largest difference $d"
    within_tolerance "$d" && return 0
    echo "ardour7-export attempt $attempt does not match"
  done
  fail "$what differ in every attempt ($runs runs; last largest difference: ${d:-none}, allowed $TOLERANCE)"
}

# --- The plug-in's own editor in Ardour's window (--gui) -------------------------------------------

# Ardour's user configuration for a window on Xvfb: no first-run wizard, and the dummy backend
# started at once from the engine state Ardour saves, so that the session opens without a dialog.
gui_config() {
  local dir=$XDG_CONFIG_HOME/ardour7
  mkdir -p "$dir" && touch "$dir/.a7" || fail "cannot write Ardour's configuration in $dir"
  cat >"$dir/config" <<'CONFIG'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="try-autostart-engine" value="1"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Silence" input-device="" output-device=""
               sample-rate="48000" buffer-size="1024" n-periods="0" input-latency="0" output-latency="0"
               lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="1 in, 1 out, Silence" lru="1"/>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
CONFIG
}

# Marks the plug-in's window open, showing the plug-in's own editor, in the session's window state
# (as Ardour saves it for an open plug-in window); Ardour opens it again when it loads the session.
gui_open_on_load() {
  local file=$session/$name.ardour route proc window
  route=$(grep -o '<Route [^>]*name="take"' "$file" | sed -n 's/.* id="\([0-9]*\)".*/\1/p' | head -n1)
  proc=$(grep -o "<Processor id=\"[0-9]*\" name=\"$effect\"" "$file" | sed -n 's/.*id="\([0-9]*\)".*/\1/p' | head -n1)
  [ -n "$route" ] && [ -n "$proc" ] || fail "no id of the track or the plug-in in the session"
  grep -q '<Extra>' "$file" && fail "the headless session already holds window state"
  window="<Window name=\"P-$route-$proc\" visible=\"1\" x-off=\"0\" y-off=\"0\" x-size=\"-1\" y-size=\"-1\" custom-ui=\"1\"/>"
  sed -i "s|^</Session>|  <Extra>\n    <UI>\n      $window\n    </UI>\n  </Extra>\n</Session>|" "$file" &&
    grep -q "P-$route-$proc" "$file" || fail "cannot mark the plug-in's window open"
}

# The plug-in's state chunk in the saved session file, decoded into FILE.
session_chunk() { # file
  local chunk
  chunk=$(sed -n 's/.*<chunk[^>]*>\([^<]*\)<\/chunk>.*/\1/p' "$session/$name.ardour" | head -n1)
  [ -n "$chunk" ] || fail "the saved session holds no state chunk of the plug-in"
  printf '%s' "$chunk" | base64 -d >"$1" || fail "the saved chunk is not base64"
}

# "KEY=..." of a probe report.
report_value() { sed -n "s/^$1=//p" <<<"$2" | head -n1; }

# Waits up to $1 seconds for the command after it to succeed, trying it five times a second, and
# says how long it took. The bounds only catch a hang of Ardour's or the X server's: generous, not a
# measure of speed.
wait_for() { # seconds command...
  local end=$((SECONDS + $1)) began=${EPOCHREALTIME/./}
  shift
  until "$@"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.2
  done
  echo "waited $(((${EPOCHREALTIME/./} - began) / 1000)) ms for: $*"
}

# Opens the session in Ardour's window on a private Xvfb (the session's window state opens the
# plug-in's window with it) and waits for a steady picture of the plug-in's editor, kept as FIRST.
# Sets gui_editor (the editor's window), gui_ex and gui_ey (its place on the screen), gui_main
# (Ardour's main window) and gui_ardour (Ardour's process).
gui_open() { # probe layout first.png
  local probe=$1 layout=$2 first=$3 found
  gui_probe=$probe gui_log=$work/ardour-gui.log
  # Xvfb takes the first free display and names it on descriptor 3. It must not reset when its last
  # client goes: the probe's polls below connect and leave while Ardour starts, and an Ardour
  # that connected during such a reset failed ("Failed opening connection to X").
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  gui_pids+=($!)
  wait_for 60 test -s "$work/display" || fail "Xvfb did not start"
  export DISPLAY=:$(tr -dc 0-9 <"$work/display")
  setsid "${wrapper_env[@]}" "$ardour_bin/ardour" -n -a "$session/$name.ardour" </dev/null >"$gui_log" 2>&1 &
  gui_pids+=($!)
  gui_ardour=$!
  probe_editor() { found=$("$probe" find $(report_value editor.size "$layout")); }
  wait_for 600 probe_editor || { sanitizer_check "$gui_log" "Ardour's window"; tail -n 20 "$gui_log"; fail "Ardour did not show the plug-in's own editor"; }
  gui_editor=$(report_value window "$found")
  read -r gui_ex gui_ey <<<"$(report_value window.origin "$found")"
  echo "the editor shows in Ardour's plug-in window at $gui_ex,$gui_ey"
  # The editor paints in a few of Ardour's idle calls: its first picture is kept once it is steady.
  gui_steady "$first" || fail "no steady picture of the editor"
  gui_main=$(xdotool search --onlyvisible --name "$name - Ardour" | head -n1) # "*" first when unsaved
  [ -n "$gui_main" ] || fail "no main window of Ardour"
}

gui_shot() { "$gui_probe" shot "$gui_editor" "$1" >/dev/null; }
# Takes pictures into PNG until two taken a moment apart agree.
gui_steady() { # png
  local png=$1
  agrees() {
    sleep 0.3
    gui_shot "$work/steady.png" && cmp -s "$work/steady.png" "$png" && return
    mv -f "$work/steady.png" "$png" 2>/dev/null
    return 1
  }
  gui_shot "$png" && wait_for 120 agrees
}
# Takes a picture into NEW until it differs from OLD.
gui_changed() { gui_shot "$2" && ! cmp -s "$1" "$2"; }

# A drag in the editor from the view's centre by DX, DY in ten steps.
gui_drag() { # x y dx dy (editor pixels)
  local x=$((gui_ex + $1)) y=$((gui_ey + $2)) i
  xdotool mousemove "$x" "$y" mousedown 1
  for i in $(seq 10); do
    sleep 0.05
    xdotool mousemove $((x + $3 * i / 10)) $((y + $4 * i / 10))
  done
  xdotool mouseup 1
}

# Whether Ardour's title shows the session modified ("*" in front of its name).
gui_modified() { [[ "$(xdotool getwindowname "$gui_main")" == \** ]]; }

# Saves the session with Ctrl+S in Ardour's main window. With no window manager to give it on a
# click, Ardour's main window is given the keyboard for its Ctrl+S.
gui_save() {
  local saved
  # Ardour saves to a new file that replaces the old: its inode and time to the nanosecond change.
  saved=$(stat -c '%i %.9Y' "$session/$name.ardour")
  xdotool mousemove 1200 650 windowfocus --sync "$gui_main" key ctrl+s
  session_saved() { [ "$(stat -c '%i %.9Y' "$session/$name.ardour")" != "$saved" ]; }
  wait_for 120 session_saved || { sanitizer_check "$gui_log" "Ardour's window"; tail -n 20 "$gui_log"; fail "Ardour did not save the session on Ctrl+S"; }
}

# Saves the session and checks that the save leaves it unmodified. The editor takes its input in
# Ardour's idle calls, so the last steps of a drag can reach it after a Ctrl+S that Ardour handled
# first and mark the session modified again: the editor is let settle first, and a save that is
# still followed by such a change is made once more. A session that every save leaves modified fails.
gui_save_clean() {
  gui_steady "$work/settled.png" || fail "no steady picture of the editor before saving"
  gui_save
  wait_for 10 eval '! gui_modified' && return
  echo "modified again after Ctrl+S ($(xdotool getwindowname "$gui_main")): saved once more"
  gui_save
  wait_for 60 eval '! gui_modified' || fail "the session stays modified after Ctrl+S"
}

# Quits Ardour with Ctrl+Q (ending it when it does not) and ends its X server.
gui_quit() {
  xdotool mousemove 1200 650 windowfocus --sync "$gui_main" key ctrl+q
  ardour_gone() { ! kill -0 "$gui_ardour" 2>/dev/null; }
  wait_for 60 ardour_gone || echo "Ardour did not quit on Ctrl+Q; ended"
  kill "${gui_pids[@]}" 2>/dev/null
  wait "${gui_pids[@]}" 2>/dev/null
  gui_pids=()
  sanitizer_check "$gui_log" "Ardour's window"
  unset DISPLAY
}

# Opens the session in Ardour's window, clicks A/B and drags the knob up 40 pixels in the
# plug-in's editor, keeps its pictures, saves the session and quits Ardour.
gui_edit() {
  local probe=${gui[0]} knob=${gui[1]} layout ax ay kx ky
  layout=$("$probe" layout button-ab "$knob") || { echo "$layout"; fail "no A/B button or knob $knob in the editor"; }
  read -r _ _ _ _ ax ay <<<"$(report_value view.button-ab "$layout")"
  read -r _ _ _ _ kx ky <<<"$(report_value "view.$knob" "$layout")"
  gui_open "$probe" "$layout" "$work/ardour-editor-ab.png"
  xdotool mousemove $((gui_ex + ax)) $((gui_ey + ay)) click 1
  wait_for 60 gui_changed "$work/ardour-editor.png" "$work/ardour-editor-ab.png" ||
    fail "the A/B click changed nothing on the screen"
  gui_drag "$kx" "$ky" 0 -40
  wait_for 60 gui_changed "$work/ardour-editor-ab.png" "$work/ardour-editor-after.png" ||
    fail "the knob drag changed nothing on the screen"
  # The click and the drag leave the keyboard with Ardour: its shortcuts keep working.
  [ "$(xdotool getwindowfocus 2>/dev/null)" != "$gui_editor" ] || fail "a click in the editor took the keyboard from Ardour"
  gui_save
  gui_quit
}

# The internal parameters that --gui-state changes: the third group's Drive, the first band of the
# third group's key filter (its frequency and gain).
STATE_PARAMS=(plugin.modMain.modBrakkeltron.drive:2:0 plugin.modMain.modBrakkeltron.filter-params.sc-freq:2:0
              plugin.modMain.modBrakkeltron.filter-params.sc-gain:2:0)

# What the session file's chunk holds of STATE_PARAMS, one "state.PARAM=VALUE" line each, into FILE.
chunk_state() { # file
  session_chunk "$work/state.chunk"
  "$gui_state" state "$work/state.chunk" "${STATE_PARAMS[@]}" >"$1" || { cat "$1"; fail "the probe cannot read the saved chunk"; }
}

# State that no host parameter carries, changed in the editor in Ardour's window: each change shows
# the session modified, and saving, reopening and saving again keeps both.
gui_state_check() {
  local layout gx gy dx dy bx by
  chunk_state "$work/state-before.txt"
  gui_open_on_load
  gui_config
  layout=$("$gui_state" layout group-selector knob-threshold key-surface) ||
    { echo "$layout"; fail "no group selector, Drive knob or key filter in the editor"; }
  read -r _ _ _ _ gx gy <<<"$(report_value view.group-selector.button-2 "$layout")"
  read -r _ _ _ _ dx dy <<<"$(report_value view.knob-threshold "$layout")"
  read -r _ _ _ _ bx by <<<"$(report_value view.key-surface.point "$layout")"
  [ -n "$gx" ] && [ -n "$dx" ] && [ -n "$bx" ] || { echo "$layout"; fail "no third group button, Drive knob or key-filter band"; }
  gui_open "$gui_state" "$layout" "$work/ardour-editor-state.png"
  if gui_modified; then fail "Ardour shows the session modified before any change"; fi
  xdotool mousemove $((gui_ex + gx)) $((gui_ey + gy)) click 1
  wait_for 60 gui_changed "$work/ardour-editor-state.png" "$work/ardour-editor-group3.png" ||
    fail "choosing the third group changed nothing on the screen"
  sleep 1
  if gui_modified; then fail "choosing the group to edit marked the session modified"; fi
  gui_drag "$dx" "$dy" 0 -40
  wait_for 60 gui_modified || fail "the third group's Drive knob did not mark the session modified"
  echo "the Drive knob of group 3 marked the session modified: $(xdotool getwindowname "$gui_main")"
  gui_save_clean
  gui_drag "$bx" "$by" 40 -24
  wait_for 60 gui_modified || fail "the key filter's band did not mark the session modified"
  echo "the key-filter band marked the session modified: $(xdotool getwindowname "$gui_main")"
  gui_shot "$work/ardour-editor-state-after.png"
  gui_save
  gui_quit
  chunk_state "$work/state-saved.txt"
  # Loaded again, the instance takes the saved chunk; saved once more, the file holds what it has.
  step resave
  chunk_state "$work/state-after.txt"
  cat "$work/state-before.txt" "$work/state-after.txt"
  cmp -s "$work/state-saved.txt" "$work/state-after.txt" ||
    { diff "$work/state-saved.txt" "$work/state-after.txt"; fail "the reopened session lost what Ardour saved"; }
  local p before after
  for p in "${STATE_PARAMS[@]}"; do
    before=$(sed -n "s/^state\.$p=//p" "$work/state-before.txt")
    after=$(sed -n "s/^state\.$p=//p" "$work/state-after.txt")
    [ -n "$before" ] && [ -n "$after" ] || fail "no value of $p in the chunks"
    [ "$before" != "$after" ] || fail "$p is $before before and after the editor's change"
  done
  phase "PASSED"
}

# The state changed in the editor: saved, restored, rendered.
gui_check() {
  local index=${gui[2]} before after restored
  step show "$index"
  before=$(sed -n "s/^param\.$index=//p" "$work/lua-show.log")
  gui_open_on_load
  gui_config
  gui_edit
  step show "$index"
  after=$(sed -n "s/^param\.$index=//p" "$work/lua-show.log")
  echo "parameter $index: $before before the editor, $after in the saved session"
  awk -v a="$after" -v b="$before" 'BEGIN { exit !(a != "" && b != "" && a > b + 0.01) }' ||
    fail "the knob drag in Ardour's window did not raise parameter $index in the saved session"
  session_chunk "$work/saved.chunk"
  host "$lib" --load-bank "$work/saved.chunk" --info >"$work/vsthost-chunk.log" 2>&1 ||
    { cat "$work/vsthost-chunk.log"; fail "vsthost refused the saved chunk"; }
  restored=$(sed -n "s/^param\.$index\.value=//p" "$work/vsthost-chunk.log")
  echo "parameter $index restored from the saved chunk: $restored"
  awk -v a="$after" -v b="$restored" 'BEGIN { d = a - b; exit !(b != "" && d <= 1e-6 && d >= -1e-6) }' ||
    fail "the saved chunk holds parameter $index as '$restored', Ardour shows $after"
  render "$work/dry.wav" "$work/reference-chunk.wav" --load-bank "$work/saved.chunk"
  export_matching "$work/wet-changed.wav" "$work/reference-chunk.wav" \
    "reloaded Ardour and vsthost restoring Ardour's chunk"
  expect_different "$work/wet.wav" "$work/wet-changed.wav" "renders before and after the editor's change"
  phase "PASSED"
}

phase "session with a recorded take"
step create
takes=("$session"/interchange/*/audiofiles/*.wav)
[ ${#takes[@]} -eq 2 ] || fail "expected two recorded files, found ${#takes[@]}"
# The test signal: two tones (one a channel) whose level swings three times a second, -6 dBFS.
frequencies=(440 660)
for i in 0 1; do
  sox -n -r $RATE -b 32 -e floating-point -c 1 "${takes[$i]}" \
    synth 3 sine "${frequencies[$i]}" tremolo 3 60 gain -6 || fail "sox could not write the signal"
done
sox -V1 -M "${takes[0]}" "${takes[1]}" "$work/signal.wav" || fail "sox could not join the signal"

phase "dry render"
export_matching "$work/dry.wav" signal "dry render and test signal"

phase "render through the plug-in"
step add "$effect"
render "$work/dry.wav" "$work/reference.wav"
export_matching "$work/wet.wav" "$work/reference.wav" "Ardour and vsthost renders"

if [ ${#gui[@]} -gt 0 ]; then
  phase "the plug-in's own editor in Ardour's window: A/B, knob ${gui[1]}, save"
  gui_check
  exit 0
fi
if [ -n "$gui_state" ]; then
  phase "the plug-in's own editor in Ardour's window: group 3's Drive and a key-filter band, save, reopen"
  gui_state_check
  exit 0
fi

phase "parameters $param set, session saved and reloaded"
step set "${pairs[@]}"
session_chunk "$work/saved.chunk"
# The set step has shown the plug-in of the session loaded again from the saved file.
grep -qx "plugin=$effect" "$work/lua-set.log" || fail "the reloaded session lost the plug-in"
grep -qx "active=true" "$work/lua-set.log" || fail "the plug-in is inactive after reload"
for s in "${settings[@]}"; do
  index=${s%%=*} value=${s#*=}
  shown=$(sed -n "s/^param\.$index=//p" "$work/lua-set.log")
  echo "parameter $index after reload: $shown"
  awk -v a="$shown" -v b="$value" 'BEGIN { d = a - b; exit !(a != "" && d <= 1e-6 && d >= -1e-6) }' ||
    fail "parameter $index came back as '$shown', not $value"
done
render "$work/dry.wav" "$work/reference-changed.wav" "${host_params[@]}"
render "$work/dry.wav" "$work/reference-chunk.wav" --load-bank "$work/saved.chunk"
export_matching "$work/wet-changed.wav" "$work/reference-changed.wav" \
  "reloaded Ardour and vsthost at the new values"
expect_same "$work/wet-changed.wav" "$work/reference-chunk.wav" "reloaded Ardour and vsthost restoring Ardour's chunk"
expect_different "$work/wet.wav" "$work/wet-changed.wav" "renders before and after the change"
phase "PASSED"
