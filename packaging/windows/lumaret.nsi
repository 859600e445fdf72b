; The Windows installer: the programs and their resource folder in Program Files,
; Start-menu shortcuts for the two window programs, and an uninstaller that Windows
; lists under installed programs. /S installs (and uninstalls) without a window.
;
;   makensis -DVERSION=<version> -DSTAGE=<folder with the programs> -DOUTFILE=<setup.exe> lumaret.nsi
;
; STAGE holds lumaret.exe, lumaret-factory.exe, lumaret-cli.exe, resources\,
; README.txt and THIRD-PARTY-NOTICES.txt (the portable zip's content).

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true

!include "MUI2.nsh"
!include "x64.nsh"
!include "FileFunc.nsh"

!ifndef VERSION | STAGE | OUTFILE
  !error "VERSION, STAGE and OUTFILE must be given with -D"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Lumaret"

Name "Lumaret ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Lumaret"
InstallDirRegKey HKLM "Software\Lumaret" "InstallDir"
RequestExecutionLevel admin
BrandingText "Lumaret ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "Lumaret"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "Lumaret installer"
VIAddVersionKey /LANG=1033 "LegalCopyright" "the Lumaret developers"

!define MUI_ICON "${STAGE}\resources\tool.ico"
!define MUI_UNICON "${STAGE}\resources\tool.ico"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

Function .onInit
  ; The programs are 64-bit.
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP|MB_OK "Lumaret needs a 64-bit Windows." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Lumaret"
  SetOutPath "$INSTDIR"
  File "${STAGE}\lumaret.exe"
  File "${STAGE}\lumaret-factory.exe"
  File "${STAGE}\lumaret-cli.exe"
  File "${STAGE}\README.txt"
  File "${STAGE}\THIRD-PARTY-NOTICES.txt"
  File /r "${STAGE}\resources"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "Software\Lumaret" "InstallDir" "$INSTDIR"

  CreateDirectory "$SMPROGRAMS\Lumaret"
  CreateShortcut "$SMPROGRAMS\Lumaret\Lumaret.lnk" "$INSTDIR\lumaret.exe" "" "$INSTDIR\lumaret.exe" 0
  CreateShortcut "$SMPROGRAMS\Lumaret\Lumaret Factory.lnk" "$INSTDIR\lumaret-factory.exe" "" "$INSTDIR\lumaret-factory.exe" 0
  CreateShortcut "$SMPROGRAMS\Lumaret\Uninstall Lumaret.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Lumaret"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Lumaret"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\lumaret.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\lumaret.exe"
  Delete "$INSTDIR\lumaret-factory.exe"
  Delete "$INSTDIR\lumaret-cli.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
  ; The resource folder with the language file an administrator's start may have left.
  RMDir /r "$INSTDIR\resources"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\Lumaret\Lumaret.lnk"
  Delete "$SMPROGRAMS\Lumaret\Lumaret Factory.lnk"
  Delete "$SMPROGRAMS\Lumaret\Uninstall Lumaret.lnk"
  RMDir "$SMPROGRAMS\Lumaret"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\Lumaret"
SectionEnd
