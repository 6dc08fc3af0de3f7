; The installation the tunnel worker accepts, for the application's NSIS
; installer: electron-builder's nsis.include, or !include in a plain NSIS
; script (installer/nsis/qorl-app-example.nsi shows where each macro goes).
;
;   customInit       in .onInit: refuses any folder but $PROGRAMFILES64\QORL
;                    before a file is copied (exit status 2)
;   .onVerifyInstDir keeps a directory page from going on with another folder
;   customInstall    last in the install section: owner Administrators for
;                    the whole tree, every explicit entry reset, the protected
;                    DACL of installer/owner-dacl.sddl on the folder and only
;                    what it inherits below; then qorl-install-check.exe. When
;                    any step fails it removes the installation and fails
;                    with exit status 2.
;   customUnInstall  removes the geo staging directories a killed worker left
;
; An installation with another owner or a writable path makes every tunnel
; fail with status 65 and no word why: the installer must not end as if it
; had worked. Define QORL_OWN_HOOKS before the include to keep hooks of your
; own (and your own .onVerifyInstDir) and insert qorlRefuseOtherFolder,
; qorlLockInstallation, qorlRemoveStaging and qorlVerifyInstDir in them.
;
; What the removal covers: the folder (it is the application's own, at a
; fixed place) and, where defined as electron-builder defines them,
; INSTALL_REGISTRY_KEY and UNINSTALL_REGISTRY_KEY in SHELL_CONTEXT, the
; start menu and desktop links and the stored copy of the installer.

!include LogicLib.nsh

!define QORL_FOLDER "$PROGRAMFILES64\QORL"
!define QORL_BIN "app\resources\bin"

; Refused folder: nothing may be copied. electron-builder's .onInit has
; already made the folder with SetOutPath; it goes again if it is empty.
!macro qorlRefuseOtherFolder
  ${If} $INSTDIR != "${QORL_FOLDER}"
    SetOutPath "$TEMP"
    RMDir "$INSTDIR"
    MessageBox MB_ICONSTOP "QORL installs only into ${QORL_FOLDER}: its tunnel refuses any other folder, $INSTDIR among them." /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
!macroend

; What this installer wrote, so that a refused installation leaves nothing.
; A file a scanner still holds can make the first removal fall short.
!macro qorlRemoveInstallation
  SetOutPath "$TEMP"
  StrCpy $1 0
  ${Do}
    RMDir /r "${QORL_FOLDER}"
    ${IfNot} ${FileExists} "${QORL_FOLDER}\*.*"
      ${Break}
    ${EndIf}
    IntOp $1 $1 + 1
    Sleep 200
  ${LoopUntil} $1 >= 10
  !ifdef UNINSTALL_REGISTRY_KEY
    DeleteRegKey SHELL_CONTEXT "${UNINSTALL_REGISTRY_KEY}"
  !endif
  !ifdef INSTALL_REGISTRY_KEY
    DeleteRegKey SHELL_CONTEXT "${INSTALL_REGISTRY_KEY}"
  !endif
  !ifdef SHORTCUT_NAME
    Delete "$newStartMenuLink"
    Delete "$newDesktopLink"
  !endif
  ; electron-builder's per-user copy of the installer, for later updates.
  !ifdef APP_INSTALLER_STORE_FILE
    SetShellVarContext current
    Delete "$APPDATA\${APP_INSTALLER_STORE_FILE}"
    SetShellVarContext all
  !endif
!macroend

!macro qorlFail WHY
  DetailPrint "QORL: ${WHY}: the tunnel would refuse this installation, so it is removed."
  !insertmacro qorlRemoveInstallation
  MessageBox MB_ICONSTOP "QORL: ${WHY}. The installation has been removed: its tunnel would refuse it." /SD IDOK
  SetErrorLevel 2
  Abort "QORL: ${WHY}; the installation has been removed."
!macroend

!macro qorlIcacls STEP ARGUMENTS
  nsExec::ExecToLog '"$SYSDIR\icacls.exe" ${ARGUMENTS}'
  Pop $0
  ${If} $0 != 0
    !insertmacro qorlFail "icacls could not set the ${STEP} ($0)"
  ${EndIf}
!macroend

!macro qorlLockInstallation
  ; Only reachable through a directory page that ignored .onVerifyInstDir:
  ; a folder elsewhere is not removed, since it may hold more than this.
  ${If} $INSTDIR != "${QORL_FOLDER}"
    SetErrorLevel 2
    Abort "QORL: installed in $INSTDIR; the tunnel works only from ${QORL_FOLDER}."
  ${EndIf}
  ; The programs below run from outside the tree, so that none holds it as
  ; its current directory when it has to go.
  SetOutPath "$TEMP"
  ; Owner first: as owner, Administrators keep the right to change the DACL
  ; between the steps below, whatever the creator-owner policy gave the files.
  !insertmacro qorlIcacls owner '"$INSTDIR" /setowner *S-1-5-32-544 /T /Q'
  ; Explicit entries already on the folder (an Everyone grant left by an
  ; earlier installation) would survive /grant:r: reset first.
  !insertmacro qorlIcacls "folder's reset" '"$INSTDIR" /reset /Q'
  ; Then protected: nothing from Program Files, exactly the three grants.
  !insertmacro qorlIcacls "protected DACL" '"$INSTDIR" /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX /Q'
  ; Everything below: no explicit entries, only what it inherits from the top.
  !insertmacro qorlIcacls "inherited DACL" '"$INSTDIR\*" /reset /T /Q'
  ; The worker's own walk over the result: exit 0 only when a tunnel run
  ; would pass it. Without the program there is no proof.
  ${IfNot} ${FileExists} "$INSTDIR\${QORL_BIN}\qorl-install-check.exe"
    !insertmacro qorlFail "${QORL_BIN}\qorl-install-check.exe is missing"
  ${EndIf}
  nsExec::ExecToLog '"$INSTDIR\${QORL_BIN}\qorl-install-check.exe"'
  Pop $0
  ${If} $0 != 0
    !insertmacro qorlFail "qorl-install-check.exe refused the installation ($0)"
  ${EndIf}
  SetOutPath "$INSTDIR"
!macroend

; A worker ended from outside (a kill, a logoff) leaves its staging
; directory; the uninstaller removes every one.
!macro qorlRemoveStaging
  FindFirst $0 $1 "$INSTDIR\${QORL_BIN}\.qorl-geo-*"
  ${DoWhile} $1 != ""
    RMDir /r "$INSTDIR\${QORL_BIN}\$1"
    FindNext $0 $1
  ${Loop}
  FindClose $0
!macroend

!ifndef QORL_OWN_HOOKS
  !macro customInit
    !insertmacro qorlRefuseOtherFolder
  !macroend
  !macro customInstall
    !insertmacro qorlLockInstallation
  !macroend
  !macro customUnInstall
    !insertmacro qorlRemoveStaging
  !macroend
!endif

; A directory page calls .onVerifyInstDir for every folder typed or
; chosen (never in a silent installation: hence the check in customInit).
!macro qorlVerifyInstDir
  ${If} $INSTDIR != "${QORL_FOLDER}"
    Abort
  ${EndIf}
!macroend

!ifndef BUILD_UNINSTALLER & QORL_OWN_HOOKS
  Function .onVerifyInstDir
    !insertmacro qorlVerifyInstDir
  FunctionEnd
!endif
