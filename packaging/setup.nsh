; The per-user setup program and its uninstaller (NSIS), included by the
; script that packaging/setup_exe.py writes for one install folder. That
; script defines the product's names, version and exit codes, the signed
; uninstaller to install as a file (UNINSTALLER_FILE; without it, the script
; makes the uninstaller alone) and six macros made from the exact file list
; (MoveAsideThisVersion, WriteThisVersion, DeleteThisVersion,
; RemoveThisVersionsFolders, MoveAsideInstalled, RemoveInstalledFolders);
; everything else is here.
;
; What setup guarantees, and how:
; - Folders are compared by identity (volume serial number and file index
;   of the folder opened with FILE_FLAG_BACKUP_SEMANTICS), never as
;   strings: an install into the folder it already occupies, however the
;   folder is written, is a reinstall.
; - It installs only into a folder that is absent, empty, or holds this
;   app's own install (its file list's first line names this app id);
;   anything else, and a relative or root /D=, is refused before a file is
;   touched.
; - Each run that changes the folder keeps what it replaces in a backup of
;   its own, .setup-backup\N, marked by .setup-backup\N.pending until the
;   run has ended. Only a run that never ended (killed) is put back by the
;   next one; what a finished run could not delete (a file a program has
;   mapped can be renamed, not deleted) is deleted later, never restored.
; - A copy of the app running from a folder being replaced, in any session
;   of the user, is found by its image path among all processes: any
;   program of the folder counts, the crash watcher that each running host
;   starts beside itself included (named only when no other program runs
;   there). As the watcher ends with its host, a moment after it, setup
;   waits a moment (WATCHER_WAIT_MS at most) while watchers alone run
;   there, before it refuses.
; - Started by the app's updater as the app exits (/UPDATER=PID, an option
;   nothing else passes), it first waits a bounded time for that process to
;   end and then for every copy running there, and refuses as above only if
;   one still runs.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestSupportedOS all
ManifestDPIAware true
SetDateSave on
SetOverwrite try
ShowInstDetails show
ShowUninstDetails show

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include TextFunc.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
!define INVALID_HANDLE_VALUE -1
!define FILE_READ_ATTRIBUTES 0x80
!define FILE_SHARE_ALL 7
!define OPEN_EXISTING 3
!define FILE_FLAG_BACKUP_SEMANTICS 0x02000000
!define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
!define SYNCHRONIZE 0x00100000
!define BY_HANDLE_FILE_INFORMATION_SIZE 52
; Room for this many process ids in one enumeration.
!define MAX_PROCESSES 16384
; The host's crash watcher (shell/crash_watcher_main.cc), and how long, in
; milliseconds, watchers running alone are waited for.
!define CRASH_WATCHER "orvella_crash_watcher.exe"
!define WATCHER_WAIT_MS 5000

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION_TEXT}"

VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION_TEXT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION_TEXT}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

!ifdef ICON
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!endif
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "Setup will install ${PRODUCT} ${VERSION_TEXT} for you alone; it needs no administrator rights.$\r$\n$\r$\nIf ${PRODUCT} is running, close it first.$\r$\n$\r$\nClick Next to continue."
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXECUTABLE}"
!define MUI_FINISHPAGE_RUN_TEXT "Run ${PRODUCT}"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The recorded install (the uninstall entry), when its folder and its
; uninstaller are still there; all three empty otherwise.
Var OldVersion
Var OldDir
Var OldId
; The identity of $INSTDIR when the uninstaller started.
Var InstId
; $INSTDIR\${BACKUP}, and this run's backup folder in it: $Backup\N, with
; the marker $Backup\N.pending while the run has not ended.
Var Backup
Var Run
; The first file that could not be moved aside, written or removed.
Var Failed
; The first file that could not be put back from a backup.
Var Unrestored
; The first file of a finished run that could not be deleted (a program
; holds it).
Var LeftBehind
; Why setup will not install into $INSTDIR; empty when it may.
Var Refusal

; In IsListedName: clears $2 when ${text} holds ${part}.
!macro RefuseNameHolding un text part
  Push "${text}"
  Push "${part}"
  Call ${un}Find
  Pop $1
  ${IfThen} $1 != "" ${|} StrCpy $2 0 ${|}
!macroend

