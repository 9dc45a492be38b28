# Checks that .ci/run starts the project's ./run with "test" whatever the current folder is.
# Arguments: SOURCE (the project folder), WORK (a scratch folder). A stand-in ./run reports how it
# was called, so that the real test run is not started.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/project/.ci ${WORK}/elsewhere)
file(COPY ${SOURCE}/.ci/run DESTINATION ${WORK}/project/.ci)
file(WRITE ${WORK}/project/run "#!/usr/bin/env bash\necho \"stand-in run: $*\"\n")
file(CHMOD ${WORK}/project/run PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
foreach(folder ${WORK}/project ${WORK}/project/.ci ${WORK}/elsewhere)
  execute_process(COMMAND bash ${WORK}/project/.ci/run --extra
    WORKING_DIRECTORY ${folder} TIMEOUT 10 RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "stand-in run: test --extra\n")
    message(FATAL_ERROR "from ${folder}: status ${rc}, output '${out}' ${err}")
  endif()
endforeach()
