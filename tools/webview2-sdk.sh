#!/usr/bin/env bash
# Fetches Microsoft's WebView2 SDK (the NuGet package Microsoft.Web.WebView2)
# of the version given (cmake/webview2.cmake names it) into the folder
# given, with the .NET SDK's ordinary restore: a throw-away
# project that only downloads the package. The Windows build takes the SDK's
# headers and its x64 loader from there; nothing of the package is kept in
# the repository.
# Usage: tools/webview2-sdk.sh DEST VERSION
set -euo pipefail
version=$2
dest=$(mkdir -p "$1" && cd "$1" && pwd)
package=$dest/microsoft.web.webview2/$version
if [[ -f $package/build/native/include/WebView2.h ]]; then
  exit 0
fi

export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
project=$dest/fetch
mkdir -p "$project"
cat >"$project/fetch.csproj" <<PROJECT
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <TargetFramework>net$(dotnet --version | cut -d. -f1).0</TargetFramework>
  </PropertyGroup>
  <ItemGroup>
    <PackageDownload Include="Microsoft.Web.WebView2" Version="[$version]" />
  </ItemGroup>
</Project>
PROJECT
dotnet restore "$project/fetch.csproj" --packages "$dest" --nologo -v quiet
test -f "$package/build/native/include/WebView2.h"