!macro SharedFunctions un
; The identity of the file or folder named on the stack, as the file
; system knows it: volume serial number and file index; empty when it
; cannot be opened. Two names of one folder, however written (case, "."
; and "..", trailing separators, short names, links), have the same
; identity; two folders never do.
Function ${un}Identity
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  System::Call 'kernel32::CreateFileW(w r0, i ${FILE_READ_ATTRIBUTES}, i ${FILE_SHARE_ALL}, p 0, i ${OPEN_EXISTING}, i ${FILE_FLAG_BACKUP_SEMANTICS}, p 0) p.r1'
  StrCpy $0 ""
  ${If} $1 P<> ${INVALID_HANDLE_VALUE}
    System::Alloc ${BY_HANDLE_FILE_INFORMATION_SIZE}
    Pop $2
    System::Call 'kernel32::GetFileInformationByHandle(p r1, p r2) i.r3'
    ${If} $3 <> 0
      System::Call '*$2(i, i, i, i, i, i, i, i.r3, i, i, i, i.r4, i.r5)'
      StrCpy $0 "$3:$4:$5"
    ${EndIf}
    System::Free $2
    System::Call 'kernel32::CloseHandle(p r1)'
  ${EndIf}
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Takes a path and a folder identity from the stack (the identity on top);
; leaves 1 when the path lies below that folder, else 0.
Function ${un}IsBelow
  Exch $0
  Exch
  Exch $1
  Push $2
  Push $3
  StrCpy $3 0
  ${Do}
    ${GetParent} "$1" $2
    ${If} $2 == ""
    ${OrIf} $2 == $1
      StrCpy $3 0
      ${ExitDo}
    ${EndIf}
    StrCpy $1 $2
    Push $1
    Call ${un}Identity
    Pop $2
    ${If} $2 == $0
      StrCpy $3 1
      ${ExitDo}
    ${EndIf}
  ${Loop}
  StrCpy $0 $3
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Takes a folder identity from the stack; leaves the image path of a
; program that runs from that folder or below it, in any session of this
; user, or "" when none does; a crash watcher's only when no other program
; runs there. Neither this program nor a folder's uninstaller (which starts
; a copy of itself and ends) counts.
Function ${un}RunningFrom
  Exch $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  Push $R6
  Push $R7
  Push $R8
  Push $R9
  StrCpy $R8 ""
  StrCpy $R9 ""
  ${If} $R0 != ""
    System::Call 'kernel32::GetCurrentProcessId() i.R7'
    IntOp $R1 ${MAX_PROCESSES} * 4
    System::Alloc $R1
    Pop $R2
    System::Call 'kernel32::K32EnumProcesses(p R2, i R1, *i .R3) i.R4'
    ${IfThen} $R4 = 0 ${|} StrCpy $R3 0 ${|}
    IntOp $R3 $R3 / 4
    StrCpy $R1 0
    ${DoWhile} $R1 < $R3
      IntOp $R4 $R1 * 4
      IntPtrOp $R4 $R2 + $R4
      System::Call '*$R4(i.R5)'
      IntOp $R1 $R1 + 1
      ${IfThen} $R5 = $R7 ${|} ${Continue} ${|}
      System::Call 'kernel32::OpenProcess(i ${PROCESS_QUERY_LIMITED_INFORMATION}, i 0, i R5) p.R6'
      ${IfThen} $R6 P= 0 ${|} ${Continue} ${|}
      System::Call 'kernel32::QueryFullProcessImageNameW(p R6, i 0, w .R5, *i ${NSIS_MAX_STRLEN}) i.R4'
      System::Call 'kernel32::CloseHandle(p R6)'
      ${IfThen} $R4 = 0 ${|} ${Continue} ${|}
      ${GetFileName} "$R5" $R6
      ${IfThen} $R6 == "${UNINSTALLER}" ${|} ${Continue} ${|}
      Push $R5
      Push $R0
      Call ${un}IsBelow
      Pop $R4
      ${If} $R4 = 1
        ${If} $R6 != "${CRASH_WATCHER}"
          StrCpy $R8 $R5
          ${ExitDo}
        ${EndIf}
        ${IfThen} $R9 == "" ${|} StrCpy $R9 $R5 ${|}
      ${EndIf}
    ${Loop}
    System::Free $R2
  ${EndIf}
  ${IfThen} $R8 == "" ${|} StrCpy $R8 $R9 ${|}
  StrCpy $R0 $R8
  Pop $R9
  Pop $R8
  Pop $R7
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Exch $R0
FunctionEnd

; Sets $0 to the image of a program that runs from a folder this run
; replaces or removes ($INSTDIR, and the recorded install's folder when
; setup moves it), "" when none does. The one place that decides whether
; a copy of the app is running where it matters.
Function ${un}RunningCopy
  Push $INSTDIR
  Call ${un}Identity
  Call ${un}RunningFrom
  Pop $0
  ${If} $0 == ""
  ${AndIf} $OldId != ""
    Push $OldId
    Call ${un}RunningFrom
    Pop $0
  ${EndIf}
FunctionEnd

; Waits, at most WATCHER_WAIT_MS, while the only programs running there
; are crash watchers: each ends a moment after its host. Returns at once
; when none runs there, or another program does.
Function ${un}WaitForLoneWatchers
  Push $0
  Push $1
  Push $2
  System::Call 'kernel32::GetTickCount() i.r1'
  ${Do}
    Call ${un}RunningCopy
    ${IfThen} $0 == "" ${|} ${ExitDo} ${|}
    ${GetFileName} "$0" $2
    ${IfThen} $2 != "${CRASH_WATCHER}" ${|} ${ExitDo} ${|}
    System::Call 'kernel32::GetTickCount() i.r2'
    IntOp $2 $2 - $1
    ${IfThen} $2 U>= ${WATCHER_WAIT_MS} ${|} ${ExitDo} ${|}
    Sleep 100
  ${Loop}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Returns when no copy runs there. Silent: otherwise quits with
