; The Windows installer: the package folder into Program Files, a Start-menu
; folder, an entry in the list of installed programs, Explorer's menu on
; picture files and folders ("Convert with Rastello" and a submenu of the
; built-in presets) and a "Send to" entry. The uninstaller removes the files
; and keys it installed and nothing else: a settings file or a picture that
; someone put into the folder stays, and so does the folder.
;
; makensis -DVERSION=1.3.0 -DFILES=<install list> -DUNFILES=<removal list>
;          -DICON=<rastello.ico> [-DSIGN_UNINSTALLER=<signing command>]
;          -DOUTFILE=<setup.exe> rastello.nsi
; (scripts/package-windows writes both lists from the package folder.)

; A 64-bit installer for a 64-bit program (and Wine without 32-bit support runs it).
Target amd64-unicode
SetCompressor /SOLID lzma
!include "MUI2.nsh"

; The program's icon on the installer, the uninstaller and their pages.
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
; The uninstaller is written here, not at install time, so it can be signed
; before it goes into the installer.
!ifdef SIGN_UNINSTALLER
  !uninstfinalize '"${SIGN_UNINSTALLER}" "%1"'
!endif

!define PRODUCT "Rastello"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define PRODUCT_KEY "Software\Vellmark\${PRODUCT}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${PRODUCT_KEY}" "InstallFolder"
RequestExecutionLevel admin
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=0 "CompanyName" "Vellmark"
VIAddVersionKey /LANG=0 "LegalCopyright" "Vellmark"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\rastello.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The system's language picks among these, as the program does.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "German"
!insertmacro MUI_LANGUAGE "French"

; Explorer's menu. Explorer starts the program once for each selected file
; (MultiSelectModel Player lifts its limit of 15); the starts hand their
; files to the first one, which lists them all in one window.
!define CLASSES "Software\Classes"
LangString MenuConvert ${LANG_ENGLISH} "Convert with Rastello"
LangString MenuConvert ${LANG_GERMAN} "Mit Rastello umwandeln"
LangString MenuConvert ${LANG_FRENCH} "Convertir avec Rastello"
LangString MenuPresets ${LANG_ENGLISH} "Rastello presets"
LangString MenuPresets ${LANG_GERMAN} "Rastello-Voreinstellungen"
LangString MenuPresets ${LANG_FRENCH} "Préréglages Rastello"

; The extensions the program reads, as its folder listing takes them.
!macro ForEachPictureType _MENU
  !insertmacro ${_MENU} "SystemFileAssociations\.avif"
  !insertmacro ${_MENU} "SystemFileAssociations\.bmp"
  !insertmacro ${_MENU} "SystemFileAssociations\.cur"
  !insertmacro ${_MENU} "SystemFileAssociations\.dds"
  !insertmacro ${_MENU} "SystemFileAssociations\.gif"
  !insertmacro ${_MENU} "SystemFileAssociations\.ham"
  !insertmacro ${_MENU} "SystemFileAssociations\.ham6"
  !insertmacro ${_MENU} "SystemFileAssociations\.ham8"
  !insertmacro ${_MENU} "SystemFileAssociations\.heic"
  !insertmacro ${_MENU} "SystemFileAssociations\.heif"
  !insertmacro ${_MENU} "SystemFileAssociations\.ico"
  !insertmacro ${_MENU} "SystemFileAssociations\.iff"
  !insertmacro ${_MENU} "SystemFileAssociations\.ilbm"
  !insertmacro ${_MENU} "SystemFileAssociations\.j2k"
  !insertmacro ${_MENU} "SystemFileAssociations\.jp2"
  !insertmacro ${_MENU} "SystemFileAssociations\.jpeg"
  !insertmacro ${_MENU} "SystemFileAssociations\.jpg"
  !insertmacro ${_MENU} "SystemFileAssociations\.jxl"
  !insertmacro ${_MENU} "SystemFileAssociations\.lbm"
  !insertmacro ${_MENU} "SystemFileAssociations\.neo"
  !insertmacro ${_MENU} "SystemFileAssociations\.p7"
  !insertmacro ${_MENU} "SystemFileAssociations\.pam"
  !insertmacro ${_MENU} "SystemFileAssociations\.pbm"
  !insertmacro ${_MENU} "SystemFileAssociations\.pc1"
  !insertmacro ${_MENU} "SystemFileAssociations\.pc2"
  !insertmacro ${_MENU} "SystemFileAssociations\.pc3"
  !insertmacro ${_MENU} "SystemFileAssociations\.pcx"
  !insertmacro ${_MENU} "SystemFileAssociations\.pgm"
  !insertmacro ${_MENU} "SystemFileAssociations\.pi1"
  !insertmacro ${_MENU} "SystemFileAssociations\.pi2"
  !insertmacro ${_MENU} "SystemFileAssociations\.pi3"
  !insertmacro ${_MENU} "SystemFileAssociations\.png"
  !insertmacro ${_MENU} "SystemFileAssociations\.pnm"
  !insertmacro ${_MENU} "SystemFileAssociations\.ppm"
  !insertmacro ${_MENU} "SystemFileAssociations\.qoi"
  !insertmacro ${_MENU} "SystemFileAssociations\.tga"
  !insertmacro ${_MENU} "SystemFileAssociations\.tif"
  !insertmacro ${_MENU} "SystemFileAssociations\.tiff"
  !insertmacro ${_MENU} "SystemFileAssociations\.webp"
