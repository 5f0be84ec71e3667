# The source date of this build: the one time every file the build and the
# packaging date or stamp carries, so that one commit gives the same bytes
# at any time.
#
# Provides ORVELLA_SOURCE_DATE_EPOCH, seconds since 1970 (UTC):
# SOURCE_DATE_EPOCH from the environment when set (a decimal number, else a
# fatal error), otherwise the time of the source tree's last commit. Outside
# a git checkout (or without git) it is 315532800, 1980-01-01, the earliest
# date a ZIP entry can hold, with a warning: still the same for every build.
# Computed at configure time: a build folder that is only rebuilt after a
# commit keeps the date it was configured with; scripts/package.sh
# configures before each build, so its packages carry the date of the commit
# they are made from.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ORVELLA_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  if(NOT ORVELLA_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH (${ORVELLA_SOURCE_DATE_EPOCH}) "
                        "is not a number of seconds since 1970.")
  endif()
else()
  find_package(Git QUIET)
  set(commit_time "")
  if(GIT_FOUND)
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" log -1
              --format=%ct
      OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET)
  endif()
  if(commit_time MATCHES "^[0-9]+$")
    set(ORVELLA_SOURCE_DATE_EPOCH ${commit_time})
  else()
    set(ORVELLA_SOURCE_DATE_EPOCH 315532800)
    message(WARNING "orvella: ${PROJECT_SOURCE_DIR} is no git checkout and "
                    "SOURCE_DATE_EPOCH is not set; the source date is "
                    "1980-01-01.")
  endif()
  unset(commit_time)
endif()