; EXIT_RUNNING; interactive: asks to close it, Retry or Cancel (quits).
Function ${un}RefuseWhileRunning
  Push $0
  Call ${un}WaitForLoneWatchers
check:
  Call ${un}RunningCopy
  StrCmp $0 "" done
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is running ($0). Close it, then choose Retry to go on." /SD IDCANCEL IDRETRY check
  SetErrorLevel ${EXIT_RUNNING}
  Quit
done:
  Pop $0
FunctionEnd

; Takes a text and, on top, a part to look for (matched case-sensitively);
; leaves the rest of the text from the part's first occurrence on, "" when
; the part is not in it.
Function ${un}Find
  Exch $0
  Exch
  Exch $1
  Push $2
  Push $3
  StrLen $2 $0
  ${Do}
    StrCpy $3 $1 $2
    ${IfThen} $3 S== $0 ${|} ${ExitDo} ${|}
    ${IfThen} $1 == "" ${|} ${ExitDo} ${|}
    StrCpy $1 $1 "" 1
  ${Loop}
  StrCpy $0 $1
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Takes a name from a file list; leaves 1 when it names a file below the
; install folder (relative, no "." or "..", no drive, stream or wildcard),
; else 0.
; Lists are read from the folder, which anyone who can write there could
; have changed.
Function ${un}IsListedName
  Exch $0
  Push $1
  Push $2
  StrCpy $2 1
  StrCpy $1 $0 1
  ${If} $0 == ""
  ${OrIf} $1 == "\"
  ${OrIf} $1 == "|"
    StrCpy $2 0
  ${EndIf}
  !insertmacro RefuseNameHolding "${un}" "$0" ":"
  !insertmacro RefuseNameHolding "${un}" "$0" "/"
  !insertmacro RefuseNameHolding "${un}" "$0" "*"
  !insertmacro RefuseNameHolding "${un}" "$0" "?"
  !insertmacro RefuseNameHolding "${un}" "\$0\" "\..\"
  !insertmacro RefuseNameHolding "${un}" "\$0\" "\.\"
  StrCpy $0 $2
  Pop $2
  Pop $1
  Exch $0
FunctionEnd
!macroend

; Calls ${function} with each file named by the file list ${list} pushed,
; in the list's order; the header line and names that lead outside the
; folder are skipped.
!macro ForEachListed un list function
  Push $R7
  Push $R8
  Push $R9
  ClearErrors
  FileOpen $R8 "${list}" r
  ${IfNot} ${Errors}
    ${Do}
      ClearErrors
      FileReadUTF16LE $R8 $R9
      ${IfThen} ${Errors} ${|} ${ExitDo} ${|}
      ${TrimNewLines} "$R9" $R9
      Push $R9
      Call ${un}IsListedName
      Pop $R7
      ${If} $R7 = 1
        Push $R9
        Call ${function}
      ${EndIf}
    ${Loop}
    FileClose $R8
  ${EndIf}
  Pop $R9
  Pop $R8
  Pop $R7
!macroend

!macro BackupFunctions un
; Moves the file $INSTDIR\<relative path on the stack> into this run's
; backup folder when it exists (a folder of that name is left alone); a
; failure is kept in $Failed (and nothing more is moved).
Function ${un}MoveAside
  Exch $R0
  Push $R1
  ${If} $Failed == ""
  ${AndIf} ${FileExists} "$INSTDIR\$R0"
  ${AndIfNot} ${FileExists} "$INSTDIR\$R0\*.*"
    ${GetParent} "$Run\$R0" $R1
    CreateDirectory "$R1"
    ClearErrors
    Rename "$INSTDIR\$R0" "$Run\$R0"
    ${If} ${Errors}
      StrCpy $Failed "$R0"
    ${EndIf}
  ${EndIf}
  Pop $R1
  Pop $R0
FunctionEnd

; Locate callback: puts a file of $Run back in its place; a failure is
; kept in $Unrestored.
Function ${un}PutBack
  Push $R0
  Push $R1
  Push $R2
  StrLen $R0 "$Run\"
  StrCpy $R1 "$R9" "" $R0
  ${GetParent} "$INSTDIR\$R1" $R2
  CreateDirectory "$R2"
  Delete "$INSTDIR\$R1"
  ClearErrors
  Rename "$R9" "$INSTDIR\$R1"
  ${If} ${Errors}
  ${AndIf} $Unrestored == ""
    StrCpy $Unrestored "$R1"
  ${EndIf}
  ; Locate stops at a callback that leaves the error flag set.
  ClearErrors
  Pop $R2
  Pop $R1
  Pop $R0
  Push "next"
FunctionEnd

