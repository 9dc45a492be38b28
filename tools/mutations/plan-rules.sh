#!/usr/bin/env bash
# The steady block's plan rests on rules: which processes take part (their classes' runsFromPlan),
# what refuses a recording (vetoPlan and the kernel context's own refusals), what a piece must match
# to run from the plan (CAudioWrapper::runPieceFromPlan, planFits) and when changes can be taken
# ahead of it (takeChangesAhead). This script removes each rule in turn from a scratch copy of the
# checkout, builds the tests that hold the plan to the graph and runs them, and prints a table: the
# rule, and the test that failed without it, or SURVIVED where none did (a rule that no test needs
# is either untested or no rule).
#
#   tools/mutations/plan-rules.sh [REGEX]   only the rules whose name matches REGEX (grep -E)
#
# The scratch copy is a git worktree in /tmp of HEAD with the checkout's changes to tracked files
# and its untracked files, built with sanitizers (./run test -R NONE_MATCHES builds it once, then
# each rule rebuilds vst_tests, audio_tests and dsp_tests), and removed at the end. MQD_JOBS sets the build's
# jobs (6). A rule whose text the source no longer holds prints NOT FOUND: the table below must
# follow the code.
set -euo pipefail
# Bash reads a script as it runs it: the run goes on from a copy, which an edit of this file leaves.
if [ -z "${PLAN_RULES_COPY:-}" ]; then
  root=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
  copy=$(mktemp /tmp/plan-rules-script.XXXXXX)
  cp "$0" "$copy"
  PLAN_RULES_ROOT=$root PLAN_RULES_COPY=$copy exec bash "$copy" "$@"
fi
ROOT=$PLAN_RULES_ROOT
FILTER=${1:-.}
JOBS=${MQD_JOBS:-6}
# The tests that hold the plan to the graph, and the unit tests of its parts (the kernels' forms
# for calls a plan joins among them).
TESTS='SteadyBlocksRunFromAPlan|ChangesDeliveredInABlockOfNoFrames|ARandomHostHearsFromThePlan|AChangeThatOnePartTakes|AMuteWhileTheOutputGainFades|PartsBuiltAheadForAMeter|PlanTree\.|FlipGraph\.|LatencyGraph\.|AHostValueWithinTheChoice|PartsBuiltOnceThePlansSlots|BlockPlan\.|ContextTest\.(Plan|ARecordingIsAPlan|APlanBrings)|TwoPairedCallsTogether|TwoGroups(Envelope|AttackAndTransient)CallsTogether|PerChannelFormsRefuse'

