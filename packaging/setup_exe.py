"""The per-user setup program of an install folder (package.py setup).

The setup program is an NSIS installer (makensis, 64-bit Unicode stub) that
runs without administrator rights: it installs into
%LOCALAPPDATA%\\Programs\\NAME (an earlier install's folder wins; /D=
chooses another), writes an uninstall entry under HKCU and a Start-menu
shortcut of the user, and nothing outside the user's profile and HKCU.

Upgrades happen in place and whole or not at all: every file of the
installed version (its installed-files.txt) and every file this version
writes is first moved into a backup folder inside the install folder; a
file that cannot be moved, or a new file that cannot be written, puts every
moved file back and leaves the folder as it was (exit code 2). Files only
the old version had are then gone with the backup. The same version
reinstalls; an older one is refused (exit code 4). While the app runs (its
named mutex exists) the installer and the uninstaller refuse (exit code 3).
The uninstaller removes the files of its own version and the folders that
became empty, never anything else: the user's data under %APPDATA% and
%LOCALAPPDATA% stays.

The script is generated with the exact file list; the files are copied
with their dates set to the source date, so two builds of the same inputs
are the same bytes. The uninstaller is made first, as a file of its own
(write_uninstaller: the same script without the files, whose uninstaller
makensis's !uninstfinalize hook copies out), so that it is signed like any
binary and then installed as an ordinary file of the setup program, where
tools that read NSIS installers (7-Zip) find it.
"""
import os
import shutil
import struct
import subprocess

from system_pefile import pefile

# Exit codes of the setup program and the uninstaller, beside NSIS's own
# 0 (done) and 1 (cancelled by the user).
EXIT_FAILED = 2
EXIT_RUNNING = 3
EXIT_NEWER_INSTALLED = 4

# Written beside the program by the installer, not part of the install
# folder it is given.
UNINSTALLER = "uninstall.exe"
FILE_LIST = "installed-files.txt"
BACKUP = ".setup-backup"

RT_ICON, RT_GROUP_ICON = 3, 14


def nsis_string(text):
    """|text| as an NSIS string literal, with no variable or escape in it."""
    if any(c in text for c in "\r\n\0"):
        raise SystemExit(f"package.py: {text!r} cannot be written in an "
                         "installer script")
    return '"' + text.replace("$", "$$").replace('"', '$\\"') + '"'


def windows_relative(relative):
    return relative.replace("/", "\\")


