# Sourced by scripts/package.sh and scripts/run.sh, which build the host with
# the app's own engine, app bundle and plugin modules when the environment
# names them (ORVELLA_ENGINE_DIR, ORVELLA_APP_BUNDLE, ORVELLA_PLUGINS_DIR,
# ORVELLA_PLUGIN_SOURCES: README, "Your engine, app bundle and plugins"), and
# with its update feed when the environment names one (ORVELLA_UPDATE_URL,
# ORVELLA_UPDATE_PUBLIC_KEY: update/README.md), so that both build
# the same thing in the same folder.
#   default_build_folder PRESET
#       prints the folder to build in when none is given:
#       build/PRESET-outside-engine with an outside engine,
#       build/PRESET-outside-plugins with outside plugin modules only, else
#       build/PRESET
#   build_configuration [FOLDER]
#       sets the array |configuration| to the -D options of the six
#       variables: for the script's own folder (no FOLDER) all six, unset
#       ones empty (back to the stand-ins, and no updates); for a FOLDER
#       given by the user,
#       only those set in the environment, so that it keeps its
#       configuration. Returns 1, with |configuration_problem| saying why,
#       when one of them differs from FOLDER's configured value.
settings_variables=(ORVELLA_ENGINE_DIR ORVELLA_APP_BUNDLE ORVELLA_PLUGINS_DIR
  ORVELLA_PLUGIN_SOURCES ORVELLA_UPDATE_URL ORVELLA_UPDATE_PUBLIC_KEY)

# normalized VARIABLE VALUE: VALUE as an absolute path, each folder of the
# list for ORVELLA_PLUGIN_SOURCES, the address ORVELLA_UPDATE_URL as it is.
normalized() {
  local folders folder joined=
  if [ "$1" = ORVELLA_UPDATE_URL ]; then
    printf '%s' "$2"
    return
  fi
  if [ "$1" != ORVELLA_PLUGIN_SOURCES ]; then
    printf '%s' "${2:+$(realpath -m "$2")}"
    return
  fi
  IFS=';' read -ra folders <<<"$2"
  for folder in "${folders[@]}"; do
    if [ -n "$folder" ]; then
      joined+="${joined:+;}$(realpath -m "$folder")"
    fi
  done
  printf '%s' "$joined"
}

default_build_folder() {
  local preset=$1
  if [ -n "${ORVELLA_ENGINE_DIR-}${ORVELLA_APP_BUNDLE-}" ]; then
    echo "$root/build/$preset-outside-engine"
  elif [ -n "${ORVELLA_PLUGINS_DIR-}${ORVELLA_PLUGIN_SOURCES-}" ]; then
    echo "$root/build/$preset-outside-plugins"
  else
    echo "$root/build/$preset"
  fi
}

build_configuration() {
  local given=${1-} variable value configured
  configuration=()
  configuration_problem=
  for variable in "${settings_variables[@]}"; do
    if [ -n "$given" ] && [ -z "${!variable+set}" ]; then continue; fi
    value=$(normalized "$variable" "${!variable-}")
    if [ -n "$given" ] && [ -f "$given/CMakeCache.txt" ]; then
      configured=$(sed -n "s/^$variable:[A-Z]*=//p" "$given/CMakeCache.txt")
      if [ "$(normalized "$variable" "$configured")" != "$value" ]; then
        configuration_problem="$given is configured with $variable=$configured,"
        configuration_problem+=" the environment sets $variable=${!variable}"
        return 1
      fi
    fi
    configuration+=("-D$variable=$value")
  done
}
