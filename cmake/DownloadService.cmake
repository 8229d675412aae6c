# The model download service. The library never downloads: its catalogue and
# manifests name where a downloader finds each file, under this address
# ("<address>/model/..." for models, "<address>/tts/..." for synthesis
# assets), and the voice and the ear look for fetched files in per-user cache
# folders named after its host. One setting serves all three.
set(OSTREVANE_DOWNLOAD_SERVICE "https://models.ostrevane.org" CACHE STRING
  "The model download service's HTTPS address, without a trailing /")

if(NOT OSTREVANE_DOWNLOAD_SERVICE MATCHES "^https://([A-Za-z0-9.-]+)(:[0-9]+)?(/[A-Za-z0-9._~/-]*[A-Za-z0-9._~-])?$")
  message(FATAL_ERROR "OSTREVANE_DOWNLOAD_SERVICE is '${OSTREVANE_DOWNLOAD_SERVICE}'; "
    "give an HTTPS address such as https://models.example.org, without a trailing /")
endif()
set(OSTREVANE_DOWNLOAD_HOST "${CMAKE_MATCH_1}")

# Targets that need the address link this; it defines
# OSTREVANE_DOWNLOAD_SERVICE and OSTREVANE_DOWNLOAD_HOST as string literals.
add_library(ostrevane_download_service INTERFACE)
target_compile_definitions(ostrevane_download_service INTERFACE
  "OSTREVANE_DOWNLOAD_SERVICE=\"${OSTREVANE_DOWNLOAD_SERVICE}\""
  "OSTREVANE_DOWNLOAD_HOST=\"${OSTREVANE_DOWNLOAD_HOST}\"")
