; A stand-in for the application's NSIS installer: what electron-builder
; does around installer/nsis/qorl-owner.nsh, with one file and the
; uninstaller. makensis -DINCLUDE=... -DOUTFILE=...
Unicode true
Target amd64-unicode
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\QORL"
RequestExecutionLevel admin
!include "${INCLUDE}"

Section
  SetOutPath "$INSTDIR"
  File "/oname=qorl.exe" "${INCLUDE}"
  !insertmacro customInstall
  WriteUninstaller "$INSTDIR\uninstall.exe"
SectionEnd

Section "Uninstall"
  !insertmacro customUnInstall
  Delete "$INSTDIR\qorl.exe"
  Delete "$INSTDIR\uninstall.exe"
SectionEnd
