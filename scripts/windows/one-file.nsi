; The one file a player downloads: "Zelvar Installer.exe". A 64-bit stub (32-bit Windows says
; itself that it cannot run it; the program needs 64 bits anyway) that checks for Windows 10 1809
; or later, puts the installer's folder
; once per version under %LOCALAPPDATA%\Zelvar Installer\<version>, and starts it from there with
; the working folder of the one file. It installs nothing of its own and has no pages.
;
; makensis -DSOURCE=<deployed folder> -DVERSION=<x.y.z> -DOUTFILE=<exe> -DICON=<ico>
;          -DCHECKS=<generated list of the folder's files> -DBYTES=<the folder's size> one-file.nsi
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
SilentInstall silent
ManifestDPIAware true
ManifestSupportedOS all
CRCCheck on

; Signed once written, when the build signs (one_file.py passes SIGN: scripts/windows/sign.sh).
!ifdef SIGN
  !finalize 'bash "${SIGN}" "%1"' = 0
!endif
!ifdef PLUGINS
  !addplugindir /amd64-unicode "${PLUGINS}"
!endif

!include LogicLib.nsh
!include WinVer.nsh
!include x64.nsh

Name "Zelvar Installer"
Caption "Modpack Zelvar Installer by Travenor"
OutFile "${OUTFILE}"
Icon "${ICON}"
VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "Zelvar Installer"
VIAddVersionKey /LANG=0 "FileDescription" "Zelvar Installer"
VIAddVersionKey /LANG=0 "CompanyName" "Travenor"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright (C) Travenor"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "OriginalFilename" "Zelvar Installer.exe"

!define PROGRAM "zelvar-installer.exe"
!define MARKER "zelvar-installer.complete"
; Windows 10 version 1809: the oldest Windows that Qt 6.4 runs on.
!define OLDEST_BUILD 17763

Var Copy ; the program folder of this version

; Every file of the folder is there with the time File gave it: the copy is whole and unchanged
; (a file written since has another time). One look-up a file, so that a start stays quick.
; REL: the file's path in the copy; HIGH, LOW: its time (a FILETIME's words, written as
; GetFileTime writes them in a 64-bit stub: unsigned). Jumps to `damaged` at the first that is not.
!macro CheckEntry REL HIGH LOW
  ClearErrors
  GetFileTime "$Copy\${REL}" $R2 $R3
  IfErrors damaged
  StrCmp $R2 "${HIGH}" 0 damaged
  StrCmp $R3 "${LOW}" 0 damaged
!macroend
!define Entry "!insertmacro CheckEntry"

; $0: "1" when the copy of this version is whole.
Function CopyIsWhole
  StrCpy $0 0
  IfFileExists "$Copy\${MARKER}" 0 damaged
  !include "${CHECKS}"
  StrCpy $0 1
  damaged:
FunctionEnd

Function Refuse
  Exch $0
  ; Shown also in this silent wrapper: a message box without a silent default (/SD) is.
  MessageBox MB_OK|MB_ICONSTOP $0
  SetErrorLevel 2
  Quit
FunctionEnd
!macro Refuse TEXT
  Push "${TEXT}"
  Call Refuse
!macroend

Section
  ; Older 64-bit Windows hears what the program needs.
  ${WinVerGetMajor} $1
  ${WinVerGetMinor} $2
  ${WinVerGetBuild} $3
  ${IfNot} ${RunningX64}
  ${OrIfNot} ${AtLeastWin10}
  ${OrIf} ${AtMostBuild} 17762
    !insertmacro Refuse "Acest program are nevoie de Windows 10 (versiunea 1809 sau mai nouă) sau de Windows 11, pe 64 de biți.$\r$\n$\r$\nPe acest calculator este Windows $1.$2 (build $3)."
  ${EndIf}

  SetShellVarContext current
  StrCpy $Copy "$LOCALAPPDATA\Zelvar Installer\${VERSION}"
  ; One start at a time puts the copy there; a second one waits, then finds it whole.
  System::Call 'kernel32::CreateMutexW(p 0, i 0, w "Local\ZelvarInstaller-${VERSION}") p .r9'
  System::Call 'kernel32::WaitForSingleObject(p r9, i 300000) i .r8'
  ${If} $8 = 258 ; WAIT_TIMEOUT: another start is still at it after 5 minutes
    !insertmacro Refuse "Un alt Zelvar Installer pregătește încă programul. Încearcă din nou peste câteva minute."
  ${EndIf}
  Call CopyIsWhole
  ${If} $0 != 1
    ; Room for it first: a disk that fills up during the copy would end this program without a word.
    CreateDirectory "$LOCALAPPDATA\Zelvar Installer"
    System::Call 'kernel32::GetDiskFreeSpaceExW(w "$LOCALAPPDATA\Zelvar Installer", *l .r1, *l .r2, *l .r3) i .r0'
    ${If} $0 <> 0
      System::Int64Op $1 < ${BYTES}
      Pop $2
      ${If} $2 <> 0
        System::Int64Op $1 / 1048576
        Pop $1
        System::Call 'kernel32::ReleaseMutex(p r9)'
        !insertmacro Refuse "Nu este destul loc liber pentru program în $LOCALAPPDATA: îi trebuie ${MEGABYTES} MB, sunt liberi $1 MB.$\r$\n$\r$\nFă loc pe disc, apoi pornește-l din nou."
      ${EndIf}
    ${EndIf}
    ; Put there again, marker last: an interrupted copy is never taken for a whole one.
    Delete "$Copy\${MARKER}"
    SetOverwrite on
    SetOutPath "$Copy"
    File /r "${SOURCE}\*"
    FileOpen $R0 "$Copy\${MARKER}" w
    FileWrite $R0 "${VERSION}"
    FileClose $R0
    Call CopyIsWhole
  ${EndIf}
  System::Call 'kernel32::ReleaseMutex(p r9)'
  System::Call 'kernel32::CloseHandle(p r9)'
  ${If} $0 != 1
    !insertmacro Refuse "Programul nu a putut fi pregătit în $Copy.$\r$\n$\r$\nVerifică dacă discul are loc liber și dacă un alt Zelvar Installer nu este deschis, apoi pornește-l din nou."
  ${EndIf}

  ; Started from its copy, in the folder that holds the one file.
  SetOutPath "$EXEDIR"
  ClearErrors
  Exec '"$Copy\${PROGRAM}"'
  ${If} ${Errors}
    !insertmacro Refuse "Programul nu a putut fi pornit din $Copy."
  ${EndIf}
SectionEnd
