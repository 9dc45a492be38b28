# Checks of mqd-presetc, run by CTest (see CMakeLists.txt). Arguments: PRESETC, TREE (the compiled
# shared tree), SOURCES (Data/Presets), BUILT (the build's compiled presets), WORK.
include(${CMAKE_CURRENT_LIST_DIR}/../common/ToolChecks.cmake)

function(compile source output)
  run_tool(${PRESETC} ${TREE} ${source} ${output})
endfunction()

# Compiling twice gives the same bytes, and they are the bytes the build embedded.
foreach(row "factory;FactoryROM.cbf" "modes;AppDataLocal_mode-presets" "styles;AppDataLocal_style-presets"
            "filters;AppDataLocal_filter-presets" "routing;AppDataGlobal_routing-presets")
  list(GET row 0 source)
  list(GET row 1 output)
  compile(${SOURCES}/${source}.txt ${WORK}/${output}.1)
  compile(${SOURCES}/${source}.txt ${WORK}/${output}.2)
  expect_same(${WORK}/${output}.1 ${WORK}/${output}.2)
  expect_same(${WORK}/${output}.1 ${BUILT}/${output})
endforeach()

# Damaged sources are refused with the file and line, and nothing is written. The cases run in one
# process of the compiler, each as it would run alone (see refusal() in ToolChecks.cmake).
set(head "registry param-registry-mode\nformat list\ngroups 1\nshort-names 7\n")
function(refused source expected)
  refusal("${source}" "${expected}" ${TREE} ${WORK}/bad.txt ${WORK}/bad.out)
endfunction()

refused("${head}preset A\n  tr-freq = 9000\n" "bad.txt:6: 9000 is outside the range of tr-freq")
refused("${head}preset A\n  attack-type = Type 4\n" "bad.txt:6: 'Type 4' is no value of attack-type")
refused("${head}preset A\n  no-such-param = 1\n" "bad.txt:6: no-such-param has no definition")
refused("${head}preset Much Too Long\n  tr-freq = 100\n" "bad.txt:5: the host text 'Much Too Long' is longer than 7")
refused("${head}preset A;Short\npreset A;Short\n" "bad.txt:6: preset 'A;Short' given twice")
refused("${head}  tr-freq = 100\n" "bad.txt:5: a value before the first preset")
refused("registry param-registry-mode\npreset A\n" "bad.txt:2: registry, format and groups")
refused("registry param-registry\nformat bank\ngroups 8\npreset A\n  modBrakkeltron.mode-params.tr-freq = 100\n"
        "bad.txt:5: modBrakkeltron.mode-params.tr-freq does not belong to param-registry")
refused("registry param-registry\nformat bank\ngroups 8\npreset A\n  modBrakkeltron.scmon = 1\n"
        "bad.txt:5: modBrakkeltron.scmon is not stored in presets")
refused("registry param-registry\nformat bank\ngroups 8\npreset A\n  modBrakkeltron.drive@8 = 1\n"
        "bad.txt:5: bad group '8'")
refused("registry nowhere\nformat list\ngroups 1\npreset A\n" "no registry 'nowhere'")
check_refusals(${PRESETC})
