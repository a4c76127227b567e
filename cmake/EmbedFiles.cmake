# Script mode: writes a C++ source that defines UIComponent's embedded resources.
#   cmake -DOUTPUT=file.cpp -DFIRMWARE=firmware.bin -DLOGO=productLogo.png -P EmbedFiles.cmake
function(byte_array variable file)
    file(READ "${file}" hex HEX)
    string(LENGTH "${hex}" digits)
    math(EXPR size "${digits} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    # Break the one long line every 24 bytes so compilers and editors stay comfortable.
    string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n    " bytes "${bytes}")
    set(${variable}_bytes "${bytes}" PARENT_SCOPE)
    set(${variable}_size "${size}" PARENT_SCOPE)
endfunction()

byte_array(firmware "${FIRMWARE}")
byte_array(logo "${LOGO}")

file(WRITE "${OUTPUT}.tmp" "// Generated from Resources/ at build time; do not edit.
#include \"UIComponent.h\"

namespace
{
    const unsigned char resource_UIComponent_firmware_bin[] = {
    ${firmware_bytes}
    };

    const unsigned char resource_UIComponent_productLogo_png[] = {
    ${logo_bytes}
    };
}

const unsigned char* const UIComponent::firmware_bin = resource_UIComponent_firmware_bin;
const int UIComponent::firmware_binSize = ${firmware_size};
const unsigned char* const UIComponent::productLogo_png = resource_UIComponent_productLogo_png;
const int UIComponent::productLogo_pngSize = ${logo_size};
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
