# Names, one a line, each release fact that still holds a placeholder (a zentrak.example address),
# and the firmware image when it is the stand-in that Resources/make-resources.sh writes:
#   cmake -DSOURCE_DIR=CHECKOUT -P cmake/Placeholders.cmake
# scripts/release.sh refuses to make a release while it names any.
include(${SOURCE_DIR}/cmake/ReleaseFacts.cmake)
get_cmake_property(variables VARIABLES)
foreach(fact IN LISTS variables)
    if(fact MATCHES "^ZENTRAK_" AND "${${fact}}" MATCHES "zentrak\\.example")
        message("${fact} (cmake/ReleaseFacts.cmake) is a placeholder: ${${fact}}")
    endif()
endforeach()
# The stand-in's checksum: a real image has another.
file(SHA256 ${SOURCE_DIR}/Resources/firmware.bin firmware)
if(firmware STREQUAL "d08ba078837dd17bf23535dc1b7c8471e914a4634492650994ceddcdaf74105f")
    message("Resources/firmware.bin is the stand-in image, not firmware ${ZENTRAK_FIRMWARE_VERSION}")
endif()