# The rules: name, file, the text that makes the rule, and what stands there without it, separated
# by tabs; \n in a text is a line break. Each text occurs once in its file.
RULES=$(cat <<'EOF'
opt-in: a class that does not say so refuses the recording	Sources/Audio/Graph/CAudioProcessBase.cpp	    if (!runsFromPlan()) m_context->vetoPlan();	    if (false) m_context->vetoPlan();
opt-in: a class that does not take part is asked at every recording	Sources/Audio/Graph/CAudioProcessBase.cpp	    m_planClass = runsFromPlan() ? 1 : 0;	    m_planClass = 1;
opt-in: a class says so of its own objects, not a subclass's	Sources/Audio/Graph/CAudioProcessBase.cpp	    return typeid(*this) == cls;	    return (void)cls, true;
veto: changes a process does not take in place	Sources/Audio/Graph/CAudioProcessBase.cpp	 || !inPlace)) m_context->vetoPlan();	)) m_context->vetoPlan();
veto: a link update	Sources/Audio/Graph/CAudioProcessBase.cpp	(m_pendingLinkChanges > 0 || !inPlace)	(!inPlace)
veto: a queue entry read in part	Sources/Audio/Graph/CAudioBufferQueue.cpp	    // the recorded calls name the part of the entry this block read, not what the next one reads.\n    m_context->vetoPlan();\n	
veto: a delay line's write position moves	Sources/Audio/Graph/CAudioBypassLine.cpp	    m_context->vetoPlan(); // its write position	    // its write position
veto: the decimator's parity moves	Sources/Audio/Processes/CModResample2.cpp	        if (m_phase != 0 || (n & 1)) m_context->vetoPlan();	        (void)n;
veto: the FIR convolver's partitions turn over	Sources/Audio/Processes/CModFilterFIR.cpp	    m_context->vetoPlan(); // its partitions	    // its partitions
veto: more passes than the plan keeps	Sources/Audio/Graph/CAudioBlockPlan.h	        if (m_passCount == kPasses) [[unlikely]] {\n            refuseFull();\n            return;\n        }	        if (m_passCount == kPasses) [[unlikely]]\n            return;
context: a record taken	kernels/CZOFRAContext.cpp	    // the blocks after it would not: such a block is no plan.\n    m_planVeto |= m_planRecording | m_planProbing;\n	
context: a slot given data	kernels/CZOFRAContext.cpp	    m_planVeto |= m_planRecording | m_planProbing;\n    if (bytes < 0) bytes = 0;	    if (bytes < 0) bytes = 0;
context: a call issued through its record	kernels/CZOFRAContext.cpp	    if (m_planRecording) vetoPlan();\n    if (runnable)	    if (runnable)
gate: changes delivered since the recording, not only the block's own	Sources/Audio/CAudioWrapperBlock.cpp	    m_paramCollector->dispatchChanges(m_env->m_runningTime);\n    // The inputs that nothing reads	    m_planSerial = m_paramCollector->blockSerial();\n    m_paramCollector->dispatchChanges(m_env->m_runningTime);\n    // The inputs that nothing reads
gate: no host call through the gate since	Sources/Audio/CAudioWrapperBlock.cpp	 || setUpCalls != m_planHostCalls ||	 ||
gate: every moving part's next block is the planned one	Sources/Audio/CAudioWrapperBlock.cpp	 ||\n        !m_blockPlan.moversFit())\n	)\n
gate: a piece that brings changes runs only where they were taken ahead	Sources/Audio/CAudioWrapperBlock.cpp	    if (changes && !ahead) return false;\n	
planFits: the block's length	Sources/Audio/CAudioWrapperBlock.cpp	    if (frames != m_planFrames) return false;\n	
planFits: the host's null input pins	Sources/Audio/CAudioWrapperBlock.cpp	    return nullInputs == m_planNullInputs;	    return (void)nullInputs, true;
block end: parts built ahead drop the plan	Sources/Audio/CAudioWrapperBlock.cpp	if (m_mainProcess && m_mainProcess->buildAheadFor(param) > 0) m_planValid = false;	if (m_mainProcess) (void)m_mainProcess->buildAheadFor(param);
ahead: a part that cannot take its changes	Sources/Audio/Graph/CAudioBlockPlan.cpp	        if (takes == 0) return 0;\n	
ahead: changes that reach no part of the plan leave it running	Sources/Audio/Graph/CAudioBlockPlan.cpp	    if (waiting == 0) return 1;	    if (waiting == 0) return 0;
ahead: a part left waiting once all took theirs	Sources/Audio/Graph/CAudioBlockPlan.cpp	        holds = !*m_waiting[i] || !m_parts[i]->planChangesWaiting();	        holds = true;
ahead: the pool as the plan left it	Sources/Audio/Graph/CAudioBlockPlan.cpp	    return holds && pool ? 1 : -1;	    return (void)pool, holds ? 1 : -1;
ahead and veto: only a fade step takes its flags within the block	Sources/Audio/Graph/CAudioProcessTerminal.h	        return (inFadeStep() || (m_context && m_context->m_planRecording)) && fadeStepFits(frames);	        return (void)frames, false;
ahead and veto: a change due after the block's first frame	Sources/Audio/Graph/CAudioProcessBase.cpp	        if (!(n->change->m_time < limit)) return 0;	        (void)limit;
ahead: a process whose changes do not keep its block	Sources/Audio/Graph/CAudioProcessBase.cpp	    if (!changesKeepPlan()) return 0;\n	
ahead: taken, a flag within the block is still the part's own	Sources/Audio/Graph/CAudioProcessBase.cpp	    return process->triggersBeyond(frames) || process->planStepTakesTriggers(frames);	    return true;
movers: a fade step runs where its step can	Sources/Audio/Graph/CAudioProcessTerminal.cpp	    if (inFadeStep()) return m_fadeStepInputs.count() == m_groups.count() && fadeStepFits(frames);	    if (inFadeStep()) return true;
movers: no fade ends within the block	Sources/Audio/Graph/CAudioProcessTerminal.cpp	    return triggersBeyond(frames);\n}\n\nvoid CAudioProcessTerminalBase::plannedBlockRan	    return true;\n}\n\nvoid CAudioProcessTerminalBase::plannedBlockRan
time: the steps are made at the rates the recording ends with	Sources/Audio/Graph/CAudioBlockPlan.cpp	            const double step = s.frames / *s.rate;	            const double step = 0.0;
together: a call between that the moved call needs moves with it	kernels/CZOFRAContext.cpp	                needed[k] = needed[d] && callsMeet(reach[k], reach[d]);	                needed[k] = d == span && callsMeet(reach[k], reach[d]);
together: nothing that moves up meets the earlier calls	kernels/CZOFRAContext.cpp	                movable = !callsMeet(reach[k], reach[r]);	                movable = true;
together: a kernel that does not say what it touches meets every call	kernels/CZOFRAContext.cpp	    if (!x.known || !y.known) return true;	    if (!x.known || !y.known) return false;
joined: tube amp calls whose own channels meet are not joined	kernels/ZOFRASignalKernels.cpp	first->sampleCount == second->sampleCount && ZOFRAPairApart(first) && ZOFRAPairApart(second) &&\n           ZOFRAPairCallsApart(first, second, sizeof(ZOFRATubeState));	first->sampleCount == second->sampleCount &&\n           ZOFRAPairCallsApart(first, second, sizeof(ZOFRATubeState));
joined: tube amp calls of two sample counts are not joined	kernels/ZOFRASignalKernels.cpp	first->sampleCount == second->sampleCount && ZOFRAPairApart(first) && ZOFRAPairApart(second) &&\n           ZOFRAPairCallsApart(first, second, sizeof(ZOFRATubeState));	ZOFRAPairApart(first) && ZOFRAPairApart(second) &&\n           ZOFRAPairCallsApart(first, second, sizeof(ZOFRATubeState));
joined: high-pass calls whose own channels meet are not joined	kernels/ZOFRAOnePoleKernels.cpp	first->sampleCount == second->sampleCount && ZOFRAPairApart(first) && ZOFRAPairApart(second) &&\n           ZOFRAPairCallsApart(first, second, sizeof(ZOFRAOnePoleState));	first->sampleCount == second->sampleCount &&\n           ZOFRAPairCallsApart(first, second, sizeof(ZOFRAOnePoleState));
joined: high-pass calls of two sample counts are not joined	kernels/ZOFRAOnePoleKernels.cpp	first->sampleCount == second->sampleCount && ZOFRAPairApart(first) && ZOFRAPairApart(second) &&\n           ZOFRAPairCallsApart(first, second, sizeof(ZOFRAOnePoleState));	ZOFRAPairApart(first) && ZOFRAPairApart(second) &&\n           ZOFRAPairCallsApart(first, second, sizeof(ZOFRAOnePoleState));
joined: attack and transient calls whose own stages meet are not joined	kernels/ZOFRACompressorKernels.cpp	    if (first->sampleCount != second->sampleCount || !attackTransientApart(first) ||\n        !attackTransientApart(second))\n        return false;	    if (first->sampleCount != second->sampleCount)\n        return false;
joined: attack and transient calls of two sample counts are not joined	kernels/ZOFRACompressorKernels.cpp	    if (first->sampleCount != second->sampleCount || !attackTransientApart(first) ||	    if (!attackTransientApart(first) ||
joined: envelope calls whose own stages meet are not joined	kernels/ZOFRACompressorKernels.cpp	    if (first->sampleCount != second->sampleCount || envelopePairMeets(first) || envelopePairMeets(second))\n        return false;	    if (first->sampleCount != second->sampleCount)\n        return false;
joined: envelope calls of two sample counts are not joined	kernels/ZOFRACompressorKernels.cpp	    if (first->sampleCount != second->sampleCount || envelopePairMeets(first) || envelopePairMeets(second))\n        return false;	    if (envelopePairMeets(first) || envelopePairMeets(second))\n        return false;
joined: a per-channel call whose output overlaps its own input in part is not joined	kernels/ZOFRAArithmeticKernels.cpp	        if (!pairSafe(ZOFRAArg<const double>(call, 0), ZOFRAArg<const double>(call, a), n)) return false;	        (void)a, (void)n;
EOF
)

SCRATCH=$(mktemp -d /tmp/plan-rules.XXXXXX)
cleanup() {
  git -C "$ROOT" worktree remove --force "$SCRATCH" >/dev/null 2>&1 || rm -rf "$SCRATCH"
  git -C "$ROOT" worktree prune >/dev/null 2>&1 || true
  rm -f "$PLAN_RULES_COPY"
}
trap cleanup EXIT
rmdir "$SCRATCH"
git -C "$ROOT" worktree add --detach "$SCRATCH" HEAD >/dev/null 2>&1
# The checkout as it stands: its changes to tracked files and its untracked files.
git -C "$ROOT" diff HEAD --binary >"$SCRATCH.diff"
[ -s "$SCRATCH.diff" ] && git -C "$SCRATCH" apply --whitespace=nowarn "$SCRATCH.diff"
rm -f "$SCRATCH.diff"
(cd "$ROOT" && git ls-files --others --exclude-standard -z) |
  (cd "$ROOT" && xargs -0 -r cp --parents -t "$SCRATCH")
cd "$SCRATCH"

echo "building the scratch copy in $SCRATCH ..." >&2
if ! MQD_JOBS=$JOBS ./run test -R NONE_MATCHES >build.log 2>&1; then
  tail -40 build.log >&2
  echo "the unchanged scratch copy does not build" >&2
  exit 1
fi
# Unchanged, every test passes: a failure below is the rule's.
run_tests() { # -> the names of the failed tests, one a line; "" when all passed
  local out
  out=$(cd build/test && ctest -j4 --timeout 900 -R "$TESTS" 2>&1) || true
  if ! grep -q "tests passed" <<<"$out"; then echo "(ctest: $(tail -1 <<<"$out"))"; return; fi
  # The list after "The following tests FAILED:", one "<number> - <name> ... (<how>)" a line.
  local names
  names=$(sed -n '/The following tests FAILED:/,$ s/^[[:space:]]*[0-9][0-9]* - \([^ ]*\).*$/\1/p' <<<"$out")
  if [ -z "$names" ] && ! grep -q ' 0 tests failed' <<<"$out"; then names="($(grep 'tests failed' <<<"$out"))"; fi
  [ -z "$names" ] || echo "$names"
}
build_tests() { cmake --build build/test -j"$JOBS" --target vst_tests audio_tests dsp_tests >>build.log 2>&1; }
build_tests
baseline=$(run_tests)
if [ -n "$baseline" ]; then
  echo "the unchanged scratch copy fails: $baseline" >&2
  exit 1
fi
[ "$(cd build/test && ctest -N -R "$TESTS" | grep -c 'Test *#')" -gt 4 ] || { echo "the plan's tests are missing" >&2; exit 1; }

# Replaces the rule's text by its stand-in; 1 when the text is not there once.
mutate() { # file old new
  python3 - "$1" "$2" "$3" <<'PY'
import sys
path, old, new = sys.argv[1], sys.argv[2].replace('\\n', '\n'), sys.argv[3].replace('\\n', '\n')
text = open(path).read()
if text.count(old) != 1:
    sys.exit(1)
open(path, 'w').write(text.replace(old, new, 1))
PY
}

printf '| %s | %s |\n|---|---|\n' "rule" "test that failed without it"
survivors=0
while IFS=$'\t' read -r name file old new; do
  [ -n "$name" ] || continue
  grep -Eq -- "$FILTER" <<<"$name" || continue
  cp "$file" "$file.orig"
  if ! mutate "$file" "$old" "$new"; then
    result="NOT FOUND"
  elif ! build_tests; then
    result="(does not build)"
  else
    failed=$(run_tests)
    if [ -z "$failed" ]; then
      result="SURVIVED"
      survivors=$((survivors + 1))
    else
      result=$(paste -sd, - <<<"$failed" | sed 's/,/, /g')
    fi
  fi
  mv "$file.orig" "$file"
  touch "$file" # newer than what the rule's build made of it
  printf '| %s | %s |\n' "$name" "$result"
done <<<"$RULES"
echo "survivors: $survivors" >&2