def _resources(executable):
    """{(type, name): bytes} of the first language of each resource of the
    PE file |executable|, read by pefile; numbered names are ints, others
    text."""
    try:
        image = pefile.PE(executable, fast_load=True)
    except pefile.PEFormatError:
        raise SystemExit(f"package.py: {executable} is not a PE file")
    image.parse_data_directories(directories=[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    found = {}
    root = getattr(image, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in root.entries if root else ():
        for named in kind.directory.entries:
            leaf = named.directory.entries[0].data.struct
            key = named.id if named.id is not None else str(named.name)
            found[(kind.id, key)] = image.get_data(leaf.OffsetToData,
                                                   leaf.Size)
    return found


def icon_of(executable):
    """The .ico file of |executable|'s first icon group: the icon Windows
    shows for it; None when it has none."""
    resources = _resources(executable)
    # Windows' order: numbered groups first, then named ones.
    groups = sorted((key for key in resources if key[0] == RT_GROUP_ICON),
                    key=lambda k: (isinstance(k[1], str), k[1]))
    if not groups:
        return None
    group = resources[groups[0]]
    _, kind, count = struct.unpack_from("<HHH", group, 0)
    header = struct.pack("<HHH", 0, kind, count)
    entries, images = b"", b""
    offset = 6 + 16 * count
    for i in range(count):
        fields = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        image = resources[(RT_ICON, fields[7])]
        entries += struct.pack("<BBBBHHII", *fields[:6], len(image),
                               offset + len(images))
        images += image
    return header + entries + images


def source_date():
    """The time the sources were last changed, in seconds since 1970:
    SOURCE_DATE_EPOCH when set, else the last commit's time, else 1980. File
    dates and signing times of the packages come from it."""
    text = os.environ.get("SOURCE_DATE_EPOCH", "")
    if text:
        if not text.isdigit():
            raise SystemExit(f"package.py: SOURCE_DATE_EPOCH ({text!r}) is "
                             "not a number of seconds")
        return int(text)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    try:
        done = subprocess.run(["git", "-C", root, "log", "-1", "--format=%ct"],
                              capture_output=True, text=True, timeout=60)
        if done.returncode == 0 and done.stdout.strip().isdigit():
            return int(done.stdout.strip())
    except OSError:
        pass
    # No commit to date it by: 1980-01-01, the earliest date a ZIP entry
    # holds, as the build takes (cmake/OrvellaSourceDate.cmake), so that
    # two builds of one source tree still agree.
    return 315532800


def folders_of(files):
    """Every folder below the install folder that holds one of |files|,
    deepest first."""
    found = set()
    for relative in files:
        parts = relative.split("/")[:-1]
        for depth in range(1, len(parts) + 1):
            found.add("/".join(parts[:depth]))
    return sorted(found, key=lambda f: (-f.count("/"), f))


SCRIPT_HEAD = r"""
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
!define ERROR_ACCESS_DENIED 5
!define SYNCHRONIZE 0x00100000

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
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

Var OldVersion
Var OldDir
Var Backup
; The first file that could not be moved aside or written; empty when none.
Var Failed

; Sets ${result} to 1 when the app runs (its mutex exists, whoever owns
; it), else 0.
!macro AppRunning result
  System::Call 'kernel32::OpenMutexW(i ${SYNCHRONIZE}, i 0, w "${APP_ID}") p.r0 ?e'
  Pop $1
  ${If} $0 P<> 0
    System::Call 'kernel32::CloseHandle(p r0)'
    StrCpy ${result} 1
  ${ElseIf} $1 = ${ERROR_ACCESS_DENIED}
    StrCpy ${result} 1
  ${Else}
    StrCpy ${result} 0
  ${EndIf}
!macroend

; Returns when the app does not run. Silent: otherwise quits with
; EXIT_RUNNING; interactive: asks to close it, Retry or Cancel (quits).
!macro RefuseWhileRunning un
  Function ${un}RefuseWhileRunning
    Push $0
    Push $1
    Push $2
  check:
    !insertmacro AppRunning $2
    StrCmp $2 0 done
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is running. Close it, then choose Retry to go on." /SD IDCANCEL IDRETRY check
    SetErrorLevel ${EXIT_RUNNING}
    Quit
  done:
    Pop $2
    Pop $1
    Pop $0
  FunctionEnd
!macroend
!insertmacro RefuseWhileRunning ""
!insertmacro RefuseWhileRunning "un."

Function .onInit
  SetShellVarContext current
  ReadRegStr $OldVersion HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  ReadRegStr $OldDir HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $OldVersion != ""
    ${VersionCompare} "${VERSION}" "$OldVersion" $0
    ${If} $0 == 2
      MessageBox MB_OK|MB_ICONSTOP "A newer version of ${PRODUCT} ($OldVersion) is installed. Uninstall it first to install version ${VERSION}." /SD IDOK
      SetErrorLevel ${EXIT_NEWER_INSTALLED}
      Quit
    ${EndIf}
  ${EndIf}
  Call RefuseWhileRunning
FunctionEnd

Function DirectoryLeave
  Call RefuseWhileRunning
FunctionEnd

; Moves $INSTDIR\<relative path on the stack> into the backup folder when
; it exists; a failure is kept in $Failed.
Function MoveAside
  Exch $R0
  Push $R1
  ${If} $Failed == ""
  ${AndIf} ${FileExists} "$INSTDIR\$R0"
    ${GetParent} "$Backup\$R0" $R1
    CreateDirectory "$R1"
    ClearErrors
    Rename "$INSTDIR\$R0" "$Backup\$R0"
    ${If} ${Errors}
      StrCpy $Failed "$R0"
    ${EndIf}
  ${EndIf}
  Pop $R1
  Pop $R0
FunctionEnd

; Removes the empty folders on the way from $INSTDIR\<relative path on the
; stack> up to $INSTDIR, which stays.
Function RemoveEmptyParents
  Exch $R0
  ${Do}
    ${GetParent} "$R0" $R0
    ${IfThen} $R0 == "" ${|} ${Break} ${|}
    RMDir "$INSTDIR\$R0"
  ${Loop}
  Pop $R0
FunctionEnd

; Calls ${function} with each line of the file list ${list} pushed.
!macro ForEachListed list function
  Push $R8
  Push $R9
  ClearErrors
  FileOpen $R8 "${list}" r
  ${IfNot} ${Errors}
    ${Do}
      ClearErrors
      FileReadUTF16LE $R8 $R9
      ${IfThen} ${Errors} ${|} ${Break} ${|}
      ${TrimNewLines} "$R9" $R9
      ${If} $R9 != ""
        Push $R9
        Call ${function}
      ${EndIf}
    ${Loop}
    FileClose $R8
  ${EndIf}
  Pop $R9
  Pop $R8
!macroend

; Locate callback: puts a file of the backup folder back in its place.
Function PutBack
  StrLen $R0 "$Backup\"
  StrCpy $R1 "$R9" "" $R0
  ${GetParent} "$INSTDIR\$R1" $R2
  CreateDirectory "$R2"
  Delete "$INSTDIR\$R1"
  Rename "$R9" "$INSTDIR\$R1"
  Push $R0
FunctionEnd

; Locate callback: removes an empty folder of the backup folder.
Function RemoveFolder
  RMDir "$R9"
  Push $R0
FunctionEnd

; Puts every file of the backup folder back and removes the folder.
; Returns with the error flag set when a file could not be put back (the
; backup folder then stays, with it).
Function RestoreBackup
  ClearErrors
  ${If} ${FileExists} "$Backup\*.*"
    ${Locate} "$Backup" "/L=F /G=1" "PutBack"
    ${For} $R0 1 8
      ${Locate} "$Backup" "/L=DE /G=1" "RemoveFolder"
    ${Next}
    ClearErrors
    RMDir "$Backup"
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd
"""

INSTALL_SECTION_HEAD = r"""
Section "Install"
  SetShellVarContext current
  Call RefuseWhileRunning
  SetOutPath "$INSTDIR"
  StrCpy $Backup "$INSTDIR\${BACKUP}"
  StrCpy $Failed ""
  ; What an interrupted run left moved aside goes back first.
  Call RestoreBackup
  ${If} ${Errors}
    StrCpy $Failed "$Backup"
    Goto give_up
  ${EndIf}

  ; The installed version's list, read from a copy: a file open for
  ; reading cannot be moved.
  InitPluginsDir
  ClearErrors
  CopyFiles /SILENT "$INSTDIR\${FILE_LIST}" "$PLUGINSDIR\${FILE_LIST}"
  DetailPrint "Moving the installed files aside"
  !insertmacro ForEachListed "$PLUGINSDIR\${FILE_LIST}" MoveAside
"""

INSTALL_SECTION_MIDDLE = r"""
  ${If} $Failed != ""
    Goto restore
  ${EndIf}

  ClearErrors
"""

INSTALL_SECTION_TAIL = r"""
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

  ; Done: what the old version had goes, with the folders left empty.
  !insertmacro ForEachListed "$PLUGINSDIR\${FILE_LIST}" RemoveEmptyParents
  RMDir /r "$Backup"

  ; An earlier install in another folder (/D=) is uninstalled.
  ${If} $OldDir != ""
  ${AndIf} $OldDir != $INSTDIR
  ${AndIf} ${FileExists} "$OldDir\${UNINSTALLER}"
    ExecWait '"$OldDir\${UNINSTALLER}" /S _?=$OldDir'
    Delete "$OldDir\${UNINSTALLER}"
    RMDir "$OldDir"
  ${EndIf}

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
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
  Return

failed:
  ; Nothing of this version stays; the installed files go back in place.
  SetOutPath "$TEMP"
"""

INSTALL_SECTION_RESTORE = r"""
restore:
  SetOutPath "$TEMP"
  Call RestoreBackup
"""

INSTALL_SECTION_END = r"""
  RMDir "$INSTDIR"
give_up:
  MessageBox MB_OK|MB_ICONSTOP "$Failed could not be replaced; nothing was changed. Close the programs that use files in $INSTDIR and try again." /SD IDOK
  SetErrorLevel ${EXIT_FAILED}
  Quit
SectionEnd
"""

UNINSTALL_SECTION_HEAD = r"""
Section "Uninstall"
  Call un.RefuseWhileRunning
"""

UNINSTALL_SECTION_TAIL = r"""
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
"""


def make_script(files, source_dir, info, product_version, out, icon,
                uninstaller=None):
    """The NSIS script of the setup program that installs |files| (paths
    relative to |source_dir|, with "/") and writes it to |out|, with the
    uninstaller file |uninstaller|. Without one, the script of the
    uninstaller alone: it installs no file, and makensis's !uninstfinalize
    hook copies the uninstaller it makes into its working folder as
    UNINSTALLER."""
    everything = files + [FILE_LIST, UNINSTALLER]
    size_kb = sum(os.path.getsize(os.path.join(source_dir, f))
                  for f in files) // 1024 + 1
    defines = {
        "PRODUCT": info["name"],
        "PUBLISHER": info["publisher"],
        "VERSION": product_version,
        "VERSION_TEXT": info["version"],
        "APP_ID": info["app_id"],
        "EXECUTABLE": info["executable"],
        "OUT_FILE": out,
        "ESTIMATED_SIZE_KB": str(size_kb),
        "UNINSTALLER": UNINSTALLER,
        "FILE_LIST": FILE_LIST,
        "BACKUP": BACKUP,
        "EXIT_FAILED": str(EXIT_FAILED),
        "EXIT_RUNNING": str(EXIT_RUNNING),
        "EXIT_NEWER_INSTALLED": str(EXIT_NEWER_INSTALLED),
    }
    lines = ["; The per-user setup program of " + info["name"] +
             ", written by packaging/package.py setup."]
    if icon is not None:
        defines["ICON"] = icon
    if uninstaller is not None:
        defines["UNINSTALLER_FILE"] = uninstaller
    lines += [f"!define {key} {nsis_string(value)}"
              for key, value in defines.items()]
    if uninstaller is None:
        lines.append(f"!uninstfinalize 'cp -- \"%1\" {UNINSTALLER}' = 0")
    lines.append(SCRIPT_HEAD)
    lines.append(INSTALL_SECTION_HEAD)
    for relative in everything:
        lines.append(f"  Push {nsis_string(windows_relative(relative))}")
        lines.append("  Call MoveAside")
    lines.append(INSTALL_SECTION_MIDDLE)
    current = None
    written = files + [FILE_LIST] if uninstaller else []
    for relative in written:
        folder = os.path.dirname(relative)
        if folder != current:
            target = "$INSTDIR" + ("\\" + windows_relative(folder)
                                   if folder else "")
            lines.append(f'  SetOutPath "{target}"')
            current = folder
        source = nsis_string(os.path.join(source_dir, relative))
        lines.append(f"  File {source}")
        lines.append("  ${If} ${Errors}")
        named = nsis_string(windows_relative(relative))
        lines.append(f"    StrCpy $Failed {named}")
        lines.append("    Goto failed")
        lines.append("  ${EndIf}")
    lines.append(INSTALL_SECTION_TAIL)
    for relative in everything:
        lines.append(f'  Delete "$INSTDIR\\{windows_relative(relative)}"')
    lines.append(INSTALL_SECTION_RESTORE)
    for folder in folders_of(everything):
        lines.append(f'  RMDir "$INSTDIR\\{windows_relative(folder)}"')
    lines.append(INSTALL_SECTION_END)
    lines.append(UNINSTALL_SECTION_HEAD)
    for relative in everything:
        lines.append(f'  Delete "$INSTDIR\\{windows_relative(relative)}"')
    for folder in folders_of(everything):
        lines.append(f'  RMDir "$INSTDIR\\{windows_relative(folder)}"')
    lines.append('  RMDir "$INSTDIR"')
    lines.append(UNINSTALL_SECTION_TAIL)
    return "\n".join(lines) + "\n"


def _refuse_own_names(files):
    for name in (FILE_LIST, UNINSTALLER, BACKUP):
        if name in files:
            raise SystemExit(f"package.py: the install folder has a file "
                             f"{name}, which the installer writes itself")


def _write_icon(install_dir, info, path):
    """Writes the executable's icon to |path|; None when it has none (the
    setup program then shows NSIS's standard one)."""
    image = icon_of(os.path.join(install_dir, info["executable"]))
    if image is None:
        return None
    with open(path, "wb") as f:
        f.write(image)
    return path


def _compile(source, script):
    with open(source, "w", encoding="utf-8") as f:
        f.write(script)
    subprocess.run(["makensis", "-V2", "-INPUTCHARSET", "UTF8", source],
                   check=True, cwd=os.path.dirname(source))


def write_uninstaller(install_dir, files, info, product_version, out, date):
    """Builds the uninstaller of the setup program of |files| below
    |install_dir| as its own file |out|, dated |date| (seconds since 1970),
    to be signed before write_setup installs it as a file. Its work folder
    OUT-build, beside it, goes afterwards."""
    out = os.path.abspath(out)
    _refuse_own_names(files)
    work = os.path.splitext(out)[0] + "-build"
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    icon = _write_icon(install_dir, info, os.path.join(work, "icon.ico"))
    _compile(os.path.join(work, "uninstaller.nsi"),
             make_script(files, install_dir, info, product_version,
                         os.path.join(work, "without-files.exe"), icon))
    os.replace(os.path.join(work, UNINSTALLER), out)
    os.utime(out, (date, date))
    shutil.rmtree(work)


def write_setup(install_dir, files, info, product_version, out, date,
                uninstaller):
    """Builds the setup program |out| of |files| below |install_dir| and
    the uninstaller file |uninstaller| (write_uninstaller's, signed as the
    package is), with OUT.nsi and its input folder OUT-files beside it, the
    files dated |date| (seconds since 1970)."""
    out = os.path.abspath(out)
    base = os.path.splitext(out)[0]
    _refuse_own_names(files)
    inputs = base + "-files"
    shutil.rmtree(inputs, ignore_errors=True)
    os.makedirs(inputs)
    for relative in files:
        target = os.path.join(inputs, relative)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(install_dir, relative), target)
    with open(os.path.join(inputs, FILE_LIST), "wb") as f:
        listed = files + [FILE_LIST, UNINSTALLER]
        f.write("".join(windows_relative(r) + "\r\n"
                        for r in listed).encode("utf-16-le"))
    uninstaller_copy = os.path.join(base + "-uninstaller", UNINSTALLER)
    shutil.rmtree(os.path.dirname(uninstaller_copy), ignore_errors=True)
    os.makedirs(os.path.dirname(uninstaller_copy))
    shutil.copyfile(uninstaller, uninstaller_copy)
    for folder in (inputs, os.path.dirname(uninstaller_copy)):
        for parent, _, names in os.walk(folder):
            for name in names:
                os.utime(os.path.join(parent, name), (date, date))
    icon = _write_icon(install_dir, info, base + ".ico")
    _compile(base + ".nsi", make_script(files, inputs, info, product_version,
                                        out, icon, uninstaller_copy))
