# Sourced by the scripts that run Wine: wine_env PREFIX sets the environment
# every Wine run of the project uses (a 64-bit prefix, Wine's debug output
# off, no Mono/Gecko installers, no desktop menu entries).
# ORVELLA_WINE_DLL_OVERRIDES adds overrides of a test's own (dwmapi=d: a
# system without that library).
wine_env() {
  export WINEPREFIX=$1 WINEDEBUG=-all WINEARCH=win64
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d${ORVELLA_WINE_DLL_OVERRIDES:+;$ORVELLA_WINE_DLL_OVERRIDES}"
}
