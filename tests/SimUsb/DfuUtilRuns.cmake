# Read by CTest whenever it lists or runs the tests (dfu-util-runs.cmake sets runner, pytest, ini,
# script and work_root): one dfu-util run per profile that zentrak-sim names, so that a new profile is run
# with no edit here, and one more at the zentrak profile's realistic timing, where zero early polls is
# the point.
execute_process(COMMAND "${runner}" --help OUTPUT_VARIABLE help ERROR_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT help MATCHES "--profile NAME +device profile: ([^\n]+) \\(default ")
    # A test that fails, saying why, rather than no dfu-util runs at all.
    add_test(SimUsb.DfuUtil.profiles "${CMAKE_COMMAND}" -E echo
             "zentrak-sim --help named no profiles (is it built?): ${runner}: ${status}: ${help}")
    set_tests_properties(SimUsb.DfuUtil.profiles PROPERTIES WILL_FAIL TRUE)
    return()
endif()
string(REPLACE ", " ";" profiles "${CMAKE_MATCH_1}")

foreach(run IN LISTS profiles ITEMS zentrak_realistic)
    string(REPLACE "_realistic" "" profile ${run})
    set(timing --realistic)
    if(run STREQUAL profile)
        set(timing "")
    endif()
    # The script's own parameters are the same profiles, from the same --help (its pytest_generate_tests).
    add_test(SimUsb.DfuUtil.${run} "${pytest}" -c "${ini}" -s "${script}::test_dfu_util[${run}]" --sim "${runner}"
             --out "${work_root}/dfu-util-${run}")
    set_tests_properties(SimUsb.DfuUtil.${run} PROPERTIES SKIP_REGULAR_EXPRESSION "\nSKIPPED: " TIMEOUT 300)
endforeach()
