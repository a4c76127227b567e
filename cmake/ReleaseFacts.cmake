# The facts a release states about itself, in one place. The changelog, the manual page, the
# desktop entry, the AppStream data, the Debian package's copyright and control fields, the program
# and the Windows installer take them from here (configure_file and compile definitions).
# The version is project(VERSION) in the top CMakeLists.txt. The addresses below are placeholders
# (zentrak.example) until the maker sets the real ones here.

set(ZENTRAK_PRODUCT_NAME "Zentrak Firmware Updater")
set(ZENTRAK_VENDOR "Zentrak")
set(ZENTRAK_APP_ID com.zentrak.FirmwareUpdater)             # desktop entry and AppStream id
set(ZENTRAK_PACKAGE_NAME zentrak-firmware-updater)          # Debian package and command name
set(ZENTRAK_MAINTAINER "Zentrak Firmware Updater maintainers <maintainers@zentrak.example>")
set(ZENTRAK_HOMEPAGE https://zentrak.example/updater/)
set(ZENTRAK_SUPPORT_ADDRESS support@zentrak.example)        # where users send their run logs
set(ZENTRAK_COPYRIGHT_HOLDER "Zentrak Firmware Updater developers")
# The firmware release built into the program (Resources/firmware.bin).
set(ZENTRAK_FIRMWARE_VERSION 2.0.2)
# The date of this release, as the changelog writes it (RFC 2822).
set(ZENTRAK_RELEASE_DATE "Mon, 14 Dec 2026 12:00:00 +0000")

# The release date in the other forms the files use: 2026-12-14 (AppStream), "December 2026"
# (manual page) and the copyright's year.
if(NOT ZENTRAK_RELEASE_DATE MATCHES "^[A-Z][a-z][a-z], ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    message(FATAL_ERROR "ZENTRAK_RELEASE_DATE is not an RFC 2822 date: ${ZENTRAK_RELEASE_DATE}")
endif()
set(day ${CMAKE_MATCH_1})
set(month_abbreviation ${CMAKE_MATCH_2})
set(ZENTRAK_RELEASE_YEAR ${CMAKE_MATCH_3})
set(month_names January February March April May June July August September October November December)
foreach(index RANGE 11)
    list(GET month_names ${index} month_name)
    string(SUBSTRING ${month_name} 0 3 abbreviation)
    if(abbreviation STREQUAL month_abbreviation)
        math(EXPR month "${index} + 1")
        set(ZENTRAK_RELEASE_MONTH_YEAR "${month_name} ${ZENTRAK_RELEASE_YEAR}")
    endif()
endforeach()
if(NOT DEFINED month)
    message(FATAL_ERROR "ZENTRAK_RELEASE_DATE names no month: ${ZENTRAK_RELEASE_DATE}")
endif()
if(month LESS 10)
    set(month 0${month})
endif()
if(day LESS 10)
    set(day 0${day})
endif()
set(ZENTRAK_RELEASE_ISO_DATE "${ZENTRAK_RELEASE_YEAR}-${month}-${day}")
