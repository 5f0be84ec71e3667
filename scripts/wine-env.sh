# Sourced by the scripts that run Wine: wine_env PREFIX sets the environment
# every Wine run of the project uses (a 64-bit prefix, Wine's debug output
# off, no Mono/Gecko installers, no desktop menu entries).
wine_env() {
  export WINEPREFIX=$1 WINEDEBUG=-all WINEARCH=win64
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
}