; Puts every file of $Run back; when all went back, the run has ended:
; its folder goes, then its marker (a marker without its folder is such a
; run's). Otherwise both stay (with $Unrestored set), so that the next run
; puts the rest back.
Function ${un}RollBack
  StrCpy $Unrestored ""
  ${Locate} "$Run" "/L=F /G=1" "${un}PutBack"
  ${If} $Unrestored == ""
    RMDir /r "$Run"
    Delete "$Run.pending"
    RMDir "$Backup"
  ${EndIf}
FunctionEnd

; ForEachListed callback: deletes a file an interrupted run wrote; a
; failure is kept in $Unrestored.
Function ${un}DeleteWritten
  Exch $R0
  Delete "$INSTDIR\$R0"
  ${If} ${FileExists} "$INSTDIR\$R0"
  ${AndIf} $Unrestored == ""
    StrCpy $Unrestored "$R0"
  ${EndIf}
  Pop $R0
FunctionEnd

; Ends the interrupted run whose number is on the stack as if it had
; failed: the files it wrote go (its marker says whether it had begun to
; write; they are those of the file list it wrote first) and the files it
; moved aside go back.
Function ${un}RestoreRun
  Exch $R0
  Push $R1
  Push $R2
  StrCpy $Run "$Backup\$R0"
  StrCpy $Unrestored ""
  StrCpy $R2 ""
  ClearErrors
  FileOpen $R1 "$Run.pending" r
  ${IfNot} ${Errors}
    FileReadUTF16LE $R1 $R2
    FileClose $R1
    ${TrimNewLines} "$R2" $R2
  ${EndIf}
  ; Without its folder, the run had put everything back.
  ${IfNotThen} ${FileExists} "$Run\*.*" ${|} StrCpy $R2 "ended" ${|}
  ${If} $R2 == "writing"
  ${AndIf} ${FileExists} "$INSTDIR\${FILE_LIST}"
    Delete "$PLUGINSDIR\written.txt"
    CopyFiles /SILENT "$INSTDIR\${FILE_LIST}" "$PLUGINSDIR\written.txt"
    !insertmacro ForEachListed "${un}" "$PLUGINSDIR\written.txt" ${un}DeleteWritten
    Delete "$INSTDIR\${FILE_LIST}"
  ${EndIf}
  ${If} $Unrestored == ""
    Call ${un}RollBack
  ${EndIf}
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd

; Before a run starts: every interrupted run is put back (a failure is
; kept in $Failed); what finished runs left (files a program held) is
; deleted, and $LeftBehind names what still cannot be.
Function ${un}RecoverBackups
  Push $R0
  Push $R1
  StrCpy $Failed ""
  FindFirst $R0 $R1 "$Backup\*.pending"
  ${DoWhile} $R1 != ""
    StrCpy $R1 $R1 -8
    Push $R1
    Call ${un}RestoreRun
    ${If} $Unrestored != ""
      StrCpy $Failed "$Unrestored"
      ${ExitDo}
    ${EndIf}
    FindNext $R0 $R1
  ${Loop}
  FindClose $R0
  ${If} $Failed == ""
    FindFirst $R0 $R1 "$Backup\*"
    ${DoWhile} $R1 != ""
      ${If} $R1 != "."
      ${AndIf} $R1 != ".."
        RMDir /r "$Backup\$R1"
        Delete "$Backup\$R1"
        ${If} ${FileExists} "$Backup\$R1"
        ${AndIf} $LeftBehind == ""
          StrCpy $LeftBehind "$Backup\$R1"
        ${EndIf}
      ${EndIf}
      FindNext $R0 $R1
    ${Loop}
    FindClose $R0
    RMDir "$Backup"
  ${EndIf}
  Pop $R1
  Pop $R0
FunctionEnd

; Starts this run's backup: the first free number N, its folder and its
; marker. A failure is kept in $Failed.
Function ${un}StartRun
  Push $R0
  Push $R1
  StrCpy $R0 1
  ${Do}
    ${IfNot} ${FileExists} "$Backup\$R0"
    ${AndIfNot} ${FileExists} "$Backup\$R0.pending"
      ${ExitDo}
    ${EndIf}
    IntOp $R0 $R0 + 1
  ${Loop}
  StrCpy $Run "$Backup\$R0"
  CreateDirectory "$Run"
  ClearErrors
  FileOpen $R1 "$Run.pending" w
  ${If} ${Errors}
  ${OrIfNot} ${FileExists} "$Run\*.*"
    StrCpy $Failed "${BACKUP}\$R0"
  ${Else}
    FileClose $R1
  ${EndIf}
  Pop $R1
  Pop $R0
FunctionEnd

; The run has done all it changes: from here its backup is never put
; back. A marker that cannot be deleted is kept in $Failed.
Function ${un}CommitRun
  Delete "$Run.pending"
  ${If} ${FileExists} "$Run.pending"
    StrCpy $Failed "$Run.pending"
  ${EndIf}
FunctionEnd

; Deletes what the run moved aside, after CommitRun. A file that a program
; holds (mapped, as icon and version readers do) was renamed but cannot be
; deleted: it stays in the backup, named by $LeftBehind, until a later
; run deletes it; it is never put back.
Function ${un}DropRun
  RMDir /r "$Run"
  ${If} ${FileExists} "$Run"
  ${AndIf} $LeftBehind == ""
    StrCpy $LeftBehind "$Run"
  ${EndIf}
  RMDir "$Backup"
FunctionEnd
!macroend

!insertmacro SharedFunctions ""
!insertmacro SharedFunctions "un."
!insertmacro BackupFunctions ""
!insertmacro BackupFunctions "un."

; Started by the app's updater (/UPDATER=PID: the app's process, which is
; exiting): waits up to UPDATER_WAIT_MS for that process to end, then up to
; UPDATER_RUNNING_ROUNDS half seconds for no copy to run where this run
; installs. Returns at once without the option; RefuseWhileRunning decides
; afterwards.
Function WaitForUpdatedApp
  Push $0
  Push $1
  Push $2
  Push $R0
  Push $R1
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/UPDATER=" $R1
  ${IfNot} ${Errors}
    IntOp $R1 $R1 + 0
    System::Call 'kernel32::OpenProcess(i ${SYNCHRONIZE}, i 0, i R1) p.r1'
    ${If} $1 P<> 0
      System::Call 'kernel32::WaitForSingleObject(p r1, i ${UPDATER_WAIT_MS}) i.r2'
      System::Call 'kernel32::CloseHandle(p r1)'
    ${EndIf}
    StrCpy $2 0
    ${Do}
      Call RunningCopy
      ${IfThen} $0 == "" ${|} ${Break} ${|}
      ${IfThen} $2 >= ${UPDATER_RUNNING_ROUNDS} ${|} ${Break} ${|}
      Sleep 500
      IntOp $2 $2 + 1
    ${Loop}
  ${EndIf}
  Pop $R1
  Pop $R0
  Pop $2
  Pop $1
  Pop $0
