# Sourced by the scripts that run Wine: wine_env PREFIX sets the environment
# every Wine run of the project uses (a 64-bit prefix, Wine's debug output
# off, no Mono/Gecko installers, no desktop menu entries).
# ORVELLA_WINE_DLL_OVERRIDES adds overrides of a test's own (dwmapi=d: a
# system without that library).
wine_env() {
  export WINEPREFIX=$1 WINEDEBUG=-all WINEARCH=win64
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d${ORVELLA_WINE_DLL_OVERRIDES:+;$ORVELLA_WINE_DLL_OVERRIDES}"
}

# refuse_other_wineprefix PREFIX: stops the script (exit 2, by usage_error
# of scripts/options.sh) when WINEPREFIX is set to another prefix than
# PREFIX, the one the script is about to use (empty: a private prefix of the
# script's own): the project's scripts take their prefix from
# ORVELLA_WINEPREFIX, and a WINEPREFIX meant for them would otherwise be
# replaced without a word.
refuse_other_wineprefix() {
  [ -n "${WINEPREFIX:-}" ] || return 0
  if [ -n "$1" ] &&
    [ "$(realpath -m "$WINEPREFIX")" = "$(realpath -m "$1")" ]; then
    return 0
  fi
  usage_error "WINEPREFIX is set ($WINEPREFIX), but the project's scripts\
 take their Wine prefix from ORVELLA_WINEPREFIX (default .deps/wineprefix):\
 run with ORVELLA_WINEPREFIX=$WINEPREFIX to use that prefix, or unset\
 WINEPREFIX"
}
