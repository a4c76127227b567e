# ZENTRAK_SANITIZE selects one sanitizer build for the whole tree:
#   address   AddressSanitizer + UndefinedBehaviorSanitizer (errors are fatal)
#   thread    ThreadSanitizer
set(ZENTRAK_SANITIZE "" CACHE STRING "Sanitizer build: empty, 'address' or 'thread'")

if(ZENTRAK_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
elseif(ZENTRAK_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT ZENTRAK_SANITIZE STREQUAL "")
    message(FATAL_ERROR "ZENTRAK_SANITIZE must be empty, 'address' or 'thread', not '${ZENTRAK_SANITIZE}'")
endif()
