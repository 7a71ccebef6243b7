; The Vorlane installer for 64-bit Windows, for all users of the machine.
; packaging/windows/build-installer.sh builds it with Debian's makensis:
;   makensis -NOCD -DVERSION=1.0.0 -DVERSION_QUAD=1.0.0.0 -DSIZE_KB=N -DFILES=files.nsh
;            -DOUTFILE=vorlane-1.0.0-setup.exe vorlane.nsi
; where files.nsh lists the files (the macros InstallFiles and UninstallFiles).
;
; It installs into Program Files\Vorlane, adds the Start menu shortcut
; "Vorlane", registers the uninstaller in the list of programs, the file type
; .iif (opened by the dialog) and "Compress to IIF" on .bmp and .png files,
; registers vorlane-wic.dll (IIF in programs that use the Windows Imaging
; Component, Explorer's thumbnails and details of IIF files) and, when asked,
; adds the folder to the machine's PATH. The uninstaller takes away what the
; installer made and nothing else.
;
; Silent use:
;   vorlane-1.0.0-setup.exe /S [/AddToPath] [/D=C:\Other\Folder]
;   "C:\Program Files\Vorlane\uninstall.exe" /S

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true

!ifndef VERSION | VERSION_QUAD | SIZE_KB | FILES | OUTFILE
  !error "VERSION, VERSION_QUAD, SIZE_KB, FILES and OUTFILE must be defined (build-installer.sh does it)"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vorlane"
!define ENVIRONMENT_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
!define PROGID "Vorlane.iif"
!define COMPRESS_VERB "Vorlane.CompressToIIF"

Name "Vorlane"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Vorlane"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
BrandingText "Vorlane ${VERSION}"

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey "ProductName" "Vorlane"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Vorlane ${VERSION} setup"
VIAddVersionKey "CompanyName" "Vorlane"
VIAddVersionKey "LegalCopyright" "Vorlane developers"

!include MUI2.nsh
!include LogicLib.nsh
!include Sections.nsh
!include FileFunc.nsh
!include Integration.nsh
!include WinMessages.nsh
!include ${FILES}

!define MUI_ABORTWARNING
; The dialog's own icon, for the installer and the uninstaller.
!define MUI_ICON "${__FILEDIR__}\..\..\app\win32\vorlane.ico"
!define MUI_UNICON "${MUI_ICON}"
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; ---------------------------------------------------------------------------
; PATH, the machine's, edited entry by entry: an entry is added only when no
; entry names the folder already, and the uninstaller removes the entry the
; installer added (kept in the uninstall key as PathEntry), leaving every other
; entry, empty ones included, as it was. NSIS strings hold NSIS_MAX_STRLEN
; characters; a PATH that does not fit is left alone, with a message, rather
; than written back cut short.

!define /math PATH_LIMIT ${NSIS_MAX_STRLEN} - 1

; PathWithout: $0 a list of entries separated by ";", $1 an entry.
; Gives $2, the list without the entries equal to $1 (letter case aside, as
; Windows compares paths), and $3, how many there were.
!macro PathWithout un
Function ${un}PathWithout
  Push $4 ; where the next entry begins
  Push $5 ; the position looked at
  Push $6 ; its character, then the entry
  Push $7 ; 1 while nothing has been kept
  StrCpy $2 ""
  StrCpy $3 0
  StrCpy $4 0
  StrCpy $5 0
  StrCpy $7 1
  ${Do}
    StrCpy $6 $0 1 $5
    ${If} $6 == ";"
    ${OrIf} $6 == ""
      IntOp $6 $5 - $4
      StrCpy $6 $0 $6 $4
      ${If} $6 == $1
        IntOp $3 $3 + 1
      ${ElseIf} $7 = 1
        StrCpy $2 $6
        StrCpy $7 0
      ${Else}
        StrCpy $2 "$2;$6"
      ${EndIf}
      StrCpy $6 $0 1 $5
      ${IfThen} $6 == "" ${|} ${ExitDo} ${|}
      IntOp $4 $5 + 1
    ${EndIf}
    IntOp $5 $5 + 1
  ${Loop}
  Pop $7
  Pop $6
  Pop $5
  Pop $4
FunctionEnd
!macroend
!insertmacro PathWithout ""
!insertmacro PathWithout "un."

; ReadPath: $0 the machine's PATH as stored (unexpanded); the error flag set
; when it is missing or too long to edit here.
!macro ReadPath un
Function ${un}ReadPath
  ClearErrors
  ReadRegStr $0 HKLM "${ENVIRONMENT_KEY}" "Path"
  ${IfNot} ${Errors}
    StrLen $1 $0
    ${IfThen} $1 >= ${PATH_LIMIT} ${|} SetErrors ${|}
  ${EndIf}
FunctionEnd
!macroend
!insertmacro ReadPath ""
!insertmacro ReadPath "un."

Function AddToPath
  Call ReadPath
  ${If} ${Errors}
    DetailPrint "PATH is missing or longer than ${NSIS_MAX_STRLEN} characters; not changed"
    Return
  ${EndIf}
  StrCpy $1 $INSTDIR
  Call PathWithout
  ${If} $3 > 0
    DetailPrint "PATH holds $INSTDIR already"
    Return
  ${EndIf}
  ; Appended after a separator, unless the list is empty or ends with one.
  StrCpy $2 $0 1 -1
  ${If} $0 == ""
  ${OrIf} $2 == ";"
    StrCpy $2 "$0$INSTDIR"
  ${Else}
    StrCpy $2 "$0;$INSTDIR"
  ${EndIf}
  StrLen $4 $2
  ${If} $4 >= ${PATH_LIMIT}
    DetailPrint "PATH would be longer than ${NSIS_MAX_STRLEN} characters; not changed"
    Return
  ${EndIf}
  WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" $2
  WriteRegStr HKLM "${UNINSTALL_KEY}" "PathEntry" $INSTDIR
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
  DetailPrint "Added $INSTDIR to PATH"
FunctionEnd

Function un.RemoveFromPath
  ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "PathEntry"
  ${IfThen} $1 == "" ${|} Return ${|}
  Push $1
  Call un.ReadPath
  Pop $1
  ${If} ${Errors}
    DetailPrint "PATH is missing or longer than ${NSIS_MAX_STRLEN} characters; remove $1 from it by hand"
    Return
  ${EndIf}
  Call un.PathWithout
  ${If} $3 > 0
    WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" $2
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
    DetailPrint "Removed $1 from PATH"
  ${EndIf}
FunctionEnd

; ---------------------------------------------------------------------------

!macro RequireAdmin
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "admin"
    MessageBox MB_ICONSTOP "Installing Vorlane for all users needs administrator rights." /SD IDOK
    SetErrorLevel 740 ; ERROR_ELEVATION_REQUIRED
    Quit
  ${EndIf}
!macroend

Section "Vorlane (required)" SecProgram
  SectionIn RO
  !insertmacro InstallFiles
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut /NoWorkingDir "$SMPROGRAMS\Vorlane.lnk" "$INSTDIR\vorlane.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Vorlane"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Vorlane"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vorlane.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

!macro CompressVerb ext
  WriteRegStr HKLM "Software\Classes\SystemFileAssociations\${ext}\shell\${COMPRESS_VERB}" "" "Compress to IIF"
  WriteRegStr HKLM "Software\Classes\SystemFileAssociations\${ext}\shell\${COMPRESS_VERB}" "Icon" "$INSTDIR\vorlane.exe,0"
  WriteRegStr HKLM "Software\Classes\SystemFileAssociations\${ext}\shell\${COMPRESS_VERB}\command" "" '"$INSTDIR\vorlane.exe" "%1"'
!macroend

!macro RemoveCompressVerb ext
  DeleteRegKey HKLM "Software\Classes\SystemFileAssociations\${ext}\shell\${COMPRESS_VERB}"
  DeleteRegKey /IfEmpty HKLM "Software\Classes\SystemFileAssociations\${ext}\shell"
  DeleteRegKey /IfEmpty HKLM "Software\Classes\SystemFileAssociations\${ext}"
!macroend

; .iif files open in the dialog, which shows the file in its path box; .bmp
; and .png files get "Compress to IIF", which opens the dialog the same way,
; so that the outcome, and the questions about replacing a file or dropping
; transparency, are shown to the user. The verb sits under
; SystemFileAssociations, beside whatever program owns those types. The
; command lines quote the program and the file, and take nothing else.
Section 'IIF file type and "Compress to IIF" for BMP and PNG files' SecShell
  ReadRegStr $0 HKLM "Software\Classes\.iif" ""
  ${If} $0 != ""
  ${AndIf} $0 != "${PROGID}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "PreviousIifProgID" $0
  ${EndIf}
  WriteRegStr HKLM "Software\Classes\${PROGID}" "" "IIF image"
  ; The details Explorer shows of the type's files, among them the size that
  ; vorlane-wic.dll's property handler gives.
  WriteRegStr HKLM "Software\Classes\${PROGID}" "InfoTip" \
    "prop:System.ItemTypeText;System.Image.Dimensions;System.Size;System.DateModified"
  WriteRegStr HKLM "Software\Classes\${PROGID}" "PreviewDetails" \
    "prop:System.Image.Dimensions;System.Size;System.DateModified;System.DateCreated"
  WriteRegStr HKLM "Software\Classes\${PROGID}" "FullDetails" \
    "prop:System.PropGroup.Image;System.Image.Dimensions;System.Image.HorizontalSize;System.Image.VerticalSize;System.PropGroup.FileSystem;System.ItemNameDisplay;System.ItemTypeText;System.ItemFolderPathDisplay;System.Size;System.DateCreated;System.DateModified"
  WriteRegStr HKLM "Software\Classes\${PROGID}\DefaultIcon" "" "$INSTDIR\vorlane.exe,0"
  WriteRegStr HKLM "Software\Classes\${PROGID}\shell\open\command" "" '"$INSTDIR\vorlane.exe" "%1"'
  WriteRegStr HKLM "Software\Classes\.iif" "" "${PROGID}"
  WriteRegNone HKLM "Software\Classes\.iif\OpenWithProgids" "${PROGID}"
  !insertmacro CompressVerb .bmp
  !insertmacro CompressVerb .png
  ${NotifyShell_AssocChanged}
SectionEnd

; vorlane-wic.dll writes its own keys (DllRegisterServer): the WIC decoder and
; encoder, the thumbnail provider and the property handler.
Section "IIF pictures in Windows programs, Explorer's thumbnails" SecCodec
  ClearErrors
  RegDLL "$INSTDIR\vorlane-wic.dll"
  ${If} ${Errors}
    DetailPrint "vorlane-wic.dll could not be registered"
    SetErrorLevel 1
  ${EndIf}
SectionEnd

Section /o "Add the folder of iif.exe to PATH" SecPath
  Call AddToPath
SectionEnd

Function .onInit
  SetShellVarContext all
  SetRegView 64
  !insertmacro RequireAdmin
  ; /AddToPath selects the PATH component, for silent installs.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/AddToPath" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecPath}
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
  !insertmacro RequireAdmin
FunctionEnd

Section "Uninstall"
  ; The codec's keys first (it removes only what names its classes), so that
  ; the file type's keys below are left as the installer made them.
  ${If} ${FileExists} "$INSTDIR\vorlane-wic.dll"
    UnRegDLL "$INSTDIR\vorlane-wic.dll"
  ${EndIf}
  ; The file type: the .iif key goes back to the program that had it, when
  ; that program is still registered.
  DeleteRegKey HKLM "Software\Classes\${PROGID}"
  DeleteRegValue HKLM "Software\Classes\.iif\OpenWithProgids" "${PROGID}"
  DeleteRegKey /IfEmpty HKLM "Software\Classes\.iif\OpenWithProgids"
  ReadRegStr $0 HKLM "Software\Classes\.iif" ""
  ${If} $0 == "${PROGID}"
    ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "PreviousIifProgID"
    ClearErrors
    ${IfThen} $1 != "" ${|} EnumRegKey $2 HKLM "Software\Classes\$1" 0 ${|}
    ${If} $1 != ""
    ${AndIfNot} ${Errors}
      WriteRegStr HKLM "Software\Classes\.iif" "" $1
    ${Else}
      DeleteRegValue HKLM "Software\Classes\.iif" ""
    ${EndIf}
  ${EndIf}
  DeleteRegKey /IfEmpty HKLM "Software\Classes\.iif"
  !insertmacro RemoveCompressVerb .bmp
  !insertmacro RemoveCompressVerb .png
  DeleteRegKey /IfEmpty HKLM "Software\Classes\SystemFileAssociations"
  ${NotifyShell_AssocChanged}

  Call un.RemoveFromPath

  ${UnpinShortcut} "$SMPROGRAMS\Vorlane.lnk"
  Delete "$SMPROGRAMS\Vorlane.lnk"
  !insertmacro UninstallFiles
  Delete "$INSTDIR\uninstall.exe"
  RMDir /REBOOTOK "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
