#!/usr/bin/env bash
# Makes the resources compiled into the updater. Deterministic: re-running it gives the same bytes.
#   firmware.bin     the Zentrak firmware 2.0.2 stand-in: 71868 bytes for 0x08000000, starting with a
#                    Cortex-M vector table (stack pointer in SRAM, Thumb reset handler inside the image)
#   productLogo.png  146 x 39 RGBA: the word ZENTRAK, ZEN in white and TRAK in red, on transparent
#   UpdaterIcon.png  1024 x 1024 RGBA: a red disc with a white down arrow into a chip, on transparent
# Needs python3, ImageMagick and the DejaVu fonts (fonts-dejavu-core).
set -euo pipefail
cd "$(dirname "$0")"

python3 - <<'PY'
import struct

SIZE = 71868
FLASH_BASE = 0x08000000
SRAM_TOP = 0x20020000            # initial stack pointer: the top of 128 KB of SRAM
RESET_HANDLER = FLASH_BASE + 0x1C0

image = bytearray()
image += struct.pack("<II", SRAM_TOP, RESET_HANDLER | 1)        # Thumb bit set
image += struct.pack("<I", FLASH_BASE + 0x1C4 | 1) * 110          # every other vector: a default handler
image = image.ljust(0x1C0, b"\xff")
image += b"\xfe\xe7\x00\xbf" * 2                                 # reset and default handler: b . ; nop

# The rest: a linear congruential sequence, so every byte is known and no page repeats another.
state = 0x5A3E7C11
while len(image) < SIZE:
    state = (state * 1103515245 + 12345) & 0x7FFFFFFF
    image.append((state >> 16) & 0xFF)

with open("firmware.bin", "wb") as f:
    f.write(image[:SIZE])
PY

strip=(-define png:exclude-chunks=date,time +set date:create +set date:modify -strip)
bold=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
red='#E1251B'

convert -background none -font "$bold" -pointsize 27 \
    -fill white label:'ZEN' -fill "$red" label:'TRAK' +append \
    -gravity center -extent 146x39 \
    "${strip[@]}" PNG32:productLogo.png

convert -size 1024x1024 xc:none \
    -fill "$red" -draw 'circle 512,512 512,32' \
    -fill none -stroke white -strokewidth 36 -draw 'roundrectangle 302,560 722,800 40,40' \
    -stroke none -fill white \
    -draw 'rectangle 472,200 552,470' -draw 'polygon 382,450 642,450 512,600' \
    -draw 'rectangle 352,810 392,880' -draw 'rectangle 442,810 482,880' \
    -draw 'rectangle 542,810 582,880' -draw 'rectangle 632,810 672,880' \
    "${strip[@]}" PNG32:UpdaterIcon.png

ls -l firmware.bin productLogo.png UpdaterIcon.png
