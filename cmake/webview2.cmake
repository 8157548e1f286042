# Microsoft's WebView2 SDK for the Windows build: its headers and its x64
# loader DLL, taken from the NuGet package Microsoft.Web.WebView2, which
# tools/webview2-sdk.sh fetches once (see third-party.cmake). Defines
# ZIROREZ_WEBVIEW2_INCLUDE and ZIROREZ_WEBVIEW2_LOADER_DLL.
include(${PROJECT_SOURCE_DIR}/cmake/third-party.cmake)
set(ZIROREZ_WEBVIEW2_VERSION 1.0.4314.35)
zirorez_fetch_once(ZIROREZ_WEBVIEW2_SDK "the WebView2 SDK ${ZIROREZ_WEBVIEW2_VERSION}"
  nuget/microsoft.web.webview2/${ZIROREZ_WEBVIEW2_VERSION} build/native/include/WebView2.h
  bash ${PROJECT_SOURCE_DIR}/tools/webview2-sdk.sh ${ZIROREZ_THIRD_PARTY_DIR}/nuget
       ${ZIROREZ_WEBVIEW2_VERSION})

set(ZIROREZ_WEBVIEW2_INCLUDE ${ZIROREZ_WEBVIEW2_SDK}/build/native/include)
set(ZIROREZ_WEBVIEW2_LOADER_DLL ${ZIROREZ_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll)
