# Microsoft's WebView2 SDK for the Windows build: its headers and its x64
# loader DLL, taken from the NuGet package Microsoft.Web.WebView2, which
# tools/webview2-sdk.sh fetches into build/third_party the first time.
# Defines ZIROREZ_WEBVIEW2_INCLUDE and ZIROREZ_WEBVIEW2_LOADER_DLL.
set(ZIROREZ_WEBVIEW2_VERSION 1.0.4314.35)
set(ZIROREZ_WEBVIEW2_SDK "" CACHE PATH "Unpacked Microsoft.Web.WebView2 package (empty: fetch it)")
if(NOT ZIROREZ_WEBVIEW2_SDK)
  set(_zirorez_packages ${PROJECT_SOURCE_DIR}/build/third_party/nuget)
  set(_zirorez_webview2 ${_zirorez_packages}/microsoft.web.webview2/${ZIROREZ_WEBVIEW2_VERSION})
  if(NOT EXISTS ${_zirorez_webview2}/build/native/include/WebView2.h)
    message(STATUS "Fetching the WebView2 SDK ${ZIROREZ_WEBVIEW2_VERSION} into ${_zirorez_packages}")
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env ZIROREZ_WEBVIEW2_VERSION=${ZIROREZ_WEBVIEW2_VERSION}
              bash ${PROJECT_SOURCE_DIR}/tools/webview2-sdk.sh ${_zirorez_packages}
      RESULT_VARIABLE _zirorez_webview2_fetched)
    if(NOT _zirorez_webview2_fetched EQUAL 0)
      message(FATAL_ERROR "Could not fetch the WebView2 SDK (tools/webview2-sdk.sh)")
    endif()
  endif()
  set(ZIROREZ_WEBVIEW2_SDK ${_zirorez_webview2} CACHE PATH "" FORCE)
endif()

set(ZIROREZ_WEBVIEW2_INCLUDE ${ZIROREZ_WEBVIEW2_SDK}/build/native/include)
set(ZIROREZ_WEBVIEW2_LOADER_DLL ${ZIROREZ_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll)