FunctionEnd


; Reads the recorded install. One whose folder or uninstaller is gone
; counts as none: its entry is replaced, and no version is refused for it.
Function ReadRecordedInstall
  ReadRegStr $OldDir HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ReadRegStr $OldVersion HKCU "${UNINSTALL_KEY}" "ProductVersion"
  ; Entries of earlier setup programs kept the product version here.
  ${IfThen} $OldVersion == "" ${|} ReadRegStr $OldVersion HKCU "${UNINSTALL_KEY}" "DisplayVersion" ${|}
  StrCpy $OldId ""
  ${If} $OldDir != ""
    Push $OldDir
    Call Identity
    Pop $OldId
  ${EndIf}
  ${If} $OldId == ""
  ${OrIfNot} ${FileExists} "$OldDir\${UNINSTALLER}"
    StrCpy $OldDir ""
    StrCpy $OldVersion ""
    StrCpy $OldId ""
  ${EndIf}
FunctionEnd

; Sets $0 to the folder given with /D= (the rest of the command line, as
; the installer reads it), "" without one. The installer itself takes an
; unusable /D= for none at all; setup refuses it instead.
Function RequestedFolder
  Push $1
  Push $2
  System::Call 'kernel32::GetCommandLineW() w.r0'
  ; The program's own path, quoted or not, comes first.
  StrCpy $1 $0 1
  StrCpy $2 " "
  ${If} $1 == '"'
    StrCpy $0 $0 "" 1
    StrCpy $2 '"'
  ${EndIf}
  Push $0
  Push $2
  Call Find
  Push " /D="
  Call Find
  Pop $0
  ${IfThen} $0 != "" ${|} StrCpy $0 $0 "" 4 ${|}
  Pop $2
  Pop $1
FunctionEnd

