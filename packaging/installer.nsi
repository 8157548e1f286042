; The Windows installer: per user, without administrator rights, into the
; user's local Programs folder; a Start-menu entry and an uninstaller listed
; in the user's Apps list. Built by the `installer` target (makensis), which
; defines STAGE (the files to install), ICON and OUTFILE.
; A 64-bit installer for a 64-bit program: it runs where the program runs,
; and needs no 32-bit layer of the system.
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include "identity.nsh"
!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "Integration.nsh"
!include "Win\COM.nsh"
!include "Win\Propkey.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT_IDENTIFIER}"
!define UNINSTALLER "uninstall.exe"
; The WebView2 Runtime's client key, as Microsoft documents it for telling
; whether the runtime is installed.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_DOWNLOAD "https://developer.microsoft.com/microsoft-edge/webview2/"
; Explorer's "Open with" for the user's documents: the program registered
; as an application of the user's classes, a file type (ProgID) of its own
; that opens a file by passing it on the command line, and that type
; offered for each extension of the documents the program reads (the
; Linux desktop entry's MIME types).
!define CLASSES "Software\Classes"
!define APPLICATION_KEY "${CLASSES}\Applications\${PRODUCT_NAME}.exe"
!define PROGID "${PRODUCT_NAME}.document"
!define APP_PATHS_KEY "Software\Microsoft\Windows\CurrentVersion\App Paths\${PRODUCT_NAME}.exe"
; The webview's data folder, which the program keeps under the user's local
; application data, named by its identifier; the program owns its
; clean-up, so the uninstaller takes it out.
!define DATA_FOLDER "$LOCALAPPDATA\${PRODUCT_IDENTIFIER}"
; The class of the program's main windows (src/desktop/win32/app.cpp).
!define WINDOW_CLASS "zirorez_window"
; How long a silent setup or uninstall waits for a running zirorez to
; close, in rounds of half a second, before it fails having changed
; nothing.
!define CLOSE_ROUNDS 30
; How long the uninstaller waits, in rounds of half a second, for the
; runtime's browser processes to let go of the data folder.
!define DATA_FOLDER_ROUNDS 60
!macro ForEachDocumentType MACRO
  !insertmacro ${MACRO} ".pdf"
  !insertmacro ${MACRO} ".png"
  !insertmacro ${MACRO} ".jpg"
  !insertmacro ${MACRO} ".jpeg"
  !insertmacro ${MACRO} ".tif"
  !insertmacro ${MACRO} ".tiff"
  !insertmacro ${MACRO} ".bmp"
  !insertmacro ${MACRO} ".webp"
  !insertmacro ${MACRO} ".zip"
  !insertmacro ${MACRO} ".csv"
  !insertmacro ${MACRO} ".xls"
  !insertmacro ${MACRO} ".xlsx"
!macroend
!macro RegisterDocumentType EXTENSION
  WriteRegStr HKCU "${APPLICATION_KEY}\SupportedTypes" "${EXTENSION}" ""
  WriteRegNone HKCU "${CLASSES}\${EXTENSION}\OpenWithProgids" "${PROGID}"
!macroend
; Takes out only what the installer added: the extension's keys go only
; when nothing else is left in them (another program's registration, the
; user's choice).
!macro UnregisterDocumentType EXTENSION
  DeleteRegValue HKCU "${CLASSES}\${EXTENSION}\OpenWithProgids" "${PROGID}"
  Push "${CLASSES}\${EXTENSION}\OpenWithProgids"
  Call un.DeleteKeyIfEmpty
  Push "${CLASSES}\${EXTENSION}"
  Call un.DeleteKeyIfEmpty
!macroend

Name "${PRODUCT_NAME}"
Caption "${PRODUCT_NAME} Setup"
UninstallCaption "${PRODUCT_NAME} Uninstall"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT_NAME} ${PRODUCT_VERSION}"

; The installer's own version information.
VIProductVersion "${PRODUCT_VERSION_QUAD}"
VIFileVersion "${PRODUCT_VERSION_QUAD}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT_NAME} ${PRODUCT_VERSION} Setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${PRODUCT_PUBLISHER}"
VIAddVersionKey /LANG=1033 "Comments" "${PRODUCT_DESCRIPTION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PRODUCT_PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PRODUCT_NAME}.exe"
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Whether the WebView2 Runtime is installed: its "pv" value, under the
; machine's key (for 32-bit programs, where the runtime registers on 64-bit
; Windows) or the user's, holds a version other than
; 0.0.0.0. Leaves 1 or 0 on the stack.
Function WebView2Installed
  Push $0
  SetRegView 64
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  SetRegView lastused
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    StrCpy $0 0
  ${Else}
    StrCpy $0 1
  ${EndIf}
  Exch $0
