# The title line names the version that the build installs, so a release cannot ship a
# page that describes another one.
file(STRINGS ${PAGE} title REGEX "^\\.TH ")
if(NOT title MATCHES "\"wbanstamp ${VERSION}\"")
  message(FATAL_ERROR "${PAGE}: title line '${title}' does not name wbanstamp ${VERSION}")
endif()