; Takes a path; leaves it made absolute, with "." and ".." resolved and
; no trailing separator (the folder need not exist).
Function FullPath
  Exch $0
  Push $1
  Push $2
  System::Call 'kernel32::GetFullPathNameW(w r0, i ${NSIS_MAX_STRLEN}, w .r1, p 0) i.r2'
  ${If} $2 <> 0
  ${AndIf} $2 < ${NSIS_MAX_STRLEN}
    StrCpy $0 $1
  ${EndIf}
  ${Do}
    StrCpy $1 $0 1 -1
    ${IfThen} $1 != "\" ${|} ${ExitDo} ${|}
    StrCpy $0 $0 -1
  ${Loop}
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Sets $Refusal when the folder on the stack, given with /D=, is not a
; full path of a folder below a drive or a share (relative, a drive or a
; share itself, a device path); else sets $INSTDIR to it, made absolute.
Function CheckRequestedFolder
  Exch $0
  Push $1
  Push $2
  StrCpy $Refusal ""
  StrCpy $1 $0 2 1
  StrCpy $2 $0 1
  ${StrFilter} "$2" "2" "" "" $2
  ${If} $1 == ":\"
  ${AndIf} $2 != ""
    Push $0
    Call FullPath
    Pop $0
    StrLen $1 $0
    ${IfThen} $1 <= 2 ${|} StrCpy $Refusal "$0\ is a drive" ${|}
  ${Else}
    StrCpy $1 $0 2
    StrCpy $2 $0 1 2
    ${If} $1 == "\\"
    ${AndIf} $2 != "?"
    ${AndIf} $2 != "."
      Push $0
      Call FullPath
      Pop $0
      ; \\server\share\folder: a separator after the share's name.
      StrCpy $1 $0 "" 2
      Push $1
      Push "\"
      Call Find
      Pop $1
      StrCpy $1 $1 "" 1
      Push $1
      Push "\"
      Call Find
      Pop $1
      ${IfThen} $1 == "" ${|} StrCpy $Refusal "$0 is a share, not a folder in it" ${|}
    ${Else}
      StrCpy $Refusal "$0 is not a full path"
    ${EndIf}
  ${EndIf}
  ${If} $Refusal != ""
    StrCpy $Refusal "$Refusal: choose a folder such as $LOCALAPPDATA\Programs\${PRODUCT}."
  ${Else}
    StrCpy $INSTDIR $0
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Sets $Refusal when setup must not install into $INSTDIR: it may only
; when the folder does not exist, is empty, or holds an earlier install of
; this app (its file list starts with this app's header; a list without
; one, from setup programs before lists had it, only in the recorded
; install's folder). Nothing of anyone else is ever replaced.
Function CheckFolder
  Push $0
  Push $1
  StrCpy $Refusal ""
  ${If} ${FileExists} "$INSTDIR\*.*"
    FindFirst $0 $1 "$INSTDIR\*"
    ${Do}
      ${If} $1 != "."
      ${AndIf} $1 != ".."
        ${ExitDo}
      ${EndIf}
      FindNext $0 $1
    ${Loop}
    FindClose $0
    ${If} $1 != ""
      StrCpy $1 ""
      ClearErrors
      FileOpen $0 "$INSTDIR\${FILE_LIST}" r
      ${IfNot} ${Errors}
        FileReadUTF16LE $0 $1
        FileClose $0
        ${TrimNewLines} "$1" $1
        StrCpy $0 $1 1
        ${If} $1 == "${LIST_HEADER}"
          StrCpy $1 "own"
        ${ElseIf} $0 != "|"
        ${AndIf} $OldId != ""
          Push $INSTDIR
          Call Identity
          Pop $0
          ${IfThen} $0 == $OldId ${|} StrCpy $1 "own" ${|}
        ${EndIf}
      ${EndIf}
      ${If} $1 != "own"
        StrCpy $Refusal "$INSTDIR holds files that are not an install of ${PRODUCT}: setup installs only into an empty folder or into its own. Choose another folder."
      ${EndIf}
    ${EndIf}
  ${ElseIf} ${FileExists} "$INSTDIR"
    StrCpy $Refusal "$INSTDIR is a file, not a folder. Choose another folder."
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

; Quits with EXIT_FOLDER_REFUSED, saying why.
Function RefuseFolder
  MessageBox MB_OK|MB_ICONSTOP "$Refusal" /SD IDOK
  SetErrorLevel ${EXIT_FOLDER_REFUSED}
  Quit
FunctionEnd

; Sets $INSTDIR to the folder's own name as the system resolves it (full,
; long names, the case on disk), once it exists.
Function ResolveInstDir
  Push $0
  Push $1
  Push $2
  StrCpy $0 $INSTDIR
  System::Call 'kernel32::CreateFileW(w r0, i ${FILE_READ_ATTRIBUTES}, i ${FILE_SHARE_ALL}, p 0, i ${OPEN_EXISTING}, i ${FILE_FLAG_BACKUP_SEMANTICS}, p 0) p.r0'
  ${If} $0 P<> ${INVALID_HANDLE_VALUE}
    System::Call 'kernel32::GetFinalPathNameByHandleW(p r0, w .r1, i ${NSIS_MAX_STRLEN}, i 0) i.r2'
    System::Call 'kernel32::CloseHandle(p r0)'
    ${If} $2 <> 0
    ${AndIf} $2 < ${NSIS_MAX_STRLEN}
      StrCpy $2 $1 8
      ${If} $2 == "\\?\UNC\"
        StrCpy $1 $1 "" 7
        StrCpy $INSTDIR "\$1"
      ${Else}
        StrCpy $2 $1 4
        ${IfThen} $2 == "\\?\" ${|} StrCpy $1 $1 "" 4 ${|}
        StrCpy $INSTDIR $1
      ${EndIf}
    ${EndIf}
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