FunctionEnd

; Gives the shortcut named on the stack the program's application
; identifier (System.AppUserModel.ID, the one the program sets for its
; process), so that the taskbar groups and pins its windows with the
; Start-menu entry: through the shortcut's property store, with NSIS's own
; COM helpers.
Function SetShortcutAppId
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  !insertmacro ComHlpr_CreateInProcInstance ${CLSID_ShellLink} ${IID_IShellLink} r1 ""
  ${If} $1 P<> 0
    ${IUnknown::QueryInterface} $1 '("${IID_IPersistFile}",.r2)'
    ${If} $2 P<> 0
      ${IPersistFile::Load} $2 '(r0,${STGM_READWRITE}).r6'
      ${IUnknown::QueryInterface} $1 '("${IID_IPropertyStore}",.r3)'
      ${If} $6 = 0
      ${AndIf} $3 P<> 0
        System::Call '*(&w64 "${PRODUCT_IDENTIFIER}")p.r4'
        System::Call '*${SYSSTRUCT_PROPERTYKEY}(${PKEY_AppUserModel_ID})p.r5'
        System::Call '*${SYSSTRUCT_PROPVARIANT}(${VT_LPWSTR},,p r4)p.r6'
        ${IPropertyStore::SetValue} $3 '(r5,r6)'
        ${IPropertyStore::Commit} $3 ""
        ${IPersistFile::Save} $2 '(r0,1)'
        System::Free $6
        System::Free $5
        System::Free $4
      ${EndIf}
      ${If} $3 P<> 0
        ${IUnknown::Release} $3 ""
      ${EndIf}
      ${IUnknown::Release} $2 ""
    ${EndIf}
    ${IUnknown::Release} $1 ""
  ${EndIf}
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; The check that zirorez runs, for the setup (an update over a running
; zirorez) and the uninstaller alike; UN is "" or "un.".
!macro ProgramRunningFunctions UN
; Whether the file named on the stack is in use by a running program: a
; program's own file cannot be opened for writing while it runs (a sharing
; violation). Leaves 1 or 0 on the stack.
Function ${UN}FileInUse
  Exch $0
  Push $1
  Push $2
  ; GENERIC_WRITE, no sharing, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL.
  System::Call 'kernel32::CreateFileW(w r0, i 0x40000000, i 0, p 0, i 3, i 0x80, p 0) p.r1 ?e'
  Pop $2
  StrCpy $0 0
  ${If} $1 P= -1
    ${If} $2 = 32 ; ERROR_SHARING_VIOLATION
      StrCpy $0 1
    ${EndIf}
  ${Else}
    System::Call 'kernel32::CloseHandle(p r1)'
  ${EndIf}
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Whether zirorez runs: a window of it is open in this session, or the
; installed program or its backend is in use. Leaves 1 or 0 on the stack.
Function ${UN}ProgramRunning
  Push $0
  FindWindow $0 "${WINDOW_CLASS}"
  ${If} $0 <> 0
    StrCpy $0 1
  ${Else}
    Push "$INSTDIR\${PRODUCT_NAME}.exe"
    Call ${UN}FileInUse
    Pop $0
    ${If} $0 == 0
      Push "$INSTDIR\backend\${BACKEND_NAME}.exe"
      Call ${UN}FileInUse
      Pop $0
    ${EndIf}
  ${EndIf}
  Exch $0
