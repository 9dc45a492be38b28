# The expected run times, in seconds, of the slowest tests (measured under the sanitizers), read by
# CTest after the tests are defined. CTest starts the costliest tests first when it runs several at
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
  EditorThreads.TheShippedEditorPumpsWhileTheAudioThreadProcesses 6)
list(LENGTH mqd_test_costs n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET mqd_test_costs ${i} name)
  list(GET mqd_test_costs ${j} cost)
  set_tests_properties(${name} PROPERTIES COST ${cost})
endforeach()