Function .onInit
  SetShellVarContext current
  Call ReadRecordedInstall
  Call RequestedFolder
  ${If} $0 != ""
    Push $0
    Call CheckRequestedFolder
    ${IfThen} $Refusal != "" ${|} Call RefuseFolder ${|}
  ${ElseIf} $OldDir != ""
    StrCpy $INSTDIR $OldDir
  ${EndIf}
  ${If} $OldVersion != ""
    ${VersionCompare} "${VERSION}" "$OldVersion" $0
    ${If} $0 == 2
      MessageBox MB_OK|MB_ICONSTOP "A newer version of ${PRODUCT} ($OldVersion) is installed. Uninstall it first to install version ${VERSION}." /SD IDOK
      SetErrorLevel ${EXIT_NEWER_INSTALLED}
      Quit
    ${EndIf}
  ${EndIf}
  ${If} ${Silent}
    Call CheckFolder
    ${IfThen} $Refusal != "" ${|} Call RefuseFolder ${|}
  ${EndIf}
  Call WaitForUpdatedApp
  Call RefuseWhileRunning
FunctionEnd

Function DirectoryLeave
  Push $INSTDIR
  Call FullPath
  Pop $INSTDIR
  Call CheckFolder
  ${If} $Refusal != ""
    MessageBox MB_OK|MB_ICONEXCLAMATION "$Refusal"
    Abort
  ${EndIf}
  Call RefuseWhileRunning
FunctionEnd

; Removes the empty folders on the way from $INSTDIR\<relative path on the
; stack> up to $INSTDIR, which stays.
Function RemoveEmptyParents
  Exch $R0
  ${Do}
    ${GetParent} "$R0" $R0
    ${IfThen} $R0 == "" ${|} ${ExitDo} ${|}
    RMDir "$INSTDIR\$R0"
  ${Loop}
  Pop $R0
FunctionEnd

Function un.onInit
  SetShellVarContext current
  Push $INSTDIR
  Call un.Identity
  Pop $InstId
FunctionEnd

; Sets $0 to 1 when the uninstall entry is this folder's (or names a
; folder that is gone), so that its removal is this uninstaller's to make;
; else 0: the entry and the shortcut belong to an install elsewhere.
Function un.OwnsEntry
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  Push $0
  Call un.Identity
  Pop $0
  ${If} $0 == ""
  ${OrIf} $0 == $InstId
    StrCpy $0 1
  ${Else}
    StrCpy $0 0
  ${EndIf}
FunctionEnd

; Sets $0 to 1 when this uninstaller runs in place ($INSTDIR\${UNINSTALLER}
; itself, started with _?=), which cannot delete itself.
Function un.RunsInPlace
  Push $1
  Push $EXEPATH
  Call un.Identity
  Pop $0
  Push "$INSTDIR\${UNINSTALLER}"
  Call un.Identity
  Pop $1
  ${If} $0 != ""
  ${AndIf} $0 == $1
    StrCpy $0 1
  ${Else}
    StrCpy $0 0
  ${EndIf}
  Pop $1
FunctionEnd

Section "Install"
  SetShellVarContext current
  ; The folder rule again, for the wizard's choice; nothing is touched
  ; before it.
  Call CheckFolder
  ${IfThen} $Refusal != "" ${|} Call RefuseFolder ${|}
  Call RefuseWhileRunning
  StrCpy $Failed ""
  StrCpy $LeftBehind ""
  InitPluginsDir
  SetOutPath "$INSTDIR"
  Call ResolveInstDir
  StrCpy $Backup "$INSTDIR\${BACKUP}"
  ; What an interrupted run moved aside goes back first; what finished
  ; runs could not delete is deleted now.
  Call RecoverBackups
  ${If} $Failed != ""
    StrCpy $Unrestored "$Failed"
    Goto give_up
  ${EndIf}
  Call StartRun
  ${If} $Failed != ""
    Goto restore
  ${EndIf}

  ; The installed version's list, read from a copy: a file open for
  ; reading cannot be moved.
  ClearErrors
  CopyFiles /SILENT "$INSTDIR\${FILE_LIST}" "$PLUGINSDIR\${FILE_LIST}"
  DetailPrint "Moving the installed files aside"
  !insertmacro ForEachListed "" "$PLUGINSDIR\${FILE_LIST}" MoveAside
  !insertmacro MoveAsideThisVersion

  ${If} $Failed != ""
    Goto restore
  ${EndIf}

  ; From here the run writes: the file list first, so that an interrupted
  ; run's files are known by the next one.
  ClearErrors
  FileOpen $0 "$Run.pending" w
  FileWriteUTF16LE $0 "writing$\r$\n"
  FileClose $0
  ${If} ${Errors}
    StrCpy $Failed "${BACKUP}"
    Goto restore
  ${EndIf}
  ClearErrors
  !insertmacro WriteThisVersion

  SetOutPath "$INSTDIR"
!ifdef UNINSTALLER_FILE
  File "/oname=${UNINSTALLER}" "${UNINSTALLER_FILE}"
