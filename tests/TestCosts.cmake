# The expected run times, in seconds, of the slowest tests (measured under the sanitizers), and the
# hang bounds of the slowest on a busy machine, read by CTest after the tests are defined. CTest starts the costliest tests first when it runs several at
# once; without this a clean build folder has no times of its own yet, and a test that runs for a
# minute may start last of all and hold up the end of the run. Tests that do not exist in a build
# (a filtered one) are passed over. The Ardour tests carry their cost where they are declared.
set(mqd_test_costs
  WrapperVstLifecycle.AThousandInstancesMadeRunAndClosedLeaveNothingBehind 90
  PluginHostTest.BrakkeltronAutomationAndProgramChangesAllocateNothing 35
  EditorCycles.HundredOpenCloseCyclesLeaveNoWindowTimerOrThreadBehind 32
  FactoryProgramsTest.EighteenProgramsWithTheirNamesTheAuthoredValuesAndFiniteAudio 26
  FftLevelBits.RealTransformsThroughTheNestedBlockedLevel 21
  ShippedEditorResources.EveryWindowInEveryPaletteAndScaleFindsItsResources 19
  EditorInput.AClickOnTheMiddleOfEveryButtonOfTheMainWindowDoesWhatItDoes 17
  EditorInput.RoutingPresetsFromTheMenuAndTheMidSideProgramNameEachGroupAndInput 13
  PluginHostTest.AnAbsurdSampleIsBoundedWhereItEnters 18
  PluginHostTest.BrakkeltronRendersAtEveryRateInBothPrecisionsWithoutAllocating 18
  treec_checks 16
  ParamsDetached.IdsNeverSpillIntoTheClientIndex 10
  gfxc_checks 7
  BlockAllocator.ZlibHookMultipliesWithoutWrapping 7
  PluginHostTest.PassesThroughAtEveryRateInBothPrecisionsWithoutAllocating 7
  Engine.RandomKeysAndClipboardsKeepTheModelConsistent 6
  presetc_checks 6
  FftRealTransform.BlockedOrdersMatchTheReference 6
  FactorySound.EachProgramDoesWhatItsNameSays 6
  WrapperVstThreads.AutomationProcessingProgramSwitchesAndChunksRunTogether 6
  EditorThreads.TheShippedEditorPumpsWhileTheAudioThreadProcesses 6
  HostileHostStress.EveryFaultAtOnceLeavesTheOutputFiniteAndTheInstanceAlive 8)
# CTest's TIMEOUT, which exists only to catch a hang: 300 s as the tests are declared, over ten
# times the longest run of every other test on two processor cores kept busy by four other
# processes (18 s), and for these, which take longer, over ten times their longest run measured so
# (in the comment).
set(mqd_test_hang_bounds
  WrapperVstLifecycle.AThousandInstancesMadeRunAndClosedLeaveNothingBehind 3600 # 292 s
  PluginHostTest.BrakkeltronAutomationAndProgramChangesAllocateNothing 1800 # 122 s
  FactoryProgramsTest.EighteenProgramsWithTheirNamesTheAuthoredValuesAndFiniteAudio 1800 # 107 s
  EditorCycles.HundredOpenCloseCyclesLeaveNoWindowTimerOrThreadBehind 1200 # 90 s
  FftLevelBits.RealTransformsThroughTheNestedBlockedLevel 900) # 54 s

# Sets PROPERTY of the tests in the list of name and value pairs.
function(mqd_set_test_property property)
  set(pairs ${ARGN})
  list(LENGTH pairs n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET pairs ${i} name)
    list(GET pairs ${j} value)
    set_tests_properties(${name} PROPERTIES ${property} ${value})
  endforeach()
endfunction()
mqd_set_test_property(COST ${mqd_test_costs})
mqd_set_test_property(TIMEOUT ${mqd_test_hang_bounds})