!macroend

!macro PresetVerb KEY NUMBER NAME
  WriteRegStr HKLM "${CLASSES}\${KEY}\shell\Rastello.Presets\shell\${NUMBER}" "MUIVerb" "${NAME}"
  WriteRegStr HKLM "${CLASSES}\${KEY}\shell\Rastello.Presets\shell\${NUMBER}" "MultiSelectModel" "Player"
  WriteRegStr HKLM "${CLASSES}\${KEY}\shell\Rastello.Presets\shell\${NUMBER}\command" "" \
    '"$INSTDIR\rastello.exe" --preset "${NAME}" --convert "%1"'
!macroend

!macro AddMenu KEY
  WriteRegStr HKLM "${CLASSES}\${KEY}\shell\Rastello.Open" "" "$(MenuConvert)"
  WriteRegStr HKLM "${CLASSES}\${KEY}\shell\Rastello.Open" "Icon" "$INSTDIR\rastello.exe,0"
  WriteRegStr HKLM "${CLASSES}\${KEY}\shell\Rastello.Open" "MultiSelectModel" "Player"
  WriteRegStr HKLM "${CLASSES}\${KEY}\shell\Rastello.Open\command" "" '"$INSTDIR\rastello.exe" "%1"'
  WriteRegStr HKLM "${CLASSES}\${KEY}\shell\Rastello.Presets" "MUIVerb" "$(MenuPresets)"
  WriteRegStr HKLM "${CLASSES}\${KEY}\shell\Rastello.Presets" "Icon" "$INSTDIR\rastello.exe,0"
  WriteRegStr HKLM "${CLASSES}\${KEY}\shell\Rastello.Presets" "MultiSelectModel" "Player"
  WriteRegStr HKLM "${CLASSES}\${KEY}\shell\Rastello.Presets" "SubCommands" ""
  ; The built-in presets, as the program names them.
  !insertmacro PresetVerb "${KEY}" 1 "Web JPEG 1920"
  !insertmacro PresetVerb "${KEY}" 2 "Web WebP 1920"
  !insertmacro PresetVerb "${KEY}" 3 "Archive lossless (JPEG XL)"
  !insertmacro PresetVerb "${KEY}" 4 "Phone photos to JPEG"
  !insertmacro PresetVerb "${KEY}" 5 "Icons PNG 8-bit"
!macroend

!macro RemoveMenu KEY
  DeleteRegKey HKLM "${CLASSES}\${KEY}\shell\Rastello.Open"
  DeleteRegKey HKLM "${CLASSES}\${KEY}\shell\Rastello.Presets"
!macroend

Function .onInit
  SetRegView 64
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "${PRODUCT}"
  SetShellVarContext all
  !include "${FILES}"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\rastello.exe" "" "$INSTDIR\rastello.exe" 0
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk" "$INSTDIR\uninstall.exe" "" "$INSTDIR\uninstall.exe" 0
  WriteRegStr HKLM "${PRODUCT_KEY}" "InstallFolder" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Vellmark"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\rastello.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  !insertmacro ForEachPictureType AddMenu
  !insertmacro AddMenu "Directory"
  ; "Send to" is the installing user's own: Windows has no such folder for all.
  SetShellVarContext current
  CreateShortcut "$SENDTO\${PRODUCT}.lnk" "$INSTDIR\rastello.exe" "" "$INSTDIR\rastello.exe" 0
  SetShellVarContext all
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  !include "${UNFILES}"
  Delete "$INSTDIR\uninstall.exe"
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  ; Only when empty: what a user keeps there is theirs.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "${PRODUCT_KEY}"
  DeleteRegKey /ifempty HKLM "Software\Vellmark"
  !insertmacro ForEachPictureType RemoveMenu
  !insertmacro RemoveMenu "Directory"
  SetShellVarContext current
  Delete "$SENDTO\${PRODUCT}.lnk"
  SetShellVarContext all
SectionEnd
