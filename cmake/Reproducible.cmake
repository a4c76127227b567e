# The same source gives the same bytes wherever it is checked out and whenever it is built:
# - paths that the compiler writes into objects (debug information, __FILE__) are written relative
#   to the checkout and to the build folder, so two clones at different paths build alike (and
#   ccache, whose base folder is the checkout, shares their objects);
# - the compilers take the time they write for __DATE__ and __TIME__ (the framework has them) from
#   SOURCE_DATE_EPOCH: the one given when the build is configured (scripts/release.sh gives the
#   commit's time), or else the release date of cmake/ReleaseFacts.cmake. Not the last commit's
#   time: that would change with each commit, while make, which does not see a change of this
#   setting, kept the objects compiled with the time before (for the same reason scripts/release.sh
#   builds in a fresh folder each time);
# - the linker writes no time into a Windows program's header.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                    -ffile-prefix-map=${PROJECT_BINARY_DIR}/=build/)
if(MINGW)
    add_link_options(-Wl,--no-insert-timestamp)
endif()

if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(ZENTRAK_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
    execute_process(COMMAND date -d "${ZENTRAK_RELEASE_DATE}" +%s
        OUTPUT_VARIABLE ZENTRAK_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
foreach(language C CXX)
    set(CMAKE_${language}_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${ZENTRAK_SOURCE_DATE_EPOCH}
        ${CMAKE_${language}_COMPILER_LAUNCHER})
endforeach()
