; For the application's electron-builder NSIS installer (nsis.include):
; after the files are in, gives the whole installation the owner and DACL
; that the worker's trust walk requires, and fails the installation when
; that fails, since an installation with another owner makes every tunnel
; fail with status 65 and no word why. The same texts as
; installer/owner-dacl.sddl: owner Administrators; a protected DACL with
; full control for SYSTEM and Administrators, read and execute for Users,
; inherited by everything below. The installation must be per machine at
; exactly $PROGRAMFILES64\QORL (perMachine: true, no directory choice).
; The uninstaller also removes the geo staging directories that a worker
; ended from outside left behind.

!include LogicLib.nsh

!macro qorlOwnerRun STEP ARGUMENTS
  nsExec::ExecToLog '"$SYSDIR\icacls.exe" ${ARGUMENTS}'
  Pop $0
  ${If} $0 != 0
    SetErrorLevel 2
    Abort "QORL: icacls could not set the ${STEP} ($0): the tunnel would refuse this installation."
  ${EndIf}
!macroend

!macro customInstall
  ${If} $INSTDIR != "$PROGRAMFILES64\QORL"
    SetErrorLevel 2
    Abort "QORL: installed in $INSTDIR; the tunnel works only from $PROGRAMFILES64\QORL."
  ${EndIf}
  ; The owner of every directory and file, whatever the creator-owner policy gave them.
  !insertmacro qorlOwnerRun owner '"$INSTDIR" /setowner *S-1-5-32-544 /T /Q'
  ; The top directory: protected, nothing from Program Files.
  !insertmacro qorlOwnerRun "protected DACL" '"$INSTDIR" /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX /Q'
  ; Everything below: only what it inherits from the top.
  !insertmacro qorlOwnerRun "inherited DACL" '"$INSTDIR\*" /reset /T /Q'
!macroend

!macro customUnInstall
  FindFirst $0 $1 "$INSTDIR\app\resources\bin\.qorl-geo-*"
  ${DoWhile} $1 != ""
    RMDir /r "$INSTDIR\app\resources\bin\$1"
    FindNext $0 $1
  ${Loop}
  FindClose $0
!macroend
