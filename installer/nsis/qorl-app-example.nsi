; A complete installer for the application in plain NSIS (no electron-builder),
; to show where the macros of qorl-owner.nsh go. It installs the folder
; APP_DIR as it is, which must hold the layout the tunnel demands:
;   qorl.exe
;   app\resources\bin\qorl-worker.exe, qorlcore.dll, wintun.dll, geoip.dat,
;                     geosite.dat, qorl-install-check.exe (and the others)
; Build: makensis -DAPP_DIR=C:\build\QORL -DOUTFILE=qorl-setup.exe qorl-app-example.nsi
; Install: qorl-setup.exe [/S]; exit status 0 when installed, 2 when refused
; (nothing is left behind then).
Unicode true
Target amd64-unicode
Name "QORL"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\QORL"
RequestExecutionLevel admin
ShowInstDetails show

; The registry keys this installer writes; qorl-owner.nsh removes them with
; the folder when the installation is refused.
!define INSTALL_REGISTRY_KEY "Software\QORL"
!define UNINSTALL_REGISTRY_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QORL"
!include "${__FILEDIR__}\qorl-owner.nsh"

Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetShellVarContext all
  ; Before anything is copied: any folder but Program Files\QORL ends here.
  !insertmacro customInit
FunctionEnd

Section
  SetOutPath "$INSTDIR"
  File /r "${APP_DIR}\*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr SHELL_CONTEXT "${INSTALL_REGISTRY_KEY}" InstallLocation "$INSTDIR"
  WriteRegStr SHELL_CONTEXT "${UNINSTALL_REGISTRY_KEY}" DisplayName "QORL"
  WriteRegStr SHELL_CONTEXT "${UNINSTALL_REGISTRY_KEY}" UninstallString '"$INSTDIR\uninstall.exe"'
  WriteRegStr SHELL_CONTEXT "${UNINSTALL_REGISTRY_KEY}" QuietUninstallString '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD SHELL_CONTEXT "${UNINSTALL_REGISTRY_KEY}" NoModify 1
  ; Last, once every file is in place: owner, DACL, then the check; on any
  ; failure everything above is removed and the installer exits with 2.
  !insertmacro customInstall
SectionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

Section Uninstall
  !insertmacro customUnInstall
  ; The folder is the application's own, at a fixed place; an uninstaller
  ; copied elsewhere removes nothing.
  ${If} $INSTDIR == "${QORL_FOLDER}"
    RMDir /r "$INSTDIR"
  ${EndIf}
  DeleteRegKey SHELL_CONTEXT "${UNINSTALL_REGISTRY_KEY}"
  DeleteRegKey SHELL_CONTEXT "${INSTALL_REGISTRY_KEY}"
SectionEnd