FunctionEnd

; Waits for a running zirorez to close. The user is asked to close it
; (Retry or Cancel); silently (/S), the wait is CLOSE_ROUNDS long. Leaves 1
; on the stack when zirorez does not run (any more), 0 when the user
; cancelled or the wait ran out.
Function ${UN}ProgramClosed
  Push $0
  Push $1
  StrCpy $1 0
  ${Do}
    Call ${UN}ProgramRunning
    Pop $0
    ${If} $0 == 0
      StrCpy $0 1
      ${Break}
    ${EndIf}
    StrCpy $0 0
    ${If} ${Silent}
      ${If} $1 >= ${CLOSE_ROUNDS}
        ${Break}
      ${EndIf}
      IntOp $1 $1 + 1
      Sleep 500
    ${Else}
      !if "${UN}" == "un."
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT_NAME} is running. Close ${PRODUCT_NAME}, then choose Retry to uninstall it." IDRETRY retry
      !else
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT_NAME} is running. Close ${PRODUCT_NAME}, then choose Retry to install this version." IDRETRY retry
      !endif
      ${Break}
      retry:
    ${EndIf}
  ${Loop}
  Pop $1
  Exch $0
FunctionEnd
!macroend
!insertmacro ProgramRunningFunctions ""
!insertmacro ProgramRunningFunctions "un."

; An update over a running zirorez would fail to write its files, or leave
; some of them old: before any file is written, the setup waits for it to
; close. A silent setup checks here; the user, on leaving the folder page,
; where the setup starts writing.
Function .onInit
  ${If} ${Silent}
    Call ProgramClosed
    Pop $0
    ${If} $0 == 0
      SetErrorLevel 2
      Abort
    ${EndIf}
  ${EndIf}
FunctionEnd

Function DirectoryLeave
  Call ProgramClosed
  Pop $0
  ${If} $0 == 0
    Abort
  ${EndIf}
FunctionEnd

Section "${PRODUCT_NAME}" main
  SectionIn RO
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${STAGE}\${PRODUCT_NAME}.exe"
  File "${STAGE}\WebView2Loader.dll"
  SetOutPath "$INSTDIR\backend"
  File "${STAGE}\backend\${BACKEND_NAME}.exe"
  SetOutPath "$INSTDIR"

  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT_NAME}.lnk" "$INSTDIR\${PRODUCT_NAME}.exe" "" \
                 "$INSTDIR\${PRODUCT_NAME}.exe" 0 SW_SHOWNORMAL "" "${PRODUCT_DESCRIPTION}"
  Push "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
  Call SetShortcutAppId

  ; The entry in the user's Apps list.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${PRODUCT_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT_PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Comments" "${PRODUCT_DESCRIPTION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PRODUCT_NAME}.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; "Open with": the application, with its name and icon, and the command
  ; that hands it the file. Explorer runs the command once per selected
  ; file, and each later start hands its file to the running zirorez, so
  ; the verb is offered for a selection of several files: "Player" keeps
  ; it in the menu up to 100 selected files, where the default for a
  ; command ("Document") drops it above 15.
  WriteRegStr HKCU "${APPLICATION_KEY}" "FriendlyAppName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${APPLICATION_KEY}\DefaultIcon" "" "$INSTDIR\${PRODUCT_NAME}.exe,0"
  WriteRegStr HKCU "${APPLICATION_KEY}\shell\open" "MultiSelectModel" "Player"
  WriteRegStr HKCU "${APPLICATION_KEY}\shell\open\command" "" '"$INSTDIR\${PRODUCT_NAME}.exe" "%1"'
  WriteRegStr HKCU "${CLASSES}\${PROGID}" "" "${PRODUCT_NAME} document"
  WriteRegStr HKCU "${CLASSES}\${PROGID}" "FriendlyTypeName" "${PRODUCT_NAME} document"
  WriteRegStr HKCU "${CLASSES}\${PROGID}\DefaultIcon" "" "$INSTDIR\${PRODUCT_NAME}.exe,0"
  WriteRegStr HKCU "${CLASSES}\${PROGID}\shell\open" "FriendlyAppName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${CLASSES}\${PROGID}\shell\open" "MultiSelectModel" "Player"
  WriteRegStr HKCU "${CLASSES}\${PROGID}\shell\open\command" "" '"$INSTDIR\${PRODUCT_NAME}.exe" "%1"'
  !insertmacro ForEachDocumentType RegisterDocumentType
  ; Run dialog and "start zirorez" find the program without a PATH entry.
  WriteRegStr HKCU "${APP_PATHS_KEY}" "" "$INSTDIR\${PRODUCT_NAME}.exe"
  WriteRegStr HKCU "${APP_PATHS_KEY}" "Path" "$INSTDIR"
  ; Explorer reads the file types again.
  ${NotifyShell_AssocChanged}

  ; The program needs the WebView2 Runtime, which this installer does not
  ; carry: say so, and where it comes from.
  Call WebView2Installed
  Pop $0
  ${If} $0 == 0
    DetailPrint "The Microsoft Edge WebView2 Runtime is not installed."
    MessageBox MB_OK|MB_ICONINFORMATION "${PRODUCT_NAME} needs the Microsoft Edge WebView2 Runtime to show its window, and this computer does not have it yet.$\r$\n$\r$\nPlease get the WebView2 Runtime from Microsoft at$\r$\n${WEBVIEW2_DOWNLOAD}$\r$\n(the Evergreen Bootstrapper), install it, and then start ${PRODUCT_NAME}." /SD IDOK
  ${EndIf}