!else
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
!endif
  ${If} ${Errors}
    StrCpy $Failed "${UNINSTALLER}"
    Goto failed
  ${EndIf}
  Call CommitRun
  ${If} $Failed != ""
    Goto failed
  ${EndIf}

  ; Done: what the old version had goes, with the folders left empty.
  !insertmacro ForEachListed "" "$PLUGINSDIR\${FILE_LIST}" RemoveEmptyParents
  Call DropRun

  ; An earlier install in another folder is uninstalled.
  ${If} $OldId != ""
    Push $INSTDIR
    Call Identity
    Pop $0
    ${If} $0 != $OldId
      ExecWait '"$OldDir\${UNINSTALLER}" /S _?=$OldDir' $0
      ${If} $0 == 0
        Delete "$OldDir\${UNINSTALLER}"
        RMDir "$OldDir"
      ${ElseIf} $LeftBehind == ""
        StrCpy $LeftBehind "$OldDir"
      ${EndIf}
    ${EndIf}
  ${EndIf}

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION_TEXT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "ProductVersion" "${VERSION}"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "VersionMajor" ${VERSION_MAJOR}
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "VersionMinor" ${VERSION_MINOR}
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXECUTABLE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${ESTIMATED_SIZE_KB}
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; The shortcut starts the program in its own folder.
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXECUTABLE}" "" "$INSTDIR\${EXECUTABLE}" 0
  ${If} $LeftBehind != ""
    MessageBox MB_OK|MB_ICONEXCLAMATION "${PRODUCT} ${VERSION_TEXT} is installed, but $LeftBehind could not be deleted: a program has it open. The next setup run or the uninstaller deletes it." /SD IDOK
    SetErrorLevel ${EXIT_LEFT_BEHIND}
  ${EndIf}
  Return

failed:
  ; Nothing of this version stays; the installed files go back in place.
  SetOutPath "$TEMP"
  !insertmacro DeleteThisVersion

restore:
  SetOutPath "$TEMP"
  Call RollBack
  !insertmacro RemoveThisVersionsFolders

  RMDir "$INSTDIR"
give_up:
  ${If} $Unrestored != ""
    MessageBox MB_OK|MB_ICONSTOP "$Unrestored could not be put back from $Backup; the next setup run puts it back. Close the programs that use files in $INSTDIR and try again." /SD IDOK
  ${Else}
    MessageBox MB_OK|MB_ICONSTOP "$Failed could not be replaced; nothing was changed. Close the programs that use files in $INSTDIR and try again." /SD IDOK
  ${EndIf}
  SetErrorLevel ${EXIT_FAILED}
  Quit
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.RefuseWhileRunning
  StrCpy $Failed ""
  StrCpy $LeftBehind ""
  InitPluginsDir
  StrCpy $Backup "$INSTDIR\${BACKUP}"
  Call un.RecoverBackups
  ${If} $Failed != ""
    StrCpy $Unrestored "$Failed"
    Goto give_up
  ${EndIf}
  Call un.StartRun
  ${If} $Failed != ""
    Goto restore
  ${EndIf}
  ; Every file is moved aside first: when one cannot be (a program has it
  ; open), all go back and nothing is removed.
  !insertmacro MoveAsideInstalled

  ${If} $Failed != ""
    Goto restore
  ${EndIf}
  Call un.CommitRun
  ${If} $Failed != ""
    Goto restore
  ${EndIf}
  Call un.DropRun
  !insertmacro RemoveInstalledFolders

  Call un.OwnsEntry
  ${IfThen} $0 = 1 ${|} Delete "$SMPROGRAMS\${PRODUCT}.lnk" ${|}
  ; The uninstaller, the file list and the entry stay while anything is
  ; left: running the uninstaller again removes the rest, and setup still
  ; knows the folder for its own.
  ${If} $LeftBehind == ""
    Call un.RunsInPlace
    ${IfThen} $0 = 0 ${|} Delete "$INSTDIR\${UNINSTALLER}" ${|}
    ${If} $0 = 0
    ${AndIf} ${FileExists} "$INSTDIR\${UNINSTALLER}"
      StrCpy $LeftBehind "$INSTDIR\${UNINSTALLER}"
    ${EndIf}
  ${EndIf}
  ${If} $LeftBehind != ""
    MessageBox MB_OK|MB_ICONEXCLAMATION "${PRODUCT} was removed, but $LeftBehind could not be deleted: a program has it open. Close it, then uninstall again." /SD IDOK
    SetErrorLevel ${EXIT_LEFT_BEHIND}
    Return
  ${EndIf}
  Call un.OwnsEntry
  ${IfThen} $0 = 1 ${|} DeleteRegKey HKCU "${UNINSTALL_KEY}" ${|}
  Delete "$INSTDIR\${FILE_LIST}"
  RMDir "$INSTDIR"
  Return

restore:
  Call un.RollBack
give_up:
  ${If} $Unrestored != ""
    MessageBox MB_OK|MB_ICONSTOP "$Unrestored could not be put back from $Backup; uninstall again to put it back. Close the programs that use files in $INSTDIR first." /SD IDOK
  ${Else}
    MessageBox MB_OK|MB_ICONSTOP "$Failed could not be removed; nothing was removed. Close the programs that use files in $INSTDIR and try again." /SD IDOK
  ${EndIf}
  SetErrorLevel ${EXIT_FAILED}
  Quit
SectionEnd
