; A stand-in for electron-builder's installer around qorl-owner.nsh, in the
; order its template runs the hooks: .onInit makes the folder
; (SetOutPath $INSTDIR, /D included) before customInit; the section copies,
; writes its registry keys, then customInstall.
; makensis -DINCLUDE=... -DOUTFILE=...
Unicode true
Target amd64-unicode
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\QORL"
RequestExecutionLevel admin
!define INSTALL_REGISTRY_KEY "Software\QORL-standin"
!define UNINSTALL_REGISTRY_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QORL-standin"
!include "${INCLUDE}"

Function .onInit
  SetOutPath $INSTDIR
  SetShellVarContext all
  !insertmacro customInit
FunctionEnd

Section
  SetOutPath "$INSTDIR"
  File "/oname=qorl.exe" "${INCLUDE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr SHELL_CONTEXT "${INSTALL_REGISTRY_KEY}" InstallLocation "$INSTDIR"
  WriteRegStr SHELL_CONTEXT "${UNINSTALL_REGISTRY_KEY}" DisplayName "QORL stand-in"
  !insertmacro customInstall
SectionEnd

Section "Uninstall"
  !insertmacro customUnInstall
  RMDir /r "$INSTDIR"
SectionEnd