SectionEnd

; Deletes the user's key named on the stack if it holds nothing: no
; subkey, no named value and no default value.
Function un.DeleteKeyIfEmpty
  Exch $0
  Push $1
  EnumRegKey $1 HKCU $0 0
  ${If} $1 == ""
    EnumRegValue $1 HKCU $0 0
    ${If} $1 == ""
      ClearErrors
      ReadRegStr $1 HKCU $0 ""
      ${If} ${Errors}
        DeleteRegKey /ifempty HKCU $0
      ${EndIf}
    ${EndIf}
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

; Nothing is removed while zirorez runs: its files are in use, and so is
; its data folder.
Function un.onInit
  Call un.ProgramClosed
  Pop $0
  ${If} $0 == 0
    SetErrorLevel 2
    Abort
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
  Delete "$INSTDIR\backend\${BACKEND_NAME}.exe"
  RMDir "$INSTDIR\backend"
  Delete "$INSTDIR\${PRODUCT_NAME}.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  !insertmacro ForEachDocumentType UnregisterDocumentType
  DeleteRegKey HKCU "${APPLICATION_KEY}"
  DeleteRegKey HKCU "${CLASSES}\${PROGID}"
  DeleteRegKey HKCU "${APP_PATHS_KEY}"
  ${NotifyShell_AssocChanged}
  ; The runtime's browser processes outlive the program for a moment
  ; (longer after it was ended by force) and keep files of the data folder
  ; open until they end: the folder goes once they have. Nothing is said
  ; when it is absent (the program never ran).
  StrCpy $1 0
  ${Do}
    RMDir /r "${DATA_FOLDER}"
    ${IfNot} ${FileExists} "${DATA_FOLDER}\*.*"
      ${Break}
    ${EndIf}
    ${If} $1 >= ${DATA_FOLDER_ROUNDS}
      DetailPrint "The folder ${DATA_FOLDER} could not be removed."
      MessageBox MB_OK|MB_ICONEXCLAMATION "The folder of ${PRODUCT_NAME}'s webview data could not be removed, as a program still uses it:$\r$\n${DATA_FOLDER}$\r$\n$\r$\nDelete it yourself once the Microsoft Edge WebView2 processes have ended." /SD IDOK
      ${Break}
    ${EndIf}
    IntOp $1 $1 + 1
    Sleep 500
  ${Loop}
SectionEnd
