; The Windows installer: the program in Program Files, a Start-menu entry with its icon, and an
; uninstaller that Windows' list of installed programs knows. scripts/build-windows.sh makes it:
;   makensis -DEXE=ZentrakFirmwareUpdater.exe -DICON=icon.ico -DVERSION=2.0.0 -DOUTFILE=setup.exe
;            -DTROUBLESHOOTING=troubleshooting.md installer.nsi
; Silent: setup.exe /S [/D=folder], and Uninstall.exe /S.

; A 64-bit installer for a 64-bit program: it starts only where the program can run, and it sees
; the 64-bit Program Files folder and registry as they are.
Target amd64-unicode
!include "MUI2.nsh"

!define PRODUCT "Zentrak Firmware Updater"
!define PROGRAM "ZentrakFirmwareUpdater.exe"
; The troubleshooting page, as a text file that Notepad opens (Windows knows no program for .md).
!define TROUBLESHOOTING_FILE "Troubleshooting.txt"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ZentrakFirmwareUpdater"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "Zentrak"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "GPL-3.0-or-later"

Section
    SetShellVarContext all
    SetOutPath "$INSTDIR"
    File "/oname=${PROGRAM}" "${EXE}"
    File "/oname=${TROUBLESHOOTING_FILE}" "${TROUBLESHOOTING}"
    WriteUninstaller "$INSTDIR\Uninstall.exe"
    ; The program's own icon (the first in the .exe) marks the entry.
    CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0
    CreateShortCut "$SMPROGRAMS\${PRODUCT} - Troubleshooting.lnk" "$INSTDIR\${TROUBLESHOOTING_FILE}"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Zentrak"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    SetShellVarContext all
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    Delete "$SMPROGRAMS\${PRODUCT} - Troubleshooting.lnk"
    Delete "$INSTDIR\${PROGRAM}"
    Delete "$INSTDIR\${TROUBLESHOOTING_FILE}"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
